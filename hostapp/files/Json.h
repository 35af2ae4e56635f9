// A small JSON writer (keys in the order written, two-space indentation, numbers in their
// shortest exact form), the document reader, and the
// variant encoding of the dump: {"i2": 2}, {"r8": 1e21}, {"str": "x"}, null for empty.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/Variant.h"

namespace kvx::hostapp {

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
        if (o)
            value(*o);
        else
            null();
    }
    void variant(const Variant& v);
    // A plain value as a device gives it: a string or a number (null for anything else).
    void plain(const nlohmann::ordered_json& v);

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

// How deep objects and arrays may nest in a document read from outside.
constexpr int kJsonDepthLimit = 64;

// Parses a whole document (objects keep their keys in file order); a std::runtime_error naming
// the line and column of bad input, a key that one object names twice, or objects and arrays
// nested deeper than kJsonDepthLimit (refused before the deeper levels are built).
nlohmann::ordered_json ParseJson(std::string_view text);

}  // namespace kvx::hostapp
