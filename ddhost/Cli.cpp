// ddhost's command line: the subcommands of the host application, their options and help.
#include "ddhost/Cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "host/HostError.h"
#include "hostapp/device/Device.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Profile.h"
#include "hostapp/session/Commands.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/ItemList.h"
#include "web/Server.h"

namespace kvx::ddhost {

namespace {

using hostapp::InputError;
using hostapp::Options;

struct Command {
    const char* name;
    const char* usage;
    const char* text;
    int positionals;  // required positional arguments (the menu's one is optional)
};

const Command kCommands[] = {
    {"info", "ddhost info [--component PATH] [--icons DIR]",
     "Prints who the device is (the identity answers), the menus behind the host's standard\n"
     "menu entries and the component's version block. --icons DIR writes the manufacturer and\n"
     "device icons as manufacturer.bmp and device.bmp into DIR.",
     0},
    {"dump", "ddhost dump [--component PATH] [--config FILE]... [--no-default] [--device URL ...] [--out FILE]",
     "Writes the description dump (JSON): every item's attributes after one Compute call each,\n"
     "under the configuration's variable values (default: the component's own configuration).\n"
     "--device URL first reads the device's configuration (as upload does) and lays it over them.\n"
     "--out FILE writes it to FILE instead of standard output.",
     0},
    {"menu",
     "ddhost menu [NAME] [--component PATH] [--config FILE]... [--no-default] [--lang en|de|fr|it|kt] [--offline] "
     "[--all] [--device URL ...]",
     "Shows the menu tree from root_menu (offline_root_menu with --offline, or the menu NAME):\n"
     "submenus as headings, variables with label, value, unit, access and validity, methods as\n"
     "runnable entries, in the chosen language. Items not valid in this configuration are left\n"
     "out; --all shows them, marked. With --device URL each variable shown is read from the\n"
     "device just before its line is drawn (only the variables shown are read).",
     0},
    {"run",
     "ddhost run METHOD [--component PATH] [--config FILE]... [--no-default] [--script FILE] [--lang en|de|fr|it|kt] "
     "[--device URL ...]",
     "Runs one method. With --script FILE the script plays the user and the device and the\n"
     "method transcript (JSON) is printed; without it the method talks to you on the terminal.\n"
     "With --device URL the device's values are read first and the method's commands go to the\n"
     "device (the script then plays only the user).",
     1},
    {"edit",
     "ddhost edit VAR VALUE [--component PATH] [--config FILE]... [--no-default] [--script FILE] [--save FILE] [--lang "
     "...] [--device URL ...]",
     "Edits a variable as a host would: its pre-edit methods, the new value, its post-edit\n"
     "methods; then shows what changed. With --device URL the device's values are read first,\n"
     "the methods' commands go to the device, and the changed values are written to it.",
     2},
    {"list",
     "ddhost list [variables|menus|methods|commands] [TEXT] [--component PATH] [--config FILE]... [--no-default] "
     "[--lang ...] [--all]",
     "Lists the items by name with their label in the chosen language (variables with unit and\n"
     "access) and the menus that lead to them, all kinds or those named, only those whose name or\n"
     "label holds every word of TEXT (in any order, any case). Methods no menu offers and that the\n"
     "description runs from other methods and edits are internal: --all lists them apart.",
     0},
    {"profile", "ddhost profile [--component PATH] [--config FILE]... [--no-default] --out FILE",
     "Writes the device profile (JSON) a simulated device starts from: identity, every command's\n"
     "fields in wire order with their response codes, the parameter arrays and every variable's\n"
     "type, bounds, entries, access, validity and value under the configuration.",
     0},
    {"identify", "ddhost identify --device URL [--poll N | --address LONG] [--capture FILE] [--json] [--lang ...]",
     "Asks the device for its identity (command 0; HART 5, 6 and 7 replies) and says whether this\n"
     "description fits it. Exit status 5 when it does not.",
     0},
    {"command", "ddhost command N --device URL [FIELD=VALUE]... [--poll N | --address LONG] [--capture FILE] [--json]",
     "Sends command N of the description and shows the reply decoded by its layout: each field\n"
     "by label and name, with unit and entry text. Request fields are given as VARIABLE=VALUE\n"
     "(the value field of a parameter-access command as value=...). Commands above 48 only to a\n"
     "device this description fits.",
     1},
    {"upload", "ddhost upload --device URL --out FILE [--poll N | --address LONG] [--capture FILE]",
     "Reads every parameter valid in the device's configuration (the identity, tag, descriptor,\n"
     "date, message, final assembly number and each parameter of the access commands' arrays once)\n"
     "and writes them as a configuration file, only when the reading ended.",
     0},
    {"download", "ddhost download FILE --device URL [--dry-run] [--force] [--poll N | --address LONG] [--capture FILE]",
     "Writes the parameters of the configuration FILE that differ from the device, assignments and\n"
     "units first, and reads each back. Every value is checked before the first write; what the\n"
     "device does not take is listed with the reason. --dry-run lists what would be written.\n"
     "A file uploaded from another manufacturer or device type, or from a revision this description\n"
     "does not cover, is refused (exit status 5) unless --force.",
     1},
    {"compare", "ddhost compare A [B | --device URL]",
     "Lists the parameters whose values differ between two configuration files, or a file and a\n"
     "device. Exit status 0 when none differs, 1 when some do.",
     1},
    {"watch",
     "ddhost watch NAME... --device URL [--poll N | --address LONG] [--capture FILE] [--timeout MS] [--interval S] "
     "[--csv] [--count N] [--lang ...]",
     "Reads the named variables from the device every --interval seconds (default 1, at most\n"
     "3600) and shows them: on a terminal a table of label, value and unit kept up to date in\n"
     "place, else a line per reading; --csv writes a header 'time,NAME,...' and a line per reading\n"
     "(UTC time with milliseconds, plain values). A value the device refuses shows the meaning of\n"
     "its response code. Runs until Ctrl-C, or for --count N readings.",
     1},
    {"report",
     "ddhost report (--device URL [--poll N | --address LONG] [--capture FILE] [--timeout MS] | [--config FILE]... "
     "[--no-default]) --out FILE [--lang ...]",
     "Writes a printable HTML page: the device's identity, tag, descriptor, date and message, then\n"
     "every parameter valid in the configuration by menu (as 'ddhost menu' walks the tree), with\n"
     "its value and unit. The values are read from the device (as upload reads them, measured\n"
     "values once) or come from the configuration. The access codes are left out.",
     0},
    {"serve",
     "ddhost serve [--component PATH] [--config FILE]... [--no-default] [--device URL [--poll N | --address LONG] "
     "[--timeout MS] [--interval S]] [--listen HOST:PORT] [--lang en|de|fr|it]",
     "Serves the browser explorer: the menu tree and pages with values, units, access and\n"
     "validity, edits checked as ddhost edit checks them, and methods as dialogs; with --device\n"
     "also the device's identity and connection, upload, download, comparison with a file, and\n"
     "its dynamic values as they change (read every --interval seconds, default 1, at most\n"
     "3600). Prints the address to open, with this start's token,\n"
     "and serves until SIGINT or SIGTERM. --listen HOST:PORT (default 127.0.0.1:8080; port 0\n"
     "takes a free one); --lang is the page's first language.",
     0},
    {"register", "ddhost register [--component PATH]",
     "Registers the component's classes and type library in the registry file ($KVX_REGISTRY,\n"
     "default ~/.local/share/kvxhart/registry).",
     0},
    {"unregister", "ddhost unregister [--component PATH]", "Removes the component's entries from the registry file.",
     0},
};

const Command* Find(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

void Usage(std::ostream& out) {
    out << "usage: ddhost COMMAND [options]\n\ncommands:\n";
    for (const Command& c : kCommands) out << "  " << c.usage << "\n";
    out << "\nThe component is loaded from --component PATH, else from the registry, else from the\n"
           "build folder. 'ddhost COMMAND --help' explains one command; 'ddhost --version' says\n"
           "which ddhost this is.\n";
}

// The first message of a command line CLI11 refused, in the words ddhost uses.
std::string Refusal(const CLI::ParseError& e, const std::vector<std::string>& args) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        for (size_t i = 1; i < args.size(); ++i)
            if (args[i].starts_with("-") && what.find(args[i]) != std::string::npos) return "unknown option " + args[i];
        return "too many arguments";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // "--config: 1 required TEXT missing"
        return what.substr(0, what.find(':')) + " needs a value";
    }
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
        size_t colon = what.find(": ");
        return colon == std::string::npos ? what : what.substr(colon + 2);
    }
    return what;
}

