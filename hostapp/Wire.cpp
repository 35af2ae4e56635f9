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

using Coding = Wire::Coding;

// A missing variable and an absent or unrecognised "encoding" string both fall to Unsigned, so
// such a field is handled as an unsigned integer.
Coding CodingOf(const Json* variable) {
    const std::string e = variable == nullptr ? "unknown" : variable->value("encoding", std::string("unknown"));
    if (e == "float") return Coding::Float;
    if (e == "double") return Coding::Double;
    if (e == "packed") return Coding::Packed;
    if (e == "ascii") return Coding::Ascii;
    if (e == "date") return Coding::Date;
    if (e == "int") return Coding::Int;
    return Coding::Unsigned;
}

// A float as the shortest decimal that reads back as the same float.
double Shortest(float f) {
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, f);
    *r.ptr = '\0';
    return std::strtod(text, nullptr);
}

// Only trailing spaces and NULs are removed; leading spaces and inner NULs stay. The spaces
// EncodeValue pads Ascii fields with disappear here.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Returns nullopt when the bytes cannot be read in the coding. A non-finite float or double
// becomes JSON null rather than a failure, since JSON has no NaN or infinity.
std::optional<Json> DecodeValue(Coding encoding, std::span<const uint8_t> in) {
    if (encoding == Coding::Float) {
        auto f = comm::readFloat(in, 0);
        if (!f) return std::nullopt;
        return std::isfinite(*f) ? Json(Shortest(*f)) : Json(nullptr);
    }
    if (encoding == Coding::Double) {
        if (in.size() < 8) return std::nullopt;
        uint64_t bits = 0;
        // Bytes are assembled most significant first, so the double is read big-endian whatever
        // the host's byte order.
        for (size_t i = 0; i < 8; ++i) bits = bits << 8 | in[i];
        const double d = std::bit_cast<double>(bits);
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    if (encoding == Coding::Packed) {
        auto text = comm::unpackAscii(in);
        if (!text.ok()) return std::nullopt;
        return Json(Trimmed(text.value()));
    }
    if (encoding == Coding::Ascii) return Json(Trimmed(std::string(in.begin(), in.end())));
    if (encoding == Coding::Date) {
        auto d = comm::readDate(in, 0);
        if (!d.ok()) return std::nullopt;
        char text[16];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(d.value().year), unsigned(d.value().month),
                      unsigned(d.value().day));
        return Json(std::string(text));
    }
    // The integer path takes at most 4 bytes; a wider field fails instead of being truncated.
    if (in.size() > 4) return std::nullopt;
    auto u = comm::readUnsigned(in, 0, in.size());
    if (!u) return std::nullopt;
    int64_t n = *u;
    // Sign extension by field width: for a 2-byte Int the bytes FF FE read as 65534, which is at
    // least 32768, so 65536 is subtracted to give -2. The empty check keeps the shift count from
    // going negative.
    if (encoding == Coding::Int && !in.empty() && *u >= (1ull << (8 * in.size() - 1)))
        n -= int64_t(1) << (8 * in.size());
    return Json(n);
}

