// Files the host application writes for the user (the dump's --out, and any later output or save
// option): written whole or not at all, and never in place of something that is not a file.
#pragma once

#include <string>
#include <string_view>

namespace kvx::hostapp {

// Writes `bytes` to the file `path`: into a new file in the folder of the file that is written,
// then renamed over it, so a reader sees the old contents or the new ones and never a part. A
// symbolic link is followed and its target written (the link stays); an existing file keeps its
// permission bits. A path that names something other than a regular file (a folder, a device, a
// pipe, a socket) is refused and left as it is. An InputError naming the path and the reason
// when the file cannot be written; nothing is left behind then.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace kvx::hostapp
