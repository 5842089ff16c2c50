#include "store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <set>
#include <thread>

#include "schema.h"
#include "store_open.h"
#include "store_pool.h"
#include "store_testing.h"

namespace Core_Server {
namespace {

using testing::backend_enum;
using testing::scratch_store_t;

class StoreTest : public ::testing::TestWithParam<backend_enum> {
protected:
    void SetUp() override {
        ZV_REQUIRE_STORE(m_scratch);
        m_store = open(m_options);
    }

    std::unique_ptr<InterfaceStore> open(const store_options_t& options) {
        std::unique_ptr<InterfaceStore> store;
        const auto status = open_store(m_scratch.url(), options, store);
        EXPECT_TRUE(status.ok()) << status.message;
        return store;
    }

    std::int64_t add_user(InterfaceStore& store, const std::string& name) {
        EXPECT_TRUE(store.add_account(name, "scrypt$record-of-" + name).ok());
        account_t account;
        EXPECT_TRUE(store.find_account(name, account).ok());
        return account.id;
    }

    static commit_request_t request(std::int64_t account, std::int32_t baseline,
                                    const std::string& tree, bool overwrite = false) {
        commit_request_t r;
        r.account_id = account;
        r.baseline = baseline;
        r.overwrite = overwrite;
        r.client_type = "desktop";
        r.tree = tree;
        r.date = "2026-01-02 03:04:05";
        return r;
    }

    scratch_store_t m_scratch{GetParam()};
    store_options_t m_options;
    std::unique_ptr<InterfaceStore> m_store;
};

TEST_P(StoreTest, AccountsAreAddedFoundListedRepasswordedAndDeleted) {
    ASSERT_TRUE(m_store->add_account("bob", "hash-b").ok());
    ASSERT_TRUE(m_store->add_account("alice", "hash-a").ok());
    const auto dup = m_store->add_account("bob", "other");
    EXPECT_EQ(dup.code, store_status_t::ALREADY_EXISTS);
    EXPECT_NE(dup.message.find("bob"), std::string::npos);

    account_t bob;
    ASSERT_TRUE(m_store->find_account("bob", bob).ok());
    EXPECT_EQ(bob.name, "bob");
    EXPECT_EQ(bob.password_hash, "hash-b");
    // Names are compared exactly.
    EXPECT_EQ(m_store->find_account("Bob", bob).code, store_status_t::NOT_FOUND);

    ASSERT_TRUE(m_store->set_password_hash("bob", "hash-b2").ok());
    ASSERT_TRUE(m_store->find_account("bob", bob).ok());
    EXPECT_EQ(bob.password_hash, "hash-b2");
    EXPECT_EQ(m_store->set_password_hash("carol", "x").code, store_status_t::NOT_FOUND);

    commit_result_t committed;
    ASSERT_TRUE(m_store->commit(request(bob.id, 0, "<tree/>"), committed).ok());
    std::vector<account_summary_t> list;
    ASSERT_TRUE(m_store->list_accounts(list).ok());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "alice");
    EXPECT_EQ(list[0].latest_version, 0);
    EXPECT_EQ(list[0].latest_date, "");
    EXPECT_EQ(list[1].name, "bob");
    EXPECT_EQ(list[1].latest_version, 1);
    EXPECT_EQ(list[1].latest_date, "2026-01-02 03:04:05");

    // Deleting takes the versions along; a new account of the same name
    // starts from nothing.
    ASSERT_TRUE(m_store->delete_account("bob").ok());
    EXPECT_EQ(m_store->delete_account("bob").code, store_status_t::NOT_FOUND);
    EXPECT_EQ(m_store->find_account("bob", bob).code, store_status_t::NOT_FOUND);
    const auto again = add_user(*m_store, "bob");
    tree_version_t latest;
    EXPECT_EQ(m_store->latest_version(again, false, latest).code, store_status_t::NOT_FOUND);
    EXPECT_EQ(m_store->commit(request(bob.id, 1, "<t/>"), committed).code,
              store_status_t::NOT_FOUND);