// Returns false when the JSON type does not match the coding or the value does not fit. The caller
// turns false into an error.
bool EncodeValue(Coding encoding, const Json& v, std::span<uint8_t> out) {
    if (encoding == Coding::Float) return v.is_number() && comm::putFloat(out, 0, v.get<float>());
    if (encoding == Coding::Double) {
        if (!v.is_number() || out.size() < 8) return false;
        uint64_t bits = std::bit_cast<uint64_t>(v.get<double>());
        for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(bits >> (56 - 8 * i));
        return true;
    }
    if (encoding == Coding::Packed) return v.is_string() && comm::packAscii(v.get<std::string>(), out).ok();
    if (encoding == Coding::Ascii) {
        if (!v.is_string() || v.get<std::string>().size() > out.size()) return false;
        const std::string text = v.get<std::string>();
        // Shorter text is padded with spaces to the full field width; text longer than the field
        // was already refused.
        for (size_t i = 0; i < out.size(); ++i) out[i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
        return true;
    }
    if (encoding == Coding::Date) {
        unsigned y = 0, m = 0, d = 0;
        if (!v.is_string() || std::sscanf(v.get<std::string>().c_str(), "%u-%u-%u", &y, &m, &d) != 3) return false;
        // The text is read as year-month-day and handed to Date as day, month, year.
        return comm::putDate(out, 0, comm::Date{uint8_t(d), uint8_t(m), uint16_t(y)}).ok();
    }
    if (!v.is_number() || out.size() > 4) return false;
    // Rounds with the current rounding mode, by default to nearest with ties to even, so 2.5 is
    // sent as 2.
    double n = std::nearbyint(v.get<double>());
    const double range = std::ldexp(1.0, int(8 * out.size()));
    // For a 1-byte field, range is 256: Int accepts -128 to 127, Unsigned accepts 0 to 255.
    if (encoding == Coding::Int ? (n < -range / 2 || n >= range / 2) : (n < 0 || n >= range)) return false;
    // Negative Int values are stored in two's complement, so -2 in one byte becomes 254.
    if (n < 0) n += range;
    return comm::putUnsigned(out, 0, out.size(), static_cast<uint32_t>(n));
}

}  // namespace

// Every index holds pointers into profile_, so they stay valid only while this object's profile_
// is left unchanged.
Wire::Wire(Json profile) : profile_(std::move(profile)) {
    // Name and number indexes into the profile, which is not changed after this.
    if (profile_.contains("commands"))
        for (const auto& c : profile_["commands"])
            if (c.contains("number") && c["number"].is_number()) commands_.emplace(c["number"].get<int>(), &c);
    if (profile_.contains("variables"))
        for (const auto& [name, v] : profile_["variables"].items()) variables_.emplace(name, &v);
    // This runs after the variables are indexed because ShapeOf looks each element's variable up
    // in variables_. An element naming an unknown variable gets a default Shape. JSON keys are
    // strings, so stoll turns each index key into a number.
    if (profile_.contains("arrays"))
        for (const auto& [array, elements] : profile_["arrays"].items())
            for (const auto& [index, name] : elements.items())
                if (name.is_string())
                    elements_[array].emplace(std::stoll(index),
                                             Held{name.get<std::string>(), ShapeOf(name.get<std::string>())});
    // Each transaction's fields, read from the profile once rather than at every request.
    for (const auto& [number, command] : commands_)
        if (command->contains("transactions"))
            for (const auto& t : (*command)["transactions"]) layouts_.emplace(&t, Compile(t));
}

// An unknown variable gives a default Shape. Fixed-width codings ignore "size"; for the rest, a
// missing or non-positive size means one byte.
Wire::Shape Wire::ShapeOf(const std::string& variable) const {
    const Json* v = Variable(variable);
    if (v == nullptr) return {};
    const Coding e = CodingOf(v);
    const int size = v->value("size", 0);
    switch (e) {
    case Coding::Float: return {e, 4};
    case Coding::Double: return {e, 8};
    case Coding::Date: return {e, 3};
    // For example, 8 characters pack into 6 bytes; a size that is not a multiple of 4 rounds down.
    case Coding::Packed: return {e, static_cast<size_t>(size) * 3 / 4};  // the size counts characters
    default: return {e, size > 0 ? static_cast<size_t>(size) : 1};
    }
}

