// The configuration history store over its database: the schema's migrations, the recording of a
// snapshot in one transaction, and the queries of the history.
#include "hostapp/store/Store.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "hostapp/Errors.h"
#include "hostapp/store/Database.h"

namespace kvx::hostapp::store {

namespace {

using Json = nlohmann::ordered_json;

// One step of the schema, in each back end's spelling.
struct Migration {
    // Steps run in array order. Each one runs only when its version is above the store's recorded
    // version, and is then recorded in schema_version.
    int version;
    const char* sqlite;
    const char* postgres;
};

// Snapshots and changes are append-only: the store refuses to update or delete them.
const Migration kMigrations[] = {
    {1,
     R"(CREATE TABLE devices (
  id INTEGER PRIMARY KEY,
  manufacturer INTEGER NOT NULL, device_type INTEGER NOT NULL, device_id INTEGER NOT NULL,
  long_address TEXT NOT NULL UNIQUE,
  last_tag TEXT NOT NULL, last_url TEXT NOT NULL, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL);
CREATE INDEX devices_tag ON devices(last_tag);
CREATE INDEX devices_device_id ON devices(device_id);
CREATE TABLE snapshots (
  id INTEGER PRIMARY KEY,
  device INTEGER NOT NULL REFERENCES devices(id),
  at TEXT NOT NULL, who TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('upload', 'download', 'edit', 'run', 'restore')),
  configuration TEXT,
  same_as INTEGER REFERENCES snapshots(id),
  transactions INTEGER NOT NULL, health TEXT NOT NULL,
  CHECK ((configuration IS NULL) <> (same_as IS NULL)));
CREATE INDEX snapshots_device ON snapshots(device, id);
CREATE TABLE changes (
  id INTEGER PRIMARY KEY,
  snapshot INTEGER NOT NULL REFERENCES snapshots(id),
  device INTEGER NOT NULL REFERENCES devices(id),
  at TEXT NOT NULL, who TEXT NOT NULL, parameter TEXT NOT NULL,
  old_value TEXT, new_value TEXT, through TEXT NOT NULL);
CREATE INDEX changes_device ON changes(device, id);
CREATE INDEX changes_parameter ON changes(device, parameter, id);
CREATE INDEX changes_snapshot ON changes(snapshot);
CREATE TRIGGER snapshots_no_update BEFORE UPDATE ON snapshots BEGIN SELECT RAISE(ABORT, 'snapshots are append-only'); END;
CREATE TRIGGER snapshots_no_delete BEFORE DELETE ON snapshots BEGIN SELECT RAISE(ABORT, 'snapshots are append-only'); END;
CREATE TRIGGER changes_no_update BEFORE UPDATE ON changes BEGIN SELECT RAISE(ABORT, 'changes are append-only'); END;
CREATE TRIGGER changes_no_delete BEFORE DELETE ON changes BEGIN SELECT RAISE(ABORT, 'changes are append-only'); END;
)",
     R"(CREATE TABLE devices (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  manufacturer BIGINT NOT NULL, device_type BIGINT NOT NULL, device_id BIGINT NOT NULL,
  long_address TEXT NOT NULL UNIQUE,
  last_tag TEXT NOT NULL, last_url TEXT NOT NULL, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL);
CREATE INDEX devices_tag ON devices(last_tag);
CREATE INDEX devices_device_id ON devices(device_id);
CREATE TABLE snapshots (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  device BIGINT NOT NULL REFERENCES devices(id),
  at TEXT NOT NULL, who TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('upload', 'download', 'edit', 'run', 'restore')),
  configuration TEXT,
  same_as BIGINT REFERENCES snapshots(id),
  transactions BIGINT NOT NULL, health TEXT NOT NULL,
  CHECK ((configuration IS NULL) <> (same_as IS NULL)));
CREATE INDEX snapshots_device ON snapshots(device, id);
CREATE TABLE changes (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  snapshot BIGINT NOT NULL REFERENCES snapshots(id),
  device BIGINT NOT NULL REFERENCES devices(id),
  at TEXT NOT NULL, who TEXT NOT NULL, parameter TEXT NOT NULL,
  old_value TEXT, new_value TEXT, through TEXT NOT NULL);
CREATE INDEX changes_device ON changes(device, id);
CREATE INDEX changes_parameter ON changes(device, parameter, id);
CREATE INDEX changes_snapshot ON changes(snapshot);
CREATE FUNCTION kvx_append_only() RETURNS trigger LANGUAGE plpgsql AS
  $f$ BEGIN RAISE EXCEPTION '% are append-only', TG_TABLE_NAME; END $f$;
