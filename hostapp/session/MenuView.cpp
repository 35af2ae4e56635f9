// The menu tree as a person reads it. Each menu is asked for when it is shown, each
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
//         ▶ Rst conf chgd flag  (RUN reset_config_change_flag)
//         Write protect     No               read-only
//
// Values are shown in the variable's display format and unit, enumerations by their entry text;
// "—" marks a value the host does not hold, and the two access codes always read "****".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "hostapp/device/LiveSession.h"
#include "hostapp/session/Commands.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/ItemList.h"
#include "hostapp/session/MenuModel.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/TextLayout.h"
#include "hostapp/session/ValueText.h"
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

constexpr size_t kMaxLabelColumn = 36;
constexpr size_t kMaxValueColumn = 28;

class MenuView {
public:
    MenuView(Session& session, std::ostream& out, std::string language, bool all, std::string runMethod)
        : model_(session, language),
          out_(out),
          lang_(std::move(language)),
          all_(all),
          runMethod_(std::move(runMethod)) {}

    void Show(const std::string& root) {
        std::string title = *model_.Title(root);
        out_ << title << "\n" << std::string(Width(title), '=') << "\n";
        onPath_.insert(root);
        Entries(root, 1);
    }

private:
    using Kind = MenuRow::Kind;

    std::string Indent(int depth) const { return std::string(static_cast<size_t>(depth) * 2, ' '); }

    // The menu's entries at `depth` (its attributes computed when its row or title was made):
    // variables in aligned columns, submenus as headings with their own entries below, methods as
    // runnable lines.
    void Entries(const std::string& menu, int depth) {
        std::vector<MenuRow> rows;
        for (MenuRow& row : model_.Rows(menu, true)) {
            // Items not valid in this configuration are left out unless all are asked for.
            if (!row.valid && !all_) continue;
            if (row.kind == Kind::Submenu && onPath_.count(row.name) != 0) row.kind = Kind::Loop;
            if (row.kind == Kind::Variable) row.value = LocalNumber(row.value, lang_);
            rows.push_back(std::move(row));
        }
        if (rows.empty()) {
            out_ << Indent(depth) << ref::Say(ref::HostText::NoEntries, lang_) << "\n";
            return;
        }
        size_t labelWidth = 0, valueWidth = 0;
        for (const MenuRow& r : rows) {
            if (r.kind != Kind::Variable) continue;
            labelWidth = std::max(labelWidth, std::min(Width(r.label), kMaxLabelColumn));
            valueWidth = std::max(valueWidth, std::min(Width(r.value), kMaxValueColumn));
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const MenuRow& r = rows[i];
            std::string in = Indent(depth);
            // Entries that follow a submenu's block get a blank line, so they do not read as its own.
            if (i > 0 && rows[i - 1].kind == Kind::Submenu && r.kind != Kind::Submenu) out_ << "\n";
            switch (r.kind) {
            case Kind::Variable:
                out_ << in << "  " << Pad(r.label, labelWidth) << "  " << Pad(r.value, valueWidth) << "  " << r.access;
                if (!r.valid) out_ << "  " << r.why;
                out_ << "\n";
                break;
            case Kind::Submenu: {
                out_ << in << "▾ " << r.label << "\n";
                onPath_.insert(r.name);
                Entries(r.name, depth + 1);
                onPath_.erase(r.name);
                break;
            }
            case Kind::Method:
                out_ << in << "  ▶ " << r.label << "  (" << runMethod_ << " " << r.name << ")";
                if (!r.valid) out_ << "  " << r.why;
                out_ << "\n";
                break;
            case Kind::Loop: out_ << in << "↻ " << r.label << "  (shown above)\n"; break;
            case Kind::Unresolved: out_ << in << "  ? (entry without a reference)\n"; break;
            case Kind::Unknown: out_ << in << "  ? " << r.name << " (" << r.label << ")\n"; break;
            }
        }
    }

    MenuModel model_;

public:
    MenuModel& model() { return model_; }

private:
    std::ostream& out_;
    std::string lang_;
    bool all_;
    std::string runMethod_;
    std::unordered_set<std::string> onPath_;  // the menus from the root down to the one shown
};

}  // namespace

void ShowMenu(const MenuRequest& o, std::ostream& out) {
    const std::string& lang = o.session.lang;
    Config config;
    auto opened = OpenSession(o.session, config);
    Session& session = *opened;
    // The view makes thousands of host calls; it has no use for the call log.
    session.host().recorder().enabled = false;
    std::string root = o.menu ? *o.menu : (o.offline ? "offline_root_menu" : "root_menu");
    if (!session.host().find(root, kMenu)) {
        // The host's standard menu entries may name menus the description does not define.
        for (int i = 1; i <= 12; ++i)
            if (session.kernelInfo().StdMenuEntry(i) == root)
                throw InputError("standard menu entry " + std::to_string(i) + " names '" + root +
                                 "', a menu this description does not define");
    }
    session.Apply(config);
    session.ComputeElements();
    root = ItemNamed(session, kMenu, root, lang);
    // Some variables copy their entry texts from a code table's host object (write_protect from
    // write_protect_code): every variable is computed once, in creation order, as a host does
    // when it loads the description; each is computed again when its line is drawn.
    for (const auto& n : ItemNames(session, kVariable)) {
        session.Validity(n);
        session.VarAttrs(n);
    }
    std::optional<LiveSession> live;
    if (o.device) live.emplace(*o.device, session, config);
    std::ostringstream text;
    MenuView view(session, text, lang, o.all, o.runMethod);
    // On a device, each variable shown is read just before its line is drawn, after the settings its
    // unit, entries and validity follow; nothing else is read.
    if (live) {
        view.model().fetch = [&live](const std::string& name) { return live->Fetch(name); };
        view.model().settle = [&live](const std::string& name) { live->Settle({name}); };
    }
    view.Show(root);
    for (const auto& why : view.model().unread) text << "note: not read from the device: " << why << "\n";
    for (const auto& m : session.host().diagnostics()) text << "\nnote: " << m;
    if (!session.host().diagnostics().empty()) {
        // What the notes mean here: the index variables whose values select no element.
        for (const std::string& why : UnresolvedSelections(session, lang)) text << "\n      " << why;
        text << "\n";
    }
    out << text.str();
}

}  // namespace kvx::hostapp
