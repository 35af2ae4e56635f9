// Items by name and label.
#include "hostapp/session/ItemList.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>

#include "hostapp/session/Commands.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/TextLayout.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/MethodObjects.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

// Edits (insert, delete, replace) that turn `a` into `b`.
size_t Distance(const std::string& a, const std::string& b) {
    // Computes the Levenshtein distance using a single row. Before row[j] is overwritten, `above`
    // saves its old value, which becomes `diagonal` for j+1. For "KITTEN" and "SITTING" the result
    // is 3: two replaces and one insert.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// One output row of ListItems. Unit and access are filled only for variables, and path only when
// some menu holds the item.
struct Line {
    std::string name, label, unit, access, path;
};

}  // namespace

// A text longer than this is not taken for a mistyped name.
constexpr size_t kLongestLikeName = 128;

std::vector<std::string> ClosestNames(Session& session, int32_t kind, const std::string& wanted, size_t count) {
    // No name is like a long text (a request may send one): nothing is compared with it.
    if (wanted.size() > kLongestLikeName) return {};
    // Matching ignores case, because both sides are upper-cased.
    const std::string w = Upper(wanted);
    // The number of edits allowed grows with the text: a 7-character text allows 2, and a
    // 12-character text allows 4.
    const size_t within = std::max<size_t>(2, w.size() / 3);
    std::vector<std::pair<size_t, std::string>> scored;
    for (const std::string& name : ItemNames(session, kind)) {
        const std::string n = Upper(name);
        // A name that holds the text, or is held by it, counts as one edit away.
        const bool holds = n.find(w) != std::string::npos || w.find(n) != std::string::npos;
        // The lengths alone may put a name further away than that (the distance is at least their difference).
        if (!holds && std::max(w.size(), n.size()) - std::min(w.size(), n.size()) > within) continue;
        const size_t d = holds ? 1 : Distance(w, n);
        if (d <= within) scored.emplace_back(d, name);
    }
    // The sort is stable and uses distance alone, so names at the same distance stay in creation
    // order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < scored.size() && i < count; ++i) names.push_back(scored[i].second);
    return names;
}

std::string DidYouMean(Session& session, int32_t kind, const std::string& wanted, const std::string& lang) {
    const std::vector<std::string> names = ClosestNames(session, kind, wanted);
    if (names.empty()) return "";
    const std::string_view orWord = ref::Say(ref::HostText::OrWord, lang);
    std::string list;
    // Joins the names as "A, B", then the or-word, then "C". The or-word comes only before the
    // last name, and a single name stands alone.
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? std::string() : i + 1 == names.size() ? std::string(orWord) : ", ") + names[i];
    return ref::Say(ref::HostText::DidYouMean, lang, list);
}

namespace {

// The item's label in `lang`, "" when it has none.
std::string LabelIn(Session& session, int32_t kind, const std::string& name, const std::string& lang) {
    // Each kind's attribute call runs before its label is read from the host object; any other
    // kind yields "".
    std::optional<std::string> label;
    if (kind == kVariable) {
        session.VarAttrs(name);
        label = session.host().findAs<ref::VariableObj>(name, kVariable)->label;
    } else if (kind == kMenu) {
        session.MenuAttrs(name);
        label = session.host().findAs<ref::MenuObj>(name, kMenu)->label;
    } else if (kind == kMethod) {
        session.MethodAttrs(name);
        label = session.host().findAs<ref::MethodObj>(name, kMethod)->label;
    }
    return label ? std::string(ref::PickLanguage(*label, lang)) : std::string();
}

}  // namespace

std::string NoneNamed(Session& session, int32_t kind, const std::string& text, const std::string& lang) {
    // Any kind other than variable or menu gets the method wording.
    const ref::HostText none = kind == kVariable ? ref::HostText::NoVariableNamed
                               : kind == kMenu   ? ref::HostText::NoMenuNamed
                                                 : ref::HostText::NoMethodNamed;
    return ref::Say(none, lang, text) + DidYouMean(session, kind, text, lang);
}

