// JSON writing and reading.
#include "hostapp/files/Json.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx::hostapp {

std::string JsonWriter::Escape(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string JsonWriter::Number(double d) {
    // JSON has no form for NaN or the infinities, so they are written as null.
    if (std::isnan(d) || std::isinf(d)) return "null";
    char buf[64];
    // Keeps the first precision from 6 up whose text reads back as exactly `d`. For example, 0.1
    // stops at 6 and gives "0.1". A double that needs all 17 digits leaves the loop with its
    // 17-digit form still in buf.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    std::string s = buf;
    // Keep reals recognisable as reals: 4 -> 4.0, but 1e+21 stays an exponent form.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Runs before every key and every value that is not a key's. Nothing at the top level.
void JsonWriter::separator() {
    // A value directly after its key stays on the key's line, after the ": " that key() wrote.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        // A comma before each element except the first of its container.
        if (!first_.back()) out_ << (compactStack_.back() ? ", " : ",");
        first_.back() = false;
        if (compactStack_.back()) {
            // one line: "a, b"
        } else {
            // Indents two spaces per open container. For example, an element inside an object
            // inside an array gets 4 spaces.
            out_ << '\n' << std::string(first_.size() * 2, ' ');
        }
    }
}

void JsonWriter::beginObject() {
    separator();
    out_ << '{';
    first_.push_back(true);
    // Compactness is inherited: a container opened inside a compact one is compact too, so nothing
    // inside a one-line container breaks the line.
    compactStack_.push_back(compact_ || (!compactStack_.empty() && compactStack_.back()));
}

void JsonWriter::endObject() {
    bool wasEmpty = first_.back();
    bool wasCompact = compactStack_.back();
    first_.pop_back();
    compactStack_.pop_back();
    // An empty container closes as "{}" or "[]". A non-empty one that is not compact closes on its
    // own line at its parent's indentation.
    if (!wasEmpty && !wasCompact) out_ << '\n' << std::string(first_.size() * 2, ' ');
    out_ << '}';
    // Closing the outermost container ends the document with a newline.
    if (first_.empty()) out_ << '\n';
}

void JsonWriter::beginArray() {
    separator();
    out_ << '[';
    first_.push_back(true);
    compactStack_.push_back(compact_ || (!compactStack_.empty() && compactStack_.back()));
}

void JsonWriter::endArray() {
    bool wasEmpty = first_.back();
    bool wasCompact = compactStack_.back();
    first_.pop_back();
    compactStack_.pop_back();
    if (!wasEmpty && !wasCompact) out_ << '\n' << std::string(first_.size() * 2, ' ');
    out_ << ']';
    if (first_.empty()) out_ << '\n';
}

JsonWriter& JsonWriter::key(std::string_view k) {
    separator();
    out_ << Escape(k) << ": ";
    afterKey_ = true;
    return *this;
}

void JsonWriter::value(std::string_view s) {
    separator();
    out_ << Escape(s);
}
void JsonWriter::value(int64_t n) {
    separator();
    out_ << n;
}
void JsonWriter::value(double d) {
    separator();
    out_ << Number(d);
}
void JsonWriter::value(bool b) {
    separator();
    out_ << (b ? "true" : "false");
}
void JsonWriter::null() {
    separator();
    out_ << "null";
}

// Encodes a variant as a one-key object on one line, such as {"i2": 2}, or as null when it is
// empty. compact_ is saved and restored so that the caller's own setting survives.
void JsonWriter::variant(const Variant& v) {
    if (v.isEmpty()) {
        null();
        return;
    }
    bool saved = compact_;
    compact_ = true;
    beginObject();
    switch (v.kind()) {
    case VarKind::I2: key("i2").value(static_cast<int64_t>(v.intValue())); break;
    case VarKind::I4: key("i4").value(static_cast<int64_t>(v.intValue())); break;
    case VarKind::UI1: key("ui1").value(static_cast<int64_t>(v.intValue())); break;
    case VarKind::R4: key("r4").value(v.realValue()); break;
    case VarKind::R8: key("r8").value(v.realValue()); break;
    case VarKind::Bool: key("bool").value(v.intValue() != 0); break;
    case VarKind::Str: key("str").value(v.text()); break;
    case VarKind::Empty: break;
    }
    endObject();
    compact_ = saved;
}

// Integers stay integers. Other numbers are written as doubles. Booleans, objects, arrays and null
// all become null.
void JsonWriter::plain(const nlohmann::ordered_json& v) {
    if (v.is_string())
        value(v.get<std::string>());
    else if (v.is_number_integer())
        value(v.get<int64_t>());
    else if (v.is_number())
        value(v.get<double>());
    else
        null();
}

namespace {

// A key that one object names twice: the reader keeps only one of them, so it is refused.
class DuplicateKey : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A document whose objects and arrays nest deeper than kJsonDepthLimit.
class TooDeep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

nlohmann::ordered_json ParseJson(std::string_view text) {
    // A byte-order mark that some editors write at the start of UTF-8 files.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::set<std::string>> keys;  // per open object, the keys seen so far
    // The parser calls this for each event, with the nesting depth of that event. `keys` has one
    // set per open object; arrays push nothing.
    auto checkKeys = [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
        using E = nlohmann::ordered_json::parse_event_t;
        // Refused before the deeper level is built: nothing later walks a document deeper than this.
        if ((event == E::object_start || event == E::array_start) && depth >= kJsonDepthLimit)
            throw TooDeep("objects and arrays nest deeper than " + std::to_string(kJsonDepthLimit) + " levels");
        // insert() reports false when the object already holds that key, which the parser alone
        // would silently overwrite.
        if (event == E::object_start)
            keys.emplace_back();
        else if (event == E::object_end && !keys.empty())
            keys.pop_back();
        else if (event == E::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
            throw DuplicateKey("the key \"" + parsed.get<std::string>() + "\" is named twice");
        // Returning true keeps every value the parser built.
        return true;
    };
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end(), checkKeys);
    } catch (const nlohmann::ordered_json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 2, column 1: ..." without the tag
        std::string what = e.what();
        size_t tag = what.find("] ");
        // A message with no "] " tag is passed on whole.
        throw std::runtime_error(tag == std::string::npos ? what : what.substr(tag + 2));
    }
}

}  // namespace kvx::hostapp
