// ddhost's command line.
#include "ddhost/Cli.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "ddhost/Bitmap.h"
#include "ddhost/Dump.h"
#include "refhost/Registry.h"
#include "resources/Resources.h"
#include "resources/TypeLibrary.h"

namespace kvx::ddhost {

namespace {

struct Help {
    const char* usage;
    const char* text;
};

const std::map<std::string, Help>& Helps() {
    static const std::map<std::string, Help> helps = {
        {"info",
         {"ddhost info [--component PATH] [--icons DIR]",
          "Prints who the device is (the identity answers), the menus behind the host's standard\n"
          "menu entries and the component's version block. --icons DIR writes the manufacturer and\n"
          "device icons as manufacturer.bmp and device.bmp into DIR.\n"}},
        {"dump",
         {"ddhost dump [--component PATH] [--config FILE] [--out FILE]",
          "Writes the description dump (JSON): every item's attributes after one Compute call each,\n"
          "under the configuration's variable values (default: the embedded configuration).\n"
          "--out FILE writes it to FILE instead of standard output.\n"}},
        {"menu",
         {"ddhost menu [NAME] [--component PATH] [--config FILE] [--lang en|de|fr|it|kt] [--offline]",
          "Shows the menu tree from root_menu (offline_root_menu with --offline, or the menu NAME):\n"
          "submenus as headings, variables with label, value, unit, access and validity, methods as\n"
          "runnable entries, in the chosen language.\n"}},
        {"run",
         {"ddhost run METHOD [--component PATH] [--config FILE] [--script FILE] [--lang en|de|fr|it|kt]",
          "Runs one method. With --script FILE the script plays the user and the device and the\n"
          "method transcript (JSON) is printed; without it the method talks to you on the terminal.\n"}},
        {"edit",
         {"ddhost edit VAR VALUE [--component PATH] [--config FILE] [--script FILE] [--lang ...]",
          "Edits a variable as a host would: its pre-edit methods, the new value, its post-edit\n"
          "methods; then shows what changed.\n"}},
        {"register",
         {"ddhost register [--component PATH]",
          "Registers the component's classes and type library in the registry file ($KVX_REGISTRY,\n"
          "default ~/.local/share/kvxhart/registry).\n"}},
        {"unregister",
         {"ddhost unregister [--component PATH]", "Removes the component's entries from the registry file.\n"}},
    };
    return helps;
}

void Usage(std::ostream& out) {
    out << "usage: ddhost COMMAND [options]\n\ncommands:\n";
    for (const auto& [name, help] : Helps()) out << "  " << help.usage << "\n";
    out << "\nThe component is loaded from --component PATH, else from the registry, else from the\n"
           "build folder. 'ddhost COMMAND --help' explains one command.\n";
}

bool NeedsValue(const std::string& opt) {
    return opt == "--component" || opt == "--config" || opt == "--out" || opt == "--icons" || opt == "--script" ||
           opt == "--lang";
}

int Info(const Options& o, std::ostream& out) {
    ref::ComponentModule module(ComponentPathFor(o));
    std::unique_ptr<IKernelInformation, ref::Released<IKernelInformation>> ki(
        module.CreateKernelInformation(typelib::kKernelInformationClass));
    // The icons first: a folder that cannot take them is reported before anything is printed.
    if (o.icons) {
        std::error_code ec;
        std::filesystem::create_directories(*o.icons, ec);
        if (ec || !std::filesystem::is_directory(*o.icons, ec))
            throw InputError("cannot write the icons into the folder " + *o.icons);
        try {
            WriteBmp(*o.icons + "/manufacturer.bmp", *ki->ManufacturerIcon());
            WriteBmp(*o.icons + "/device.bmp", *ki->DeviceIcon());
        } catch (const HostError& e) {
            throw InputError(e.what());
        }
    }
    out << "Manufacturer:       " << ki->ManufacturerName() << "\n"
        << "Device:             " << ki->DeviceName() << "\n"
        << "Description:        " << ki->DeviceDescription() << "\n"
        << "External help file: \"" << ki->ExternalHelpFile() << "\"\n"
        << "Server name:        " << ki->ServerName() << "\n"
        << "Server path:        " << ki->ServerPath() << "\n"
        << "Local version:      \"" << ki->GetLocalVersion() << "\"\n"
        << "\nStandard menu entries:\n";
    for (int i = 1; i <= 12; ++i) {
        std::string m = ki->StdMenuEntry(i);
        out << "  " << (i < 10 ? " " : "") << i << "  " << (m.empty() ? "(none)" : m) << "\n";
    }
    const auto& v = res::kVersion;
    out << "\nVersion block:\n"
        << "  FILEVERSION    " << v.fileVersion[0] << "." << v.fileVersion[1] << "." << v.fileVersion[2] << "."
        << v.fileVersion[3] << "\n"
        << "  PRODUCTVERSION " << v.productVersion[0] << "." << v.productVersion[1] << "." << v.productVersion[2]
        << "." << v.productVersion[3] << "\n";
    char lang[16];
    std::snprintf(lang, sizeof lang, "%04x%04x", v.language, v.codePage);
    out << "  StringFileInfo " << lang << "\n";
    for (const auto& f : v.strings)
        if (!f.key.empty()) out << "    " << f.key << std::string(18 - f.key.size(), ' ') << "\"" << f.value << "\"\n";
    if (o.icons) {
        out << "\nIcons written to " << *o.icons << "/manufacturer.bmp and " << *o.icons << "/device.bmp\n";
    }
    return kExitOk;
}

int Dump(const Options& o, std::ostream& out) {
    Session session(ComponentPathFor(o));
    session.InitAll();
    auto isVar = [&](const std::string& n) { return session.IsVariable(n); };
    Config config = o.config ? LoadConfig(*o.config, isVar) : ParseConfig(DefaultConfigText(), "<default>", isVar);
    std::ostringstream text;
    WriteDump(text, session, config);
    if (o.out) {
        // A new file renamed into place: never a partial output file.
        std::string temp = *o.out + ".tmp." + std::to_string(::getpid());
        std::error_code ec;
        {
            std::ofstream f(temp, std::ios::binary | std::ios::trunc);
            f << text.str();
            f.flush();
            if (!f) {
                std::filesystem::remove(temp, ec);
                throw InputError("cannot write the output file " + *o.out);
            }
        }
        std::filesystem::rename(temp, *o.out, ec);
        if (ec) {
            std::filesystem::remove(temp, ec);
            throw InputError("cannot write the output file " + *o.out);
        }
    } else {
        out << text.str();
    }
    return kExitOk;
}

int Register(const Options& o, bool on) {
    ref::ComponentModule module(o.component.empty() ? DefaultComponentPath() : o.component);
    registry::Load();  // a damaged registry is reported here, before the component is asked to change it
    int32_t hr = on ? module.Register() : module.Unregister();
    if (hr != kOk) {
        std::cerr << "ddhost: " << (on ? "registration" : "unregistration") << " failed (0x" << std::hex
                  << static_cast<uint32_t>(hr) << std::dec << ")\n";
        return kExitFailure;
    }
    std::cout << (on ? "registered " : "unregistered ") << module.path() << " in " << registry::Location() << "\n";
    return kExitOk;
}

}  // namespace

std::string ComponentPathFor(const Options& o) {
    if (!o.component.empty()) return o.component;
    try {
        return ref::ComponentModule::RegisteredPath(typelib::kDataModelClass);
    } catch (const HostError& e) {
        if (e.source() == "registry") throw;  // a damaged registry is reported, never passed over
        std::string built = DefaultComponentPath();
        if (!built.empty()) return built;
        throw;
    }
}

int Main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        Usage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? kExitUsage : kExitOk;
    }
    Options o;
    o.command = args[0];
    auto help = Helps().find(o.command);
    if (help == Helps().end()) {
        std::cerr << "ddhost: unknown command '" << o.command << "'\n";
        Usage(std::cerr);
        return kExitUsage;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::cout << "usage: " << help->second.usage << "\n\n" << help->second.text;
            return kExitOk;
        }
        if (a == "--offline") { o.offline = true; continue; }
        if (a.starts_with("--")) {
            if (!NeedsValue(a)) {
                std::cerr << "ddhost " << o.command << ": unknown option " << a << "\n";
                return kExitUsage;
            }
            if (i + 1 >= args.size()) {
                std::cerr << "ddhost " << o.command << ": " << a << " needs a value\n";
                return kExitUsage;
            }
            const std::string& v = args[++i];
            if (a == "--component") o.component = v;
            else if (a == "--config") o.config = v;
            else if (a == "--out") o.out = v;
            else if (a == "--icons") o.icons = v;
            else if (a == "--script") o.script = v;
            else if (a == "--lang") {
                if (v != "en" && v != "de" && v != "fr" && v != "it" && v != "kt") {
                    std::cerr << "ddhost " << o.command << ": --lang takes en, de, fr, it or kt\n";
                    return kExitUsage;
                }
                o.lang = v;
            }
            continue;
        }
        o.positional.push_back(a);
    }
    size_t wanted = o.command == "edit" ? 2 : (o.command == "run" ? 1 : 0);
    size_t allowed = o.command == "menu" ? 1 : wanted;
    if (o.positional.size() < wanted || o.positional.size() > allowed) {
        std::cerr << "usage: " << help->second.usage << "\n";
        return kExitUsage;
    }
    try {
        if (o.command == "info") return Info(o, std::cout);
        if (o.command == "dump") return Dump(o, std::cout);
        if (o.command == "menu") return MenuCommand(o, std::cout, std::cin);
        if (o.command == "run") return RunCommand(o, std::cout, std::cin);
        if (o.command == "edit") return EditCommand(o, std::cout, std::cin);
        if (o.command == "register") return Register(o, true);
        if (o.command == "unregister") return Register(o, false);
    } catch (const ConfigError& e) {
        std::cerr << "ddhost " << o.command << ": bad configuration: " << e.what() << "\n";
        return kExitUsage;
    } catch (const InputError& e) {
        std::cerr << "ddhost " << o.command << ": " << e.what() << "\n";
        return kExitUsage;
    } catch (const HostError& e) {
        // A component that cannot be loaded or a damaged registry is the user's input to fix.
        if (e.source() == "loader" || e.source() == "registry") {
            std::cerr << "ddhost " << o.command << ": " << (e.source() == "registry" ? "registry: " : "") << e.what()
                      << "\n";
            return kExitUsage;
        }
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(e.code()));
        std::cerr << "ddhost " << o.command << ": error " << code << " from " << e.source() << ": " << e.what() << "\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        std::cerr << "ddhost " << o.command << ": " << e.what() << "\n";
        return kExitFailure;
    }
    return kExitUsage;
}

}  // namespace kvx::ddhost
