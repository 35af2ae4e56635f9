// The configuration history store with ddhost and ddsim as real processes: one table of cases run on
// an SQLite file and on a PostgreSQL database of a throwaway cluster the suite starts itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "hostapp/Errors.h"
#include "hostapp/store/Database.h"
#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"
#include "tests/store/PostgresCluster.h"

namespace kvx {
namespace {

using Json = nlohmann::json;
using hostapp::store::Database;

// Every TEST_P case below runs once with each value; the instantiation at the end names the two
// runs Sqlite and Postgres.
enum class Backend { Sqlite, Postgres };

// Each case gets its own store and its own ddsim. A Sqlite store is a file in the test's folder,
// while a Postgres store is a fresh database in one cluster shared by the whole suite. The helpers
// then run ddhost against that store, or open the store directly to read or tamper with it.
class DdhostStore : public test::DdhostLiveFixture, public ::testing::WithParamInterface<Backend> {
protected:
    DdhostStore() : DdhostLiveFixture("ddhost-store") {}

    // The cluster is started once per suite, even for the Sqlite runs. Only Postgres cases assert
    // that it started, so a cluster that cannot start fails those cases alone.
    static void SetUpTestSuite() { cluster_ = std::make_unique<test::PostgresCluster>(); }
    static void TearDownTestSuite() { cluster_.reset(); }

    // An ASSERT failing here ends the case before its body, so no case runs without its store and
    // simulator.
    void SetUp() override {
        DdhostLiveFixture::SetUp();
        if (GetParam() == Backend::Sqlite) {
            store_ = File("history.db");
        } else {
            ASSERT_TRUE(cluster_->started()) << cluster_->why();
            // The counter is static and incremented before use, so each Postgres case gets a
            // database of its own: t1, t2 and so on. Its current value also names the reader role
            // made in the broken-store case.
            store_ = cluster_->NewDatabase("t" + std::to_string(++databases_));
        }
        // A fresh simulator per case: the cases expect CURROUTPTIMECONST to read 1.0 on the first
        // upload, before any edit.
        sim_ = std::make_unique<sim::test::Ddsim>(std::vector<std::string>{"--steady"});
        ASSERT_TRUE(sim_->started());
    }
    // sim_ is null if SetUp stopped before creating it; the check keeps TearDown from
    // dereferencing it.
    void TearDown() override {
        if (sim_) sim_->stop();
        DdhostLiveFixture::TearDown();
        // The test's folder is named after the case and its back end: the case's folder goes too.
        std::error_code ignored;
        // remove deletes only an empty folder. The case's folder therefore goes when whichever
        // back end finishes last; the earlier failure is swallowed through the error_code.
        std::filesystem::remove(dir_.parent_path(), ignored);
    }

    // A direct connection to the store that bypasses ddhost, used to count, tamper and grant. Each
    // call opens a new one.
    std::unique_ptr<Database> Open() const {
        return GetParam() == Backend::Sqlite ? hostapp::store::OpenSqlite(store_, false)
                                             : hostapp::store::OpenPostgres(store_);
    }
    std::string Device() const { return Udp(sim_->port); }
    // The tag names both the output file and the run's suffix, so successive or parallel uploads
    // do not overwrite each other's files.
    test::DdhostOutcome Upload(const std::string& user = "alice", const std::string& tag = "") const {
        return Run(
            {"upload", "--device", Device(), "--out", File("up" + tag + ".json"), "--store", store_, "--user", user},
            tag);
    }
    // parse with exceptions off returns a discarded value on bad output rather than throwing, so
    // the checks that follow fail instead of aborting the case.
    Json History() const {
        const auto r = Run({"history", "FT-101", "--store", store_, "--json"}, "-history");
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(r.out, nullptr, false);
    }
    // Extra filter options go after --json. Only the "changes" array is returned, and it is listed
    // newest first, as the cases index it.
    Json Changes(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args{"changes", "FT-101", "--store", store_, "--json"};
        args.insert(args.end(), more.begin(), more.end());
        const auto r = Run(args, "-changes");
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(r.out, nullptr, false)["changes"];
    }
    // Both must hold: exit status 0 and the "No problem found." line.
    void ExpectChecked() const {
        const auto r = Run({"store", "check", "--store", store_}, "-check");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("No problem found."), std::string::npos) << r.out;
    }
    // The argument is pasted after FROM, so callers may append a WHERE clause, as in "snapshots
    // WHERE configuration IS NOT NULL". The first cell of the first row is the count.
    int64_t Count(const std::string& table) const {
        return std::stoll(*Open()->Query("SELECT count(*) FROM " + table)[0][0]);
    }
    // Reads a value from the device with a plain upload, without --store, so checking adds no
    // snapshot to the history. plain.json is overwritten on each call.
    Json Uploaded(const std::string& name) const {
        const auto r = Run({"upload", "--device", Device(), "--out", File("plain.json")}, "-plain");
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(test::FileContents(dir_ / "plain.json"))["variables"][name];
    }

