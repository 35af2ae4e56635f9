// ddhost menu: the menu tree as a person reads it. Each menu is asked for when it is shown, each
// variable's validity and attributes when its line is written, so the tree is the one the
// component gives for the configuration at hand.
//
//   Online
//   ======
//     ▾ GROUP SELECT.
//       ▾ MEASURING VALUES
//           MASS FLOW       1250.500000 kg/h  read-only
//           FLOW DIRECTION  —                 read/write  (not valid in this configuration)
//     ▾ Device Data
//         ▶ Rst conf chgd flag  (ddhost run reset_config_change_flag)
//         Write protect     No               read-only
//
// Values are shown in the variable's display format and unit, enumerations by their entry text;
// "—" marks a value the host does not hold, and the two access codes always read "****".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "hostapp/Commands.h"
#include "hostapp/Dump.h"
#include "hostapp/ItemList.h"
#include "hostapp/LiveSession.h"
#include "hostapp/Session.h"
#include "hostapp/TextLayout.h"
#include "hostapp/ValueText.h"
#include "refhost/methods/MethodRuntime.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

using ref::PickLanguage;

namespace {

// "CURROUTPASSIGN (ASSIGN CURRENT) holds 1, which selects no element of arrVar...": every index
// variable whose value is not an element of its item array, in creation order.
std::vector<std::string> UnresolvedSelections(Session& session, const std::string& lang) {
    std::vector<std::string> lines;
    for (const std::string& name : ItemNames(session, kVariable)) {
        auto var = session.host().findAs<ref::VariableObj>(name, kVariable);
        auto* type = var ? dynamic_cast<const ref::VarTypeObj*>(var->type.get()) : nullptr;
        if (type == nullptr || !type->code || *type->code != kTypeIndex || !type->indexArray) continue;
        auto* array = dynamic_cast<const ref::ItemArrayObj*>(type->indexArray.get());
        auto* elements = array ? dynamic_cast<const ref::ElementListObj*>(array->elements.get()) : nullptr;
        const Variant& v = var->value();
        if (elements == nullptr || !v.isNumeric() || elements->find(static_cast<int32_t>(v.number())) != nullptr)
            continue;
        const std::string label = var->label ? std::string(PickLanguage(*var->label, lang)) : "";
        lines.push_back("(" + name + (label.empty() ? "" : " (" + label + ")") + " holds " +
                        std::to_string(static_cast<int64_t>(v.number())) + ", which selects no element of " +
                        (array->id() ? array->id()->Name() : std::string("its item array")) + ")");
    }
    return lines;
}

constexpr std::string_view kSecret = "****";
constexpr std::string_view kNoValue = "—";
constexpr size_t kMaxLabelColumn = 36;
constexpr size_t kMaxValueColumn = 28;

class MenuView {
public:
    MenuView(Session& session, std::ostream& out, std::string language, bool all)
        : session_(session), host_(session.host()), out_(out), lang_(std::move(language)), all_(all) {}

    // Reads a variable's value from a device just before its line is drawn (only the variables
    // shown are read); the reason when the device did not give it.
    using Fetch = std::function<std::optional<std::string>(const std::string& variable)>;
    void FetchFrom(Fetch fetch) { fetch_ = std::move(fetch); }
    // "NAME: reason" of every variable the device did not give.
    const std::vector<std::string>& unread() const { return unread_; }

    void Show(const std::string& root) {
        auto menu = Menu(root);
        std::string title = Title(*menu, root);
        out_ << title << "\n" << std::string(Width(title), '=') << "\n";
        onPath_.insert(root);
        Entries(*menu, 1);
    }

private:
    struct Row {
        enum class Kind { Variable, Submenu, Method, Loop, Unresolved, Unknown } kind;
        std::string name;
        std::string label;
        std::string value;
        std::string access;
        bool valid = true;
        Ref<ref::MenuObj> menu;  // a submenu, as it was asked for
    };

    Ref<ref::MenuObj> Menu(const std::string& name) {
        session_.MenuAttrs(name);
        return host_.findAs<ref::MenuObj>(name, kMenu);
    }

    std::string Text(const std::optional<std::string>& text, std::string_view fallback) const {
        if (!text) return std::string(fallback);
        std::string_view picked = PickLanguage(*text, lang_);
        return std::string(picked.empty() ? fallback : picked);
    }

    std::string Title(const ref::MenuObj& menu, const std::string& name) const {
        return menu.label ? Text(menu.label, name) : "[" + name + "]";
    }