CREATE TRIGGER snapshots_append_only BEFORE UPDATE OR DELETE ON snapshots
  FOR EACH ROW EXECUTE FUNCTION kvx_append_only();
CREATE TRIGGER snapshots_no_truncate BEFORE TRUNCATE ON snapshots
  FOR EACH STATEMENT EXECUTE FUNCTION kvx_append_only();
CREATE TRIGGER changes_append_only BEFORE UPDATE OR DELETE ON changes
  FOR EACH ROW EXECUTE FUNCTION kvx_append_only();
CREATE TRIGGER changes_no_truncate BEFORE TRUNCATE ON changes
  FOR EACH STATEMENT EXECUTE FUNCTION kvx_append_only();
)"},
};

// SQL NULL becomes 0. std::stoll throws on text that is not numeric, so this is for id and count
// columns only.
int64_t Integer(const std::optional<std::string>& text) { return text ? std::stoll(*text) : 0; }
std::string Text(const std::optional<std::string>& text) { return text.value_or(""); }

// At most 18 digits, so std::stoll cannot overflow an int64_t (whose maximum has 19 digits). "42"
// passes, while "2026-12-13" and "" do not.
bool AllDigits(const std::string& s) {
    return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
}

// A UTC date or time as the store writes times, to the first (`upper` false) or last millisecond
// it covers: "2026-12-13" -> "2026-12-13T00:00:00.000Z" or "2026-12-13T23:59:59.999Z".
std::string TimeBound(const std::string& text, bool upper) {
    // Takes a date, optionally followed by T or a space and HH:MM, then optional :SS, then an
    // optional 1 to 3 digit fraction after the seconds, then an optional Z.
    static const std::regex form(R"((\d{4}-\d{2}-\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?)?Z?)");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        throw InputError(text + " is neither a snapshot id nor a UTC date or time (YYYY-MM-DD[THH:MM[:SS]])");
    // A time part that is not given becomes its lowest or highest value. For example,
    // "2026-12-13T08:30" with `upper` set gives "2026-12-13T08:30:59.999Z".
    const auto part = [&](int i, const char* low, const char* high) {
        return m[i].matched ? m[i].str() : std::string(upper ? high : low);
    };
    // A short fraction is padded on the right: ".5" becomes "500" as a lower bound and "599" as an
    // upper bound.
    std::string ms = m[5].matched ? m[5].str() : "";
    while (ms.size() < 3) ms += upper ? '9' : '0';
    return m[1].str() + "T" + part(2, "00", "23") + ":" + part(3, "00", "59") + ":" + part(4, "00", "59") + "." + ms +
           "Z";
}

// Points into `config` itself, so the result is valid only while `config` lives. It is nullptr
// when config is not an object or has no "variables" object.
const Json* Variables(const Json& config) {
    return config.is_object() && config.contains("variables") && config["variables"].is_object() ? &config["variables"]
                                                                                                 : nullptr;
}

}  // namespace

bool IsPostgresUri(const std::string& where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

// Fixed-width UTC text, so comparing two of these strings orders them in time. Changes relies on
// this for `at >=` and SnapshotAt for `at <=`.
std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    // The milliseconds come from the epoch count modulo 1000, and the seconds from to_time_t. For
    // example, a count of 1234 gives ".234".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
    return text;
}

Store::Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
Store::~Store() = default;

// The store is migrated before it is returned, so callers never see an older schema. A newer
// schema makes this throw.
std::unique_ptr<Store> Store::Open(const std::string& where, bool create) {
    if (where.empty()) throw InputError("--store needs a file or a postgresql:// URI");
    std::unique_ptr<Store> s(new Store(IsPostgresUri(where) ? OpenPostgres(where) : OpenSqlite(where, create)));
    s->Migrate();
    return s;
}

const std::string& Store::name() const { return db_->name(); }
size_t Store::commits() const { return db_->commits(); }

