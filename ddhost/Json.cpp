// JSON writing and reading.
#include "ddhost/Json.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kvx::ddhost {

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

// NaN and infinities become null, because JSON has neither. Precision rises from 6 until strtod
// reads back the same double, so 0.1 stops at "0.1". 17 digits always round-trip a double, so the
// loop always ends with a match.
std::string JsonWriter::Number(double d) {
    if (std::isnan(d) || std::isinf(d)) return "null";
    char buf[64];
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    std::string s = buf;
    // Keep reals recognisable as reals: 4 -> 4.0, but 1e+21 stays an exponent form.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Called before every key, value and container. Right after a key nothing is written, since ": "
// is already out. Otherwise a comma goes before every element but the first. In non-compact mode a
// newline follows, indented two spaces per open level. first_ holds one flag per open container,
// true until its first element.
void JsonWriter::separator() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ << (compactStack_.back() ? ", " : ",");
        first_.back() = false;
        if (compactStack_.back()) {
            // one line: "a, b"
        } else {
            out_ << '\n' << std::string(first_.size() * 2, ' ');
        }
    }
}

void JsonWriter::beginObject() {
    separator();
    out_ << '{';
    first_.push_back(true);
    // Compactness is inherited: once a container is compact, everything nested in it is too.
    compactStack_.push_back(compact_ || (!compactStack_.empty() && compactStack_.back()));
}

void JsonWriter::endObject() {
    bool wasEmpty = first_.back();
    bool wasCompact = compactStack_.back();
    first_.pop_back();
    compactStack_.pop_back();
    // The closing bracket gets its own line, at the parent's indent, only for a non-empty,
    // non-compact container, so an empty one prints as "{}". The outermost close ends with a
    // newline.
    if (!wasEmpty && !wasCompact) out_ << '\n' << std::string(first_.size() * 2, ' ');
    out_ << '}';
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

// Returns the writer for chaining, as in key("x").value(1). afterKey_ stops the value from writing
// another separator.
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
// Integers are written without ".0", so they stay distinguishable from reals written by Number.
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

// Written on one line as a single-key object such as {"i2": 96}, the same typed form ToVariant in
// Config.cpp accepts. compact_ is restored afterwards, so the rest of the document keeps its
// layout.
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

// A linear search; with duplicate keys, the first one wins.
const JsonValue* JsonValue::find(std::string_view k) const {
    for (const auto& [name, v] : members)
        if (name == k) return &v;
    return nullptr;
}

namespace {

// A recursive-descent reader over a string_view. p_ is the read position, and the text must
// outlive the Parser.
class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}
    JsonValue document() {
        JsonValue v = parse(0);
        blanks();
        if (p_ != t_.size()) fail("unexpected text after the document");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        size_t line = 1, col = 1;
        for (size_t i = 0; i < p_ && i < t_.size(); ++i) {
            if (t_[i] == '\n') { ++line; col = 1; }
            else ++col;
        }
        throw std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + why);
    }
    // Skips only JSON's four whitespace characters.
    void blanks() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
    }
    bool literal(std::string_view w) {
        if (t_.substr(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    JsonValue parse(int depth) {
        // The depth limit bounds recursion, so deeply nested input throws instead of exhausting
        // the stack.
        if (depth > 64) fail("nesting too deep");
        blanks();
        if (p_ >= t_.size()) fail("unexpected end of input");
        JsonValue v;
        char c = t_[p_];
        if (c == '{') {
            v.type = JsonValue::Type::Object;
            ++p_;
            blanks();
            if (p_ < t_.size() && t_[p_] == '}') { ++p_; return v; }
            for (;;) {
                blanks();
                if (p_ >= t_.size() || t_[p_] != '"') fail("expected a key");
                std::string k = string();
                blanks();
                if (p_ >= t_.size() || t_[p_] != ':') fail("expected ':'");
                ++p_;
                // Duplicate keys are all kept, in order.
                v.members.emplace_back(std::move(k), parse(depth + 1));
                blanks();
                if (p_ < t_.size() && t_[p_] == ',') { ++p_; continue; }
                if (p_ < t_.size() && t_[p_] == '}') { ++p_; return v; }
                fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.type = JsonValue::Type::Array;
            ++p_;
            blanks();
            if (p_ < t_.size() && t_[p_] == ']') { ++p_; return v; }
            for (;;) {
                v.items.push_back(parse(depth + 1));
                blanks();
                if (p_ < t_.size() && t_[p_] == ',') { ++p_; continue; }
                if (p_ < t_.size() && t_[p_] == ']') { ++p_; return v; }
                fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.type = JsonValue::Type::String;
            v.text = string();
            return v;
        }
        // Matches an exact prefix only. In "trueX" the X is left to fail at the next separator or
        // at the end of the document.
        if (literal("true")) { v.type = JsonValue::Type::Bool; v.boolean = true; return v; }
        if (literal("false")) { v.type = JsonValue::Type::Bool; return v; }
        if (literal("null")) return v;
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("unexpected character");
    }
    // integral means there is no fraction and no exponent. If strtoll overflows, errno is ERANGE
    // and integral is cleared, so 9223372036854775808 is read only as a double. errno is reset
    // first because strtoll sets it only on error.
    JsonValue number() {
        size_t start = p_;
        if (t_[p_] == '-') ++p_;
        bool integral = true;
        auto digits = [&] {
            size_t s = p_;
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
            if (p_ == s) fail("bad number");
        };
        digits();
        if (p_ < t_.size() && t_[p_] == '.') { integral = false; ++p_; digits(); }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            integral = false;
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
            digits();
        }
        JsonValue v;
        v.type = JsonValue::Type::Number;
        std::string s(t_.substr(start, p_ - start));
        v.number = std::strtod(s.c_str(), nullptr);
        v.integral = integral;
        if (integral) {
            errno = 0;
            long long n = std::strtoll(s.c_str(), nullptr, 10);
            if (errno == ERANGE) v.integral = false;
            v.integer = n;
        }
        return v;
    }
    // Called with p_ on the opening quote. Returns the unescaped text as UTF-8 and leaves p_ after
    // the closing quote.
    std::string string() {
        ++p_;  // opening quote
        std::string out;
        while (p_ < t_.size() && t_[p_] != '"') {
            char c = t_[p_++];
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
            if (c != '\\') { out += c; continue; }
            if (p_ >= t_.size()) fail("bad escape");
            char e = t_[p_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (p_ + 4 > t_.size()) fail("bad \\u escape");
                unsigned cp = static_cast<unsigned>(std::stoul(std::string(t_.substr(p_, 4)), nullptr, 16));
                p_ += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF && t_.substr(p_, 2) == "\\u" && p_ + 6 <= t_.size()) {
                    unsigned lo = static_cast<unsigned>(std::stoul(std::string(t_.substr(p_ + 2, 4)), nullptr, 16));
                    p_ += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                // UTF-8 length by range: below 0x80 one byte, below 0x800 two, below 0x10000
                // three, otherwise four.
                if (cp < 0x80) out += static_cast<char>(cp);
                else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
                else if (cp < 0x10000) {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (cp >> 18));
                    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: fail("bad escape");
            }
        }
        // Reaching the end of the text means the closing quote never came.
        if (p_ >= t_.size()) fail("unterminated string");
        ++p_;
        return out;
    }
    std::string_view t_;
    size_t p_ = 0;
};

}  // namespace

// Malformed text throws std::runtime_error carrying the line and column of the error.
JsonValue ParseJson(std::string_view text) { return Parser(text).document(); }

}  // namespace kvx::ddhost