    // Static members are shared by every case of the suite, across both back ends.
    static inline std::unique_ptr<test::PostgresCluster> cluster_;
    static inline int databases_ = 0;
    std::string store_;
    std::unique_ptr<sim::test::Ddsim> sim_;
};

// bob's upload reads the same values as alice's. The history lists newest first, so index 0 is
// bob's, marked unchanged.
TEST_P(DdhostStore, AnUploadEqualToThePreviousIsRecordedUnchangedWithoutACopy) {
    auto r = Upload();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Recorded in "), std::string::npos) << r.out;
    r = Upload("bob");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(unchanged)"), std::string::npos) << r.out;
    const Json h = History();
    ASSERT_EQ(h["snapshots"].size(), 2u) << h;
    EXPECT_EQ(h["snapshots"][0]["who"], "bob");
    EXPECT_EQ(h["snapshots"][0]["source"], "upload");
    EXPECT_EQ(h["snapshots"][0]["unchanged"], true);
    EXPECT_EQ(h["snapshots"][1]["unchanged"], false);
    EXPECT_EQ(h["device"]["tag"], "FT-101");
    // One copy of the configuration for both.
    EXPECT_EQ(Count("snapshots WHERE configuration IS NOT NULL"), 1);
    ExpectChecked();
}

TEST_P(DdhostStore, ChangesCarryTheOldAndNewValuesAndWhatMadeThem) {
    ASSERT_EQ(Upload().status, 0);
    // Changed by another host, without the store: the next upload finds it.
    auto r = Run({"edit", "CURROUTPTIMECONST", "2.5", "--device", Device()}, "-edit1");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Upload("alice", "2").status, 0);
    // Changed through ddhost with the store: recorded as the edit's.
    r = Run({"edit", "CURROUTPTIMECONST", "4.5", "--device", Device(), "--store", store_, "--user", "bob"}, "-edit2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(1 change(s))"), std::string::npos) << r.out;
    const Json changes = Changes({"--parameter", "CURROUTPTIMECONST"});
    ASSERT_EQ(changes.size(), 2u) << changes;
    EXPECT_EQ(changes[0]["who"], "bob");
    EXPECT_EQ(changes[0]["through"], "edit");
    EXPECT_EQ(changes[0]["old"], 2.5);
    EXPECT_EQ(changes[0]["new"], 4.5);
    EXPECT_EQ(changes[0]["new_shown"], "4.5 s");
    EXPECT_EQ(changes[1]["through"], "upload");
    EXPECT_EQ(changes[1]["old"], 1.0);
    EXPECT_EQ(changes[1]["new"], 2.5);
    // A parameter never changed yields an empty list even with a --since date before every
    // snapshot.
    EXPECT_EQ(Changes({"--since", "2000-01-01", "--parameter", "TAG_NOT_CHANGED"}).size(), 0u);
    // Snapshot 3 is the edit's. diff exits 1 when the two differ, in contrast with the restore
    // case, where it exits 0.
    r = Run({"diff", "FT-101", "1", "3", "--store", store_}, "-diff");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("CURROUTPTIMECONST (TIME CONSTANT): 1.0 s | 4.5 s"), std::string::npos) << r.out;
    ExpectChecked();
}

