// The device's parameter values, kept in a file when asked: each save writes a new file, syncs
// it and renames it over the old one, so the file holds the values before or after a write and
// never a part. The device saves before it acknowledges.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "sim/Profile.h"

namespace kvx::sim {

struct StateFile {
    std::map<std::string, Value> values;
    bool configChanged = false;
};

// What loading found: the values (nullopt: no file yet, or a damaged one), and for a damaged
// file the reason and where it was put aside.
struct LoadedState {
    std::optional<StateFile> state;
    std::string damage;     // empty: the file was sound or absent
    std::string keptAside;  // the damaged file's new name
};

LoadedState LoadState(const std::string& path);
// Throws std::runtime_error when the file cannot be written.
void SaveState(const std::string& path, const StateFile& state);

}  // namespace kvx::sim
