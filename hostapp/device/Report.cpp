// The report: one printable HTML page of a device's parameters: its identity, tag, descriptor,
// date and message, then every parameter by menu as the menu tree from root_menu shows it, with
// its value in its display format and its unit. The values come from the device (the upload's
// reading, measured values read once) or from configuration files. Items not valid in the
// configuration are left out, and so are the access codes. The page needs nothing beside itself:
// its style is inline and it has no script. A device's page shows its health too: the NE 107
// category and each active condition, with the time they were read. With a snapshot of the
// configuration history as found, each parameter shows its value as found beside the value as left,
// the ones that differ marked, the health at both times, who did the work, the versions of the
// program and of the description, and lines for a signature and a date.
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>

#include "hostapp/Errors.h"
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
#include "hostapp/store/Store.h"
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
table.found th { width: 34%; }
table.found td { width: 29%; }
table.found td.mark { width: 8%; font-weight: bold; }
tr.differs th, tr.differs td { font-weight: bold; background: #eee; }
table.work th { width: 30%; }
table.sign td { height: 2.5em; border-bottom: 1px solid #000; }
@media print {
  body { margin: 0; max-width: none; font-size: 9.5pt; }
  h1, h2, h3, h4, h5, h6 { break-after: avoid; page-break-after: avoid; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  @page { margin: 15mm; }
}
)";

// The configuration as found: a snapshot of the history, its values shown under its own settings,
// and the values as left (the device's now) they are compared with.
struct AsFound {
    int64_t snapshot = 0;
    store::SnapshotRow row;
    Session* session = nullptr;
    nlohmann::ordered_json variables;
    std::map<std::string, nlohmann::ordered_json> left;
    std::set<std::string> differ;  // the parameters shown that differ
};

class Page {
public:
    Page(Session& session, std::string lang, const std::map<std::string, std::string>& problems, AsFound* found)
        : session_(session), lang_(std::move(lang)), problems_(problems), found_(found) {}

    // A table row: a variable's label, value and unit, or why the device gave no value.
    void Row(const std::string& label, const std::string& variable) {
        auto var = session_.host().findAs<ref::VariableObj>(variable, kVariable);
        if (!var) return;
        Row(label, variable, var->value());
    }
    void Row(const std::string& label, const std::string& variable, const Variant& value) {
        if (found_ != nullptr) {
            FoundRow(label, variable, value);
            return;
        }
        if (auto p = problems_.find(variable); p != problems_.end()) {
            Cells(label, "(" + p->second + ")", "", true);
            return;
        }
        const DisplayedValue v = DisplayValue(session_, variable, value, lang_);
        Cells(label, v.text, v.unit, false);
    }
    // A row of the as found table: the value as found (none: not in the configuration), as left,
    // and a mark when a parameter of the configuration as found differs.
    void FoundRow(const std::string& label, const std::string& variable, const Variant& value) {
        std::string foundText = "—", leftText;
        bool differs = false;
        if (auto f = found_->variables.find(variable); f != found_->variables.end()) {
            found_->session->VarAttrs(variable);
            foundText = Joined(DisplayValue(*found_->session, variable, VariantOf(*f), lang_));
            const auto l = found_->left.find(variable);
            differs = l == found_->left.end() || l->second != *f;
        }
        const auto p = problems_.find(variable);
        leftText =
            p != problems_.end() ? "(" + p->second + ")" : Joined(DisplayValue(session_, variable, value, lang_));
        if (differs) found_->differ.insert(variable);
        Open();
        html_ << "<tr" << (differs ? " class=\"differs\"" : "") << "><th scope=\"row\">" << Html(label)
              << "</th><td class=\"found\">" << Html(foundText) << "</td><td class=\"left"
              << (p != problems_.end() ? " problem" : "") << "\">" << Html(leftText) << "</td><td class=\"mark\">"
              << (differs ? "≠" : "") << "</td></tr>\n";
    }
    // A row of two texts as found and as left, marked when `compared` and they differ.
    void Pair(const std::string& label, const std::string& found, const std::string& left, bool compared) {
        const bool differs = compared && found != left;
        Open();
        html_ << "<tr" << (differs ? " class=\"differs\"" : "") << "><th scope=\"row\">" << Html(label)
              << "</th><td class=\"found\">" << Html(found) << "</td><td class=\"left\">" << Html(left)
              << "</td><td class=\"mark\">" << (differs ? "≠" : "") << "</td></tr>\n";
    }
    static std::string Joined(const DisplayedValue& v) { return v.unit.empty() ? v.text : v.text + " " + v.unit; }
    void Cells(const std::string& label, const std::string& value, const std::string& unit, bool problem) {
        Open();
        if (found_ != nullptr) {  // the same as found and as left
            html_ << "<tr><th scope=\"row\">" << Html(label) << "</th><td colspan=\"2\">"
                  << Html(unit.empty() ? value : value + " " + unit) << "</td><td class=\"mark\"></td></tr>\n";
            return;
        }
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
        if (!inTable_)
            html_ << (found_ != nullptr ? "<table class=\"found\">\n<tr><td></td><th scope=\"col\">As found</th><th "
                                          "scope=\"col\">As left</th><td class=\"mark\"></td></tr>\n"
                                        : "<table>\n");
        inTable_ = true;
    }
    void Close() {
        if (inTable_) html_ << "</table>\n";
        inTable_ = false;
    }

    Session& session_;
    std::string lang_;
    const std::map<std::string, std::string>& problems_;
    AsFound* found_;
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

// The health section of a page with the configuration as found: the category then and now, and the
// conditions active now (a snapshot keeps the category alone).
void FoundHealth(Page& page, const AsFound& found, const HealthRead& health, const std::string& lang) {
    const auto then = Ne107OfKey(found.row.health);
    page.Pair("Category", then ? CategoryText(*then, lang) : found.row.health,
              CategoryText(health.health.category, lang), true);
    page.Pair("Read at", found.row.at, health.at, false);
    if (health.health.conditions.empty())
        page.Pair(std::string(ref::Say(ref::HostText::HealthNoCondition, lang)), "", "", false);
    for (const HealthCondition& c : health.health.conditions) {
        char mask[8];
        std::snprintf(mask, sizeof mask, "0x%02x", unsigned(c.mask));
        page.Pair(CategoryText(c.category, lang), "", c.text + " (" + c.source + " " + mask + ")", false);
    }
}

// Who did the work and with what, the snapshot as found, and the lines to sign.
void WorkSection(std::ostringstream& html, Session& session, const ReportRequest& o, const AsFound& found) {
    std::string description = session.kernelInfo().GetLocalVersion();
    description.erase(0, description.find_first_not_of(' '));
    const auto row = [&](const std::string& label, const std::string& value) {
        html << "<tr><th scope=\"row\">" << Html(label) << "</th><td>" << Html(value) << "</td></tr>\n";
    };
    html << "</section>\n<section>\n<h2>Work</h2>\n<table class=\"work\">\n";
    row("Done by", o.store ? o.store->user : "");
    row("Date", UtcText(std::chrono::system_clock::now(), UtcForm::Minutes));
    row("As found", "snapshot " + std::to_string(found.snapshot) + " of " + found.row.at + " by " + found.row.who +
                        " (" + found.row.source + ")");
    row("Differences", std::to_string(found.differ.size()) + " parameter(s), marked ≠");
    row("Host", o.version);
    row("Description", session.kernelInfo().DeviceName() + " " + description);
    html << "</table>\n<table class=\"sign\">\n<tr><th scope=\"row\">Signature</th><td></td></tr>\n"
         << "<tr><th scope=\"row\">Date</th><td></td></tr>\n</table>\n";
}

std::string PageText(Session& session, const ReportRequest& o, const std::string& source, const Device* device,
                     const HealthRead* health, const Node& root, const std::map<std::string, std::string>& problems,
                     AsFound* found) {
    Page page(session, o.session.lang, problems, found);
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
    if (health != nullptr && found != nullptr) {
        page.html() << "</section>\n<section>\n<h2>Device health</h2>\n";
        FoundHealth(page, *found, *health, o.session.lang);
    } else if (health != nullptr) {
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
    if (found != nullptr) WorkSection(page.html(), session, o, *found);
    page.html() << "</section>\n</body>\n</html>\n";
    return page.html().str();
}

}  // namespace

namespace {

// The snapshot of the device the page takes as found: the one `at` names, else the first of this
// connection: the earliest of the device's latest snapshots recorded by the same user, one after
// another with none of another user's between.
AsFound FindAsFound(store::Store& s, const std::string& longAddress, const std::string& at, const std::string& user) {
    const auto devices = s.FindDevices(longAddress);
    if (devices.empty()) throw InputError("no device " + longAddress + " in " + s.name() + " to take as found");
    const int64_t device = devices[0].id;
    const auto rows = s.History(device);
    AsFound found;
    if (!at.empty()) {
        const auto id = s.SnapshotAt(device, at);
        if (!id) throw InputError("device " + longAddress + " has no snapshot " + at + " in " + s.name());
        found.snapshot = *id;
    } else {
        for (const auto& r : rows) {
            if (r.who != user) break;
            found.snapshot = r.id;
        }
        if (found.snapshot == 0)
            throw InputError("the latest snapshot of device " + longAddress + " in " + s.name() + " is not by " + user +
                             "; name the one as found: --as-found AT");
    }
    for (const auto& r : rows)
        if (r.id == found.snapshot) found.row = r;
    const auto config = nlohmann::ordered_json::parse(s.Configuration(found.snapshot), nullptr, false);
    if (config.is_object() && config.contains("variables") && config["variables"].is_object())
        found.variables = config["variables"];
    else
        found.variables = nlohmann::ordered_json::object();
    return found;
}

}  // namespace

Outcome WriteReport(const ReportRequest& o, std::ostream& out, std::ostream& err) {
    const std::string& lang = o.session.lang;
    // The store first: one that cannot be opened stops the report before the device is read.
    std::unique_ptr<store::Store> history;
    if (o.asFound) {
        if (!o.device || !o.store) throw InputError("report --as-found needs --device URL and --store S");
        history = store::Store::Open(o.store->where, false);
    }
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
    std::optional<AsFound> found;
    std::unique_ptr<Session> foundSession;
    if (history) {
        found = FindAsFound(*history, LongAddressText(device->identity().uniqueAddress()), *o.asFound, o.store->user);
        // The values as found shown under the settings (units, entries) of the configuration as found.
        Config none;
        foundSession = OpenSession(o.session, none);
        Config asFound;
        for (const auto& [name, v] : found->variables.items()) asFound.values.emplace_back(name, VariantOf(v));
        foundSession->Apply(asFound);
        foundSession->host().recorder().enabled = false;
        foundSession->ComputeElements();
        found->session = foundSession.get();
        for (const auto& [name, v] : upload.values) found->left.emplace(name, v);
    }
    WriteFileAtomically(file, PageText(session, o, source, device, health ? &*health : nullptr, root, problems,
                                       found ? &*found : nullptr));
    // A configuration's source is named in English; a device in the language asked for.
    out << ref::Say(ref::HostText::ReportWritten, device ? lang : "en",
                    {device ? device->Describe(lang) : source, file})
        << "\n";
    ReportReadFailures(upload, err);
    return upload.failures.empty() ? Outcome::Done : Outcome::Failed;
}

}  // namespace kvx::hostapp
