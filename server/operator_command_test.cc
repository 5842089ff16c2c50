#include "operator_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "password_hash.h"
#include "process_testing.h"
#include "store_open.h"
#include "store_testing.h"

namespace Core_Server {
namespace {

using testing::backend_enum;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::process_result_t;
using testing::scratch_store_t;

// The program as operators run it.
process_result_t server(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {},
                        const std::string& input = {}) {
    auto all_env = env;
    all_env.emplace("ZORVANE_STORE", "");
    return testing::run_process(ZV_SERVER_BINARY, args, all_env, input);
}

class OperatorCommandTest : public ::testing::TestWithParam<backend_enum> {
protected:
    void SetUp() override {
        ZV_REQUIRE_STORE(m_scratch);
        m_url = m_scratch.url();
    }
    std::unique_ptr<InterfaceStore> open() {
        std::unique_ptr<InterfaceStore> store;
        const auto status = open_store(m_url, store_options_t{}, store);
        EXPECT_TRUE(status.ok()) << status.message;
        return store;
    }
    process_result_t run(std::vector<std::string> args,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = {}) {
        args.insert(args.begin(), {"--store", m_url});
        return server(args, env, input);
    }

    scratch_store_t m_scratch{GetParam()};
    std::string m_url;
};

TEST_P(OperatorCommandTest, ManagesAccountsWithPasswordsFromEnvironmentOrStdin) {
    auto r = run({"user", "add", "bob", "--password-env", "BOB_PW"}, {{"BOB_PW", "s3cret pw"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("added account \"bob\""));
    auto store = open();
    account_t bob;
    ASSERT_TRUE(store->find_account("bob", bob).ok());
    EXPECT_TRUE(verify_password("s3cret pw", bob.password_hash));
    EXPECT_EQ(bob.password_hash.find("s3cret"), std::string::npos);

    r = run({"user", "add", "bob", "--password-env", "BOB_PW"}, {{"BOB_PW", "x"}});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_THAT(r.err, HasSubstr("user add: account \"bob\" already exists"));

    r = run({"user", "passwd", "bob", "--password-stdin"}, {}, "n\xc3\xa9w pw\r\nignored\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(store->find_account("bob", bob).ok());
    EXPECT_TRUE(verify_password("n\xc3\xa9w pw", bob.password_hash));
    EXPECT_FALSE(verify_password("s3cret pw", bob.password_hash));

    r = run({"user", "passwd", "carol", "--password-stdin"}, {}, "pw\n");
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_THAT(r.err, HasSubstr("no account \"carol\""));

    ASSERT_EQ(run({"user", "add",
                   "al\xc3\xaf"
                   "ce",
                   "--password-stdin"},
                  {}, "pw\n")
                  .status,
              0);
    r = run({"user", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "al\xc3\xaf"
              "ce\tno bookmarks\nbob\tno bookmarks\n");

    r = run({"user", "del", "bob"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(store->find_account("bob", bob).code, store_status_t::NOT_FOUND);
    r = run({"user", "del", "bob"});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_THAT(r.err, HasSubstr("user del: no account \"bob\""));
}

TEST_P(OperatorCommandTest, RefusesPasswordsItCannotTakeSafely) {
    struct case_t {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string input;
        int status;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {{"user", "add", "bob"}, {}, "", EXIT_USAGE, "exactly one of --password-env"},
        {{"user", "add", "bob", "--password-env", "PW", "--password-stdin"},
         {{"PW", "x"}},
         "x\n",
         EXIT_USAGE,
         "exactly one of --password-env"},
        {{"user", "add", "bob", "s3cret"}, {}, "", EXIT_USAGE, "unexpected argument"},
        {{"user", "add", "bob", "--password-env", "ZV_UNSET_VARIABLE"},
         {},
         "",
         EXIT_FAILED,
         "environment variable ZV_UNSET_VARIABLE is not set"},
        {{"user", "add", "bob", "--password-stdin"},
         {},
         "",
         EXIT_FAILED,
         "no password on standard input"},
        {{"user", "add", "bob", "--password-stdin"},
         {},
         "\n",
         EXIT_FAILED,
         "the password is empty"},
        {{"user", "add", "", "--password-stdin"},
         {},
         "pw\n",
         EXIT_USAGE,
         "not a valid account name"},
        {{"user", "add", "a\tb", "--password-stdin"},
         {},
         "pw\n",
         EXIT_USAGE,
         "not a valid account name"},
        {{"user", "add", "\xff", "--password-stdin"},
         {},
         "pw\n",
         EXIT_USAGE,
         "not a valid account name"},
        {{"user", "add", std::string(256, 'a'), "--password-stdin"},
         {},
         "pw\n",
         EXIT_USAGE,
         "not a valid account name"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args, c.env, c.input);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args.back();
    }
    std::vector<account_summary_t> accounts;
    ASSERT_TRUE(open()->list_accounts(accounts).ok());
    EXPECT_TRUE(accounts.empty());
}

TEST_P(OperatorCommandTest, ShowsHistoryAndRestoresAsANewVersion) {
    ASSERT_EQ(run({"user", "add", "bob", "--password-stdin"}, {}, "pw\n").status, 0);
    auto r = run({"history", "bob"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"bob\" has no stored bookmarks\n");

    auto store = open();
    account_t bob;
    ASSERT_TRUE(store->find_account("bob", bob).ok());
    for (int v = 1; v <= 2; ++v) {
        commit_request_t c;
        c.account_id = bob.id;
        c.baseline = v - 1;
        // A client type a client chose to take over the operator's terminal.
        c.client_type = v == 1 ? "desktop" : "\x1b]0;owned\x07\nforged\tline";
        c.tree = "tree " + std::to_string(v);
        c.date = "2026-03-0" + std::to_string(v) + " 10:00:00";
        commit_result_t result;
        ASSERT_TRUE(store->commit(c, result).ok());
    }
    r = run({"history", "bob"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "version\tdate (UTC)\tclient type\tbytes\n"
              "2\t2026-03-02 10:00:00\t\\x1b]0;owned\\x07\\x0aforged\\x09line\t6\n"
              "1\t2026-03-01 10:00:00\tdesktop\t6\n");

    r = run({"restore", "bob", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "restored version 1 of \"bob\" as version 3\n");
    tree_version_t latest;
    ASSERT_TRUE(store->latest_version(bob.id, true, latest).ok());
    EXPECT_EQ(latest.version, 3);
    EXPECT_EQ(latest.tree, "tree 1");
    EXPECT_EQ(latest.client_type, "desktop");
    EXPECT_EQ(latest.date.size(), 19u);

    r = run({"user", "list"});
    EXPECT_THAT(r.out, HasSubstr("bob\tversion 3\t"));

    r = run({"restore", "bob", "9"});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_THAT(r.err, HasSubstr("restore: version 9 is not kept for \"bob\""));
    r = run({"restore", "bob", "one"});
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_THAT(r.err, HasSubstr("\"one\" is not a version number"));
    r = run({"history", "nobody"});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_THAT(r.err, HasSubstr("history: no account \"nobody\""));
    r = run({"restore", "nobody", "1"});
    EXPECT_EQ(r.status, EXIT_FAILED);
}

TEST_P(OperatorCommandTest, SwitchesMaintenanceForEveryServerOnTheStore) {
    auto r = run({"maintenance"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "maintenance is off\n");
    r = run({"maintenance", "on"});
    ASSERT_EQ(r.status, 0) << r.err;
    bool on = false;
    ASSERT_TRUE(open()->get_maintenance(on).ok());
    EXPECT_TRUE(on);
    EXPECT_EQ(run({"maintenance"}).out, "maintenance is on\n");
    ASSERT_EQ(run({"maintenance", "off"}).status, 0);
    ASSERT_TRUE(open()->get_maintenance(on).ok());
    EXPECT_FALSE(on);
    r = run({"maintenance", "maybe"});
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_THAT(r.err, HasSubstr("maintenance: expects on, off or nothing"));
}

TEST_P(OperatorCommandTest, TakesTheStoreFromTheEnvironment) {
    auto r = server({"user", "add", "env", "--password-stdin"}, {{"ZORVANE_STORE", m_url}}, "pw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    account_t account;
    EXPECT_TRUE(open()->find_account("env", account).ok());
}

INSTANTIATE_TEST_SUITE_P(Backends, OperatorCommandTest,
                         ::testing::Values(backend_enum::SQLITE, backend_enum::POSTGRESQL),
                         [](const auto& test) { return testing::backend_name(test.param); });

TEST(OperatorCommand, HelpIsThereForEveryCommand) {
    auto r = server({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"user add NAME", "user passwd NAME", "user del NAME", "user list",
                             "history USER", "restore USER VERSION", "maintenance [on|off]",
                             "--store URL", "--keep-versions N", "ZORVANE_STORE"}) {
        EXPECT_THAT(r.out, HasSubstr(word));
    }
    for (const auto& command : std::vector<std::vector<std::string>>{{"user", "--help"},
                                                                     {"user", "add", "--help"},
                                                                     {"history", "--help"},
                                                                     {"restore", "-h"},
                                                                     {"maintenance", "--help"},
                                                                     {"serve", "--help"},
                                                                     {"help"}}) {
        r = server(command);
        EXPECT_EQ(r.status, 0) << command[0];
        EXPECT_THAT(r.out, HasSubstr("Usage: zorvane-server")) << command[0];
        EXPECT_EQ(r.err, "");
    }
    EXPECT_THAT(server({"user", "--help"}).out, HasSubstr("--password-stdin"));
    r = server({"serve", "--help"});
    for (const char* word :
         {"--listen ADDR:PORT", "--store URL", "--threads N", "--max-request BYTES",
          "--max-connections N", "--max-tree BYTES", "--timeout SECONDS"}) {
        EXPECT_THAT(r.out, HasSubstr(word));
    }
}

TEST(OperatorCommand, BadConfigurationFailsClearly) {
    testing::temp_dir_t dir;
    struct case_t {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {{}, "Usage: zorvane-server"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"--verbose", "user", "list"}, "unknown option \"--verbose\""},
        {{"--store"}, "--store needs a value"},
        {{"--store", "mysql://db", "user", "list"}, "\"mysql://db\" is not a store"},
        {{"--keep-versions", "0", "user", "list"}, "\"0\" is not a positive number"},
        {{"--store", "sqlite:" + (dir.path() / "missing" / "x.db").string(), "user", "list"},
         "user list: cannot open store sqlite:" + (dir.path() / "missing" / "x.db").string()},
        {{"--store", "postgresql://zv:hunter2@127.0.0.1:1/db", "maintenance"},
         "maintenance: cannot connect to store postgresql://zv@127.0.0.1:1/db"},
        {{"--store", "sqlite:" + (dir.path() / "x.db").string(), "user", "rename", "a"},
         "unknown command \"rename\""},
        {{"serve", "--listen", "8080"}, "serve: --listen: \"8080\" is not a valid value"},
        {{"serve", "--threads", "0"}, "serve: --threads: \"0\" is not a valid value"},
        {{"serve", "--timeout"}, "serve: --timeout needs a value"},
        {{"serve", "--color", "red"}, "serve: unknown option \"--color\""},
        {{"serve", "--store", "sqlite:" + (dir.path() / "missing" / "x.db").string()},
         "serve: cannot open store sqlite:"},
        {{"--store", "sqlite:" + (dir.path() / "x.db").string(), "serve", "--listen",
          "999.1.1.1:8080"},
         "serve: cannot listen on 999.1.1.1:8080: \"999.1.1.1\" is not an IP address"},
    };
    for (const auto& c : cases) {
        const auto r = server(c.args);
        EXPECT_EQ(r.status, EXIT_USAGE) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.err, Not(HasSubstr("hunter2")));
    }
}

TEST(OperatorCommand, AccountNamesAreNonEmptyCleanUtf8) {
    EXPECT_TRUE(is_valid_account_name("bob"));
    EXPECT_TRUE(
        is_valid_account_name("b\xc3\xb6"
                              "b@example.org"));
    EXPECT_TRUE(is_valid_account_name(std::string(255, 'x')));
    EXPECT_FALSE(is_valid_account_name(""));
    EXPECT_FALSE(is_valid_account_name(std::string(256, 'x')));
    EXPECT_FALSE(is_valid_account_name("a\nb"));
    EXPECT_FALSE(
        is_valid_account_name("a\x01"
                              "b"));
    EXPECT_FALSE(is_valid_account_name("\xc3"));
    EXPECT_FALSE(is_valid_account_name("\xed\xa0\x80"));  // an encoded surrogate
}

}  // namespace
}  // namespace Core_Server
