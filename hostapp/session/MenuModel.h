// A menu page as front ends show it: each entry of a menu with its label, its value in the
// variable's display format and unit, its access and validity, computed from the session now.
// The terminal menu view renders these rows as text; other front ends as they like.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvx::hostapp {

class Session;

struct MenuRow {
    enum class Kind { Variable, Submenu, Method, Loop, Unresolved, Unknown } kind;
    std::string name;
    std::string label;
    std::string value;   // a variable's value as shown ("****" for access codes, "—" for none)
    std::string access;  // "read-only", "read/write", ... in the language asked for
    bool valid = true;   // valid in this configuration (a method: available)
    std::string why;     // for an item that is not: "(not valid in this configuration)" in the language
    bool writable = false;
    bool secret = false;
};

// What an editor needs of one variable beyond its row: the kind of value it takes and its limits
// as the attributes give them now, and its help text.
struct VariableDetail {
    std::string name;
    std::string label;
    std::string help;
    std::string unit;
    std::string value;  // as shown in the menu
    std::string kind;   // "float", "integer", "unsigned", "index", "enum", "bits", "text", "other"
    std::vector<std::pair<int32_t, std::string>> entries;          // an enumeration's codes and texts
    std::vector<std::pair<double, std::optional<double>>> ranges;  // min, max (none: open)
    std::string limits;                                            // "0 to 100 s", "up to 32 characters", ""
    std::optional<int> length;                                     // a text's characters
    std::string raw;  // the value as it would be typed: a number, an entry's code, a text
    bool valid = true;
    bool writable = false;
    bool secret = false;
    bool dynamic = false;  // a value that changes by itself (measured, actual, status)
    std::vector<std::string> preEdit, postEdit;
};

class MenuModel {
public:
    MenuModel(Session& session, std::string language);

    // The menu's label, "[NAME]" when it has none; nullopt when there is no such menu.
    std::optional<std::string> Title(const std::string& menu);
    // The menu's entries, each asked for now; the menu's own attributes are computed first unless
    // `computed` says they just were (by Title, or by the row that named it as a submenu).
    std::vector<MenuRow> Rows(const std::string& menu, bool computed = false);
    // One variable, its validity and attributes computed now; nullopt when there is no such variable.
    std::optional<VariableDetail> Detail(const std::string& variable);
    // A method's label and help; nullopt when there is no such method.
    std::optional<std::pair<std::string, std::string>> MethodTexts(const std::string& method);
    const std::string& language() const { return lang_; }

    // Reads a variable's value (from a device) when its row is computed and it is valid; the
    // reason when it could not be read, kept in `unread` as "NAME: reason".
    std::function<std::optional<std::string>(const std::string& variable)> fetch;
    // Reads (from a device) the settings a variable's validity and attributes are computed from,
    // before they are computed for its row or its detail.
    std::function<void(const std::string& variable)> settle;
    std::vector<std::string> unread;

private:
    Session& session_;
    std::string lang_;
};

// A number in the device's display format ("7.6f", "4.0f", "%G"), without the leading blanks of
// the width; without a usable format, the shortest exact form.
std::string DisplayNumber(double value, bool integral, const std::optional<std::string>& format);

}  // namespace kvx::hostapp