    std::string Indent(int depth) const { return std::string(static_cast<size_t>(depth) * 2, ' '); }

    // The menu's entries at `depth`: variables in aligned columns, submenus as headings with
    // their own entries below, methods as runnable lines.
    void Entries(const ref::MenuObj& menu, int depth) {
        std::vector<Row> rows;
        auto* list = dynamic_cast<ref::MenuItemListObj*>(menu.items.get());
        if (list != nullptr)
            for (const auto& e : list->entries) {
                Row row = Describe(*dynamic_cast<ref::MenuItemObj*>(e.get()));
                // Items not valid in this configuration are left out unless all are asked for.
                if (row.valid || all_) rows.push_back(std::move(row));
            }
        if (rows.empty()) {
            out_ << Indent(depth) << ref::Say(ref::HostText::NoEntries, lang_) << "\n";
            return;
        }
        size_t labelWidth = 0, valueWidth = 0;
        for (const Row& r : rows) {
            if (r.kind != Row::Kind::Variable) continue;
            labelWidth = std::max(labelWidth, std::min(Width(r.label), kMaxLabelColumn));
            valueWidth = std::max(valueWidth, std::min(Width(r.value), kMaxValueColumn));
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            std::string in = Indent(depth);
            // Entries that follow a submenu's block get a blank line, so they do not read as its own.
            if (i > 0 && rows[i - 1].kind == Row::Kind::Submenu && r.kind != Row::Kind::Submenu) out_ << "\n";
            switch (r.kind) {
            case Row::Kind::Variable:
                out_ << in << "  " << Pad(r.label, labelWidth) << "  " << Pad(r.value, valueWidth) << "  " << r.access;
                if (!r.valid) out_ << "  " << ref::Say(ref::HostText::NotValid, lang_);
                out_ << "\n";
                break;
            case Row::Kind::Submenu: {
                out_ << in << "▾ " << r.label << "\n";
                onPath_.insert(r.name);
                Entries(*r.menu, depth + 1);
                onPath_.erase(r.name);
                break;
            }
            case Row::Kind::Method:
                out_ << in << "  ▶ " << r.label << "  (ddhost run " << r.name << ")";
                if (!r.valid) out_ << "  " << ref::Say(ref::HostText::NotAvailable, lang_);
                out_ << "\n";
                break;
            case Row::Kind::Loop: out_ << in << "↻ " << r.label << "  (shown above)\n"; break;
            case Row::Kind::Unresolved: out_ << in << "  ? (entry without a reference)\n"; break;
            case Row::Kind::Unknown: out_ << in << "  ? " << r.name << " (" << r.label << ")\n"; break;
            }
        }
    }

    Row Describe(const ref::MenuItemObj& item) {
        if (!item.reference) return Row{Row::Kind::Unresolved, "", "", "", "", true};
        const std::string& name = item.reference->Name();
        switch (item.reference->Kind()) {
        case kVariable: return Variable(name);
        case kMenu: {
            if (!host_.find(name, kMenu)) return Row{Row::Kind::Unknown, name, "no such menu", "", "", true};
            auto sub = Menu(name);
            Row::Kind kind = onPath_.count(name) != 0 ? Row::Kind::Loop : Row::Kind::Submenu;
            return Row{kind, name, Title(*sub, name), "", "", true, sub};
        }
        case kMethod: {
            auto method = host_.findAs<ref::MethodObj>(name, kMethod);
            if (!method) return Row{Row::Kind::Unknown, name, "no such method", "", "", true};
            session_.MethodAttrs(name);
            bool valid = session_.MethodValidity(name) != 0;
            return Row{Row::Kind::Method, name, Text(method->label, name), "", "", valid};
        }
        default: return Row{Row::Kind::Unknown, name, "kind " + std::to_string(item.reference->Kind()), "", "", true};
        }
    }

    Row Variable(const std::string& name) {
        auto var = host_.findAs<ref::VariableObj>(name, kVariable);
        if (!var) return Row{Row::Kind::Unknown, name, "no such variable", "", "", true};
        bool valid = session_.Validity(name) != 0;
        if (fetch_ && (valid || all_))
            if (auto why = fetch_(name)) unread_.push_back(name + ": " + *why);
        session_.VarAttrs(name);
        Row row{Row::Kind::Variable, name, Text(var->label, name), Value(name, *var), Access(*var), valid};
        return row;
    }

