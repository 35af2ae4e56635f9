// The report: one printable HTML page of a device's parameters: its identity, tag, descriptor,
// date and message, then every parameter by menu as the menu tree from root_menu shows it, with
// its value in its display format and its unit. The values come from the device (the upload's
// reading, measured values read once) or from configuration files. Items not valid in the
// configuration are left out, and so are the access codes. The page needs nothing beside itself:
// its style is inline and it has no script. A device's page shows its health too: the NE 107
// category and each active condition, with the time they were read.
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>

#include "hostapp/device/Device.h"
#include "hostapp/device/Health.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/LiveSession.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/device/Time.h"
#include "hostapp/files/OutputFile.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/ValueText.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

// Text for HTML: the five characters that could be read as markup, as references.
std::string Html(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    return out;
}

// A menu as the report shows it: its variables and submenus in order, each submenu with
// something to show.
struct Node {
    bool menu = false;
    std::string name;
    std::string label;
    std::vector<Node> entries;
};

class MenuTree {
public:
    MenuTree(Session& session, std::string lang) : session_(session), lang_(std::move(lang)) {}

    // The menu `name` with the variables valid now (no access code) and its submenus, a menu
    // that leads back to one above it left out.
    Node Build(const std::string& name) {
        session_.MenuAttrs(name);
        auto menu = session_.host().findAs<ref::MenuObj>(name, kMenu);
        Node node{true, name, name, {}};
        if (!menu) return node;
        if (menu->label) {
            const std::string_view label = ref::PickLanguage(*menu->label, lang_);
            if (!label.empty()) node.label = std::string(label);
        }
        auto* list = dynamic_cast<ref::MenuItemListObj*>(menu->items.get());
        if (list == nullptr) return node;
        onPath_.insert(name);
        for (const auto& e : list->entries) {
            auto* item = dynamic_cast<ref::MenuItemObj*>(e.get());
            if (item == nullptr || !item->reference) continue;
            const std::string& entry = item->reference->Name();
            if (item->reference->Kind() == kVariable) {
                if (!session_.IsVariable(entry) || session_.IsSecret(entry) || session_.Validity(entry) == 0) continue;
                session_.VarAttrs(entry);
                node.entries.push_back(Node{false, entry, LabelOf(session_, entry, lang_), {}});
            } else if (item->reference->Kind() == kMenu && !onPath_.contains(entry) &&
                       session_.host().find(entry, kMenu)) {
                Node sub = Build(entry);
                if (!sub.entries.empty()) node.entries.push_back(std::move(sub));
            }
        }
        onPath_.erase(name);
        return node;
    }

private:
    Session& session_;
    std::string lang_;
    std::set<std::string> onPath_;
};

// Every variable of the tree, once.
void VariablesOf(const Node& node, std::vector<std::string>& names, std::set<std::string>& seen) {
    for (const Node& e : node.entries)
        if (e.menu)
            VariablesOf(e, names, seen);
        else if (seen.insert(e.name).second)
            names.push_back(e.name);
}

}  // namespace

std::vector<std::string> VariablesInMenuOrder(Session& session, const std::string& lang) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    VariablesOf(MenuTree(session, lang).Build("root_menu"), names, seen);
    return names;
}

