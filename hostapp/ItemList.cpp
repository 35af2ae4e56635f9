// Items by name and label.
#include "hostapp/ItemList.h"

#include <algorithm>
#include <ostream>

#include "hostapp/Commands.h"
#include "hostapp/Dump.h"
#include "hostapp/Session.h"
#include "hostapp/TextLayout.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/MethodObjects.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

// Edits (insert, delete, replace) that turn `a` into `b`.
size_t Distance(const std::string& a, const std::string& b) {
    // Edit distance kept in one row: row[j] holds the distance from the first i characters of `a`
    // to the first j of `b`; "CAT" to "CUT" gives 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` carries the previous row's value at j - 1, which the replace step needs after
        // row[j - 1] has already been overwritten.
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

struct Line {
    std::string name, label, unit, access;
};

}  // namespace

// A text longer than this is not taken for a mistyped name.
constexpr size_t kLongestLikeName = 128;

std::vector<std::string> ClosestNames(Session& session, int32_t kind, const std::string& wanted, size_t count) {
    // No name is like a long text (a request may send one): nothing is compared with it.
    if (wanted.size() > kLongestLikeName) return {};
    // Both sides are compared upper-cased, so the match ignores case.
    const std::string w = Upper(wanted);
    // The allowed distance is a third of the text's length, but at least 2: a 9-character text
    // admits 3 edits, a 4-character one 2.
    const size_t within = std::max<size_t>(2, w.size() / 3);
    std::vector<std::pair<size_t, std::string>> scored;
    for (const std::string& name : ItemNames(session, kind)) {
        const std::string n = Upper(name);
        // A name that holds the text, or is held by it, counts as one edit away.
        const bool holds = n.find(w) != std::string::npos || w.find(n) != std::string::npos;
        // The lengths alone may put a name further away than that (the distance is at least their difference).
        if (!holds && std::max(w.size(), n.size()) - std::min(w.size(), n.size()) > within) continue;
        // Containment scores 1, so such names sort ahead of every name two or more edits away.
        const size_t d = holds ? 1 : Distance(w, n);
        if (d <= within) scored.emplace_back(d, name);
    }
    // The sort is stable, so names at equal distance keep the order ItemNames gives them.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < scored.size() && i < count; ++i) names.push_back(scored[i].second);
    return names;
}

// Returns a suffix ready to append to an error message, or "" when nothing is close; three names
// read "; did you mean A, B or C?".
std::string DidYouMean(Session& session, int32_t kind, const std::string& wanted) {
    const std::vector<std::string> names = ClosestNames(session, kind, wanted);
    if (names.empty()) return "";
    std::string out = "; did you mean ";
    for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out + "?";
}

// Positional words that name a kind select that kind; any other word becomes the one filter text,
// and a second such word raises an InputError.
int ListCommand(const Options& o, std::ostream& out) {
    static const std::pair<const char*, int32_t> kKinds[] = {
        {"variables", kVariable}, {"menus", kMenu}, {"methods", kMethod}, {"commands", kCommand}};
    std::vector<int32_t> kinds;
    std::string filter;
    for (const std::string& p : o.positional) {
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
    // Without a kind word all four kinds are listed, in the table's order.
    if (kinds.empty())
        for (const auto& [word, kind] : kKinds) kinds.push_back(kind);

    Config config;
    auto session = OpenSession(o.component, o.configs, !o.noDefault, config);
    session->host().recorder().enabled = false;
    session->Apply(config);
    session->ComputeElements();
    const std::string wanted = Upper(filter);
    auto text = [&](const std::optional<std::string>& t) {
        return t ? std::string(ref::PickLanguage(*t, o.lang)) : std::string();
    };
    size_t shown = 0;
    for (int32_t kind : kinds) {
        std::vector<Line> lines;
        for (const std::string& name : ItemNames(*session, kind)) {
            Line line{name, "", "", ""};
            if (kind == kVariable) {
                // Validity is nonzero when the variable is valid now (the host's true is -1).
                const bool valid = session->Validity(name) != 0;
                session->VarAttrs(name);
                auto v = session->host().findAs<ref::VariableObj>(name, kVariable);
                line.label = text(v->label);
                line.unit = text(v->unit);
                // A variable whose handling was never set counts as read/write; otherwise its
                // write flag decides.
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
                // A command's label is its number when it has one, else empty.
                line.label = c->number ? "command " + std::to_string(*c->number) : "";
            }
            // The filter matches the name or the label as a substring, ignoring case; units and
            // access are not searched.
            if (!wanted.empty() && Upper(line.name).find(wanted) == std::string::npos &&
                Upper(line.label).find(wanted) == std::string::npos)
                continue;
            lines.push_back(std::move(line));
        }
        if (lines.empty()) continue;
        // Column widths are measured per kind, so columns line up only within that kind's block.
        size_t nameWidth = 0, labelWidth = 0, unitWidth = 0;
        for (const Line& l : lines) {
            nameWidth = std::max(nameWidth, Width(l.name));
            labelWidth = std::max(labelWidth, Width(l.label));
            unitWidth = std::max(unitWidth, Width(l.unit));
        }
        for (const auto& [word, k] : kKinds)
            if (k == kind) out << (shown == 0 ? "" : "\n") << word << " (" << lines.size() << ")\n";
        for (const Line& l : lines) {
            std::string row = "  " + Pad(l.name, nameWidth) + "  " + Pad(l.label, labelWidth);
            if (kind == kVariable) row += "  " + Pad(l.unit, unitWidth) + "  " + l.access;
            while (!row.empty() && row.back() == ' ') row.pop_back();
            out << row << "\n";
        }
        shown += lines.size();
    }
    // Even when nothing matches in any kind, the command ends with kExitOk.
    if (shown == 0) out << "nothing matches '" << filter << "'\n";
    return kExitOk;
}

}  // namespace kvx::hostapp
