// ddhost's command line: subcommands, options and their help.
#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx::ddhost {

struct Options {
    std::string command;
    std::vector<std::string> positional;
    std::string component;  // --component PATH ("" = registry, then the built component)
    std::optional<std::string> config;
    std::optional<std::string> out;
    std::optional<std::string> icons;
    std::optional<std::string> script;
    std::string lang = "en";
    bool offline = false;
};

int Main(int argc, char** argv);

// Exit codes: 0 success, 1 a failure of the component or host, 2 bad usage or bad input.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Input that the user got wrong (an unknown item name, an unreadable file, a bad value): reported
// with exit status 2.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Subcommands implemented beside the dump.
int MenuCommand(const Options& options, std::ostream& out, std::istream& in);
int RunCommand(const Options& options, std::ostream& out, std::istream& in);
int EditCommand(const Options& options, std::ostream& out, std::istream& in);

// The component file the options select: --component, else the registry, else the built one.
std::string ComponentPathFor(const Options& options);

}  // namespace kvx::ddhost
