// Reading the device profile: every entry checked, a reason naming the entry on failure.
#include "profile/Profile.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kvx::profile {

namespace {

using Json = nlohmann::json;

// EncodingNamed searches these pairs in order; the table is the only list of names the profile may
// use.
struct EncodingName {
    const char* name;
    Encoding encoding;
};
// clang-format off
constexpr EncodingName kEncodingNames[] = {
    {"float", Encoding::Float}, {"double", Encoding::Double}, {"int", Encoding::Int},
    {"unsigned", Encoding::Unsigned}, {"enum", Encoding::Enum}, {"bits", Encoding::Bits},
    {"index", Encoding::Index}, {"ascii", Encoding::Ascii}, {"packed", Encoding::Packed},
    {"date", Encoding::Date}, {"unknown", Encoding::Unknown},
};
// clang-format on

[[noreturn]] void Fail(const std::string& path, const std::string& where, const std::string& why) {
    // A message reads "path: where: why", for example "dev.json: variables.PV: size outside
    // 0-255".
    throw ProfileError(path + ": " + where + ": " + why);
}

// Booleans become 1 or 0. Null, objects and arrays leave number 0 and an empty text, which is also
// the initial value when a variable has no "value".
Value ValueOf(const Json& j) {
    Value v;
    if (j.is_number()) v.number = j.get<double>();
    if (j.is_boolean()) v.number = j.get<bool>() ? 1 : 0;
    if (j.is_string()) v.text = j.get<std::string>();
    return v;
}

Field FieldOf(const Json& j, const std::string& path, const std::string& where) {
    if (!j.is_object()) Fail(path, where, "a field must be an object");
    Field f;
    // A constant field ignores every other key, and a constant that is not a number becomes 0.
    if (j.contains("constant")) {
        f.kind = Field::Kind::Constant;
        f.constant = j["constant"].is_number() ? j["constant"].get<int64_t>() : 0;
        return f;
    }
    // An element field needs both "element_of" and "selector". A missing key makes at() throw, and
    // ParseProfile reports that under the entry being read.
    if (j.contains("element_of")) {
        f.kind = Field::Kind::Element;
        f.array = j.at("element_of").get<std::string>();
        f.selector = j.at("selector").get<std::string>();
    } else {
        f.variable = j.at("variable").get<std::string>();
    }
    // A missing mask stays 0, which Placement treats as a field with its own bytes.
    f.mask = static_cast<uint8_t>(j.value("mask", 0));
    f.info = j.value("info", false);
    f.index = j.value("index", false);
    return f;
}

}  // namespace

// Both an unknown name and "unknown" give Unknown, so a caller compares the name itself to tell
// them apart.
Encoding EncodingNamed(std::string_view name) {
    for (const auto& e : kEncodingNames)
        if (name == e.name) return e.encoding;
    return Encoding::Unknown;
}

