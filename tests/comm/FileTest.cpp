// Files written whole: what each kind of path becomes, and a full disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "comm/File.h"

namespace kvx::comm {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a path that cannot be opened gives an empty string, which
// then fails the comparison.
std::string Contents(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Counts only the folder's direct entries, links as themselves, so a temporary file left beside
// the target pushes the count above the case's expected number.
int Entries(const fs::path& folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

// A folder of the test's own, removed afterwards.
class Folder {
public:
    // The process id in the name keeps concurrent runs apart, and the removal first clears
    // anything already at that path.
    explicit Folder(const std::string& name)
        : dir_(fs::temp_directory_path() / ("kvx-file-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // A mounted tmpfs is detached before the removal so that the removal reaches the folder
    // beneath it; the error code keeps the destructor from throwing.
    ~Folder() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Mounting needs privileges a test run may lack; the 64 KiB size is what makes the 128 KiB
    // write in the full-disk test run out of space, and mounted_ lets the destructor unmount only
    // what was mounted.
    bool mount() { return mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0; }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

TEST(FileWrite, EachKindOfPath) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;  // makes "target" in the folder
        const char* refusal;                        // empty: written
        int entries;                                // in the folder afterwards
    };
    const Case cases[] = {
        {"a new file", [](const fs::path&) {}, "", 1},
        {"an existing file keeps its permission bits",
         [](const fs::path& d) {
             // The old contents are longer than "new", so a write that did not truncate would
             // leave a tail and fail the exact comparison.
             std::ofstream(d / "target") << "old contents, longer than the new ones";
             // Owner read and write only; the permission check below expects exactly these bits
             // back after the write.
             fs::permissions(d / "target", fs::perms::owner_read | fs::perms::owner_write);
         },
         "", 1},
        {"a link: its target is written, the link stays",
         [](const fs::path& d) {
             std::ofstream(d / "real") << "old";
             fs::permissions(d / "real", fs::perms::owner_read | fs::perms::owner_write);
             // A relative link inside the folder; two entries are expected afterwards, the link
             // and its target, so the link itself must not be replaced by a regular file.
             fs::create_symlink("real", d / "target");
         },
         "", 2},
        {"a folder", [](const fs::path& d) { fs::create_directory(d / "target"); },
         "it is a folder, not a regular file", 1},
        {"a named pipe", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "target").c_str(), 0600), 0); },
         "it is a named pipe, not a regular file", 1},
    };
    for (const Case& c : cases) {
        Folder folder("kinds");
        const fs::path target = folder.path() / "target";
        c.make(folder.path());
        // Taken before the write, because only a file that was already there has permission bits
        // to keep.
        const bool existed = fs::exists(target);
        const auto failure = WriteFileAtomically(target.string(), "new");
        EXPECT_EQ(Entries(folder.path()), c.entries) << c.what;
        if (*c.refusal != '\0') {
            ASSERT_TRUE(failure) << c.what;
            // Refusals report no step, unlike a failed write, which names the step that failed.
            EXPECT_EQ(failure->step, "") << c.what;
            EXPECT_EQ(failure->reason, c.refusal) << c.what;
            continue;
        }
        ASSERT_FALSE(failure) << c.what << ": " << failure->step << ": " << failure->reason;
        EXPECT_EQ(Contents(target), "new") << c.what;
        if (existed) {
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
                << c.what;
        }
        // Only the link case creates "real", so the target must still be a link there and must not
        // be one in the other written cases.
        EXPECT_EQ(fs::is_symlink(target), fs::exists(folder.path() / "real")) << c.what;
    }
}

TEST(FileWrite, AFullDiskKeepsTheOldFileAndLeavesNothing) {
    Folder folder("full");
    if (!folder.mount()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const fs::path target = folder.path() / "target";
    std::ofstream(target) << "old";
    // 128 KiB against a 64 KiB tmpfs fails with ENOSPC; the checks after it require the old
    // contents intact and one entry, so no partial temporary file is left.
    const auto failure = WriteFileAtomically(target.string(), std::string(128 * 1024, 'x'));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, "write");
    EXPECT_EQ(failure->reason, std::strerror(ENOSPC));
    EXPECT_EQ(Contents(target), "old");
    EXPECT_EQ(Entries(folder.path()), 1);
}

}  // namespace
}  // namespace kvx::comm
