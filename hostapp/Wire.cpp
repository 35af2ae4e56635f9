// Encoding and decoding command data by the profile's layouts: fields under masks share a byte
// until a mask overlaps; an index field selects the element of its item array that the
// transaction's value field carries.
#include "hostapp/Wire.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "comm/Encoding.h"
#include "hostapp/Commands.h"

namespace kvx::hostapp {

namespace {

using Json = Wire::Json;

std::string EncodingOf(const Json* variable) {
    return variable == nullptr ? "unknown" : variable->value("encoding", std::string("unknown"));
}

// A float as the shortest decimal that reads back as the same float.
double Shortest(float f) {
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, f);
    *r.ptr = '\0';
    return std::strtod(text, nullptr);
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::optional<Json> DecodeValue(const std::string& encoding, std::span<const uint8_t> in) {
    if (encoding == "float") {
        auto f = comm::readFloat(in, 0);
        if (!f) return std::nullopt;
        return std::isfinite(*f) ? Json(Shortest(*f)) : Json(nullptr);
    }
    if (encoding == "double") {
        if (in.size() < 8) return std::nullopt;
        uint64_t bits = 0;
        for (size_t i = 0; i < 8; ++i) bits = bits << 8 | in[i];
        const double d = std::bit_cast<double>(bits);
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    if (encoding == "packed") {
        auto text = comm::unpackAscii(in);
        if (!text.ok()) return std::nullopt;
        return Json(Trimmed(text.value()));
    }
    if (encoding == "ascii") return Json(Trimmed(std::string(in.begin(), in.end())));
    if (encoding == "date") {
        auto d = comm::readDate(in, 0);
        if (!d.ok()) return std::nullopt;
        char text[16];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(d.value().year), unsigned(d.value().month),
                      unsigned(d.value().day));
        return Json(std::string(text));
    }
    if (in.size() > 4) return std::nullopt;
    auto u = comm::readUnsigned(in, 0, in.size());
    if (!u) return std::nullopt;
    int64_t n = *u;
    if (encoding == "int" && !in.empty() && *u >= (1ull << (8 * in.size() - 1))) n -= int64_t(1) << (8 * in.size());
    return Json(n);
}

bool EncodeValue(const std::string& encoding, const Json& v, std::span<uint8_t> out) {
    if (encoding == "float") return v.is_number() && comm::putFloat(out, 0, v.get<float>());
    if (encoding == "double") {
        if (!v.is_number() || out.size() < 8) return false;
        uint64_t bits = std::bit_cast<uint64_t>(v.get<double>());
        for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(bits >> (56 - 8 * i));
        return true;
    }
    if (encoding == "packed") return v.is_string() && comm::packAscii(v.get<std::string>(), out).ok();
    if (encoding == "ascii") {
        if (!v.is_string() || v.get<std::string>().size() > out.size()) return false;
        const std::string text = v.get<std::string>();
        for (size_t i = 0; i < out.size(); ++i) out[i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
        return true;
    }
    if (encoding == "date") {
        unsigned y = 0, m = 0, d = 0;
        if (!v.is_string() || std::sscanf(v.get<std::string>().c_str(), "%u-%u-%u", &y, &m, &d) != 3) return false;
        return comm::putDate(out, 0, comm::Date{uint8_t(d), uint8_t(m), uint16_t(y)}).ok();
    }
    if (!v.is_number() || out.size() > 4) return false;
    double n = std::nearbyint(v.get<double>());
    const double range = std::ldexp(1.0, int(8 * out.size()));
    if (encoding == "int" ? (n < -range / 2 || n >= range / 2) : (n < 0 || n >= range)) return false;
    if (n < 0) n += range;
    return comm::putUnsigned(out, 0, out.size(), static_cast<uint32_t>(n));
}

// The item array a transaction's value field selects in, or "".
std::string ArrayOf(const Json& fields) {
    for (const auto& f : fields)
        if (f.contains("element_of")) return f["element_of"].get<std::string>();
    return "";
}

}  // namespace

Wire::Wire(Json profile) : profile_(std::move(profile)) {
    // Name and number indexes into the profile, which is not changed after this.
    if (profile_.contains("commands"))
        for (const auto& c : profile_["commands"])
            if (c.contains("number") && c["number"].is_number()) commands_.emplace(c["number"].get<int>(), &c);
    if (profile_.contains("variables"))
        for (const auto& [name, v] : profile_["variables"].items()) variables_.emplace(name, &v);
    if (profile_.contains("arrays"))
        for (const auto& [array, elements] : profile_["arrays"].items())
            for (const auto& [index, name] : elements.items())
                if (name.is_string()) elements_[array].emplace(std::stoll(index), name.get<std::string>());
}

const Json* Wire::Command(int number) const {
    auto it = commands_.find(number);
    return it == commands_.end() ? nullptr : it->second;
}

const Json* Wire::Variable(const std::string& name) const {
    auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : it->second;
}

std::string Wire::Element(const std::string& array, int64_t index) const {
    auto a = elements_.find(array);
    if (a == elements_.end()) return "";
    auto e = a->second.find(index);
    return e == a->second.end() ? "" : e->second;
}

size_t Wire::SizeOf(const std::string& variable) const {
    const Json* v = Variable(variable);
    if (v == nullptr) return 1;
    const std::string e = EncodingOf(v);
    const int size = v->value("size", 0);
    if (e == "float") return 4;
    if (e == "double") return 8;
    if (e == "date") return 3;
    if (e == "packed") return static_cast<size_t>(size) * 3 / 4;  // the size counts characters
    return size > 0 ? static_cast<size_t>(size) : 1;
}

Wire::Reply Wire::Decode(const Json& transaction, std::span<const uint8_t> data) const {
    Reply r;
    const Json& fields = transaction["reply"];
    const std::string array = ArrayOf(fields);
    size_t at = 0;
    uint8_t previousMask = 0;
    for (const auto& f : fields) {
        if (f.contains("constant")) {
            ++at;
            previousMask = 0;
            continue;
        }
        const bool element = f.contains("element_of");
        const std::string name = element ? r.selected : f.value("variable", std::string());
        if (name.empty()) {
            r.problem = "the reply's value field names no parameter (index not answered)";
            return r;
        }
        const uint8_t mask = static_cast<uint8_t>(f.value("mask", 0));
        std::optional<Json> value;
        if (mask != 0) {
            const bool shares = previousMask != 0 && (mask & previousMask) == 0 && at > 0;
            const size_t start = shares ? at - 1 : at;
            if (start >= data.size()) {
                r.problem = "the reply ends before " + name;
                return r;
            }
            value = Json(comm::readBits(data[start], mask));
            at = start + 1;
            previousMask = shares ? uint8_t(previousMask | mask) : mask;
        } else {
            previousMask = 0;
            const size_t size = SizeOf(name);
            if (at + size > data.size()) {
                r.problem = "the reply ends before " + name;
                return r;
            }
            value = DecodeValue(EncodingOf(Variable(name)), data.subspan(at, size));
            at += size;
        }
        if (!value) {
            r.problem = name + " cannot be read from the reply";
            return r;
        }
        if (f.value("index", false) && value->is_number()) {
            r.selected = Element(array, value->get<int64_t>());
        }
        r.fields.emplace_back(name, *value);
    }
    return r;
}

std::vector<uint8_t> Wire::Encode(const Json& transaction, const std::map<std::string, Json>& values,
                                  const std::string& element) const {
    std::vector<uint8_t> out;
    uint8_t previousMask = 0;
    for (const auto& f : transaction["request"]) {
        if (f.contains("constant")) {
            out.push_back(f["constant"].is_number() ? f["constant"].get<uint8_t>() : 0);
            previousMask = 0;
            continue;
        }
        const std::string name = f.contains("element_of") ? element : f.value("variable", std::string());
        auto given = values.find(name);
        Json v;
        if (given != values.end()) {
            v = given->second;
        } else if (f.value("info", false) && !f.value("index", false)) {
            v = 0;  // carried on the wire, not kept: a placeholder
        } else {
            throw InputError("the request needs a value for " + (name.empty() ? std::string("its value field") : name));
        }
        const uint8_t mask = static_cast<uint8_t>(f.value("mask", 0));
        if (mask != 0) {
            const bool shares = previousMask != 0 && (mask & previousMask) == 0 && !out.empty();
            if (!shares) out.push_back(0);
            auto byte = v.is_number() ? comm::putBits(out.back(), mask, v.get<uint8_t>()) : std::nullopt;
            if (!byte) throw InputError(name + ": the value does not fit its bits");
            out.back() = *byte;
            previousMask = shares ? uint8_t(previousMask | mask) : mask;
            continue;
        }
        previousMask = 0;
        std::vector<uint8_t> bytes(SizeOf(name));
        if (!EncodeValue(EncodingOf(Variable(name)), v, bytes))
            throw InputError(name + ": " + v.dump() + " does not fit its type on the wire");
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

Json Wire::Parse(const std::string& variable, const std::string& text) const {
    const Json* v = Variable(variable);
    if (v == nullptr) throw InputError("no variable named " + variable);
    const std::string e = EncodingOf(v);
    if (e == "packed" || e == "ascii" || e == "date") return Json(text);
    if (v->contains("enum"))
        for (const auto& entry : (*v)["enum"])
            if (entry.value("description", std::string()) == text) return entry["value"];
    double n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw InputError(variable + " takes a number" + (v->contains("enum") ? " or an entry's text" : "") + ", not " +
                         text);
    if (e == "float" || e == "double") return Json(n);
    return Json(static_cast<int64_t>(n));
}

}  // namespace kvx::hostapp
