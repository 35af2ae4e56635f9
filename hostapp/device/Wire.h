// The description's commands on the wire: request and reply data encoded and decoded field by
// field, in wire order, by the command layouts of the device profile (hostapp/device/Profile.cpp makes
// them from the component's command objects), each field's bytes by the profile's codec. Values
// are plain JSON: numbers, texts without pad spaces, dates as YYYY-MM-DD.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "profile/Profile.h"

namespace kvx::hostapp {

class Wire {
public:
    using Json = nlohmann::ordered_json;
    explicit Wire(Json profile);
    Wire(const Wire&) = delete;  // the indexes point into the profile
    Wire& operator=(const Wire&) = delete;

    const Json& profile() const { return profile_; }
    // The command with this number, or nullptr.
    const Json* Command(int number) const;
    // The variable's profile entry, or nullptr.
    const Json* Variable(const std::string& name) const;
    // The variable an item array holds at `index`, or "".
    std::string Element(const std::string& array, int64_t index) const;

    struct Reply {
        std::vector<std::pair<std::string, Json>> fields;  // variable name -> value, in wire order
        std::string selected;                              // the element an index field selected
        std::string problem;                               // why the data could not be read whole
    };
    Reply Decode(const Json& transaction, std::span<const uint8_t> data) const;
    // The request data of a transaction from values by variable name; the element field takes
    // the value of `element`. An InputError names a field without a value.
    std::vector<uint8_t> Encode(const Json& transaction, const std::map<std::string, Json>& values,
                                const std::string& element = "") const;
    // Whether `value` can travel as the variable's field (a date as YYYY-MM-DD, a text that packed
    // ASCII holds, a number within the field's bytes).
    bool Fits(const std::string& variable, const Json& value) const;
    // A value typed by a person for a variable: a number, an entry's code or text, a text.
    Json Parse(const std::string& variable, const std::string& text) const;

    // How a variable travels: its encoding and the bytes it takes.
    struct Shape {
        profile::Encoding encoding = profile::Encoding::Unknown;
        size_t size = 1;
    };
    // A field of a layout as the profile gives it, read once.
    struct Field {
        enum class Kind : uint8_t { Constant, Variable, Element };
        Kind kind = Kind::Variable;
        uint8_t constant = 0;
        std::string variable;
        Shape shape;  // a variable field's
        uint8_t mask = 0;
        bool info = false;
        bool index = false;
    };
    struct Layout {
        std::vector<Field> request, reply;
        std::string array;  // the item array the value field selects in, or ""
    };

private:
    // The transaction's layout: made when the profile was read, or now for one from elsewhere.
    const Layout& LayoutOf(const Json& transaction, Layout& scratch) const;
    Layout Compile(const Json& transaction) const;
    Shape ShapeOf(const std::string& variable) const;

    struct Held {  // an item array's element
        std::string name;
        Shape shape;
    };
    Json profile_;
    std::unordered_map<int, const Json*> commands_;
    std::unordered_map<std::string, const Json*> variables_;
    std::unordered_map<std::string, std::unordered_map<int64_t, Held>> elements_;
    std::unordered_map<const Json*, Layout> layouts_;  // by the transaction's place in profile_
};

}  // namespace kvx::hostapp
