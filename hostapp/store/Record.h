// The host application's work with the configuration history store: a device's state recorded after
// upload, download, edit and a method run, and the history, changes, differences, restore and check.
#pragma once

#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hostapp/Requests.h"
#include "hostapp/store/Store.h"

namespace kvx::hostapp {

struct DeviceState;

// Opens the store the work is recorded in (an SQLite file is made when new) and makes sure it can
// be written: StoreError when not.
std::unique_ptr<store::Store> OpenForRecording(const StoreTarget& target);
// Records the device's state and the values written on the way to it as one snapshot, and says so
// on `out`: "Recorded in STORE: snapshot N (unchanged | K change(s))".
void RecordState(store::Store& store, const StoreTarget& target, const std::string& source, const DeviceState& state,
                 const std::vector<store::Change>& written, std::ostream& out);

// The device's snapshots, newest first: time, who, source, changes, health.
Outcome ShowHistory(const HistoryRequest& request, std::ostream& out);
// The device's changes, newest first, with labels, units and entry texts.
Outcome ShowChanges(const ChangesRequest& request, std::ostream& out);
// Two snapshots' differences in menu order, as compare prints them (Failed: some differ).
Outcome ShowSnapshotDiff(const SnapshotDiffRequest& request, std::ostream& out);
// A snapshot downloaded to the device (as download writes it), recorded as source restore.
Outcome RestoreSnapshot(const RestoreRequest& request, std::ostream& out, const Notice& notice);
// For a front end: the device (a tag, device id or long address), its snapshots and its changes,
// newest first, as history --json and changes --json give them; labels and values in the session's
// language.
nlohmann::ordered_json HistoryData(const SessionRequest& session, const std::string& store, const std::string& device);
// Two snapshots' ids and the parameters that differ between them, each line as compare prints it.
nlohmann::ordered_json SnapshotDiffData(const SnapshotDiffRequest& request);
// The store's integrity and counts (Failed: something is wrong, listed).
Outcome CheckStore(const StoreCheckRequest& request, std::ostream& out);

}  // namespace kvx::hostapp