// Runs one command, reporting what went wrong in one line with the command's exit status.
int Dispatch(const std::string& command, const Options& o, const std::string& listen) {
    try {
        if (command == "serve") return web::ServeCommand(web::ServeOptions{o, listen}, std::cout);
        if (command == "info") return hostapp::InfoCommand(o, std::cout);
        if (command == "dump") return hostapp::DumpCommand(o, std::cout);
        if (command == "menu") return hostapp::MenuCommand(o, std::cout, std::cin);
        if (command == "run") return hostapp::RunCommand(o, std::cout, std::cin);
        if (command == "edit") return hostapp::EditCommand(o, std::cout, std::cin);
        if (command == "list") return hostapp::ListCommand(o, std::cout);
        if (command == "profile") return hostapp::ProfileCommand(o, std::cout);
        if (command == "identify") return hostapp::IdentifyCommand(o, std::cout);
        if (command == "command") return hostapp::SendCommand(o, std::cout);
        if (command == "upload") return hostapp::UploadCommand(o, std::cout, std::cerr);
        if (command == "download") return hostapp::DownloadCommand(o, std::cout);
        if (command == "compare") return hostapp::CompareCommand(o, std::cout);
        if (command == "watch") return hostapp::WatchCommand(o, std::cout, std::cerr);
        if (command == "report") return hostapp::ReportCommand(o, std::cout, std::cerr);
        if (command == "register") return hostapp::RegisterCommand(o, true, std::cout, std::cerr);
        if (command == "unregister") return hostapp::RegisterCommand(o, false, std::cout, std::cerr);
    } catch (const hostapp::DeviceUnreachable& e) {
        std::cerr << "ddhost " << command << ": " << e.what() << "\n";
        return hostapp::kExitUnreachable;
    } catch (const hostapp::DeviceMismatch& e) {
        std::cerr << "ddhost " << command << ": " << e.what() << "\n";
        return hostapp::kExitMismatch;
    } catch (const hostapp::Interrupted& e) {
        std::cerr << "ddhost " << command << ": " << e.what() << "\n";
        return hostapp::kExitAborted;
    } catch (const hostapp::ConfigError& e) {
        std::cerr << "ddhost " << command << ": bad configuration: " << e.what() << "\n";
        return hostapp::kExitUsage;
    } catch (const InputError& e) {
        std::cerr << "ddhost " << command << ": " << e.what() << "\n";
        return hostapp::kExitUsage;
    } catch (const HostError& e) {
        // A component that cannot be loaded or a damaged registry is the user's input to fix.
        if (e.source() == "loader" || e.source() == "registry") {
            std::cerr << "ddhost " << command << ": " << (e.source() == "registry" ? "registry: " : "") << e.what()
                      << "\n";
            return hostapp::kExitUsage;
        }
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(e.code()));
        std::cerr << "ddhost " << command << ": error " << code << " from " << e.source() << ": " << e.what() << "\n";
        return hostapp::kExitFailure;
    } catch (const std::exception& e) {
        std::cerr << "ddhost " << command << ": " << e.what() << "\n";
        return hostapp::kExitFailure;
    }
    return hostapp::kExitUsage;
}

