// The device's parameter values, kept in a file when asked: each save writes a new file, syncs
// it and renames it over the old one, so the file holds the values before or after a write and
// never a part. The device saves before it acknowledges.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "comm/HartIp.h"
#include "profile/Profile.h"

namespace kvx::sim {

using profile::Profile;
using profile::Value;

struct StateFile {
    std::map<std::string, Value> values;
    bool configChanged = false;
    uint16_t configChanges = 0;                         // writes kept (the audit log's counter)
    std::vector<comm::hartip::SessionRecord> auditLog;  // ended sessions, oldest first
};

// What loading found: the values (nullopt: no file yet, or a damaged one), and for a damaged
// file the reason and where it was put aside.
struct LoadedState {
    std::optional<StateFile> state;
    std::string damage;     // empty: the file was sound or absent
    std::string keptAside;  // the damaged file's new name
};

// A state path that names something other than a regular file: the path and the reason.
class StatePathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file `path` names once symbolic links are followed (a relative link target read against
// the folder of the link): a regular file or a path that does not exist yet. StatePathError for
// anything else (a folder, a device, a named pipe, a socket, a loop of links).
std::string ResolveStatePath(const std::string& path);

// Reads the state file at `path` (a path ResolveStatePath gave). A file that is not a state file,
// or a value whose type is not its parameter's (a text for a number, a number for a text), is
// damage: the file is renamed to PATH.damaged and nothing of it is used.
LoadedState LoadState(const std::string& path, const Profile& profile);
// Throws std::runtime_error when the file cannot be written; the file then stays as it was and
// the new file is removed.
void SaveState(const std::string& path, const StateFile& state, const Profile& profile);

}  // namespace kvx::sim
