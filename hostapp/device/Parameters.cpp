// The parameter-access table: which command reads and which writes each parameter, found from
// the item arrays their request and reply fields index.
#include "hostapp/device/Parameters.h"

#include "hostapp/device/Device.h"
#include "hostapp/device/Wire.h"
#include "hostapp/session/Session.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

using Json = nlohmann::ordered_json;

// Looks the variable up and, when its classes have not been computed yet, asks the session for its
// attributes first; a name that is not a variable counts as not dynamic.
bool IsDynamic(Session& session, const std::string& name) {
    auto var = session.host().findAs<ref::VariableObj>(name, kVariable);
    if (var && !var->classes) session.VarAttrs(name);
    return var && var->classes && var->classes->Class(kDynamicClass);
}

// Bit 7 set is always an error, and so is any other nonzero code except the warnings: 0, 8, 14 and
// 30 pass, while 5 or 0x88 fail.
bool IsErrorCode(uint8_t rc) { return (rc & 0x80) != 0 || (rc != 0 && rc != 8 && rc != 14 && rc != 30); }

// Uses the first entry of the command's own response_codes with this numeric code and a non-empty
// description, in `lang`; with no command, or no such entry, it falls back to the common meaning
// of the code.
std::string CodeMeaning(const Json* command, uint8_t code, const std::string& lang) {
    if (command != nullptr)
        for (const auto& rc : (*command)["response_codes"])
            if (rc["code"].is_number() && rc["code"].get<int>() == code && !rc.value("description", "").empty())
                return std::string(ref::PickLanguage(rc["description"].get<std::string>(), lang));
    return std::string(ResponseCodeMeaning(code));
}

// Integers are tested before other numbers, so 3 stays an integer while 2.5 becomes a real;
// booleans, null, arrays and objects give an empty Variant.
Variant VariantOf(const Json& v) {
    if (v.is_string()) return Variant::str(v.get<std::string>());
    if (v.is_number_integer()) return Variant::integer(v.get<int64_t>());
    if (v.is_number()) return Variant::r8(v.get<double>());
    return Variant();
}

// Every kind other than empty, text and the two reals is sent as a 64-bit integer.
Json JsonOf(const Variant& v) {
    switch (v.kind()) {
    case VarKind::Empty: return nullptr;
    case VarKind::Str: return v.text();
    case VarKind::R4:
    case VarKind::R8: return v.realValue();
    default: return int64_t(v.intValue());
    }
}

// A value written as 0.1 and read back from a 4-byte float differs as a double but matches once
// both are rounded to float. Values that are not both numbers must be equal as JSON, so "1" and 1
// differ.
bool SameValue(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>(), y = b.get<double>();
        return x == y || float(x) == float(y);
    }
    return a == b;
}

// For each array, the first transaction whose request holds one of its elements becomes the write,
// and the first whose reply holds one but whose request does not becomes the read.
Parameters::Parameters(const Wire& wire) : wire_(wire) {
    for (const auto& [array, elements] : wire.profile()["arrays"].items()) {
        const Json* read = nullptr;
        const Json* write = nullptr;
        int readNo = -1, writeNo = -1;
        std::string indexVariable;
        for (const auto& c : wire.profile()["commands"])
            for (const auto& t : c["transactions"]) {
                bool inRequest = false, inReply = false;
                for (const auto& f : t["request"]) inRequest = inRequest || f.value("element_of", "") == array;
                for (const auto& f : t["reply"]) inReply = inReply || f.value("element_of", "") == array;
                if (inRequest && write == nullptr) write = &t, writeNo = c["number"].get<int>();
                if (!inRequest && inReply && read == nullptr) read = &t, readNo = c["number"].get<int>();
            }
        // An array that no transaction reads gives its elements no entry, even when a write exists
        // for them.
        if (read == nullptr) continue;
        for (const auto& f : (*read)["request"])
            if (f.value("index", false)) indexVariable = f.value("variable", "");
        for (const auto& [index, variable] : elements.items()) {
            const std::string name = variable.get<std::string>();
            if (table_.contains(name)) continue;  // read once, through the first array that holds it
            // The array's keys are decimal strings, so "3" becomes index 3.
            table_[name] = Access{array, std::stoll(index), readNo, read, writeNo, write, indexVariable};
            order_.push_back(name);
        }
    }
}

const Access* Parameters::Find(const std::string& name) const {
    auto it = table_.find(name);
    return it == table_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& Parameters::Configuration(Session& session) const {
    // The list is cached for one session at a time; a call with another session rebuilds it.
    if (configurationOf_ != &session) {
        configuration_.clear();
        for (const auto& name : order_)
            if (!IsDynamic(session, name) && !session.IsSecret(name)) configuration_.push_back(name);
        configurationOf_ = &session;
    }
    return configuration_;
}

comm::Frame ReadFrame(Device& device, uint8_t command, std::span<const uint8_t> data) {
    return device.Send(command, data, kMoreReadRetries);
}

namespace {

// The value of `name` in a reply of its access transaction.
Transfer Taken(const Wire& wire, const Json& transaction, const Json* command, const comm::Frame& f,
               const std::string& name) {
    // Warning codes keep the decoded value. A decoding problem, a reply that selects another
    // element than `name`, or a reply without the field each drop the value and leave a problem
    // instead.
    Transfer t;
    t.rc = f.responseCode;
    if (IsErrorCode(f.responseCode)) {
        t.problem = CodeMeaning(command, f.responseCode);
        return t;
    }
    const auto reply = wire.Decode(transaction, f.payload());
    for (const auto& [field, v] : reply.fields)
        if (field == name) t.value = v;
    if (!reply.problem.empty())
        t.problem = reply.problem;
    else if (reply.selected != name || !t.value)
        t.problem = "another parameter answered";
    if (!t.problem.empty()) t.value.reset();
    return t;
}

}  // namespace

Transfer Parameters::Read(Device& device, const std::string& name) const {
    const Access* a = Find(name);
    if (a == nullptr) return Transfer{std::nullopt, 0, name + " is not reached by a parameter-access command"};
    // The same index every time: the request is encoded once.
    if (!a->readRequest) a->readRequest = wire_.Encode(*a->read, {{a->indexVariable, Json(a->index)}});
    ++transactions_;
    const comm::Frame f = ReadFrame(device, uint8_t(a->readCommand), *a->readRequest);
    return Taken(wire_, *a->read, wire_.Command(a->readCommand), f, name);
}

// Only the response code is checked; no value is taken from the reply. Unlike Read, the write is
// sent without ReadFrame's extra retries.
Transfer Parameters::Write(Device& device, const std::string& name, const Json& value) const {
    const Access* a = Find(name);
    if (a == nullptr || a->write == nullptr)
        return Transfer{std::nullopt, 0, name + " is not written by a parameter-access command"};
    const auto request = wire_.Encode(*a->write, {{a->indexVariable, Json(a->index)}, {name, value}}, name);
    ++transactions_;
    const comm::Frame f = device.Send(uint8_t(a->writeCommand), request);
    Transfer t;
    t.rc = f.responseCode;
    if (IsErrorCode(f.responseCode)) t.problem = CodeMeaning(wire_.Command(a->writeCommand), f.responseCode);
    return t;
}

}  // namespace kvx::hostapp