std::string ItemNamed(Session& session, int32_t kind, const std::string& text, const std::string& lang) {
    // An exact, case-sensitive name is returned unchanged, without looking at any label.
    if (session.host().find(text, kind)) return text;
    const std::string wanted = Upper(text);
    std::vector<std::string> carriers;
    for (const std::string& name : ItemNames(session, kind)) {
        if (session.IsSecret(name)) continue;
        // Otherwise the text is matched against labels, ignoring case, in the requested language
        // and then in English. Secret items never match by label.
        if (Upper(LabelIn(session, kind, name, lang)) == wanted ||
            (lang != "en" && Upper(LabelIn(session, kind, name, "en")) == wanted))
            carriers.push_back(name);
    }
    // One carrier is the answer. None throws the "no item named" text with suggestions. Several
    // throw a list naming each carrier and its menu path, or "(-)" when no menu holds it.
    if (carriers.size() == 1) return carriers.front();
    if (carriers.empty()) throw InputError(NoneNamed(session, kind, text, lang));
    const auto paths = MenuPaths(session, lang);
    std::string list;
    for (const std::string& name : carriers) {
        auto path = paths.find(name);
        list += "\n  " + name + (path != paths.end() ? "  (" + path->second + ")" : "  (-)");
    }
    const ref::HostText labelOf = kind == kVariable ? ref::HostText::LabelOfVariables
                                  : kind == kMenu   ? ref::HostText::LabelOfMenus
                                                    : ref::HostText::LabelOfMethods;
    throw InputError(ref::Say(labelOf, lang, {text, std::to_string(carriers.size())}) + list);
}

// Maps each item referenced from a menu to the path of the menu holding it, built from menu labels
// in `lang`. Menus are walked depth-first from root_menu, then offline_root_menu, then any menu
// still unplaced; emplace keeps the first path found. Example: root_menu labelled "Main" holds
// setup labelled "Setup", which holds X. This gives setup → "Main" and X → "Main > Setup".
std::map<std::string, std::string> MenuPaths(Session& session, const std::string& lang) {
    std::map<std::string, std::string> paths;
    std::set<std::string> visited;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& menu,
                                                                           const std::string& path) {
        // Each menu is walked only once, which also stops cycles between menus.
        if (!visited.insert(menu).second) return;
        session.MenuAttrs(menu);
        auto obj = session.host().findAs<ref::MenuObj>(menu, kMenu);
        auto* list = obj ? dynamic_cast<ref::MenuItemListObj*>(obj->items.get()) : nullptr;
        if (list == nullptr) return;
        std::string title = obj->label ? std::string(ref::PickLanguage(*obj->label, lang)) : std::string();
        // A top menu is named by its label, or by its own name when it has no label. A nested menu
        // without a label adds nothing to the path.
        const std::string here = path.empty()    ? (title.empty() ? menu : title)
                                 : title.empty() ? path
                                                 : path + " > " + title;
        for (const auto& e : list->entries) {
            auto* item = dynamic_cast<ref::MenuItemObj*>(e.get());
            if (item == nullptr || !item->reference) continue;
            const std::string& name = item->reference->Name();
            paths.emplace(name, here);
            // The walk recurses only into referenced menus that the host knows.
            if (item->reference->Kind() == kMenu && session.host().find(name, kMenu)) walk(name, here);
        }
    };
    walk("root_menu", "");
    walk("offline_root_menu", "");
    // Menus not placed under either root start paths of their own.
    for (const std::string& menu : ItemNames(session, kMenu))
        if (!paths.contains(menu)) walk(menu, "");
    return paths;
}

// A method counts as meant for the user when some menu holds it or when it has non-empty English
// help. All others are listed as internal.
bool ForTheUser(Session& session, const std::string& method, const std::map<std::string, std::string>& paths) {
    if (paths.contains(method)) return true;
    session.MethodAttrs(method);
    auto obj = session.host().findAs<ref::MethodObj>(method, kMethod);
    return obj && obj->help && !ref::PickLanguage(*obj->help, "en").empty();
}

