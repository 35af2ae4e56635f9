// Files written whole: new file beside the target, fsync, rename, fsync of the folder.
#include "comm/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <variant>
#include <vector>

namespace kvx::comm {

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

FileWriteFailure Refused(const std::string& path, std::string reason) { return {"", path, std::move(reason)}; }

// The path that `path` finally names: symbolic links followed, a relative link target read
// against the folder of the link. The result is no link (or does not exist yet).
std::variant<std::string, FileWriteFailure> Resolve(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return Refused(path, std::strerror(errno));
        if (static_cast<size_t>(n) == target.size()) continue;  // the link changed meanwhile: read it again
        const std::filesystem::path next(std::string(target.data(), static_cast<size_t>(n)));
        current = (next.is_absolute() ? next : std::filesystem::path(current).parent_path() / next).string();
    }
    return Refused(path, std::strerror(ELOOP));
}

// Writes `bytes` whole; false with errno set when it cannot.
bool WriteAll(int fd, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<FileWriteFailure> WriteFileAtomically(const std::string& path, std::string_view bytes) {
    auto resolved = Resolve(path);
    if (auto* failure = std::get_if<FileWriteFailure>(&resolved)) return std::move(*failure);
    const std::string target = std::get<std::string>(std::move(resolved));
    struct stat existing {};
    bool exists = false;
    if (::lstat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode))
            return Refused(path, "it is " + Kind(existing.st_mode) + ", not a regular file");
        exists = true;
    } else if (errno != ENOENT) {
        return Refused(path, std::strerror(errno));
    }

    // A new file beside the target (the same file system, so the rename below replaces it whole).
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".new." + std::to_string(::getpid()) + (attempt == 0 ? "" : "." + std::to_string(attempt));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return FileWriteFailure{"open", temp, std::strerror(errno)};
    }
    if (fd < 0) return FileWriteFailure{"open", temp, "no free name for a new file beside it"};

    // The first step that fails names the reason; the new file goes, the old one stays.
    const char* step = nullptr;
    int error = 0;
    auto check = [&](bool ok, const char* name) {
        if (step == nullptr && !ok) {
            step = name;
            error = errno;
        }
    };
    if (exists) {
        // The file's owner where this process may keep it, and its permission bits.
        [[maybe_unused]] const int owned = ::fchown(fd, existing.st_uid, existing.st_gid);
        check(::fchmod(fd, existing.st_mode & 07777) == 0, "open");
    }
    if (step == nullptr) check(WriteAll(fd, bytes), "write");
    if (step == nullptr) check(::fsync(fd) == 0, "fsync");
    check(::close(fd) == 0, "close");
    if (step == nullptr) check(::rename(temp.c_str(), target.c_str()) == 0, "rename");
    if (step != nullptr) {
        ::unlink(temp.c_str());
        return FileWriteFailure{step, std::string(step) == "rename" ? target : temp, std::strerror(error)};
    }
    // The rename made durable. The file is in place whatever this answers.
    std::string folder = std::filesystem::path(target).parent_path().string();
    if (folder.empty()) folder = ".";
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace kvx::comm