void Store::Migrate() {
    // Version 0 means the store has no schema_version table yet. PostgreSQL returns its boolean as
    // the text "t" or "f".
    const auto version = [&] {
        const bool known = db_->dialect() == Dialect::Sqlite
                               ? !db_->Query(
                                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name = "
                                         "'schema_version'")
                                      .empty()
                               : db_->Query("SELECT to_regclass('schema_version') IS NOT NULL")[0][0] == "t";
        return known ? int(Integer(db_->Query("SELECT max(version) FROM schema_version")[0][0])) : 0;
    };
    const auto refuseNewer = [&](int v) {
        if (v > kSchemaVersion)
            throw StoreError(name() + ": the store is of schema version " + std::to_string(v) +
                             ", newer than this program's (" + std::to_string(kSchemaVersion) +
                             "); it was left as it is: use a newer version");
    };
    // The first check runs outside any transaction, so an up-to-date store that is read-only still
    // opens.
    int v = version();
    refuseNewer(v);
    if (v == kSchemaVersion) return;
    if (!db_->Writable()) throw StoreError(name() + ": the store needs its schema brought up to date but is read-only");
    Transaction t(*db_);
    // Hosts opening a new store at once take turns; the second finds the schema made.
    if (db_->dialect() == Dialect::Postgres) db_->Query("SELECT pg_advisory_xact_lock(5094)");
    db_->Script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)");
    // Read again under the lock and inside the transaction: another host may have migrated the
    // store since the first read.
    v = version();
    refuseNewer(v);
    for (const Migration& m : kMigrations) {
        if (m.version <= v) continue;
        db_->Script(db_->dialect() == Dialect::Sqlite ? m.sqlite : m.postgres);
        // Each step's version is recorded in the same transaction as its schema, and all of it
        // takes effect together at t.Commit().
        db_->Query("INSERT INTO schema_version (version, applied_at) VALUES ($1, $2)", {int64_t(m.version), UtcNow()});
    }
    t.Commit();
}

void Store::CheckWritable() {
    if (!db_->Writable()) throw StoreError(name() + ": the store is read-only");
    // A lock taken and given back: a store another program holds, or a file that cannot be
    // written, says so now rather than after the device's work.
    db_->Begin();
    // For SQLite, Begin takes the write lock (IMMEDIATE), so a store held by another writer fails
    // here after the busy timeout.
    db_->Rollback();
    // A PostgreSQL role may read the history without the right to add to it.
    if (db_->dialect() == Dialect::Postgres &&
        db_->Query("SELECT has_table_privilege('devices', 'INSERT, UPDATE') AND has_table_privilege('snapshots', "
                   "'INSERT') AND has_table_privilege('changes', 'INSERT')")[0][0] != "t")
        throw StoreError(name() + ": this user may not add to the store");
}

// Everything happens in one transaction: upsert the device, compare with its newest snapshot, then
// insert the snapshot and one row per change.
Recorded Store::Record(const SnapshotRecord& r) {
    Transaction t(*db_);
    const std::string at = UtcNow();
    // A new long address inserts the device with first_seen and last_seen both set to `at` ($7
    // twice). A known one keeps its id and first_seen and updates its tag, URL and last_seen.
    // RETURNING gives the id in both cases.
    const int64_t device = Integer(db_->Query(
        "INSERT INTO devices (manufacturer, device_type, device_id, long_address, last_tag, last_url, first_seen, "
        "last_seen) VALUES ($1, $2, $3, $4, $5, $6, $7, $7) ON CONFLICT (long_address) DO UPDATE SET "
        "last_tag = excluded.last_tag, last_url = excluded.last_url, last_seen = excluded.last_seen RETURNING id",
        {r.device.manufacturer, r.device.deviceType, r.device.deviceId, r.device.longAddress, r.tag, r.url, at})[0][0]);
    // The device's previous configuration (an unchanged snapshot's is the one it names).
    const auto previous = db_->Query(
        "SELECT s.id, coalesce(s.configuration, h.configuration), coalesce(s.same_as, s.id) FROM snapshots s "
        "LEFT JOIN snapshots h ON h.id = s.same_as WHERE s.device = $1 ORDER BY s.id DESC LIMIT 1",
        {device});
    Recorded done;
    // An empty Param binds as NULL, so same_as stays NULL unless the configuration is unchanged.
    Param sameAs, configuration = r.configuration;
    std::vector<Change> changes = r.written;
    if (!previous.empty()) {
        const std::string before = Text(previous[0][1]);
        // This is an exact text comparison: the same JSON with keys in a different order or with
        // other spacing counts as changed.
        if (before == r.configuration) {
            done.unchanged = true;
            sameAs = Integer(previous[0][2]);
            // A NULL configuration together with a set same_as satisfies the table's CHECK that
            // exactly one of them is NULL.
            configuration = std::monostate{};
        }
        // The parameters found changed since, beside those written on the way.
        const Json a = Json::parse(before, nullptr, false), b = Json::parse(r.configuration, nullptr, false);
        const Json *va = Variables(a), *vb = Variables(b);
        // The written changes are recorded even when the snapshot is unchanged. Only the search
        // for found changes is skipped.
        if (!done.unchanged && va != nullptr && vb != nullptr) {
            std::set<std::string> written;
            for (const Change& c : r.written) written.insert(c.parameter);
            const auto found = [&](const std::string& name) {
                // A parameter written on the way is not recorded a second time as found.
                if (written.contains(name)) return;
                const auto was = va->find(name), now = vb->find(name);
                // Values are compared as their JSON dumps, and a side without the parameter is
                // nullopt (NULL in the table). For example, "x": 1 before and no "x" after gives
                // was "1", now NULL.
                const std::optional<std::string> w = was != va->end() ? std::optional(was->dump()) : std::nullopt,
                                                 n = now != vb->end() ? std::optional(now->dump()) : std::nullopt;
                if (w != n) changes.push_back({name, w, n, r.source});
            };
            // The first pass covers parameters that were added or changed. The second covers only
            // those that were removed.
            for (const auto& [name, v] : vb->items()) found(name);
            for (const auto& [name, v] : va->items())
                if (!vb->contains(name)) found(name);
        }
    }
    done.snapshot =
        Integer(db_->Query("INSERT INTO snapshots (device, at, who, source, configuration, same_as, "
                           "transactions, health) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
                           {device, at, r.who, r.source, configuration, sameAs, r.transactions, r.health})[0][0]);
    // An absent value binds as NULL, not as an empty string.
    const auto value = [](const std::optional<std::string>& v) { return v ? Param(*v) : Param(); };
    for (const Change& c : changes)
        db_->Query(
            "INSERT INTO changes (snapshot, device, at, who, parameter, old_value, new_value, through) VALUES "
            "($1, $2, $3, $4, $5, $6, $7, $8)",
            {done.snapshot, device, at, r.who, c.parameter, value(c.was), value(c.now), c.through});
    // The count covers both the written changes and the found ones.
    done.changes = changes.size();
    t.Commit();
    return done;
}