    std::string Access(const ref::VariableObj& var) const {
        using ref::HostText;
        // A variable whose handling the component leaves alone keeps the description's default.
        HostText access = !var.handlingTouched || (var.read && var.write) ? HostText::ReadWrite
                          : var.read                                      ? HostText::ReadOnly
                          : var.write                                     ? HostText::WriteOnly
                                                                          : HostText::NoAccess;
        return std::string(ref::Say(access, lang_));
    }

    std::string Value(const std::string& name, const ref::VariableObj& var) const {
        if (session_.IsSecret(name)) return std::string(kSecret);
        const Variant& v = var.value();
        if (v.isEmpty()) return std::string(kNoValue);
        auto* type = dynamic_cast<const ref::VarTypeObj*>(var.type.get());
        int32_t code = type != nullptr && type->code ? *type->code : -1;
        if (code == kTypeEnumerated) return Enumerated(*type, v);
        if (code == kTypeBitEnumerated) return Bits(*type, v);
        if (v.kind() == VarKind::Str) return "\"" + v.text() + "\"";
        std::string text = FormatNumber(v, type != nullptr ? type->display : std::nullopt);
        std::string unit = var.unit ? std::string(PickLanguage(*var.unit, lang_)) : "";
        return unit.empty() ? text : text + " " + unit;
    }

    std::string Enumerated(const ref::VarTypeObj& type, const Variant& v) const {
        if (!v.isNumeric()) return "\"" + v.text() + "\"";
        auto key = static_cast<int32_t>(v.number());
        for (const auto& e : type.enums)
            if (e->Value() == key) return std::string(PickLanguage(e->Description(), lang_));
        return std::to_string(key) + " (no such entry)";
    }

    std::string Bits(const ref::VarTypeObj& type, const Variant& v) const {
        if (!v.isNumeric()) return "\"" + v.text() + "\"";
        auto bits = static_cast<int64_t>(v.number());
        std::string out;
        for (const auto& b : type.bits) {
            auto* bit = dynamic_cast<const ref::BitEnumValueObj*>(b.get());
            if (bit == nullptr || (bits & bit->value) == 0) continue;
            if (!out.empty()) out += ", ";
            out += PickLanguage(bit->description, lang_);
        }
        return out.empty() ? "none set" : out;
    }

    Session& session_;
    ref::HostModel& host_;
    std::ostream& out_;
    std::string lang_;
    bool all_;
    std::unordered_set<std::string> onPath_;  // the menus from the root down to the one shown
    Fetch fetch_;
    std::vector<std::string> unread_;
};

}  // namespace

int MenuCommand(const Options& o, std::ostream& out, std::istream&) {
    Config config;
    auto opened = OpenSession(o.component, o.configs, !o.noDefault, config);
    Session& session = *opened;
    // The view makes thousands of host calls; it has no use for the call log.
    session.host().recorder().enabled = false;
    std::string root = !o.positional.empty() ? o.positional[0] : (o.offline ? "offline_root_menu" : "root_menu");
    if (!session.host().find(root, kMenu)) {
        // The host's standard menu entries may name menus the description does not define.
        for (int i = 1; i <= 12; ++i)
            if (session.kernelInfo().StdMenuEntry(i) == root)
                throw InputError("standard menu entry " + std::to_string(i) + " names '" + root +
                                 "', a menu this description does not define");
        throw InputError("no menu named '" + root + "'" + DidYouMean(session, kMenu, root));
    }
    session.Apply(config);
    session.ComputeElements();
    // Some variables copy their entry texts from a code table's host object (write_protect from
    // write_protect_code): every variable is computed once, in creation order, as a host does
    // when it loads the description; each is computed again when its line is drawn.
    for (const auto& n : ItemNames(session, kVariable)) {
        session.Validity(n);
        session.VarAttrs(n);
    }
    std::optional<LiveSession> live;
    if (o.device) live.emplace(o, session, config);
    std::ostringstream text;
    MenuView view(session, text, o.lang, o.all);
    if (live) view.FetchFrom([&live](const std::string& name) { return live->Fetch(name); });
    view.Show(root);
    for (const auto& why : view.unread()) text << "note: not read from the device: " << why << "\n";
    for (const auto& m : session.host().diagnostics()) text << "\nnote: " << m;
    if (!session.host().diagnostics().empty()) {
        // What the notes mean here: the index variables whose values select no element.
        for (const std::string& why : UnresolvedSelections(session, o.lang)) text << "\n      " << why;
        text << "\n";
    }
    out << text.str();
    return kExitOk;
}

}  // namespace kvx::hostapp
