// The configuration history store's figures, on SQLite and on a throwaway PostgreSQL cluster, with
// ddsim as the device: a snapshot's recording against the upload that produced it (same run) and
// its commits; history and changes of one device as the store grows from 10 to 1,000 devices of
// 100 snapshots each, with the statements' query plans; the bytes an unchanged snapshot takes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/SimProcess.h"
#include "hostapp/device/Live.h"
#include "hostapp/store/Database.h"
#include "hostapp/store/Record.h"
#include "hostapp/store/Store.h"
#include "tests/store/PostgresCluster.h"

namespace kvx {
namespace {

using Clock = std::chrono::steady_clock;
using hostapp::store::Database;
using hostapp::store::Store;

// Converts a steady-clock duration to milliseconds as a double, so sub-millisecond timings keep
// their fractions.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the samples by value so that sorting leaves the caller's vector alone. With an even count
// it picks the upper of the two middle values: 4 samples give index 2, the third smallest. An
// empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The statements of Store::History and Store::Changes (hostapp/store/Store.cpp), for their plans.
constexpr const char* kHistory =
    "SELECT s.id, s.at, s.who, s.source, s.health, CASE WHEN s.configuration IS NULL THEN 1 ELSE 0 END, "
    "s.transactions, (SELECT count(*) FROM changes c WHERE c.snapshot = s.id) FROM snapshots s WHERE s.device = $1 "
    "ORDER BY s.id DESC";
// Binds the device as $1 and the parameter name as $2, the order in which Plans fills its
// parameters.
constexpr const char* kChanges =
    "SELECT snapshot, at, who, parameter, old_value, new_value, through FROM changes WHERE device = $1 AND parameter "
    "= $2 ORDER BY id DESC";

// One database engine under test. `make` turns a short label into the location of a new store (a
// file path for SQLite, a new cluster database for PostgreSQL), and `open` gives a raw Database on
// that location for direct SQL. `name` also selects the EXPLAIN syntax and the size query.
struct Backend {
    std::string name;
    std::function<std::string(const std::string&)> make;  // a new store's name
    std::function<std::unique_ptr<Database>(const std::string&)> open;
};

// Recording against the upload it follows, unchanged and with 60 changed values.
void RecordingAgainstUpload(const Backend& b, const hostapp::DeviceTarget& device) {
    // Each backend gets its own store labelled "record", so the first round records into an empty
    // history.
    const std::string where = b.make("record");
    const hostapp::StoreTarget target{where, "bench"};
    auto store = hostapp::OpenForRecording(target);
    std::vector<double> upload, unchanged, changed;
    size_t commits = 0, records = 0;
    // Each of the 15 rounds reads the device, records that state as read, then records a copy with
    // 60 values altered.
    for (int i = 0; i < 15; ++i) {
        const auto t0 = Clock::now();
        // This is the upload against ddsim, timed t0 to t1, that the recordings are compared with.
        // The progress callback discards its text.
        hostapp::DeviceState state = hostapp::ReadDeviceState({}, device, [](const std::string&) {});
        const auto t1 = Clock::now();
        std::ostringstream said;
        // The commit counter is read before both RecordState calls, so the difference at 353
        // covers both recordings of the round.
        const size_t before = store->commits();
        hostapp::RecordState(*store, target, "upload", state, {}, said);
        const auto t2 = Clock::now();
        // The same configuration with 60 values changed.
        auto config = nlohmann::ordered_json::parse(state.configuration);
        // `n` caps the edits at the first 60 numeric variables in the configuration's own order,
        // which ordered_json preserves. Non-numeric entries are skipped without counting.
        int n = 0;
        for (auto& [name, v] : config["variables"].items())
            if (v.is_number() && n < 60) {
                // Adding 1 + i gives each round different altered values: round 0 adds 1 and round
                // 1 adds 2.
                v = v.get<double>() + 1 + i;
                ++n;
            }
        // Only the configuration text is replaced; identity, tag and the other fields stay as
        // read, so the second recording is for the same device.
        state.configuration = config.dump();
        const auto t3 = Clock::now();
        hostapp::RecordState(*store, target, "upload", state, {}, said);
        const auto t4 = Clock::now();
        // Two records per round; the printed ratio is commits over records, so 30 commits over 30
        // records prints 1.00.
        commits += store->commits() - before;
        records += 2;
        upload.push_back(Ms(t1 - t0));
        if (i > 0) unchanged.push_back(Ms(t2 - t1));  // the first is the device's first snapshot
        changed.push_back(Ms(t4 - t3));
    }
    // Each percentage is the median recording time over the median upload time: a 0.5 ms recording
    // against a 50 ms upload prints 1.0%.
    std::printf(
        "%s: upload %.2f ms; recording unchanged %.3f ms (%.1f%% of the upload), with 60 changes %.3f ms "
        "(%.1f%%); commits per snapshot %.2f\n",
        b.name.c_str(), Median(upload), Median(unchanged), 100 * Median(unchanged) / Median(upload), Median(changed),
        100 * Median(changed) / Median(upload), double(commits) / double(records));
}

// A store of `devices` devices with 100 snapshots each (one in ten holds a configuration and one
// change, the others are unchanged), written in one transaction.
void Fill(Database& db, int devices, const std::string& configuration) {
    // All inserts share one transaction: 1,000 devices give 100,000 snapshot rows and 10,000
    // change rows, committed once.
    db.Begin();
    for (int d = 0; d < devices; ++d) {
        char address[16];
        // Writes the device index as six hex digits after the fixed prefix, so every device's
        // long_address differs. The buffer holds the 10 characters plus the NUL.
        std::snprintf(address, sizeof address, "1150%06x", d);
        // device_id is the loop index, which lets Growth find a device by device_id = devices / 2.
        // RETURNING id supplies the row id used as the foreign key below.
        const int64_t device =
            std::stoll(*db.Query("INSERT INTO devices (manufacturer, device_type, device_id, "
                                 "long_address, last_tag, last_url, first_seen, last_seen) VALUES "
                                 "(17, 4432, $1, $2, $3, 'hartip://127.0.0.1', "
                                 "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z') RETURNING id",
                                 {int64_t(d), std::string(address), "FT-" + std::to_string(d)})[0][0]);
        // The id of the most recent snapshot that holds a full configuration; unchanged snapshots
        // point at it through same_as.
        int64_t holder = 0;
        for (int s = 0; s < 100; ++s) {
            char at[32];
            // s / 24 picks the day and s % 24 the hour, so the 100 snapshots run hourly over five
            // days: s = 99 gives day 5, hour 03.
            std::snprintf(at, sizeof at, "2026-01-%02dT%02d:00:00.000Z", 1 + s / 24, s % 24);
            // Snapshots 0, 10, ..., 90 are full: they hold the configuration and leave same_as
            // NULL. The rest have a NULL configuration and same_as = holder. Snapshot 0 is full,
            // so `holder` is set before the first unchanged snapshot.
            const bool full = s % 10 == 0;
            const int64_t id = std::stoll(*db.Query(
                "INSERT INTO snapshots (device, at, who, source, configuration, same_as, transactions, health) VALUES "
                "($1, $2, 'bench', 'upload', $3, $4, 109, 'good') RETURNING id",
                {device, std::string(at), full ? hostapp::store::Param(configuration) : hostapp::store::Param(),
                 full ? hostapp::store::Param() : hostapp::store::Param(holder)})[0][0]);
            // Each full snapshot also gets one change of CURROUTPTIMECONST, giving every device
            // exactly 10 changes, the count Growth checks.
            if (full) {
                holder = id;
                db.Query(
                    "INSERT INTO changes (snapshot, device, at, who, parameter, old_value, new_value, through) "
                    "VALUES ($1, $2, $3, 'bench', 'CURROUTPTIMECONST', '1.0', '2.5', 'upload')",
                    {id, device, std::string(at)});
            }
        }
    }
    db.Commit();
}

void Plans(Database& db, const Backend& b, int64_t device) {
    // EXPLAIN QUERY PLAN is SQLite's form and plain EXPLAIN is PostgreSQL's. Only the last column
    // of each row is printed: SQLite's detail text, or PostgreSQL's single plan line.
    const std::string explain = b.name == "SQLite" ? "EXPLAIN QUERY PLAN " : "EXPLAIN ";
    for (const char* sql : {kHistory, kChanges}) {
        std::printf("  plan of %s:\n", sql == kHistory ? "history" : "changes --parameter");
        // Parameters bind in $1, $2 order: the device, then the parameter name for the changes
        // statement.
        std::vector<hostapp::store::Param> params{device};
        if (sql == kChanges) params.emplace_back(std::string("CURROUTPTIMECONST"));
        // value_or("") prints a NULL column as an empty line.
        for (const auto& row : db.Query(explain + sql, params))
            std::printf("    %s\n", row.back().value_or("").c_str());
    }
}

void Growth(const Backend& b, const std::string& configuration) {
    // Holds the 10-device medians so the 1,000-device line can print its ratios against them.
    double first[2] = {0, 0};
    for (int devices : {10, 1000}) {
        // Each size gets a new store, so the 1,000-device figures do not include the 10-device
        // rows.
        const std::string where = b.make("grow" + std::to_string(devices));
        auto store = Store::Open(where, true);
        auto db = b.open(where);
        Fill(*db, devices, configuration);
        // Refreshes the planner statistics after the bulk insert, so the timed queries and printed
        // plans reflect the filled tables.
        db->Script("ANALYZE");
        // devices / 2 gives device_id 5 of 10, or 500 of 1,000: a device from the middle of the
        // range.
        const int64_t device =
            std::stoll(*db->Query("SELECT id FROM devices WHERE device_id = $1", {int64_t(devices / 2)})[0][0]);
        std::vector<double> history, changes;
        for (int i = 0; i < 200; ++i) {
            const auto t0 = Clock::now();
            const auto h = store->History(device);
            const auto t1 = Clock::now();
            const auto c = store->Changes(device, std::nullopt, std::string("CURROUTPTIMECONST"));
            const auto t2 = Clock::now();
            // Fill gives each device 100 snapshots and 10 CURROUTPTIMECONST changes; any other
            // count is reported.
            if (h.size() != 100 || c.size() != 10) std::printf("unexpected sizes %zu %zu\n", h.size(), c.size());
            history.push_back(Ms(t1 - t0));
            changes.push_back(Ms(t2 - t1));
        }
        const double h = Median(history), c = Median(changes);
        std::printf("%s, %d devices x 100 snapshots: history %.3f ms, changes %.3f ms", b.name.c_str(), devices, h, c);
        if (devices == 10) {
            first[0] = h;
            first[1] = c;
            std::printf("\n");
        } else {
            // A ratio near 1 means the query's cost does not grow with the number of devices; 0.2
            // ms against 0.1 ms prints x2.00.
            std::printf("; against 10 devices: history x%.2f, changes x%.2f\n", h / first[0], c / first[1]);
            Plans(*db, b, device);
        }
    }
}

// The bytes 1,000 unchanged snapshots add, each recorded as ddhost records it.
void BytesPerUnchanged(const Backend& b, const std::string& configuration) {
    const std::string where = b.make("bytes");
    const hostapp::StoreTarget target{where, "bench"};
    auto store = hostapp::OpenForRecording(target);
    // The state is built by hand, so every recording in this function is identical. The recording
    // at 461 stores the configuration, so the 1,000 in the loop add only unchanged snapshots.
    hostapp::DeviceState state;
    state.configuration = configuration;
    state.identity.expandedDeviceType = 0x1150;
    state.identity.deviceId = 0x30da55;
    state.longAddress = "115030da55";
    state.tag = "FT-101";
    state.url = "hartip://127.0.0.1:5094";
    state.transactions = 109;
    state.health = "good";
    std::ostringstream said;
    hostapp::RecordState(*store, target, "upload", state, {}, said);
    auto db = b.open(where);
    const auto size = [&] {
        if (b.name == "SQLite") {
            // The checkpoint moves pages from the write-ahead log into the database file, so
            // page_count counts them.
            db->Script("PRAGMA wal_checkpoint");
            // page_count * page_size is the whole database file, including every table and index.
            return std::stoll(
                *db->Query("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()")[0][0]);
        }
        // pg_total_relation_size counts the snapshots table with its indexes and TOAST data.
        // VACUUM ANALYZE is run on that table before each reading.
        db->Script("VACUUM ANALYZE snapshots");
        return std::stoll(*db->Query("SELECT pg_total_relation_size('snapshots')")[0][0]);
    };
    const long long before = size();
    for (int i = 0; i < 1000; ++i) hostapp::RecordState(*store, target, "upload", state, {}, said);
    // The growth divided by 1,000 gives the figure per snapshot: 150,000 bytes of growth prints
    // 150. SQLite grows in whole pages, so its figure is an average over pages.
    const long long after = size();
    std::printf("%s: %.0f bytes per unchanged snapshot (its row and index entries; the configuration is %zu bytes)\n",
                b.name.c_str(), double(after - before) / 1000.0, configuration.size());
}

}  // namespace
}  // namespace kvx