// The key matches a device by its exact tag, by the lowercased long address, or by device id when
// the key is all digits. Several devices can match, and they are returned in id order.
std::vector<DeviceRow> Store::FindDevices(const std::string& key) {
    std::string address = key;
    for (char& c : address) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The parameters built in place: GCC 12 at -O3 warns (wrongly) of an uninitialised string when
    // a variant holding no value is copied into the list.
    std::vector<Param> params{key, address};
    // A key that is not all digits binds NULL to $3. `device_id = NULL` is never true in SQL, so
    // only the tag or the address can match it.
    if (AllDigits(key))
        params.emplace_back(int64_t{std::stoll(key)});
    else
        params.emplace_back();
    std::vector<DeviceRow> found;
    for (const Row& row : db_->Query("SELECT id, manufacturer, device_type, device_id, long_address, last_tag, "
                                     "last_url, first_seen, last_seen FROM devices WHERE last_tag = $1 OR "
                                     "long_address = $2 OR device_id = $3 ORDER BY id",
                                     params))
        found.push_back({Integer(row[0]),
                         {Integer(row[1]), Integer(row[2]), Integer(row[3]), Text(row[4])},
                         Text(row[5]),
                         Text(row[6]),
                         Text(row[7]),
                         Text(row[8])});
    return found;
}

std::vector<SnapshotRow> Store::History(int64_t device) {
    std::vector<SnapshotRow> rows;
    // The sixth column is 1 for an unchanged snapshot (no configuration of its own). The last
    // column counts the snapshot's change rows.
    for (const Row& row :
         db_->Query("SELECT s.id, s.at, s.who, s.source, s.health, CASE WHEN s.configuration IS NULL THEN 1 ELSE 0 "
                    "END, s.transactions, (SELECT count(*) FROM changes c WHERE c.snapshot = s.id) FROM snapshots s "
                    "WHERE s.device = $1 ORDER BY s.id DESC",
                    {device}))
        rows.push_back({Integer(row[0]), Text(row[1]), Text(row[2]), Text(row[3]), Text(row[4]), row[5] == "1",
                        Integer(row[6]), Integer(row[7])});
    return rows;
}

std::vector<ChangeRow> Store::Changes(int64_t device, const std::optional<std::string>& since,
                                      const std::optional<std::string>& parameter) {
    // One statement per filter asked for: each keeps to its index.
    static constexpr const char* kColumns =
        "SELECT snapshot, at, who, parameter, old_value, new_value, through FROM changes WHERE device = $1";
    // Placeholder numbers follow params.size(), so $2 belongs to whichever filter comes first.
    // Asking for a parameter alone gives "AND parameter = $2".
    std::string sql = kColumns;
    std::vector<Param> params{device};
    if (since) {
        // "2026-12-13" gives a lower bound of "2026-12-13T00:00:00.000Z". Because the stored times
        // are fixed-width text, >= compares them in time order.
        params.emplace_back(TimeBound(*since, false));
        sql += " AND at >= $" + std::to_string(params.size());
    }
    if (parameter) {
        params.emplace_back(*parameter);
        sql += " AND parameter = $" + std::to_string(params.size());
    }
    sql += " ORDER BY id DESC";
    std::vector<ChangeRow> rows;
    for (const Row& row : db_->Query(sql, params))
        rows.push_back({Integer(row[0]), Text(row[1]), Text(row[2]), {Text(row[3]), row[4], row[5], Text(row[6])}});
    return rows;
}