    // A number is never given again, not even the largest one and not after
    // reopening: a request that signed in as a deleted account and commits a
    // moment later must not land in a new account.
    const auto last = add_user(*m_store, "carol");
    ASSERT_TRUE(m_store->delete_account("carol").ok());
    m_store = open(m_options);
    const auto next = add_user(*m_store, "dave");
    EXPECT_GT(next, last);
    EXPECT_EQ(m_store->commit(request(last, 0, "<t/>"), committed).code, store_status_t::NOT_FOUND);
    EXPECT_EQ(m_store->latest_version(next, false, latest).code, store_status_t::NOT_FOUND);
}

TEST_P(StoreTest, CommitsFollowTheBaselineRules) {
    const auto id = add_user(*m_store, "u");
    tree_version_t latest;
    EXPECT_EQ(m_store->latest_version(id, true, latest).code, store_status_t::NOT_FOUND);

    // With nothing stored any baseline makes version 1.
    commit_result_t r;
    ASSERT_TRUE(m_store->commit(request(id, 7, "one"), r).ok());
    EXPECT_EQ(r.outcome, commit_outcome_enum::COMMITTED);
    EXPECT_EQ(r.version.version, 1);
    EXPECT_EQ(r.version.tree, "one");
    EXPECT_EQ(r.version.size, 3);
    EXPECT_EQ(r.version.client_type, "desktop");
    EXPECT_EQ(r.version.date, "2026-01-02 03:04:05");

    ASSERT_TRUE(m_store->commit(request(id, 1, "two"), r).ok());
    EXPECT_EQ(r.outcome, commit_outcome_enum::COMMITTED);
    EXPECT_EQ(r.version.version, 2);

    // A stale baseline stores nothing and reports the stored version.
    ASSERT_TRUE(m_store->commit(request(id, 1, "stale"), r).ok());
    EXPECT_EQ(r.outcome, commit_outcome_enum::CONFLICT);
    EXPECT_EQ(r.version.version, 2);
    EXPECT_EQ(r.version.tree, "two");
    ASSERT_TRUE(m_store->commit(request(id, 9, "ahead"), r).ok());
    EXPECT_EQ(r.outcome, commit_outcome_enum::CONFLICT);

    // Overwrite ignores the baseline.
    auto overwrite = request(id, 0, "three", true);
    overwrite.client_type = "laptop";
    ASSERT_TRUE(m_store->commit(overwrite, r).ok());
    EXPECT_EQ(r.outcome, commit_outcome_enum::COMMITTED);
    EXPECT_EQ(r.version.version, 3);

    ASSERT_TRUE(m_store->latest_version(id, false, latest).ok());
    EXPECT_EQ(latest.version, 3);
    EXPECT_EQ(latest.client_type, "laptop");
    EXPECT_EQ(latest.size, 5);
    EXPECT_EQ(latest.tree, "");
    ASSERT_TRUE(m_store->latest_version(id, true, latest).ok());
    EXPECT_EQ(latest.tree, "three");
    ASSERT_TRUE(m_store->get_version(id, 2, latest).ok());
    EXPECT_EQ(latest.tree, "two");
}

TEST_P(StoreTest, TreesAreKeptByteForByte) {
    const auto id = add_user(*m_store, "u");
    std::string bytes;
    for (unsigned i = 0; i < 3 * 256 * 1024; ++i) {
        bytes.push_back(static_cast<char>((i * 7919u) % 256));
    }
    commit_result_t r;
    ASSERT_TRUE(m_store->commit(request(id, 0, bytes), r).ok());
    tree_version_t latest;
    ASSERT_TRUE(m_store->latest_version(id, true, latest).ok());
    EXPECT_EQ(latest.size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(latest.tree == bytes);
    ASSERT_TRUE(m_store->commit(request(id, 1, std::string()), r).ok());
    ASSERT_TRUE(m_store->latest_version(id, true, latest).ok());
    EXPECT_EQ(latest.tree, "");
    EXPECT_EQ(latest.size, 0);
}

TEST_P(StoreTest, OnlyTheLastVersionsAreKeptAndRestoreAddsANewOne) {
    m_options.keep_versions = 3;
    auto store = open(m_options);
    const auto id = add_user(*store, "u");
    commit_result_t r;
    for (int v = 1; v <= 5; ++v) {
        auto req = request(id, v - 1, "tree " + std::to_string(v));
        req.client_type = "client " + std::to_string(v);
        ASSERT_TRUE(store->commit(req, r).ok());
        ASSERT_EQ(r.version.version, v);
    }
    std::vector<tree_version_t> versions;
    ASSERT_TRUE(store->list_versions(id, versions).ok());
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].version, 5);
    EXPECT_EQ(versions[2].version, 3);
    EXPECT_EQ(versions[2].client_type, "client 3");
    EXPECT_EQ(versions[2].tree, "");

