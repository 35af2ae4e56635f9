// Files the host application writes for the user (the dump's --out, and any later output or save
// option): written whole or not at all, and never in place of something that is not a file.
#pragma once

#include <string>
#include <string_view>

namespace kvx::hostapp {

// Writes `bytes` to the file `path` as comm::WriteFileAtomically does (whole or not at all, links
// followed, anything but a regular file refused). An InputError naming the path and the reason
// when the file cannot be written; nothing is left behind then.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace kvx::hostapp
