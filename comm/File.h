// Files written whole: the one way every program of the repository replaces a file (ddhost's
// output files and saved configurations, the registry, ddsim's state). It lives in comm/ because
// it is the lowest layer that all of them may include; it has nothing to do with the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvx::comm {

// Why a file was not written.
struct FileWriteFailure {
    std::string step;    // "open", "write", "fsync", "close" or "rename"; empty when the path itself was refused
    std::string file;    // the file the step worked on: the new file beside the target, or the target
    std::string reason;  // in words: the system's reason, or "it is a folder, not a regular file"
};

// Writes `bytes` to the file `path`: into a new file in the folder of the file that is written,
// synced to disk, renamed over the target, and the folder synced, so a reader sees the old contents
// or the new ones and never a part, also after a power loss. A symbolic link is followed and its
// target written (the link stays); an existing file keeps its owner (where this process may set
// it) and its permission bits. A path that names something other than a regular file (a folder, a
// device, a pipe, a socket) is refused and left as it is. Nothing is left behind on failure.
std::optional<FileWriteFailure> WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace kvx::comm