    tree_version_t old;
    EXPECT_EQ(store->get_version(id, 2, old).code, store_status_t::NOT_FOUND);
    EXPECT_EQ(store->restore(id, 2, "2026-02-02 00:00:00", old).code, store_status_t::NOT_FOUND);

    tree_version_t restored;
    ASSERT_TRUE(store->restore(id, 3, "2026-02-02 00:00:00", restored).ok());
    EXPECT_EQ(restored.version, 6);
    EXPECT_EQ(restored.tree, "tree 3");
    EXPECT_EQ(restored.client_type, "client 3");
    EXPECT_EQ(restored.date, "2026-02-02 00:00:00");
    tree_version_t latest;
    ASSERT_TRUE(store->latest_version(id, true, latest).ok());
    EXPECT_EQ(latest.version, 6);
    EXPECT_EQ(latest.tree, "tree 3");
    // The versions in between are untouched; the oldest made room.
    ASSERT_TRUE(store->list_versions(id, versions).ok());
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[1].version, 5);
    ASSERT_TRUE(store->get_version(id, 5, old).ok());
    EXPECT_EQ(old.tree, "tree 5");
    // A client based on version 5 now conflicts with the restored version.
    ASSERT_TRUE(store->commit(request(id, 5, "late"), r).ok());
    EXPECT_EQ(r.outcome, commit_outcome_enum::CONFLICT);
    EXPECT_EQ(r.version.tree, "tree 3");
    EXPECT_EQ(store->restore(id + 1000, 6, "2026-02-02 00:00:00", old).code,
              store_status_t::NOT_FOUND);
}

TEST_P(StoreTest, MaintenanceIsSharedThroughTheDatabase) {
    auto other = open(m_options);
    bool on = true;
    ASSERT_TRUE(other->get_maintenance(on).ok());
    EXPECT_FALSE(on);
    ASSERT_TRUE(m_store->set_maintenance(true).ok());
    ASSERT_TRUE(other->get_maintenance(on).ok());
    EXPECT_TRUE(on);
    ASSERT_TRUE(m_store->set_maintenance(false).ok());
    ASSERT_TRUE(other->get_maintenance(on).ok());
    EXPECT_FALSE(on);
}

TEST_P(StoreTest, ReopeningKeepsEverythingAndTheSchemaVersion) {
    const auto id = add_user(*m_store, "u");
    commit_result_t r;
    ASSERT_TRUE(m_store->commit(request(id, 0, "kept"), r).ok());
    m_store.reset();
    auto again = open(m_options);
    ASSERT_TRUE(again);
    tree_version_t latest;
    ASSERT_TRUE(again->latest_version(id, true, latest).ok());
    EXPECT_EQ(latest.tree, "kept");
    // A database from a newer program is refused, not used.
    m_scratch.execute("UPDATE schema_version SET version = " +
                      std::to_string(latest_schema_version() + 1));
    std::unique_ptr<InterfaceStore> newer;
    const auto status = open_store(m_scratch.url(), m_options, newer);
    EXPECT_EQ(status.code, store_status_t::FAILED);
    EXPECT_NE(status.message.find("newer than this program"), std::string::npos) << status.message;
    EXPECT_FALSE(newer);
}

