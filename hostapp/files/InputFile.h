// Files the host application reads for the user (configurations, method scripts): read whole,
// up to a limit, whatever they are.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kvx::hostapp {

// The most an input file may hold. Configurations and scripts are a few kilobytes; a file that
// goes on (a device such as /dev/zero, a pipe) is cut off here instead of filling the memory.
inline constexpr size_t kInputFileLimit = size_t{16} << 20;  // 16 MiB

// Why an input file could not be read; the caller names the file and what it was for.
class InputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole contents of `path`. The limit is checked while reading, so it holds for files whose
// size is not known beforehand. An InputFileError ("cannot be read: REASON", "larger than ...").
std::string ReadInputFile(const std::string& path);

}  // namespace kvx::hostapp