void ListItems(const ListRequest& o, std::ostream& out) {
    static const std::pair<const char*, int32_t> kKinds[] = {
        {"variables", kVariable}, {"menus", kMenu}, {"methods", kMethod}, {"commands", kCommand}};
    std::vector<int32_t> kinds;
    std::string filter;
    // Each word is either a kind name, which adds that kind, or the single search text; a second
    // search text is refused. When no kind is named, all four kinds are listed in table order.
    for (const std::string& p : o.words) {
        bool isKind = false;
        for (const auto& [word, kind] : kKinds)
            if (p == word) {
                kinds.push_back(kind);
                isKind = true;
            }
        if (!isKind) {
            if (!filter.empty()) throw InputError("one text to look for, not '" + filter + "' and '" + p + "'");
            filter = p;
        }
    }
    if (kinds.empty())
        for (const auto& [word, kind] : kKinds) kinds.push_back(kind);

    Config config;
    auto session = OpenSession(o.session, config);
    session->host().recorder().enabled = false;
    // An empty configuration is applied and the elements computed, in the same order WriteDump
    // uses, before any attribute is read.
    session->Apply(config);
    session->ComputeElements();
    // Every word of the text, in any order, somewhere in the name or the label.
    std::vector<std::string> words;
    {
        std::string word;
        // The appended space flushes the last word, so "  temp  sensor" gives TEMP and SENSOR. An
        // empty text yields no words, and all_of over no words passes, so every item is listed.
        for (char c : Upper(filter) + " ") {
            if (c != ' ' && c != '\t') {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
    }
    auto text = [&](const std::optional<std::string>& t) {
        return t ? std::string(ref::PickLanguage(*t, o.session.lang)) : std::string();
    };
    const auto paths = MenuPaths(*session, o.session.lang);
    size_t shown = 0, internal = 0;
    // Column widths are measured per section, so each heading's table aligns on its own. The unit
    // and access columns appear only for variables, and trailing padding is trimmed.
    auto print = [&](const char* heading, int32_t kind, const std::vector<Line>& lines) {
        size_t nameWidth = 0, labelWidth = 0, unitWidth = 0, accessWidth = 0;
        for (const Line& l : lines) {
            nameWidth = std::max(nameWidth, Width(l.name));
            labelWidth = std::max(labelWidth, Width(l.label));
            unitWidth = std::max(unitWidth, Width(l.unit));
            accessWidth = std::max(accessWidth, Width(l.access));
        }
        // `shown` is 0 only before the first section, so each later section is set apart by a
        // blank line.
        out << (shown == 0 ? "" : "\n") << heading << " (" << lines.size() << ")\n";
        for (const Line& l : lines) {
            std::string row = "  " + Pad(l.name, nameWidth) + "  " + Pad(l.label, labelWidth);
            if (kind == kVariable) row += "  " + Pad(l.unit, unitWidth) + "  " + Pad(l.access, accessWidth);
            if (!l.path.empty()) row += "  in " + l.path;
            while (!row.empty() && row.back() == ' ') row.pop_back();
            out << row << "\n";
        }
        shown += lines.size();
    };
    for (int32_t kind : kinds) {
        std::vector<Line> lines, internals;
        for (const std::string& name : ItemNames(*session, kind)) {
            Line line{name, "", "", "", ""};
            if (kind == kVariable) {
                const bool valid = session->Validity(name) != 0;
                session->VarAttrs(name);
                auto v = session->host().findAs<ref::VariableObj>(name, kVariable);
                line.label = text(v->label);
                line.unit = text(v->unit);
                // A variable counts as read/write unless its handling was set without write.
                line.access = !v->handlingTouched || v->write ? "read/write" : "read-only";
                if (!valid) line.access += ", not valid now";
            } else if (kind == kMenu) {
                session->MenuAttrs(name);
                line.label = text(session->host().findAs<ref::MenuObj>(name, kMenu)->label);
            } else if (kind == kMethod) {
                session->MethodAttrs(name);
                line.label = text(session->host().findAs<ref::MethodObj>(name, kMethod)->label);
            } else {
                session->CmdAttrs(name);
                auto c = session->host().findAs<ref::CommandObj>(name, kCommand);
                line.label = c->number ? "command " + std::to_string(*c->number) : "";
            }
            if (auto path = paths.find(name); path != paths.end()) line.path = path->second;
            // The search covers the name and the label, not the menu path.
            const std::string haystack = Upper(line.name + " " + line.label);
            if (!std::all_of(words.begin(), words.end(),
                             [&](const std::string& w) { return haystack.find(w) != std::string::npos; }))
                continue;
            if (kind == kMethod && !ForTheUser(*session, name, paths))
                internals.push_back(std::move(line));
            else
                lines.push_back(std::move(line));
        }
        // The kind's heading comes from kKinds and is printed only when the kind has rows.
        // Internal methods get their own section only with --all; otherwise they are just counted.
        for (const auto& [word, k] : kKinds)
            if (k == kind && !lines.empty()) print(word, kind, lines);
        if (!internals.empty() && o.all) print("internal methods (run by other methods and edits)", kind, internals);
        if (!o.all) internal += internals.size();
    }
    if (internal > 0)
        out << (shown == 0 ? "" : "\n") << internal
            << " internal method(s), run by other methods and edits rather than from a menu, not shown; --all lists "
               "them\n";
    // Printed only when no section had rows and no internal methods were held back.
    if (shown == 0 && internal == 0) out << "nothing matches '" << filter << "'\n";
}

}  // namespace kvx::hostapp