TEST_P(StoreTest, PeerLoginsAndPasswordRecordsReplacedOnlyWhileUnchanged) {
    const auto id = add_user(*m_store, "u");
    const std::string peer(40, 'a'), other(40, 'b');
    bool yes = true;
    ASSERT_TRUE(m_store->peer_logged_in_since(id, peer, 0, yes).ok());
    EXPECT_FALSE(yes);
    ASSERT_TRUE(m_store->record_peer_login(id, peer, 1000, 0).ok());
    ASSERT_TRUE(m_store->record_peer_login(id, other, 500, 0).ok());
    // An older time never moves a login back.
    ASSERT_TRUE(m_store->record_peer_login(id, peer, 900, 0).ok());
    ASSERT_TRUE(m_store->peer_logged_in_since(id, peer, 1000, yes).ok());
    EXPECT_TRUE(yes);
    ASSERT_TRUE(m_store->peer_logged_in_since(id, peer, 1001, yes).ok());
    EXPECT_FALSE(yes);
    // Recording forgets the account's logins older than the given time.
    ASSERT_TRUE(m_store->record_peer_login(id, peer, 2000, 600).ok());
    ASSERT_TRUE(m_store->peer_logged_in_since(id, other, 0, yes).ok());
    EXPECT_FALSE(yes);
    // A schema 1 database gains the table when opened.
    m_store.reset();
    m_scratch.execute("DROP TABLE peer_logins");
    m_scratch.execute("UPDATE schema_version SET version = 1");
    m_store = open(m_options);
    ASSERT_TRUE(m_store);
    ASSERT_TRUE(m_store->record_peer_login(id, peer, 3000, 0).ok());

    EXPECT_EQ(m_store->replace_password_hash("u", "not the record", "new").code,
              store_status_t::NOT_FOUND);
    ASSERT_TRUE(m_store->replace_password_hash("u", "scrypt$record-of-u", "new").ok());
    account_t account;
    ASSERT_TRUE(m_store->find_account("u", account).ok());
    EXPECT_EQ(account.password_hash, "new");
    // Logins go with their account.
    ASSERT_TRUE(m_store->delete_account("u").ok());
    EXPECT_EQ(m_store->record_peer_login(id, peer, 4000, 0).code, store_status_t::NOT_FOUND);
    ASSERT_TRUE(m_store->peer_logged_in_since(id, peer, 0, yes).ok());
    EXPECT_FALSE(yes);
}