// Standard output written with write(2), keeping the reason the first failed write gave: a full
// disk, a closed pipe or /dev/full must not pass for a written result.
class StdoutBuffer : public std::streambuf {
public:
    StdoutBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        for (const char* p = pbase(); error_ == 0 && p < pptr();) {
            const ssize_t n = ::write(STDOUT_FILENO, p, static_cast<size_t>(pptr() - p));
            if (n < 0 && errno != EINTR) error_ = errno;
            if (n > 0) p += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0;
    }
    char buffer_[8192];
    int error_ = 0;
};

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        Usage(std::cerr);
        return hostapp::kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        Usage(std::cout);
        return hostapp::kExitOk;
    }
    if (args[0] == "--version") {
        std::cout << "ddhost " << KVX_VERSION << "\n";
        return hostapp::kExitOk;
    }
    const Command* command = Find(args[0]);
    if (command == nullptr) {
        std::cerr << "ddhost: unknown command '" << args[0] << "'\n";
        Usage(std::cerr);
        return hostapp::kExitUsage;
    }

    CLI::App app(command->text, std::string("ddhost ") + command->name);
    app.set_help_flag();  // help is answered below, in ddhost's own words
    Options o;
    o.command = command->name;
    std::string out, icons, script, save;
    bool help = false;
    app.add_flag("-h,--help", help, "this help");
    app.add_option("--component", o.component, "the component module file");
    CLI::Option* outOpt = nullptr;
    CLI::Option* iconsOpt = nullptr;
    CLI::Option* scriptOpt = nullptr;
    const std::string name = command->name;
    const bool live = name == "identify" || name == "command" || name == "upload" || name == "download" ||
                      name == "compare" || name == "watch" || name == "report";
    if (name == "dump" || name == "menu" || name == "run" || name == "edit" || name == "list" || name == "profile" ||
        name == "serve" || (live && name != "watch")) {
        app.add_option("--config", o.configs, "a configuration file (JSON), laid over the default; repeatable")
            ->allow_extra_args(false);
        app.add_flag("--no-default", o.noDefault, "start from no values instead of the component's default");
    }
    std::string device, address, capture;
    CLI::Option *deviceOpt = nullptr, *addressOpt = nullptr, *captureOpt = nullptr, *pollOpt = nullptr,
                *timeoutOpt = nullptr;
    unsigned timeout = 0;
    // The commands that also work on a live device's values.
    const bool onDevice = name == "dump" || name == "menu" || name == "run" || name == "edit";
    if (live || onDevice || name == "serve") {
        deviceOpt = app.add_option("--device", device,
                                   "the device: hartip://HOST[:PORT], hartip+tcp://HOST[:PORT], serial:PATH[?rts=1]");
        pollOpt =
            app.add_option("--poll", o.poll, "the device's polling address (default 0)")->check(CLI::Range(0, 63));
        addressOpt = app.add_option("--address", address, "the device's unique address (10 hex digits)");
        captureOpt = app.add_option("--capture", capture, "record the traffic in this pcap file");
        timeoutOpt = app.add_option("--timeout", timeout, "milliseconds to wait for each reply (default 1000)")
                         ->check(CLI::Range(1u, 60000u));
    }
    if (name == "identify" || name == "command") app.add_flag("--json", o.json, "the result as JSON");
    if (name == "download") {
        app.add_flag("--dry-run", o.dryRun, "list what would be written, write nothing");
        app.add_flag("--force", o.force, "write a file uploaded from another kind of device or revision too");
    }
    if (name == "upload") outOpt = app.add_option("--out", out, "write the configuration to this file")->required();
    if (name == "dump") outOpt = app.add_option("--out", out, "write the dump to this file");
    if (name == "profile") outOpt = app.add_option("--out", out, "write the profile to this file")->required();
    if (name == "report") outOpt = app.add_option("--out", out, "write the page to this file")->required();
    unsigned count = 0;
    CLI::Option* countOpt = nullptr;
    if (name == "watch" || name == "serve")
        app.add_option("--interval", o.interval, "seconds from one reading to the next (default 1)")
            ->check(CLI::Validator(
                [](std::string& v) -> std::string {
                    char* end = nullptr;
                    const double s = std::strtod(v.c_str(), &end);
                    return end != v.c_str() && *end == '\0' && s > 0 && s <= hostapp::kMaxWatchInterval
                               ? ""
                               : "--interval takes seconds above 0 and up to 3600, not " + v;
                },
                "S"));
    if (name == "watch") {
        app.add_flag("--csv", o.csv, "a CSV header and a line per reading");
        countOpt = app.add_option("--count", count, "end after this many readings")->check(CLI::Range(1u, 1000000000u));
    }
    if (name == "info") iconsOpt = app.add_option("--icons", icons, "write the icons into this folder");
    if (name == "run" || name == "edit") scriptOpt = app.add_option("--script", script, "a method script (JSON)");
    CLI::Option* saveOpt =
        name == "edit" ? app.add_option("--save", save, "write the configuration after the edit to FILE") : nullptr;
    std::string listen = "127.0.0.1:8080";
    if (name == "serve") {
        app.add_option("--listen", listen, "HOST:PORT to serve on (port 0: a free one)");
    }
    if (name == "menu" || name == "run" || name == "edit" || name == "list" || name == "watch" || name == "report" ||
        name == "serve" || name == "identify")
        app.add_option("--lang", o.lang, "the language of texts")
            ->check(CLI::Validator(
                [](std::string& v) -> std::string {
                    return v == "en" || v == "de" || v == "fr" || v == "it" || v == "kt"
                               ? ""
                               : "--lang takes en, de, fr, it or kt";
                },
                "en|de|fr|it|kt"));
    if (name == "menu") {
        app.add_flag("--offline", o.offline, "start from the offline root menu");
        app.add_flag("--all", o.all, "also the items not valid in this configuration, marked");
    }
    if (name == "list") app.add_flag("--all", o.all, "also the internal methods");
    app.add_option("args", o.positional, "")
        ->expected(0, name == "menu"                         ? 1
                      : name == "list"                       ? 2
                      : name == "compare"                    ? 2
                      : name == "command" || name == "watch" ? 256
                                                             : command->positionals);

    // Values after "--" that start with a dash ("-1", "-0.5") are values, and the options may go
    // on after them: `ddhost edit VAR -- -1 --device URL`.
    std::vector<std::string> rest, dashed;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto isDashedValue = [&](size_t at) {
            return at < args.size() && args[at].size() > 1 && args[at][0] == '-' &&
                   (std::isdigit(static_cast<unsigned char>(args[at][1])) != 0 || args[at][1] == '.');
        };
        if (args[i] == "--" && isDashedValue(i + 1)) {
            while (isDashedValue(i + 1)) dashed.push_back(args[++i]);
            continue;
        }
        rest.push_back(args[i]);
    }
    std::reverse(rest.begin(), rest.end());  // CLI11 takes its arguments last first
    try {
        app.parse(rest);
    } catch (const CLI::ParseError& e) {
        if (help) {
            std::cout << "usage: " << command->usage << "\n\n" << command->text << "\n";
            return hostapp::kExitOk;
        }
        std::cerr << "ddhost " << name << ": " << Refusal(e, args) << "\n"
                  << "usage: " << command->usage << "\n";
        return hostapp::kExitUsage;
    }
    if (help) {
        std::cout << "usage: " << command->usage << "\n\n" << command->text << "\n";
        return hostapp::kExitOk;
    }
    o.positional.insert(o.positional.end(), dashed.begin(), dashed.end());
    const size_t wanted = static_cast<size_t>(command->positionals);
    const size_t allowed = name == "menu"                         ? 1
                           : name == "list" || name == "compare"  ? 2
                           : name == "command" || name == "watch" ? 256
                                                                  : wanted;
    if (o.positional.size() < wanted || o.positional.size() > allowed) {
        std::cerr << "usage: " << command->usage << "\n";
        return hostapp::kExitUsage;
    }
    if (outOpt && outOpt->count() > 0) o.out = out;
    if (iconsOpt && iconsOpt->count() > 0) o.icons = icons;
    if (scriptOpt && scriptOpt->count() > 0) o.script = script;
    if (saveOpt && saveOpt->count() > 0) o.save = save;
    if (deviceOpt && deviceOpt->count() > 0) o.device = device;
    if (addressOpt && addressOpt->count() > 0) o.address = address;
    if (captureOpt && captureOpt->count() > 0) o.capture = capture;
    if (timeoutOpt && timeoutOpt->count() > 0) o.timeoutMs = timeout;
    if (countOpt && countOpt->count() > 0) o.count = count;
    if (addressOpt && addressOpt->count() > 0 && pollOpt->count() > 0) {
        std::cerr << "ddhost " << name << ": --poll and --address pick the device two ways; give one\n";
        return hostapp::kExitUsage;
    }
    return Dispatch(name, o, listen);
}

}  // namespace

int Main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    StdoutBuffer buffer;
    struct Restore {
        std::streambuf* previous;
        ~Restore() { std::cout.rdbuf(previous); }
    } restore{std::cout.rdbuf(&buffer)};
    int status = Run(args);
    std::cout.flush();
    if (buffer.error() != 0 && status == hostapp::kExitOk) {
        // A command that failed has said so already; one that succeeded has not delivered its result.
        const bool known = !args.empty() && Find(args[0]) != nullptr;
        std::cerr << "ddhost" << (known ? " " + args[0] : "")
                  << ": cannot write the output: " << std::strerror(buffer.error()) << "\n";
        status = hostapp::kExitFailure;
    }
    return status;
}

}  // namespace kvx::ddhost