// Every field is a Constant, an Element or a named variable, and mask, info and index are read for
// all three kinds. Only the first element_of in the reply sets layout.array, which Decode uses to
// turn an index value into an element name.
Wire::Layout Wire::Compile(const Json& transaction) const {
    Layout layout;
    auto fields = [this, &layout](const Json& list, std::vector<Field>& out) {
        if (!list.is_array()) return;
        for (const auto& f : list) {
            Field field;
            if (f.contains("constant")) {
                field.kind = Field::Kind::Constant;
                // A constant that is not a number becomes 0.
                field.constant = f["constant"].is_number() ? f["constant"].get<uint8_t>() : 0;
            } else if (f.contains("element_of")) {
                field.kind = Field::Kind::Element;
                // The reply's value field names the item array its index selects in.
                if (&out == &layout.reply && layout.array.empty()) layout.array = f["element_of"].get<std::string>();
            } else {
                field.variable = f.value("variable", std::string());
                field.shape = ShapeOf(field.variable);
            }
            // A zero mask means the field spans whole bytes by its shape. A non-zero mask means it
            // takes bits within a single byte.
            field.mask = static_cast<uint8_t>(f.value("mask", 0));
            field.info = f.value("info", false);
            field.index = f.value("index", false);
            out.push_back(std::move(field));
        }
    };
    if (transaction.contains("request")) fields(transaction["request"], layout.request);
    if (transaction.contains("reply")) fields(transaction["reply"], layout.reply);
    return layout;
}

// Transactions compiled in the constructor are found by address, so an equal copy held elsewhere
// misses and is compiled again. That result lives in the caller's scratch, and the returned
// reference is valid only while scratch is.
const Wire::Layout& Wire::LayoutOf(const Json& transaction, Layout& scratch) const {
    auto it = layouts_.find(&transaction);
    if (it != layouts_.end()) return it->second;
    scratch = Compile(transaction);
    return scratch;
}

const Json* Wire::Command(int number) const {
    auto it = commands_.find(number);
    return it == commands_.end() ? nullptr : it->second;
}

const Json* Wire::Variable(const std::string& name) const {
    auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : it->second;
}

// Returns an empty string for an unknown array or index.
std::string Wire::Element(const std::string& array, int64_t index) const {
    auto a = elements_.find(array);
    if (a == elements_.end()) return "";
    auto e = a->second.find(index);
    return e == a->second.end() ? "" : e->second.name;
}

// Fields are walked in order, with at as the byte cursor. On any problem, r keeps the fields
// decoded so far and problem says where it stopped.
Wire::Reply Wire::Decode(const Json& transaction, std::span<const uint8_t> data) const {
    Reply r;
    Layout scratch;
    const Layout& layout = LayoutOf(transaction, scratch);
    Shape selected;  // the selected element's
    size_t at = 0;
    uint8_t previousMask = 0;
    for (const Field& f : layout.reply) {
        // A constant takes one byte, and its value is not compared with the expected one.
        if (f.kind == Field::Kind::Constant) {
            ++at;
            previousMask = 0;
            continue;
        }
        const bool element = f.kind == Field::Kind::Element;
        const std::string& name = element ? r.selected : f.variable;
        // An Element field before any index field, or after an index with no known element, has no
        // name and ends decoding here.
        if (name.empty()) {
            r.problem = "the reply's value field names no parameter (index not answered)";
            return r;
        }
        std::optional<Json> value;
        if (f.mask != 0) {
            // A masked field shares the previous byte when the previous field was masked and the
            // masks do not overlap. With masks 0xF0 then 0x0F, both read the same byte. A
            // following 0x0F overlaps the combined 0xFF and starts a new byte.
            const bool shares = previousMask != 0 && (f.mask & previousMask) == 0 && at > 0;
            const size_t start = shares ? at - 1 : at;
            if (start >= data.size()) {
                r.problem = "the reply ends before " + name;
                return r;
            }
            value = Json(comm::readBits(data[start], f.mask));
            // For a shared field start is at-1, so at stays where it was.
            at = start + 1;
            previousMask = shares ? uint8_t(previousMask | f.mask) : f.mask;
        } else {
            previousMask = 0;
            // An Element field uses the shape of the element its index selected, not its own.
            const Shape& shape = element ? selected : f.shape;
            if (at + shape.size > data.size()) {
                r.problem = "the reply ends before " + name;
                return r;
            }
            value = DecodeValue(shape.coding, data.subspan(at, shape.size));
            at += shape.size;
        }
        if (!value) {
            r.problem = name + " cannot be read from the reply";
            return r;
        }
        // The earlier selection is cleared first, so an index value missing from the array leaves
        // later Element fields without a name.
        if (f.index && value->is_number()) {
            r.selected.clear();
            selected = Shape{};
            if (auto a = elements_.find(layout.array); a != elements_.end())
                if (auto e = a->second.find(value->get<int64_t>()); e != a->second.end()) {
                    r.selected = e->second.name;
                    selected = e->second.shape;
                }
        }
        r.fields.emplace_back(name, std::move(*value));
    }
    return r;
}

