// The configuration history store: devices, snapshots of their configurations and the changes
// between them, kept append-only in an SQLite file or a PostgreSQL database (the same schema,
// created and migrated by the store itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvx::hostapp::store {

class Database;

// The schema this program writes; a store of a later one is refused and left as it is.
inline constexpr int kSchemaVersion = 1;

// What a store is: a PostgreSQL connection URI (postgresql://, postgres://), else an SQLite file.
bool IsPostgresUri(const std::string& where);

struct DeviceIdentity {
    int64_t manufacturer = 0, deviceType = 0, deviceId = 0;
    std::string longAddress;  // 10 hex digits, the key of a device
};

// One parameter written or found changed: the values as JSON texts (none: no value).
struct Change {
    std::string parameter;
    std::optional<std::string> was, now;
    std::string through;  // the command or method that wrote it; "upload" when found changed
};

// A snapshot to record: the configuration exactly as upload writes it and the values written on
// the way to it (edit, download, a method).
struct SnapshotRecord {
    DeviceIdentity device;
    std::string tag, url, who, source;  // source: upload, download, edit, run, restore
    std::string configuration;
    int64_t transactions = 0;
    std::string health;  // the NE 107 category's key
    std::vector<Change> written;
};

struct Recorded {
    int64_t snapshot = 0;
    bool unchanged = false;
    size_t changes = 0;
};

struct DeviceRow {
    int64_t id = 0;
    DeviceIdentity identity;
    std::string tag, url, firstSeen, lastSeen;
};

struct SnapshotRow {
    int64_t id = 0;
    std::string at, who, source, health;
    bool unchanged = false;
    int64_t transactions = 0, changes = 0;
};

struct ChangeRow {
    int64_t snapshot = 0;
    std::string at, who;
    Change change;
};

struct CheckResult {
    int version = 0;
    int64_t devices = 0, snapshots = 0, unchanged = 0, changes = 0;
    std::vector<std::string> problems;
};

class Store {
public:
    // Opens the store (`create`: an SQLite file that does not exist yet is made) and brings its
    // schema to this program's; a store of a later schema is refused (StoreError) untouched.
    static std::unique_ptr<Store> Open(const std::string& where, bool create);
    ~Store();

    // The store as its user named it (never with a password).
    const std::string& name() const;
    // Whether it can be written; a StoreError naming the reason when not.
    void CheckWritable();
    // Records one snapshot and its changes in one transaction with one commit. A configuration equal
    // to the device's previous snapshot's is recorded as unchanged, without a copy of it.
    Recorded Record(const SnapshotRecord& record);

    // The devices a text names: a tag, a device id (decimal) or a long address (10 hex digits).
    std::vector<DeviceRow> FindDevices(const std::string& key);
    // The device's snapshots, newest first.
    std::vector<SnapshotRow> History(int64_t device);
    // The device's changes, newest first, from `since` (a UTC date or time) and of one parameter.
    std::vector<ChangeRow> Changes(int64_t device, const std::optional<std::string>& since,
                                   const std::optional<std::string>& parameter);
    // The snapshot `at` names: its id, or the last one at or before a UTC date or time.
    std::optional<int64_t> SnapshotAt(int64_t device, const std::string& at);
    // A snapshot's configuration (an unchanged one's is its predecessor's).
    std::string Configuration(int64_t snapshot);
    // Foreign keys, every snapshot's configuration, counts.
    CheckResult Check();
    // The commits made through this store since it was opened.
    size_t commits() const;

private:
    explicit Store(std::unique_ptr<Database> db);
    void Migrate();
    std::unique_ptr<Database> db_;
};

// The time now in UTC as the store keeps it: "2026-12-13T21:46:46.123Z".
std::string UtcNow();

}  // namespace kvx::hostapp::store
