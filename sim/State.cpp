// The state file: JSON, written whole by new file, fsync, rename, fsync of the folder.
#include "sim/State.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace kvx::sim {

namespace {

using Json = nlohmann::json;
constexpr const char* kStateFormat = "kvx-ddsim-state";

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
    throw std::runtime_error("cannot save the state to " + path + ": " + what + ": " + std::strerror(errno));
}

void WriteAll(int fd, const std::string& bytes, const std::string& path) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(path, "write");
        done += static_cast<size_t>(n);
    }
}

}  // namespace

LoadedState LoadState(const std::string& path) {
    LoadedState loaded;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return loaded;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try {
        const Json j = Json::parse(text.str());
        if (!j.is_object() || j.value("format", "") != kStateFormat) throw std::runtime_error("not a ddsim state file");
        StateFile s;
        for (const auto& [name, v] : j.at("values").items()) {
            Value value;
            if (v.is_number())
                value.number = v.get<double>();
            else if (v.is_string())
                value.text = v.get<std::string>();
            else
                throw std::runtime_error("value of " + name + " is neither a number nor a text");
            s.values[name] = value;
        }
        s.configChanged = j.value("config_changed", false);
        loaded.state = std::move(s);
    } catch (const std::exception& e) {
        loaded.damage = e.what();
        loaded.keptAside = path + ".damaged";
        for (int n = 1; std::filesystem::exists(loaded.keptAside, ec); ++n)
            loaded.keptAside = path + ".damaged." + std::to_string(n);
        std::filesystem::rename(path, loaded.keptAside, ec);
        if (ec) loaded.keptAside.clear();
    }
    return loaded;
}

void SaveState(const std::string& path, const StateFile& state) {
    Json values = Json::object();
    for (const auto& [name, v] : state.values) values[name] = v.text.empty() ? Json(v.number) : Json(v.text);
    const Json j = {{"format", kStateFormat}, {"config_changed", state.configChanged}, {"values", values}};
    const std::string bytes = j.dump() + "\n";

    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail(path, "open " + temp);
    try {
        WriteAll(fd, bytes, path);
        if (::fsync(fd) != 0) Fail(path, "fsync");
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) Fail(path, "rename");
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace kvx::sim
