// A small JSON writer (keys in the order written, two-space indentation) and reader, and the
// variant encoding of the dump: {"i2": 2}, {"r8": 1e21}, {"str": "x"}, null for empty.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/Variant.h"

namespace kvx::ddhost {

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next value inside an object.
    JsonWriter& key(std::string_view k);

    void value(std::string_view s);
    void value(const char* s) { value(std::string_view(s)); }
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(int64_t n);
    void value(int32_t n) { value(static_cast<int64_t>(n)); }
    void value(double d);
    void value(bool b);
    void null();
    // A string or null when absent.
    template <class Opt>
    void optional(const Opt& o) {
        if (o) value(*o);
        else null();
    }
    void variant(const Variant& v);

    // Writes a short array or object on one line.
    void compact(bool on) { compact_ = on; }

    static std::string Escape(std::string_view s);
    static std::string Number(double d);

private:
    void separator();
    std::ostream& out_;
    std::vector<bool> first_;  // per open container: nothing written yet
    std::vector<bool> compactStack_;
    bool afterKey_ = false;
    bool compact_ = false;
};

// A parsed JSON value; objects keep their keys in file order.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    bool integral = false;  // written without fraction or exponent
    int64_t integer = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;
    const JsonValue* find(std::string_view key) const;
};

// Parses a whole document; throws std::runtime_error with line and column on bad input.
JsonValue ParseJson(std::string_view text);

}  // namespace kvx::ddhost
