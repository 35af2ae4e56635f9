// The operations that need no more than a session: who the module is, the dump, registration.
#include "hostapp/session/Commands.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "host/Registry.h"
#include "hostapp/device/LiveSession.h"
#include "hostapp/files/OutputFile.h"
#include "hostapp/session/Bitmap.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/Session.h"

namespace kvx::hostapp {

void ShowInfo(const InfoRequest& o, std::ostream& out) {
    Session session(ComponentPathFor(o.component));
    session.InitAll();  // the menus, to tell the standard entries that name none
    session.host().recorder().enabled = false;
    const std::vector<std::string> names = ItemNames(session, kMenu);
    const std::set<std::string> menus(names.begin(), names.end());
    ref::ComponentModule& module = session.module();
    IKernelInformation* ki = &session.kernelInfo();
    // The icons first: a folder that cannot take them is reported before anything is printed.
    if (o.icons) {
        std::error_code ec;
        std::filesystem::create_directories(*o.icons, ec);
        if (ec || !std::filesystem::is_directory(*o.icons, ec))
            throw InputError("cannot write the icons into the folder " + *o.icons);
        WriteFileAtomically(*o.icons + "/manufacturer.bmp", Bmp(*ki->ManufacturerIcon()));
        WriteFileAtomically(*o.icons + "/device.bmp", Bmp(*ki->DeviceIcon()));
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
        out << "  " << (i < 10 ? " " : "") << i << "  " << (m.empty() ? "(none)" : m);
        if (!m.empty() && !menus.contains(m)) out << "  (not a menu of this description)";
        out << "\n";
    }
    const ModuleDescription& v = module.description();
    out << "\nVersion block:\n"
        << "  FILEVERSION    " << v.fileVersion[0] << "." << v.fileVersion[1] << "." << v.fileVersion[2] << "."
        << v.fileVersion[3] << "\n"
        << "  PRODUCTVERSION " << v.productVersion[0] << "." << v.productVersion[1] << "." << v.productVersion[2] << "."
        << v.productVersion[3] << "\n";
    char lang[16];
    std::snprintf(lang, sizeof lang, "%04x%04x", v.language, v.codePage);
    out << "  StringFileInfo " << lang << "\n";
    for (size_t i = 0; i < v.versionStringCount; ++i) {
        std::string_view key = v.versionStrings[i].key;
        out << "    " << key << std::string(key.size() < 18 ? 18 - key.size() : 1, ' ') << "\""
            << v.versionStrings[i].value << "\"\n";
    }
    if (o.icons) {
        out << "\nIcons written to " << *o.icons << "/manufacturer.bmp and " << *o.icons << "/device.bmp\n";
    }
}

void MakeDump(const DumpRequest& o, std::ostream& out) {
    Config config;
    auto session = OpenSession(o.session, config);
    if (o.device) {
        // The device's values laid over the configuration.
        LiveSession live(*o.device, *session, config);
        for (const auto& [name, v] : live.LoadAll(o.progress, o.cancel).values) config.Set(name, VariantOf(v));
    }
    std::ostringstream text;
    WriteDump(text, *session, config);
    if (o.out) {
        WriteFileAtomically(*o.out, text.str());
    } else {
        out << text.str();
    }
}

namespace {

// How many registry entries belong to the module: its two classes, its type library and its
// ProgIDs, as the module's description names them.
size_t EntriesOf(const ModuleDescription& d, const std::map<std::string, std::string>& registry) {
    const std::string prefixes[] = {"CLSID\\" + d.kernelInformationClass.ToString(),
                                    "CLSID\\" + d.dataModelClass.ToString(), "TypeLib\\" + d.typeLibrary.ToString(),
                                    std::string(d.name) + "."};
    size_t n = 0;
    for (const auto& entry : registry)
        for (const std::string& p : prefixes) n += entry.first.starts_with(p) ? 1 : 0;
    return n;
}

}  // namespace

Outcome RegisterComponent(const std::string& component, bool on, std::ostream& out, const Notice& notice) {
    ref::ComponentModule module(component.empty() ? DefaultComponentPath() : component);
    const std::string where = registry::Location();
    // A damaged registry is reported here, before the component is asked to change it.
    const auto before = registry::Load();
    if (!on && EntriesOf(module.description(), before) == 0) {
        // Nothing to remove: the registry is left as it is (and not created).
        out << module.path() << " was not registered in " << where << "\n";
        return Outcome::Done;
    }
    const char* what = on ? "registration" : "unregistration";
    if (const int32_t hr = on ? module.Register() : module.Unregister(); hr != kOk) {
        char code[16];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
        notice(std::string(what) + " failed (0x" + code + ")");
        return Outcome::Failed;
    }
    // What the component says it did, as the registry shows it.
    if (const size_t left = EntriesOf(module.description(), registry::Load()); on ? left == 0 : left != 0) {
        notice(std::string(what) + " failed: the component's entries are " + (on ? "not" : "still") + " in " + where);
        return Outcome::Failed;
    }
    out << (on ? "registered " : "unregistered ") << module.path() << " in " << where << "\n";
    return Outcome::Done;
}

}  // namespace kvx::hostapp
