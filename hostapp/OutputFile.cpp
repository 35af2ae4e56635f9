// Output files written whole, beside the file they replace.
#include "hostapp/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "hostapp/Commands.h"

namespace kvx::hostapp {

namespace {

// What a file that is not a regular file is, in words.
std::string Kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
    throw InputError("cannot write the output file " + path + ": " + why);
}

// The path that `path` finally names: symbolic links followed, a relative link target read
// against the folder of the link. The result is no link (or does not exist yet).
std::string Resolve(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) Fail(path, std::strerror(errno));
        if (static_cast<size_t>(n) == target.size()) continue;  // the link changed meanwhile: read it again
        const std::filesystem::path next(std::string(target.data(), static_cast<size_t>(n)));
        current = (next.is_absolute() ? next : std::filesystem::path(current).parent_path() / next).string();
    }
    Fail(path, std::strerror(ELOOP));
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    const std::string target = Resolve(path);
    struct stat existing {};
    bool exists = false;
    if (::lstat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) Fail(path, "it is " + Kind(existing.st_mode) + ", not a regular file");
        exists = true;
    } else if (errno != ENOENT) {
        Fail(path, std::strerror(errno));
    }

    // A new file beside the target (the same file system, so the rename below replaces it whole).
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".tmp." + std::to_string(::getpid()) + (attempt == 0 ? "" : "." + std::to_string(attempt));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) Fail(path, std::strerror(errno));
    }
    if (fd < 0) Fail(path, "no free name for a new file beside it");

    int error = 0;
    if (exists) {
        // The file's owner where this process may keep it, and its permission bits.
        [[maybe_unused]] const int owned = ::fchown(fd, existing.st_uid, existing.st_gid);
        if (::fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
    }
    for (size_t done = 0; error == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        Fail(path, std::strerror(error));
    }
}

}  // namespace kvx::hostapp
