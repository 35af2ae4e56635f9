// The registry file, written whole by comm/File.h.
#include "host/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "comm/File.h"
#include "host/HostError.h"

namespace kvx::registry {

namespace {

// Every file Save writes starts with this line, and Load rejects a file whose first line differs
// from it.
constexpr std::string_view kHeader = "# kvx registry 1";
constexpr int32_t kErrRegistry = static_cast<int32_t>(0x80070570);  // damaged file

// Keys never hold '=' or a line break and values never hold a line break: one entry per line,
// split at the first '='.
void CheckEntry(const std::string& key, const std::string& value) {
    // Load splits each line at its first '=' and reads line by line. A key containing '=' or a
    // line break, or a value containing a line break, would therefore read back differently. An
    // empty key would produce a line starting with '=', which Load rejects as damaged.
    if (key.empty() || key.find_first_of("=\n\r") != std::string::npos ||
        value.find_first_of("\n\r") != std::string::npos)
        throw HostError(kErrRegistry, "registry", "cannot store the entry '" + key + "'");
}

void Save(const std::map<std::string, std::string>& all) {
    // Every entry is checked before anything is written, so one bad entry leaves the existing file
    // as it was.
    for (const auto& [k, v] : all) CheckEntry(k, v);
    std::filesystem::path file = Location();
    std::error_code ec;
    // A failure to create the directory only sets ec, and ec is not checked.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::string text(kHeader);
    text += '\n';
    for (const auto& [k, v] : all) text += k + '=' + v + '\n';
    // A failure whose step is "rename" or empty is reported as "cannot replace"; any other step is
    // reported as "cannot write".
    if (const auto failure = comm::WriteFileAtomically(file.string(), text))
        throw HostError(
            kErrRegistry, "registry",
            (failure->step == "rename" || failure->step.empty() ? "cannot replace " : "cannot write ") + failure->file);
}

}  // namespace

std::string Location() {
    // A non-empty KVX_REGISTRY is the whole path. Otherwise the base is XDG_DATA_HOME, then HOME
    // plus "/.local/share", then ".". For example, with HOME=/home/u and no XDG_DATA_HOME, the
    // path is /home/u/.local/share/kvxhart/registry.
    if (const char* p = std::getenv("KVX_REGISTRY"); p != nullptr && *p != '\0') return p;
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != '\0')
        base = x;
    else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
        base = std::string(h) + "/.local/share";
    else
        base = ".";
    return base + "/kvxhart/registry";
}

std::map<std::string, std::string> Load() {
    std::string file = Location();
    std::map<std::string, std::string> all;
    std::error_code ec;
    // A missing file reads as an empty registry. An error while checking also sets ec, makes
    // exists return false, and reads as empty.
    if (!std::filesystem::exists(file, ec)) return all;
    std::ifstream in(file, std::ios::binary);
    if (!in || std::filesystem::is_directory(file, ec))
        throw HostError(kErrRegistry, "registry", "cannot read " + file);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (n == 1) {
            if (line != kHeader) throw HostError(kErrRegistry, "registry", file + ": not a registry file");
            continue;
        }
        // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c". If a key
        // repeats, the later line's value is kept.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw HostError(kErrRegistry, "registry", file + ":" + std::to_string(n) + ": damaged entry");
        if (eq == 0) throw HostError(kErrRegistry, "registry", file + ":" + std::to_string(n) + ": damaged entry");
        all[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // A file with no lines at all, even a zero-byte one, is an error, not an empty registry.
    if (n == 0) throw HostError(kErrRegistry, "registry", file + ": empty file");
    return all;
}

void Set(const std::map<std::string, std::string>& entries) {
    auto all = Load();
    // Set loads the whole file, merges into it, and saves it whole again. Given keys overwrite
    // existing ones; all other keys are kept.
    for (const auto& [k, v] : entries) all[k] = v;
    Save(all);
}

void Remove(const std::initializer_list<std::string_view>& prefixes) {
    auto all = Load();
    for (auto it = all.begin(); it != all.end();) {
        bool drop = false;
        // A key is dropped if it starts with any of the prefixes. An empty prefix matches, and so
        // removes, every key.
        for (std::string_view p : prefixes) drop = drop || std::string_view(it->first).starts_with(p);
        it = drop ? all.erase(it) : std::next(it);
    }
    Save(all);
}

std::string Get(std::string_view key) {
    auto all = Load();
    auto it = all.find(std::string(key));
    // A missing key returns the same empty string as a key stored with an empty value.
    return it == all.end() ? "" : it->second;
}

}  // namespace kvx::registry
