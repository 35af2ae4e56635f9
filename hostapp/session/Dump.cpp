// The description dump.
#include "hostapp/session/Dump.h"

#include "refhost/model/Objects.h"

namespace kvx::hostapp {

// Scans every item of the host model in stored order and keeps the names whose id has the given
// kind. Items that are not ItemCommon, or that have no id, are skipped.
std::vector<std::string> ItemNames(Session& session, int32_t kind) {
    std::vector<std::string> names;
    for (const auto& item : session.host().model()->items()->items()) {
        auto* common = dynamic_cast<ref::ItemCommon*>(item.get());
        if (common != nullptr && common->id() && common->id()->Kind() == kind) names.push_back(common->id()->Name());
    }
    return names;
}

void WriteDump(std::ostream& out, Session& session, const Config& config) {
    // The configuration is applied first, so every attribute and validity below is computed under
    // its values.
    session.Apply(config);
    auto& ki = session.kernelInfo();

    session.ComputeElements();
    Validities variables;
    // Each kind's attribute calls all run here, before any output, so the Write functions below
    // find the host objects already filled. The validities of variables and methods are stored in
    // creation order.
    for (const auto& n : ItemNames(session, kVariable)) {
        bool valid = session.Validity(n) != 0;
        session.VarAttrs(n);
        variables.items.emplace_back(n, valid);
    }
    for (const auto& n : ItemNames(session, kCommand)) session.CmdAttrs(n);
    for (const auto& n : ItemNames(session, kMenu)) session.MenuAttrs(n);
    Validities methods;
    for (const auto& n : ItemNames(session, kMethod)) {
        session.MethodAttrs(n);
        methods.items.emplace_back(n, session.MethodValidity(n) != 0);
    }
    for (const auto& n : ItemNames(session, kRelation)) session.RelationAttrs(n);

    JsonWriter w(out);
    w.beginObject();
    w.key("component").beginObject();
    w.key("manufacturer_name").value(ki.ManufacturerName());
    w.key("device_name").value(ki.DeviceName());
    w.key("device_description").value(ki.DeviceDescription());
    w.key("external_help_file").value(ki.ExternalHelpFile());
    w.key("server_name").value(ki.ServerName());
    w.key("server_path").value(ki.ServerPath());
    w.key("local_version").value(ki.GetLocalVersion());
    w.key("std_menu_entries").beginObject();
    // Standard menu entries are written under the keys "1" through "12".
    for (int i = 1; i <= 12; ++i) w.key(std::to_string(i)).value(ki.StdMenuEntry(i));
    w.endObject();
    w.endObject();

    w.key("values").beginObject();
    for (const auto& [name, value] : config.values) {
        // Access codes are left out: the values feed back as a configuration as they are.
        if (session.IsSecret(name)) continue;
        w.key(name);
        w.variant(value);
    }
    w.endObject();

    w.key("variables");
    WriteVariables(w, session, variables);
    w.key("commands");
    WriteCommands(w, session);
    w.key("menus");
    WriteMenus(w, session);
    w.key("methods");
    WriteMethods(w, session, methods);
    w.key("relations");
    WriteRelations(w, session);
    w.key("arrays");
    WriteArrays(w, session);
    w.key("collections");
    WriteCollections(w, session);
    w.key("diagnostics").beginArray();
    // Written last, so it holds the messages from every call made above.
    for (const auto& m : session.host().diagnostics()) w.value(m);
    w.endArray();
    w.endObject();
}

}  // namespace kvx::hostapp
