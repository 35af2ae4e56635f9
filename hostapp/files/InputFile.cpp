// Reading input files whole, up to a limit.
#include "hostapp/files/InputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvx::hostapp {

std::string ReadInputFile(const std::string& path) {
    // Opened without waiting (a named pipe without a writer would hold the open), then read
    // waiting for data as usual.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw InputFileError(std::string("cannot be read: ") + std::strerror(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string text;
    int error = 0;
    for (;;) {
        const size_t at = text.size();
        constexpr size_t kChunk = size_t{64} << 10;
        text.resize(at + kChunk);
        const ssize_t n = ::read(fd, text.data() + at, kChunk);
        text.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0 || text.size() > kInputFileLimit) break;
    }
    ::close(fd);
    if (error != 0) throw InputFileError(std::string("cannot be read: ") + std::strerror(error));
    if (text.size() > kInputFileLimit)
        throw InputFileError("larger than " + std::to_string(kInputFileLimit >> 20) +
                             " MiB, the limit for input files");
    return text;
}

}  // namespace kvx::hostapp
