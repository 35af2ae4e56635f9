// Encoding and decoding command data by the profile's layouts, each field placed and coded by the
// profile's codec; an index field selects the element of its item array that the transaction's
// value field carries.
#include "hostapp/device/Wire.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "hostapp/Errors.h"
#include "profile/Codec.h"

namespace kvx::hostapp {

namespace {

using Json = Wire::Json;

using profile::Encoding;

// A null entry gives Unknown. An entry without an "encoding" key is looked up as "unknown".
profile::Encoding EncodingOf(const Json* variable) {
    return variable == nullptr ? Encoding::Unknown
                               : profile::EncodingNamed(variable->value("encoding", std::string("unknown")));
}

// A float as the shortest decimal that reads back as the same float.
double Shortest(float f) {
    char text[32];
    // The float overload of to_chars writes the shortest text that reads back as the same float.
    // strtod then gives the double nearest that text, so 0.1f reaches the JSON as 0.1 rather than
    // 0.10000000149011612. 32 bytes leave room for the terminator.
    auto r = std::to_chars(text, text + sizeof text, f);
    *r.ptr = '\0';
    return std::strtod(text, nullptr);
}

// A field's value as plain JSON: a float as its shortest decimal, a number that is not finite as
// null.
std::optional<Json> DecodeJson(Encoding encoding, std::span<const uint8_t> in) {
    // Bytes the codec cannot decode give nullopt, which the caller reports as a problem for that
    // field.
    const auto v = profile::DecodeValue(encoding, in);
    if (!v) return std::nullopt;
    if (profile::IsText(encoding)) return Json(v->text);
    if (encoding == Encoding::Float || encoding == Encoding::Double) {
        // JSON has no NaN or infinity, so such a value becomes null.
        if (!std::isfinite(v->number)) return Json(nullptr);
        return encoding == Encoding::Float ? Json(Shortest(static_cast<float>(v->number))) : Json(v->number);
    }
    // Every other encoding is carried as an integer; the fraction is dropped.
    return Json(static_cast<int64_t>(v->number));
}

// A JSON value into a field: a number for a numeric encoding, a text for a text or date.
bool EncodeJson(Encoding encoding, const Json& v, std::span<uint8_t> out) {
    const bool text = profile::IsText(encoding);
    // The JSON type must match the encoding, with no conversion: the number 5 for a text field is
    // refused, and so is "5" for a numeric one.
    if (text ? !v.is_string() : !v.is_number()) return false;
    return profile::EncodeValue(
        encoding, text ? profile::Value{0, v.get<std::string>()} : profile::Value{v.get<double>(), {}}, out);
}

}  // namespace

// The indexes hold pointers into profile_, which is moved in first and never changed afterwards.
// That is why Wire cannot be copied.
Wire::Wire(Json profile) : profile_(std::move(profile)) {
    // Name and number indexes into the profile, which is not changed after this.
    if (profile_.contains("commands"))
        for (const auto& c : profile_["commands"])
            if (c.contains("number") && c["number"].is_number()) commands_.emplace(c["number"].get<int>(), &c);
    if (profile_.contains("variables"))
        for (const auto& [name, v] : profile_["variables"].items()) variables_.emplace(name, &v);
    // Variables are indexed before arrays and layouts because ShapeOf, used by both, looks them
    // up. An array's keys are indexes as text; a key that std::stoll cannot read throws, and
    // construction fails.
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

// An unknown variable gets the default Shape: Unknown encoding, one byte. A missing "size" is
// passed to FieldSize as 0.
Wire::Shape Wire::ShapeOf(const std::string& variable) const {
    const Json* v = Variable(variable);
    if (v == nullptr) return {};
    const Encoding e = EncodingOf(v);
    return {e, profile::FieldSize(e, v->value("size", 0))};
}

// A field is a constant if it has "constant", otherwise an element if it has "element_of",
// otherwise a variable. The flags are read for all three kinds.
Wire::Layout Wire::Compile(const Json& transaction) const {
    Layout layout;
    auto fields = [this, &layout](const Json& list, std::vector<Field>& out) {
        if (!list.is_array()) return;
        for (const auto& f : list) {
            Field field;
            if (f.contains("constant")) {
                field.kind = Field::Kind::Constant;
                // A constant that is not a number is sent as 0.
                field.constant = f["constant"].is_number() ? f["constant"].get<uint8_t>() : 0;
            } else if (f.contains("element_of")) {
                // Only the first element_of field of the reply sets the layout's array; element_of
                // fields in the request leave it unchanged.
                field.kind = Field::Kind::Element;
                // The reply's value field names the item array its index selects in.
                if (&out == &layout.reply && layout.array.empty()) layout.array = f["element_of"].get<std::string>();
            } else {
                // A field without "variable" has an empty name and the default shape.
                field.variable = f.value("variable", std::string());
                field.shape = ShapeOf(field.variable);
            }
            field.mask = static_cast<uint8_t>(f.value("mask", 0));
            field.info = f.value("info", false);
            field.index = f.value("index", false);
            out.push_back(std::move(field));
        }
    };
    // A missing or non-array list leaves that side of the layout empty.
    if (transaction.contains("request")) fields(transaction["request"], layout.request);
    if (transaction.contains("reply")) fields(transaction["reply"], layout.reply);
    return layout;
}

// Layouts are keyed by the transaction's address. A transaction from outside profile_ is compiled
// into the caller's scratch, so the returned reference lives only as long as that scratch.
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

// "" for an unknown array and for an index the array does not hold.
std::string Wire::Element(const std::string& array, int64_t index) const {
    auto a = elements_.find(array);
    if (a == elements_.end()) return "";
    auto e = a->second.find(index);
    return e == a->second.end() ? "" : e->second.name;
}

// The reply fields are decoded in layout order, each at the offset Placement gives it. On the
// first problem the function returns, keeping the fields decoded so far.
Wire::Reply Wire::Decode(const Json& transaction, std::span<const uint8_t> data) const {
    Reply r;
    Layout scratch;
    const Layout& layout = LayoutOf(transaction, scratch);
    Shape selected;  // the selected element's
    profile::Placement placement;
    for (const Field& f : layout.reply) {
        if (f.kind == Field::Kind::Constant) {
            // A constant takes up its byte but is not checked against the data.
            placement.Next(0, 1);
            continue;
        }
        const bool element = f.kind == Field::Kind::Element;
        const std::string& name = element ? r.selected : f.variable;
        // An element field's name comes from an earlier index field. It is empty when no index
        // field came before it, or when that index matched no element.
        if (name.empty()) {
            r.problem = "the reply's value field names no parameter (index not answered)";
            return r;
        }
        const Shape& shape = element ? selected : f.shape;
        const size_t size = f.mask != 0 ? 1 : shape.size;
        const size_t at = placement.Next(f.mask, size);
        // For example, a 4-byte float at offset 6 in 8 bytes of data gives 10 > 8, so the problem
        // is reported.
        if (at + size > data.size()) {
            r.problem = "the reply ends before " + name;
            return r;
        }
        const std::optional<Json> value = f.mask != 0 ? Json(profile::DecodeBits(data[at], f.mask))
                                                      : DecodeJson(shape.encoding, data.subspan(at, size));
        if (!value) {
            r.problem = name + " cannot be read from the reply";
            return r;
        }
        // The index is looked up in the layout's array. An unknown index clears the earlier
        // selection, so a later element field fails rather than being decoded with a stale shape.
        if (f.index && value->is_number()) {
            r.selected.clear();
            selected = Shape{};
            if (auto a = elements_.find(layout.array); a != elements_.end())
                if (auto e = a->second.find(value->get<int64_t>()); e != a->second.end()) {
                    r.selected = e->second.name;
                    selected = e->second.shape;
                }
        }
        // Fields keep wire order; one name appearing twice gives two entries.
        r.fields.emplace_back(name, std::move(*value));
    }
    return r;
}

// The request fields are laid out like the reply's. `element` names the variable that an element
// field carries.
std::vector<uint8_t> Wire::Encode(const Json& transaction, const std::map<std::string, Json>& values,
                                  const std::string& element) const {
    Layout scratch;
    const Layout& layout = LayoutOf(transaction, scratch);
    std::vector<uint8_t> out;
    profile::Placement placement;
    for (const Field& f : layout.request) {
        if (f.kind == Field::Kind::Constant) {
            // resize adds only the new bytes, filled with the constant; the bytes already written
            // are kept.
            out.resize(placement.Next(0, 1) + 1, f.constant);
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
        // An unmasked element field travels as its variable's own shape.
        const Shape shape = f.kind == Field::Kind::Element && f.mask == 0 ? ShapeOf(name) : f.shape;
        const size_t at = placement.Next(f.mask, shape.size);
        // Growing `out` to the placement's end first makes out[at] and the subspan below valid.
        // New bytes start at zero and earlier bytes are kept.
        out.resize(placement.End());
        if (f.mask != 0) {
            if (!v.is_number() || !profile::EncodeBits(v.get<double>(), f.mask, out[at]))
                throw InputError(name + ": the value does not fit its bits");
            continue;
        }
        // The subspan runs from `at` to the end of `out`; the codec is handed all of it.
        if (!EncodeJson(shape.encoding, v, std::span<uint8_t>(out).subspan(at)))
            throw InputError(name + ": " + v.dump() + " does not fit its type on the wire");
    }
    return out;
}

// A trial encoding into a buffer the size of the field. For an unknown variable the result is
// false.
bool Wire::Fits(const std::string& variable, const Json& value) const {
    if (Variable(variable) == nullptr) return false;
    const Shape shape = ShapeOf(variable);
    std::vector<uint8_t> bytes(shape.size);
    return EncodeJson(shape.encoding, value, bytes);
}

// Text encodings take the text as it is. Otherwise an enum entry's description is matched first,
// then a number. With an entry {"value":3,"description":"Liters"}, both "Liters" and "3" give 3.
Json Wire::Parse(const std::string& variable, const std::string& text) const {
    const Json* v = Variable(variable);
    if (v == nullptr) throw InputError("no variable named " + variable);
    const Encoding e = EncodingOf(v);
    if (profile::IsText(e)) return Json(text);
    if (v->contains("enum"))
        for (const auto& entry : (*v)["enum"])
            if (entry.value("description", std::string()) == text) return entry["value"];
    double n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number. from_chars accepts no leading blank and no '+', so "12 ", "
    // 12" and "+12" are refused.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw InputError(variable + " takes a number" + (v->contains("enum") ? " or an entry's text" : "") + ", not " +
                         text);
    if (e == Encoding::Float || e == Encoding::Double) return Json(n);
    // Integer encodings drop the fraction: "2.7" gives 2.
    return Json(static_cast<int64_t>(n));
}

}  // namespace kvx::hostapp
