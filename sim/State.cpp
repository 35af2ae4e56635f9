// The state file: JSON, written whole by comm/File.h (new file, fsync, rename, fsync of the folder).
#include "sim/State.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "comm/File.h"

namespace kvx::sim {

using profile::Parameter;

namespace {

using Json = nlohmann::json;
// Every saved file carries this marker, and a file without it is treated as damage, not as empty
// state.
constexpr const char* kStateFormat = "kvx-ddsim-state";

// What a file that is not a regular file is, in words.
std::string Kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// The message names the path as the user gave it, not the link target reached.
[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw StatePathError("--state " + path + ": " + why);
}

// Whether `v` has the JSON type a value of `p` is kept as. Earlier files kept an empty text as the
// number 0, which is read as the empty text.
bool TypeFits(const Parameter& p, const Json& v) {
    // A text parameter accepts a string or the number 0. Any other number, for example 5, does not
    // fit and makes the file damaged.
    if (p.isText()) return v.is_string() || (v.is_number() && v.get<double>() == 0);
    return v.is_number();
}

}  // namespace

std::string ResolveStatePath(const std::string& path) {
    std::string current = path;
    // At most 40 links are followed. A longer chain is refused as a loop (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // lstat inspects a link itself rather than what it points to, so each hop is seen.
        if (::lstat(current.c_str(), &st) != 0) {
            // This also covers a dangling link: the missing target path is returned and is created
            // on the first save.
            if (errno == ENOENT) return current;  // not there yet: it is written at start
            Refuse(path, std::strerror(errno));
        }
        if (S_ISREG(st.st_mode)) return current;
        if (!S_ISLNK(st.st_mode)) Refuse(path, "it is " + Kind(st.st_mode) + ", not a regular file");
        // The buffer is one byte larger than the size lstat reported, or 256 bytes when that size
        // is 0. readlink does not terminate the text, and a completely filled buffer means the
        // target may have grown.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) Refuse(path, std::strerror(errno));
        // The same link is read again on the next pass, and that pass counts toward the 40 hops.
        if (static_cast<size_t>(n) == target.size()) continue;  // the link changed meanwhile: read it again
        const std::filesystem::path next(std::string(target.data(), static_cast<size_t>(n)));
        // A relative target is read against the link's folder. For example, link dir/s.json →
        // ../x.json gives dir/../x.json.
        current = (next.is_absolute() ? next : std::filesystem::path(current).parent_path() / next).string();
    }
    Refuse(path, std::strerror(ELOOP));
}

LoadedState LoadState(const std::string& path, const Profile& profile) {
    LoadedState loaded;
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, yields no state and no damage.
    if (!std::filesystem::exists(path, ec)) return loaded;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try {
        const Json j = Json::parse(text.str());
        if (!j.is_object() || j.value("format", "") != kStateFormat) throw std::runtime_error("not a ddsim state file");
        StateFile s;
        // A missing "values" member throws and counts as damage. Names the profile does not know
        // are kept, whatever their type.
        for (const auto& [name, v] : j.at("values").items()) {
            const Parameter* p = profile.find(name);
            if (p != nullptr && !TypeFits(*p, v))
                throw std::runtime_error("value of " + name + " is " + (v.is_string() ? "a text" : "not a text") +
                                         ", but " + name + " holds " + (p->isText() ? "a text" : "a number"));
            Value value;
            if (v.is_number())
                value.number = v.get<double>();
            else if (v.is_string())
                value.text = v.get<std::string>();
            else
                throw std::runtime_error("value of " + name + " is neither a number nor a text");
            s.values[name] = value;
        }
        // A file without these members reads as unchanged with zero changes.
        s.configChanged = j.value("config_changed", false);
        s.configChanges = j.value("config_changes", uint16_t(0));
        if (j.contains("audit_log")) {
            for (const Json& r : j.at("audit_log")) {
                comm::hartip::SessionRecord record;
                const std::string address = r.at("client").get<std::string>();
                // The address is 32 characters, and each pair is read as one hexadecimal byte.
                if (address.size() != 32) throw std::runtime_error("an audit log record's client is not 16 bytes");
                for (size_t i = 0; i < 16; ++i)
                    record.clientAddress[i] = uint8_t(std::stoul(address.substr(2 * i, 2), nullptr, 16));
                record.clientPort = r.at("client_port").get<uint16_t>();
                record.serverPort = r.at("server_port").get<uint16_t>();
                record.connectTime = r.at("connect").get<uint32_t>();
                record.disconnectTime = r.at("disconnect").get<uint32_t>();
                record.status = r.at("status").get<uint16_t>();
                record.configChangesAtStart = r.at("changes_at_start").get<uint16_t>();
                record.configChangesAtEnd = r.at("changes_at_end").get<uint16_t>();
                record.stxCount = r.at("stx").get<uint32_t>();
                record.ackCount = r.at("ack").get<uint32_t>();
                record.backCount = r.at("back").get<uint32_t>();
                s.auditLog.push_back(record);
            }
        }
        loaded.state = std::move(s);
    } catch (const std::exception& e) {
        loaded.damage = e.what();
        loaded.keptAside = path + ".damaged";
        for (int n = 1; std::filesystem::exists(loaded.keptAside, ec); ++n)
            loaded.keptAside = path + ".damaged." + std::to_string(n);
        std::filesystem::rename(path, loaded.keptAside, ec);
        // An empty keptAside tells the caller the damaged file could not be moved.
        if (ec) loaded.keptAside.clear();
    }
    return loaded;
}

void SaveState(const std::string& path, const StateFile& state, const Profile& profile) {
    Json values = Json::object();
    for (const auto& [name, v] : state.values) {
        const Parameter* p = profile.find(name);
        // A name the profile does not know is written as text only when its text is non-empty,
        // otherwise as its number.
        const bool text = p != nullptr ? p->isText() : !v.text.empty();
        values[name] = text ? Json(v.text) : Json(v.number);
    }
    Json log = Json::array();
    for (const auto& r : state.auditLog) {
        std::string address;
        char hex[3];
        for (uint8_t b : r.clientAddress) {
            // Two lowercase hex digits per byte: the form LoadState reads back.
            std::snprintf(hex, sizeof hex, "%02x", b);
            address += hex;
        }
        log.push_back({{"client", address},
                       {"client_port", r.clientPort},
                       {"server_port", r.serverPort},
                       {"connect", r.connectTime},
                       {"disconnect", r.disconnectTime},
                       {"status", r.status},
                       {"changes_at_start", r.configChangesAtStart},
                       {"changes_at_end", r.configChangesAtEnd},
                       {"stx", r.stxCount},
                       {"ack", r.ackCount},
                       {"back", r.backCount}});
    }
    const Json j = {{"format", kStateFormat},
                    {"config_changed", state.configChanged},
                    {"config_changes", state.configChanges},
                    {"values", values},
                    {"audit_log", log}};
    const std::string bytes = j.dump() + "\n";

    if (const auto failure = comm::WriteFileAtomically(path, bytes)) {
        // For the open step the message names the file that could not be opened. An empty step is
        // left out of the message.
        const std::string step = failure->step == "open" ? "open " + failure->file : failure->step;
        throw std::runtime_error("cannot save the state to " + path + ": " + (step.empty() ? "" : step + ": ") +
                                 failure->reason);
    }
}

}  // namespace kvx::sim