int main() {
    using namespace kvx;
    // A port of 0 means ddsim did not start, and the benchmark stops there.
    bench::SimProcess sim({"--steady"});
    if (sim.port == 0) {
        std::fprintf(stderr, "ddsim did not start\n");
        return 1;
    }
    hostapp::DeviceTarget device{"hartip://127.0.0.1:" + std::to_string(sim.port)};
    // One upload up front supplies a device's real configuration text to Fill and
    // BytesPerUnchanged.
    const std::string configuration = hostapp::ReadDeviceState({}, device, [](const std::string&) {}).configuration;
    const auto folder = std::filesystem::temp_directory_path() / ("kvx-store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Without a running cluster only SQLite is measured, and the cluster's reason is printed.
    test::PostgresCluster cluster;
    std::vector<Backend> backends;
    backends.push_back({"SQLite", [&](const std::string& n) { return (folder / (n + ".db")).string(); },
                        [](const std::string& w) { return hostapp::store::OpenSqlite(w, false); }});
    if (cluster.started())
        backends.push_back({"PostgreSQL", [&](const std::string& n) { return cluster.NewDatabase(n); },
                            [](const std::string& w) { return hostapp::store::OpenPostgres(w); }});
    else
        std::fprintf(stderr, "PostgreSQL left out: %s\n", cluster.why().c_str());
    // Each backend runs the three measurements in this order, each on its own store.
    for (const auto& b : backends) {
        RecordingAgainstUpload(b, device);
        BytesPerUnchanged(b, configuration);
        Growth(b, configuration);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