// Mirrors Decode over the request fields and throws InputError instead of returning partial bytes.
// Values are looked up by each field's variable, and Element fields use the given element name.
std::vector<uint8_t> Wire::Encode(const Json& transaction, const std::map<std::string, Json>& values,
                                  const std::string& element) const {
    Layout scratch;
    const Layout& layout = LayoutOf(transaction, scratch);
    std::vector<uint8_t> out;
    uint8_t previousMask = 0;
    for (const Field& f : layout.request) {
        if (f.kind == Field::Kind::Constant) {
            out.push_back(f.constant);
            previousMask = 0;
            continue;
        }
        const std::string& name = f.kind == Field::Kind::Element ? element : f.variable;
        auto given = values.find(name);
        Json v;
        if (given != values.end()) {
            v = given->second;
        } else if (f.info && !f.index) {
            v = 0;  // carried on the wire, not kept: a placeholder
        } else {
            throw InputError("the request needs a value for " + (name.empty() ? std::string("its value field") : name));
        }
        if (f.mask != 0) {
            // Uses the same sharing rule as Decode, so the two place bits in the same bytes.
            const bool shares = previousMask != 0 && (f.mask & previousMask) == 0 && !out.empty();
            if (!shares) out.push_back(0);
            // putBits gives nullopt when the value does not fit under the mask; a value that is
            // not a number fails the same way.
            auto byte = v.is_number() ? comm::putBits(out.back(), f.mask, v.get<uint8_t>()) : std::nullopt;
            if (!byte) throw InputError(name + ": the value does not fit its bits");
            out.back() = *byte;
            previousMask = shares ? uint8_t(previousMask | f.mask) : f.mask;
            continue;
        }
        previousMask = 0;
        // An Element field's shape is looked up from the given element name on each call.
        const Shape shape = f.kind == Field::Kind::Element ? ShapeOf(name) : f.shape;
        const size_t at = out.size();
        // The field's bytes are reserved first, then EncodeValue fills them in place through the
        // subspan.
        out.resize(at + shape.size);
        if (!EncodeValue(shape.coding, v, std::span<uint8_t>(out).subspan(at)))
            throw InputError(name + ": " + v.dump() + " does not fit its type on the wire");
    }
    return out;
}

// Encodes into a throwaway buffer of the variable's width, so the answer matches what Encode does
// for an unmasked field of that variable.
bool Wire::Fits(const std::string& variable, const Json& value) const {
    if (Variable(variable) == nullptr) return false;
    const Shape shape = ShapeOf(variable);
    std::vector<uint8_t> bytes(shape.size);
    return EncodeValue(shape.coding, value, bytes);
}

// Text codings take the text as it stands. Otherwise an exact match on an enum entry's description
// wins, even over text that reads as a number. Only then is the whole text parsed as a number.
Json Wire::Parse(const std::string& variable, const std::string& text) const {
    const Json* v = Variable(variable);
    if (v == nullptr) throw InputError("no variable named " + variable);
    const Coding e = CodingOf(v);
    if (e == Coding::Packed || e == Coding::Ascii || e == Coding::Date) return Json(text);
    if (v->contains("enum"))
        for (const auto& entry : (*v)["enum"])
            if (entry.value("description", std::string()) == text) return entry["value"];
    double n = 0;
    // from_chars takes no leading whitespace or '+', and the ptr check refuses trailing text. For
    // example, "12.7" for an integer variable becomes 12, because the cast truncates toward zero.
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw InputError(variable + " takes a number" + (v->contains("enum") ? " or an entry's text" : "") + ", not " +
                         text);
    if (e == Coding::Float || e == Coding::Double) return Json(n);
    return Json(static_cast<int64_t>(n));
}

}  // namespace kvx::hostapp