// In "|en|MASS FLOW|de|MASSEFLUSS" the text starts 4 past "|en|" and ends at the next '|', giving
// "MASS FLOW". When the English part is last, it runs to the end, and anything before the tag is
// dropped.
std::string EnglishText(const std::string& text) {
    const size_t at = text.find("|en|");
    if (at == std::string::npos) return text;
    const size_t end = text.find('|', at + 4);
    return text.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

// The order matters. Arrays are checked against the variables and command fields against both, so
// the sections are read as variables, arrays, commands. The required variables and command 0 are
// checked last.
Profile ParseProfile(const std::string& text, const std::string& path) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const Json::exception& e) {
        Fail(path, "not JSON", e.what());
    }
    if (!j.is_object() || j.value("format", "") != "kvx-device-profile") Fail(path, "format", "not a device profile");
    if (j.value("version", 0) != 1) Fail(path, "version", "only version 1 is understood");
    Profile p;
    // `where` follows the entry being read, so a JSON exception thrown anywhere below names that
    // entry.
    std::string where;
    try {
        where = "device";
        p.deviceName = j.at("device").value("device_name", "");
        for (const auto& [name, v] : j.at("variables").items()) {
            where = "variables." + name;
            Parameter par;
            par.name = name;
            const std::string enc = v.at("encoding").get<std::string>();
            par.encoding = EncodingNamed(enc);
            // Unknown is accepted only when the profile spells it "unknown".
            if (par.encoding == Encoding::Unknown && enc != "unknown") Fail(path, where, "unknown encoding " + enc);
            par.size = v.at("size").get<int>();
            if (par.size < 0 || par.size > 255) Fail(path, where, "size outside 0-255");
            if (v.contains("min") && v["min"].is_number()) par.min = v["min"].get<double>();
            if (v.contains("max") && v["max"].is_number()) par.max = v["max"].get<double>();
            if (v.contains("enum"))
                for (const auto& e : v["enum"]) {
                    par.entries.push_back(e.at("value").get<int64_t>());
                    // Labels are keyed by value, so a repeated value is listed twice in entries
                    // but keeps only the later label.
                    par.labels[e.at("value").get<int64_t>()] = EnglishText(e.value("description", ""));
                }
            if (v.contains("bits")) par.bits = v["bits"].get<std::vector<int64_t>>();
            if (v.contains("status_classes"))
                for (const auto& [bit, codes] : v["status_classes"].items())
                    par.statusClasses[std::stoll(bit)] = codes.get<std::vector<int>>();
            par.readOnly = v.value("read_only", false);
            par.valid = v.value("valid", true);
            if (v.contains("valid_levels")) par.validLevels = v["valid_levels"].get<std::vector<int64_t>>();
            if (v.contains("unit_variables")) par.unitVariables = v["unit_variables"].get<std::vector<std::string>>();
            par.initial = ValueOf(v.value("value", Json()));
            p.variables.emplace(name, std::move(par));
        }
        for (const auto& [name, a] : j.at("arrays").items()) {
            where = "arrays." + name;
            for (const auto& [index, var] : a.items()) {
                const std::string target = var.get<std::string>();
                if (!p.variables.contains(target)) Fail(path, where, "element " + target + " is not a variable");
                // Each element must name a variable already read, which is why variables come
                // first.
                p.arrays[name][std::stoll(index)] = target;
            }
        }
        for (const auto& c : j.at("commands")) {
            Command cmd;
            cmd.number = c.at("number").get<int>();
            cmd.name = c.value("name", "");
            where = "commands." + std::to_string(cmd.number);
            if (cmd.number < 0 || cmd.number > 255) Fail(path, where, "command number outside 0-255");
            cmd.operation = c.value("operation", 0);
            for (const auto& t : c.at("transactions")) {
                Transaction tx;
                tx.number = t.value("number", 0);
                for (const auto& f : t.at("request")) tx.request.push_back(FieldOf(f, path, where));
                for (const auto& f : t.at("reply")) tx.reply.push_back(FieldOf(f, path, where));
                // Both lists are checked after they are read, so a field names a known variable,
                // or a known array and a known selector variable.
                for (const auto* list : {&tx.request, &tx.reply})
                    for (const Field& f : *list) {
                        if (f.kind == Field::Kind::Variable && !p.variables.contains(f.variable))
                            Fail(path, where, "field names an unknown variable " + f.variable);
                        if (f.kind == Field::Kind::Element &&
                            (!p.arrays.contains(f.array) || !p.variables.contains(f.selector)))
                            Fail(path, where, "element field names an unknown array or index variable");
                    }
                cmd.transactions.push_back(std::move(tx));
            }
            for (const auto& rc : c.at("response_codes"))
                cmd.responseCodes.push_back(
                    {rc.value("code", 0), rc.value("type", 0), rc.value("description", std::string())});
            // A later command with the same number replaces the earlier one.
            p.commands[cmd.number] = std::move(cmd);
        }
    } catch (const Json::exception& e) {
        Fail(path, where, e.what());
    } catch (const std::invalid_argument&) {
        Fail(path, where, "an array index is not a number");
    }
    // These variables must exist whatever the commands use.
    for (const char* needed : {"manufacturer_id", "device_type", "device_id", "tag", "polling_address"})
        if (!p.variables.contains(needed)) Fail(path, "variables", std::string("no variable ") + needed);
    if (!p.commands.contains(0)) Fail(path, "commands", "no command 0");
    return p;
}

Profile LoadProfile(const std::string& path) {
    // Binary mode reads the bytes unchanged; the whole file is read into one text before parsing.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ProfileError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return ParseProfile(text.str(), path);
}

}  // namespace kvx::profile