// The snapshots end up as 1 (upload), 2 (download by carol, 3.5) and 3 (restore by dave back to
// snapshot 1's 1.0). Uploaded checks the device itself after each step.
TEST_P(DdhostStore, DownloadAndRestoreAreRecordedAndRestorePutsBackTheSnapshot) {
    ASSERT_EQ(Upload().status, 0);
    std::ofstream(dir_ / "want.json") << R"({"variables": {"CURROUTPTIMECONST": 3.5}})";
    auto r = Run({"download", File("want.json"), "--device", Device(), "--store", store_, "--user", "carol"}, "-dl");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Uploaded("CURROUTPTIMECONST"), 3.5);
    r = Run({"restore", "FT-101", "--at", "1", "--device", Device(), "--store", store_, "--user", "dave"}, "-restore");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Uploaded("CURROUTPTIMECONST"), 1.0);
    // The messages name the snapshot, never the temporary file it is written through.
    EXPECT_NE(r.out.find("parameter(s) of snapshot 1 not written"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("kvx-restore-"), std::string::npos) << r.out;
    const Json h = History();
    ASSERT_EQ(h["snapshots"].size(), 3u) << h;
    EXPECT_EQ(h["snapshots"][0]["source"], "restore");
    EXPECT_EQ(h["snapshots"][1]["source"], "download");
    const Json changes = Changes();
    ASSERT_EQ(changes.size(), 2u) << changes;
    EXPECT_EQ(changes[0]["through"], "restore");
    EXPECT_EQ(changes[0]["old"], 3.5);
    EXPECT_EQ(changes[0]["new"], 1.0);
    EXPECT_EQ(changes[1]["through"], "download");
    EXPECT_EQ(changes[1]["who"], "carol");
    // The restored configuration equals the first: diff finds nothing.
    r = Run({"diff", "FT-101", "1", "3", "--store", store_}, "-diff");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ExpectChecked();
}

// One change is on record: the edit without --store leaves none, and the second upload records
// one. Each UPDATE or DELETE sent straight to the store must throw StoreError on both back ends,
// and the counts afterwards show that nothing was altered.
TEST_P(DdhostStore, TheTrailIsAppendOnly) {
    ASSERT_EQ(Upload().status, 0);
    ASSERT_EQ(Run({"edit", "CURROUTPTIMECONST", "2.5", "--device", Device()}, "-edit").status, 0);
    ASSERT_EQ(Upload("alice", "2").status, 0);
    ASSERT_EQ(Count("changes"), 1);
    auto db = Open();
    for (const char* sql : {"UPDATE snapshots SET who = 'mallory'", "DELETE FROM snapshots", "DELETE FROM changes",
                            "UPDATE changes SET who = 'mallory'"})
        EXPECT_THROW(db->Query(sql), hostapp::StoreError) << sql;
    EXPECT_EQ(Count("snapshots"), 2);
    EXPECT_EQ(Count("changes"), 1);
}

TEST_P(DdhostStore, StoreCheckListsWhatIsWrong) {
    ASSERT_EQ(Upload().status, 0);
    auto db = Open();
    // Written past the store's own keys, as a damaged or hand-edited store would hold it.
    db->Script(GetParam() == Backend::Sqlite ? "PRAGMA foreign_keys = OFF" : "SET session_replication_role = replica");
    db->Query(
        "INSERT INTO snapshots (device, at, who, source, configuration, same_as, transactions, health) VALUES "
        "(999, '2026-01-01T00:00:00.000Z', 'x', 'upload', 'not json', NULL, 1, 'good')");
    // The inserted row is snapshot 2, and both problems are reported against it, so the check
    // exits 1 with a count of exactly 2.
    const auto r = Run({"store", "check", "--store", store_}, "-check");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("2 problem(s):"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("snapshot 2: its device 999 is not in the store"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("snapshot 2: its configuration is not JSON"), std::string::npos) << r.out;
}

// After the row for version 99 goes in, schema_version holds two rows: the store's own and the
// newer one. Both the upload and history must refuse with status 6, leaving the snapshot count at
// 1.
TEST_P(DdhostStore, AStoreOfANewerSchemaIsRefusedAndLeftAsItIs) {
    ASSERT_EQ(Upload().status, 0);
    Open()->Query("INSERT INTO schema_version (version, applied_at) VALUES (99, 'later')");
    const auto r = Upload("alice", "2");
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("schema version 99, newer than this program's"), std::string::npos) << r.err;
    // A reading: the file is written all the same.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "up2.json"));
    EXPECT_EQ(Count("snapshots"), 1);
    EXPECT_EQ(Count("schema_version"), 2);
    EXPECT_EQ(Run({"history", "FT-101", "--store", store_}, "-h").status, 6);
}