std::optional<int64_t> Store::SnapshotAt(int64_t device, const std::string& at) {
    // All digits means a snapshot id, which must belong to this device. Otherwise the text is a
    // time, and the answer is the newest snapshot at or before its last millisecond: "2026-12-13"
    // means on or before 23:59:59.999. The result is nullopt when nothing matches.
    const auto rows =
        AllDigits(at) ? db_->Query("SELECT id FROM snapshots WHERE device = $1 AND id = $2", {device, std::stoll(at)})
                      : db_->Query("SELECT id FROM snapshots WHERE device = $1 AND at <= $2 ORDER BY id DESC LIMIT 1",
                                   {device, TimeBound(at, true)});
    if (rows.empty()) return std::nullopt;
    return Integer(rows[0][0]);
}

std::string Store::Configuration(int64_t snapshot) {
    // Follows same_as one step, which is enough because Record always names the snapshot that
    // holds the text.
    const auto rows = db_->Query(
        "SELECT coalesce(s.configuration, h.configuration) FROM snapshots s LEFT JOIN snapshots h ON h.id = s.same_as "
        "WHERE s.id = $1",
        {snapshot});
    if (rows.empty() || !rows[0][0])
        throw StoreError(name() + ": snapshot " + std::to_string(snapshot) + " holds no configuration");
    return *rows[0][0];
}

CheckResult Store::Check() {
    CheckResult c;
    // This assumes schema_version exists, which Open's migration ensures.
    c.version = int(Integer(db_->Query("SELECT max(version) FROM schema_version")[0][0]));
    c.devices = Integer(db_->Query("SELECT count(*) FROM devices")[0][0]);
    c.snapshots = Integer(db_->Query("SELECT count(*) FROM snapshots")[0][0]);
    c.unchanged = Integer(db_->Query("SELECT count(*) FROM snapshots WHERE configuration IS NULL")[0][0]);
    c.changes = Integer(db_->Query("SELECT count(*) FROM changes")[0][0]);
    // Each query returns an id and a message, so a problem reads like "snapshot 7: its device 3 is
    // not in the store". An empty list means nothing was found wrong.
    const auto each = [&](const char* sql, const std::string& what) {
        for (const Row& row : db_->Query(sql)) c.problems.push_back(what + " " + Text(row[0]) + ": " + Text(row[1]));
    };
    each(
        "SELECT s.id, 'its device ' || s.device || ' is not in the store' FROM snapshots s "
        "LEFT JOIN devices d ON d.id = s.device WHERE d.id IS NULL ORDER BY s.id",
        "snapshot");
    // An unchanged snapshot must name a snapshot of the same device that holds a configuration,
    // which is the rule Record keeps.
    each(
        "SELECT s.id, 'names snapshot ' || s.same_as || ', which holds no configuration of its device' FROM "
        "snapshots s LEFT JOIN snapshots h ON h.id = s.same_as WHERE s.same_as IS NOT NULL AND (h.id IS NULL OR "
        "h.configuration IS NULL OR h.device <> s.device) ORDER BY s.id",
        "snapshot");
    each(
        "SELECT c.id, 'its snapshot ' || c.snapshot || ' is not in the store or of another device' FROM changes c "
        "LEFT JOIN snapshots s ON s.id = c.snapshot WHERE s.id IS NULL OR s.device <> c.device ORDER BY c.id",
        "change");
    // Unchanged snapshots are skipped because their configuration is NULL. Every stored
    // configuration must parse and hold a "variables" object, which Record needs to find changes.
    for (const Row& row :
         db_->Query("SELECT id, configuration FROM snapshots WHERE configuration IS NOT NULL ORDER BY id")) {
        const Json config = Json::parse(Text(row[1]), nullptr, false);
        if (config.is_discarded())
            c.problems.push_back("snapshot " + Text(row[0]) + ": its configuration is not JSON");
        else if (Variables(config) == nullptr)
            c.problems.push_back("snapshot " + Text(row[0]) + ": its configuration holds no \"variables\" object");
    }
    return c;
}

}  // namespace kvx::hostapp::store