// A database of the schema before account numbers were kept from reuse
// keeps its accounts, versions and logins when a newer program opens it, and
// from then on numbers are not reused.
TEST(SqliteStore, MigratingKeepsAccountsVersionsAndLogins) {
    testing::temp_dir_t dir;
    const std::string path = (dir.path() / "old.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        std::string sql =
            "CREATE TABLE schema_version (version INTEGER NOT NULL);"
            "INSERT INTO schema_version VALUES (2);";
        for (const auto& m : schema_migrations()) {
            if (m.version > 2) break;
            for (const auto& statement : m.sqlite) sql += statement + ";";
        }
        sql +=
            "INSERT INTO accounts VALUES (1, 'ann', 'rec-a', 'c'), (2, 'ben', 'rec-b', 'c');"
            "INSERT INTO tree_versions VALUES (2, 1, 'd', 'desktop', 4, x'74726565');"
            "INSERT INTO peer_logins VALUES (2, 'p', 1000);";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    std::unique_ptr<InterfaceStore> store;
    const auto opened = open_store("sqlite:" + path, store_options_t{}, store);
    ASSERT_TRUE(opened.ok()) << opened.message;
    account_t ben;
    ASSERT_TRUE(store->find_account("ben", ben).ok());
    EXPECT_EQ(ben.id, 2);
    EXPECT_EQ(ben.password_hash, "rec-b");
    tree_version_t latest;
    ASSERT_TRUE(store->latest_version(2, true, latest).ok());
    EXPECT_EQ(latest.tree, "tree");
    bool logged_in = false;
    ASSERT_TRUE(store->peer_logged_in_since(2, "p", 999, logged_in).ok());
    EXPECT_TRUE(logged_in);
    // Deleting still takes the account's rows along.
    ASSERT_TRUE(store->delete_account("ben").ok());
    ASSERT_TRUE(store->add_account("cy", "rec-c").ok());
    account_t cy;
    ASSERT_TRUE(store->find_account("cy", cy).ok());
    EXPECT_EQ(cy.id, 3);
    EXPECT_EQ(store->latest_version(2, false, latest).code, store_status_t::NOT_FOUND);
}

TEST(SqliteStore, TheDatabaseAndItsLogsArePrivate) {
    testing::temp_dir_t dir;
    const std::string path = (dir.path() / "store.db").string();
    const mode_t saved = ::umask(022);
    {
        std::unique_ptr<InterfaceStore> store;
        ASSERT_TRUE(open_store("sqlite:" + path, store_options_t{}, store).ok());
        ASSERT_TRUE(store->add_account("u", "r").ok());
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st;
            ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
        }
    }
    // A database made world-readable before is closed to others on open.
    ::chmod(path.c_str(), 0644);
    {
        std::unique_ptr<InterfaceStore> store;
        ASSERT_TRUE(open_store("sqlite:" + path, store_options_t{}, store).ok());
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ::umask(saved);
}

TEST_P(StoreTest, ManyStoresOpeningANewDatabaseAtOnceMigrateItOnce) {
    scratch_store_t fresh(GetParam());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::latch start(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            std::unique_ptr<InterfaceStore> store;
            const store_status_t status = open_store(fresh.url(), m_options, store);
            if (!status.ok()) {
                ++failures;
                ADD_FAILURE() << status.message;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Two connections commit on the same baseline at the same moment, many
// times over: each time exactly one wins.
TEST_P(StoreTest, RacingCommitsOnOneBaselineGiveOneVersionAndOneConflict) {
    auto a = open(m_options);
    auto b = open(m_options);
    const auto id = add_user(*m_store, "u");
    for (int round = 0; round < 25; ++round) {
        commit_result_t ra, rb;
        store_status_t sa, sb;
        std::latch start(2);
        std::thread ta([&] {
            start.arrive_and_wait();
            sa = a->commit(request(id, round, "a" + std::to_string(round)), ra);
        });
        std::thread tb([&] {
            start.arrive_and_wait();
            sb = b->commit(request(id, round, "b" + std::to_string(round)), rb);
        });
        ta.join();
        tb.join();
        ASSERT_TRUE(sa.ok()) << sa.message;
        ASSERT_TRUE(sb.ok()) << sb.message;
        const int committed = (ra.outcome == commit_outcome_enum::COMMITTED) +
                              (rb.outcome == commit_outcome_enum::COMMITTED);
        ASSERT_EQ(committed, 1) << "round " << round;
        const auto& winner = ra.outcome == commit_outcome_enum::COMMITTED ? ra : rb;
        const auto& loser = ra.outcome == commit_outcome_enum::COMMITTED ? rb : ra;
        EXPECT_EQ(winner.version.version, round + 1);
        // The loser sees the winner's version, as a client would.
        EXPECT_EQ(loser.version.version, round + 1);
        EXPECT_EQ(loser.version.tree, winner.version.tree);
    }
}

// Writers that retry on conflict, as clients do: every commit lands exactly
// once and the versions have no gaps.
TEST_P(StoreTest, ABurstOfRetryingWritersLosesNothing) {
    m_options.keep_versions = 1000;
    const auto id = add_user(*m_store, "u");
    constexpr int kWriters = 4, kCommits = 15;
    std::vector<std::thread> threads;
    std::atomic<int> errors{0};
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            auto store = open(m_options);
            if (!store) {
                ++errors;
                return;
            }
            std::int32_t baseline = 0;
            for (int c = 0; c < kCommits; ++c) {
                const std::string tree = "w" + std::to_string(w) + "c" + std::to_string(c);
                for (;;) {
                    commit_result_t r;
                    if (!store->commit(request(id, baseline, tree), r).ok()) {
                        ++errors;
                        return;
                    }
                    baseline = r.version.version;
                    if (r.outcome == commit_outcome_enum::COMMITTED) break;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(errors.load(), 0);
    std::vector<tree_version_t> versions;
    ASSERT_TRUE(m_store->list_versions(id, versions).ok());
    ASSERT_EQ(versions.size(), static_cast<std::size_t>(kWriters * kCommits));
    std::set<std::string> trees;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        EXPECT_EQ(versions[i].version, static_cast<std::int32_t>(versions.size() - i));
        tree_version_t full;
        ASSERT_TRUE(m_store->get_version(id, versions[i].version, full).ok());
        trees.insert(full.tree);
    }
    EXPECT_EQ(trees.size(), static_cast<std::size_t>(kWriters * kCommits));
}

// The same race between two processes, each with its own connection.
TEST_P(StoreTest, RacingCommitsFromTwoProcessesGiveOneVersionAndOneConflict) {
    const auto id = add_user(*m_store, "u");
    m_store.reset();  // no connection crosses the fork
    const std::string url = m_scratch.url();
    for (int round = 0; round < 10; ++round) {
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t children[2];
        for (int c = 0; c < 2; ++c) {
            children[c] = fork();
            ASSERT_GE(children[c], 0);
            if (children[c] == 0) {
                close(go[1]);
                std::unique_ptr<InterfaceStore> store;
                if (!open_store(url, m_options, store).ok()) _exit(10);
                char byte;
                if (read(go[0], &byte, 1) != 1) _exit(11);
                commit_result_t r;
                if (!store->commit(request(id, round, "p" + std::to_string(c)), r).ok()) _exit(12);
                store.reset();
                _exit(r.outcome == commit_outcome_enum::COMMITTED ? 0 : 1);
            }
        }
        close(go[0]);
        // Give both children time to connect and block on the pipe, then
        // release them together with one byte each.
        usleep(100 * 1000);
        ASSERT_EQ(write(go[1], "xx", 2), 2);
        close(go[1]);
        int committed = 0, conflicts = 0;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            const int code = WEXITSTATUS(status);
            ASSERT_TRUE(code == 0 || code == 1) << "child failed with " << code;
            (code == 0 ? committed : conflicts)++;
        }
        ASSERT_EQ(committed, 1) << "round " << round;
        ASSERT_EQ(conflicts, 1) << "round " << round;
    }
    auto store = open(m_options);
    tree_version_t latest;
    ASSERT_TRUE(store->latest_version(id, false, latest).ok());
    EXPECT_EQ(latest.version, 10);
}

TEST_P(StoreTest, PooledStoresAreReused) {
    store_pool_t pool(m_scratch.url(), m_options);
    InterfaceStore* first = nullptr;
    {
        store_pool_t::lease_t lease;
        ASSERT_TRUE(pool.borrow(lease).ok());
        first = &*lease;
        store_pool_t::lease_t second;
        ASSERT_TRUE(pool.borrow(second).ok());
        EXPECT_NE(&*second, first);
        EXPECT_TRUE(second->add_account("pooled", "h").ok());
    }
    store_pool_t::lease_t again;
    ASSERT_TRUE(pool.borrow(again).ok());
    account_t account;
    EXPECT_TRUE(again->find_account("pooled", account).ok());
    again.discard();
    EXPECT_FALSE(again);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest,
                         ::testing::Values(backend_enum::SQLITE, backend_enum::POSTGRESQL),
                         [](const auto& test) { return testing::backend_name(test.param); });

TEST(OpenStore, BadLocationsFailWithTheStoreAndTheReason) {
    std::unique_ptr<InterfaceStore> store;
    auto status = open_store("mysql://x", store_options_t{}, store);
    EXPECT_EQ(status.code, store_status_t::FAILED);
    EXPECT_NE(status.message.find("unknown store"), std::string::npos);

    status = open_store("sqlite:/nonexistent-dir/zv/store.db", store_options_t{}, store);
    EXPECT_EQ(status.code, store_status_t::FAILED);
    EXPECT_NE(status.message.find("sqlite:/nonexistent-dir/zv/store.db"), std::string::npos)
        << status.message;
    EXPECT_NE(status.message.find("unable to open"), std::string::npos) << status.message;

    // Nothing listens on port 1 of the loopback address; the password never
    // appears in the message.
    status = open_store("postgresql://zv:secret@127.0.0.1:1/db?connect_timeout=2",
                        store_options_t{}, store);
    EXPECT_EQ(status.code, store_status_t::FAILED);
    EXPECT_NE(status.message.find("postgresql://zv@127.0.0.1:1/db"), std::string::npos)
        << status.message;
    EXPECT_EQ(status.message.find("secret"), std::string::npos) << status.message;
    EXPECT_FALSE(store);

    store_options_t none;
    none.keep_versions = 0;
    status = open_store("sqlite:x.db", none, store);
    EXPECT_EQ(status.code, store_status_t::FAILED);
}

TEST(OpenStore, RecognisesStoreUrls) {
    EXPECT_TRUE(is_store_url("sqlite:zorvane.db"));
    EXPECT_TRUE(is_store_url("postgresql://u@h/db"));
    EXPECT_TRUE(is_store_url("postgres://h"));
    EXPECT_FALSE(is_store_url("sqlite:"));
    EXPECT_FALSE(is_store_url("zorvane.db"));
    EXPECT_EQ(std::string(DEFAULT_STORE_URL), "sqlite:zorvane.db");
}

}  // namespace
}  // namespace Core_Server