// For SQLite: a path inside a missing folder, and the test's folder itself given as the store
// file. Each must fail with status 6 before the device is touched, which Uploaded proves by still
// reading 1.0.
TEST_P(DdhostStore, AStoreThatCannotBeWrittenStopsAnEditBeforeTheDevice) {
    std::vector<std::string> broken;
    if (GetParam() == Backend::Sqlite) {
        broken = {File("missing/history.db"), dir_.string()};  // a folder that does not exist; a folder
    } else {
        // A database that does not exist; a role that may read the history but not add to it.
        ASSERT_EQ(Upload().status, 0);
        // Roles belong to the cluster, not to one database, so the name carries the database
        // counter to keep it from clashing.
        const std::string reader = "reader_" + std::to_string(databases_);
        Open()->Script("CREATE ROLE " + reader + " LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + reader);
        // The reader's URI is the store's with its "postgres@" user part swapped for the role's
        // name.
        broken = {cluster_->Uri("no_such_database"), std::regex_replace(store_, std::regex("postgres@"), reader + "@")};
    }
    for (const std::string& store : broken) {
        const auto r = Run({"edit", "CURROUTPTIMECONST", "2.5", "--device", Device(), "--store", store}, "-edit");
        EXPECT_EQ(r.status, 6) << store << "\n" << r.out << r.err;
        EXPECT_EQ(Uploaded("CURROUTPTIMECONST"), 1.0) << store;
    }
}

// Both uploads read the value 2.5, which is new since the first snapshot. Each thread writes only
// its own preallocated slot of outcomes, and the distinct tags keep their files apart.
TEST_P(DdhostStore, TwoHostsRecordingAtOnceKeepBothSnapshots) {
    ASSERT_EQ(Upload().status, 0);
    ASSERT_EQ(Run({"edit", "CURROUTPTIMECONST", "2.5", "--device", Device()}, "-edit").status, 0);
    std::vector<test::DdhostOutcome> outcomes(2);
    std::vector<std::thread> hosts;
    for (size_t i = 0; i < 2; ++i)
        hosts.emplace_back([&, i] { outcomes[i] = Upload("host" + std::to_string(i), std::to_string(i)); });
    for (auto& t : hosts) t.join();
    for (const auto& o : outcomes) EXPECT_EQ(o.status, 0) << o.err;
    const Json h = History();
    ASSERT_EQ(h["snapshots"].size(), 3u) << h;
    // The change is recorded once, by whichever came first; the other found nothing new.
    EXPECT_EQ(Changes().size(), 1u);
    // Exactly one of the two newest snapshots is unchanged, whichever finished recording second.
    EXPECT_NE(h["snapshots"][0]["unchanged"], h["snapshots"][1]["unchanged"]) << h;
    ExpectChecked();
}

// Each attempt edits to a new value (2, 3, … 9), so any snapshot recorded holds exactly one change
// against the last one recorded. This holds even when an earlier attempt was killed before
// recording. The first snapshot has none, so changes stay at snapshots minus one.
TEST_P(DdhostStore, AHostKilledWhileRecordingLeavesWholeSnapshotsOrNone) {
    ASSERT_EQ(Upload().status, 0);
    // Kills at times spread over the upload and its recording: the store holds each snapshot whole
    // (its configuration or the one it names, its changes) or not at all.
    for (int attempt = 0; attempt < 8; ++attempt) {
        ASSERT_EQ(Run({"edit", "CURROUTPTIMECONST", std::to_string(2 + attempt), "--device", Device()}, "-e").status,
                  0);
        const auto before = Count("snapshots");
        test::ChildProcess host(test::DdhostChild(
            WithComponent({"upload", "--device", Device(), "--out", File("k.json"), "--store", store_}),
            dir_ / "registry", test::Stream::Null(), test::Stream::Null(), test::Stream::Null()));
        // The delay grows by 40 ms per attempt, from 150 to 430 ms, so the kills land at different
        // points of the upload and its recording.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 40 * attempt));
        host.stop(SIGKILL, std::chrono::seconds(10));
        const auto after = Count("snapshots");
        EXPECT_LE(after - before, 1);
        // A snapshot recorded carries its one change.
        EXPECT_EQ(Count("changes"), after - 1) << "attempt " << attempt;
        ExpectChecked();
    }
}

// The history becomes 1 (bob, 1.0), 2 (alice, unchanged) and 3 (alice's edit to 4.5). Each report
// compares one snapshot as found with the device as left at 4.5.
TEST_P(DdhostStore, TheAsFoundReportMarksWhatChangedSinceTheSnapshotAsFound) {
    // Found by bob; then alice's connection: an upload (unchanged) and an edit.
    ASSERT_EQ(Upload("bob").status, 0);
    ASSERT_EQ(Upload("alice", "2").status, 0);
    auto r =
        Run({"edit", "CURROUTPTIMECONST", "4.5", "--device", Device(), "--store", store_, "--user", "alice"}, "-edit");
    ASSERT_EQ(r.status, 0) << r.err;
    // The row of a parameter found at 1.0 and left at 4.5, with its mark.
    const std::string differs =
        "<td class=\"found\">1.000000 s</td><td class=\"left\">4.500000 s</td><td class=\"mark\">≠";
    struct Case {
        std::vector<std::string> asFound;
        std::string user, snapshot;
        bool changed;
    } cases[] = {
        {{"--as-found"}, "alice", "snapshot 2 of", true},  // the first of alice's connection
        {{"--as-found", "1"}, "dave", "snapshot 1 of", true},
        {{"--as-found", "3"}, "alice", "snapshot 3 of", false},
    };
    // The third case takes snapshot 3 as found, which equals the device now: no row is marked and
    // the count reads 0.
    for (const Case& c : cases) {
        std::vector<std::string> args{"report",  "--device", Device(), "--out", File("page.html"),
                                      "--store", store_,     "--user", c.user};
        args.insert(args.end(), c.asFound.begin(), c.asFound.end());
        r = Run(args, "-report");
        ASSERT_EQ(r.status, 0) << c.snapshot << "\n" << r.out << r.err;
        const std::string page = test::FileContents(dir_ / "page.html");
        EXPECT_NE(page.find(c.snapshot), std::string::npos) << c.snapshot;
        EXPECT_EQ(page.find(differs) != std::string::npos, c.changed) << c.snapshot;
        EXPECT_NE(page.find(c.changed ? "1 parameter(s), marked ≠" : "0 parameter(s), marked ≠"), std::string::npos)
            << c.snapshot;
        // The "Done by" row names the --user given, whichever snapshot was taken as found.
        EXPECT_NE(page.find("<th scope=\"row\">Done by</th><td>" + c.user + "</td>"), std::string::npos);
        EXPECT_NE(page.find("<td>ddhost 1."), std::string::npos);
        EXPECT_NE(page.find("<th scope=\"row\">Signature</th>"), std::string::npos);
        // The health as found and as left.
        EXPECT_NE(page.find("<th scope=\"row\">Category</th><td class=\"found\">Good</td><td class=\"left\">Good"),
                  std::string::npos)
            << c.snapshot;
    }
    // A connection that recorded nothing yet has no first snapshot to take.
    r = Run({"report", "--device", Device(), "--out", File("none.html"), "--store", store_, "--user", "carol",
             "--as-found"},
            "-none");
    // Refused as a usage error (status 2), with no page written.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is not by carol; name the one as found: --as-found AT"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.html"));
}

// An edit or a method run with a store but no device would record nothing: refused (exit status 2)
// before anything is opened, the store not created.
class DdhostStoreUsage : public test::DdhostLiveFixture {
protected:
    DdhostStoreUsage() : DdhostLiveFixture("ddhost-store-usage") {}
};

TEST_F(DdhostStoreUsage, AStoreWithoutADeviceIsRefused) {
    // Both cases name the same store file, so the check after each run shows neither command
    // created it.
    const std::vector<std::vector<std::string>> cases = {
        {"edit", "CURROUTPTIMECONST", "2", "--store", File("h.db")},
        {"run", "TrimmCurrOutp1", "--store", File("h.db")},
    };
    for (const auto& args : cases) {
        const auto r = Run(args);
        EXPECT_EQ(r.status, 2) << args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find("--store records a device's history; give --device URL"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "h.db")) << args[0];
    }
}

// The generated names give each case a /Sqlite or /Postgres suffix; the per-case folders are named
// after these.
INSTANTIATE_TEST_SUITE_P(Backends, DdhostStore, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

}  // namespace
}  // namespace kvx