namespace {

constexpr std::string_view kStyle = R"(
body { font: 11pt/1.35 "DejaVu Sans", Arial, sans-serif; color: #000; background: #fff; max-width: 52em; margin: 2em auto; padding: 0 1em; }
h1 { font-size: 1.6em; margin: 0 0 .2em; }
h2 { font-size: 1.3em; border-bottom: 2px solid #000; margin: 1.6em 0 .4em; }
h3 { font-size: 1.12em; margin: 1.2em 0 .3em; }
h4, h5, h6 { font-size: 1em; margin: 1em 0 .3em; }
p.source { margin: 0; color: #333; }
section section { margin-left: 1.2em; }
table { border-collapse: collapse; width: 100%; margin: .2em 0 .6em; }
th, td { text-align: left; vertical-align: top; padding: .15em .5em; border-bottom: 1px solid #bbb; }
th { font-weight: normal; width: 45%; }
td.unit { width: 14%; }
td.problem { font-style: italic; }
@media print {
  body { margin: 0; max-width: none; font-size: 9.5pt; }
  h1, h2, h3, h4, h5, h6 { break-after: avoid; page-break-after: avoid; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  @page { margin: 15mm; }
}
)";

class Page {
public:
    Page(Session& session, std::string lang, const std::map<std::string, std::string>& problems)
        : session_(session), lang_(std::move(lang)), problems_(problems) {}

    // A table row: a variable's label, value and unit, or why the device gave no value.
    void Row(const std::string& label, const std::string& variable) {
        auto var = session_.host().findAs<ref::VariableObj>(variable, kVariable);
        if (!var) return;
        Row(label, variable, var->value());
    }
    void Row(const std::string& label, const std::string& variable, const Variant& value) {
        if (auto p = problems_.find(variable); p != problems_.end()) {
            Cells(label, "(" + p->second + ")", "", true);
            return;
        }
        const DisplayedValue v = DisplayValue(session_, variable, value, lang_);
        Cells(label, v.text, v.unit, false);
    }
    void Cells(const std::string& label, const std::string& value, const std::string& unit, bool problem) {
        Open();
        html_ << "<tr><th scope=\"row\">" << Html(label) << "</th><td class=\"value" << (problem ? " problem" : "")
              << "\">" << Html(value) << "</td><td class=\"unit\">" << Html(unit) << "</td></tr>\n";
    }

    // A menu's entries: runs of variables as tables, each submenu a section with its heading.
    void Menu(const Node& node, int level) {
        for (const Node& e : node.entries) {
            if (!e.menu) {
                Row(e.label, e.name);
                continue;
            }
            Close();
            const int h = std::min(level, 6);
            html_ << "<section>\n<h" << h << ">" << Html(e.label) << "</h" << h << ">\n";
            Menu(e, level + 1);
            Close();
            html_ << "</section>\n";
        }
    }

    std::ostringstream& html() {
        Close();
        return html_;
    }

private:
    void Open() {
        if (!inTable_) html_ << "<table>\n";
        inTable_ = true;
    }
    void Close() {
        if (inTable_) html_ << "</table>\n";
        inTable_ = false;
    }

    Session& session_;
    std::string lang_;
    const std::map<std::string, std::string>& problems_;
    std::ostringstream html_;
    bool inTable_ = false;
};

// The device's health and when it was read.
struct HealthRead {
    Health health;
    std::string at;
};

// The identity and the device's own texts, each under its variable's label.
constexpr std::string_view kIdentity[] = {
    "manufacturer_id",   "device_type",       "universal_revision", "transmitter_revision",
    "software_revision", "hardware_revision", "device_id",
};
constexpr std::string_view kTexts[] = {"tag", "descriptor", "date", "message", "final_assembly_number"};

std::string PageText(Session& session, const ReportRequest& o, const std::string& source, const Device* device,
                     const HealthRead* health, const Node& root, const std::map<std::string, std::string>& problems) {
    Page page(session, o.session.lang, problems);
    auto value = [&](std::string_view name) {
        auto var = session.host().findAs<ref::VariableObj>(std::string(name), kVariable);
        return var ? DisplayValue(session, std::string(name), var->value(), o.session.lang).text : std::string();
    };
    const std::string tag = value("tag");
    const std::string title = session.kernelInfo().DeviceName();
    std::ostringstream& html = page.html();
    html << "<!DOCTYPE html>\n<html lang=\"" << Html(o.session.lang) << "\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
         << Html(title) << (tag.empty() || tag == "—" ? "" : " — " + Html(tag)) << "</title>\n<style>" << kStyle
         << "</style>\n</head>\n<body>\n<header>\n<h1>" << Html(title) << "</h1>\n<p class=\"source\">"
         << Html(session.kernelInfo().ManufacturerName()) << " · " << Html(source) << " · "
         << Html(UtcText(std::chrono::system_clock::now(), UtcForm::Minutes))
         << "</p>\n</header>\n<section>\n<h2>Device</h2>\n";
    for (std::string_view name : kIdentity) {
        const std::string n(name);
        if (session.IsVariable(n)) page.Row(LabelOf(session, n, o.session.lang), n);
    }
    if (device != nullptr)
        page.Cells("Long address", LongAddressText(device->identity().uniqueAddress(false)), "", false);
    for (std::string_view name : kTexts) {
        const std::string n(name);
        if (session.IsVariable(n)) page.Row(LabelOf(session, n, o.session.lang), n);
    }
    if (health != nullptr) {
        const std::string& lang = o.session.lang;
        page.html() << "</section>\n<section>\n<h2>Device health</h2>\n<p class=\"source\">Read at " << Html(health->at)
                    << "</p>\n";
        page.Cells("Category", CategoryText(health->health.category, lang), "", false);
        if (health->health.conditions.empty())
            page.Cells(std::string(ref::Say(ref::HostText::HealthNoCondition, lang)), "", "", false);
        for (const HealthCondition& c : health->health.conditions) {
            char mask[8];
            std::snprintf(mask, sizeof mask, "0x%02x", unsigned(c.mask));
            page.Cells(CategoryText(c.category, lang), c.text, c.source + " " + mask, false);
        }
    }
    page.html() << "</section>\n<section>\n<h2>Parameters</h2>\n";
    page.Menu(root, 3);
    page.html() << "</section>\n</body>\n</html>\n";
    return page.html().str();
}

}  // namespace

Outcome WriteReport(const ReportRequest& o, std::ostream& out, std::ostream& err) {
    const std::string& lang = o.session.lang;
    Config config;
    auto opened = OpenSession(o.session, config);
    Session& session = *opened;
    session.Apply(config);
    std::optional<LiveSession> live;
    std::map<std::string, std::string> problems;  // variable -> why the device gave no value
    Upload upload;
    std::string source;
    if (o.device) {
        live.emplace(*o.device, session, config);
        upload = live->LoadAll(o.progress, o.cancel);
        for (const ReadFailure& f : upload.failures) problems[f.variable] = f.meaning;
        source = "read from " + live->device().Describe();
    } else {
        for (const std::string& file : o.session.configs) source += (source.empty() ? "" : " + ") + file;
        source = o.session.noDefault ? (source.empty() ? "no configuration" : "configuration " + source)
                                     : "default configuration" + (source.empty() ? "" : " + " + source);
    }
    // As the menu view does: every variable computed once, in creation order, before the tree.
    session.host().recorder().enabled = false;
    session.ComputeElements();
    for (const auto& n : ItemNames(session, kVariable)) {
        session.Validity(n);
        session.VarAttrs(n);
    }
    MenuTree tree(session, lang);
    Node root = tree.Build("root_menu");
    std::optional<HealthRead> health;
    if (live) {
        // The measured values, read once.
        std::vector<std::string> names;
        std::set<std::string> seen;
        VariablesOf(root, names, seen);
        for (const std::string& name : names)
            if (IsDynamic(session, name))
                if (auto why = live->Fetch(name)) problems[name] = *why;
        // The health after them, from the latest reply's status byte (command 48 when it says
        // more status is available).
        Device& d = live->device();
        health = HealthRead{ReadHealth(d, DescribedStatus(session, lang), d.lastStatus(), false, lang, {}),
                            UtcText(std::chrono::system_clock::now(), UtcForm::SecondsUtc)};
    }
    const Device* device = live ? &live->device() : nullptr;
    std::string file = o.out;
    if (o.place && device != nullptr) {
        std::string tag;
        for (const auto& [name, v] : upload.values)
            if (name == "tag" && v.is_string()) tag = v.get<std::string>();
        file = o.place(tag, device->identity().deviceId);
    }
    WriteFileAtomically(file, PageText(session, o, source, device, health ? &*health : nullptr, root, problems));
    // A configuration's source is named in English; a device in the language asked for.
    out << ref::Say(ref::HostText::ReportWritten, device ? lang : "en",
                    {device ? device->Describe(lang) : source, file})
        << "\n";
    ReportReadFailures(upload, err);
    return upload.failures.empty() ? Outcome::Done : Outcome::Failed;
}

}  // namespace kvx::hostapp
