// Variable procedures under chosen configurations: the worked examples call by call, validity
// over access levels and fitted modules, and the conditional attributes as tables of
// (configuration, variable, expected attribute).
#include <gtest/gtest.h>

#include <cctype>

#include "VariableTestSupport.h"

namespace kvx {
namespace {

using vtest::Int;
using vtest::Render;
using vtest::Values;
using vtest::VarHost;

// Wraps a double as an r8 Variant, so a configuration can hold a real where the procedures usually
// see an integer. The cases show that 6.0 and 3.0 match like 6 and 3, while 6.5 matches nothing.
Variant Real(double v) { return Variant::r8(v); }

// Builds the 13 calls SetClass(i4:code,i2:0) for codes 0 through 12, in that order. In both
// call-by-call traces this block follows the variable's ClassSet() call and comes before the few
// codes the procedure then sets with i2:-1.
std::vector<std::string> ClassDefaults() {
    std::vector<std::string> out;
    for (int code = 0; code <= 12; ++code)
        out.push_back("DDVarClassSet.SetClass(i4:" + std::to_string(code) + ",i2:0)");
    return out;
}

// Concatenates any number of string vectors in argument order, using a fold over the comma
// operator. Each part only needs begin() and end(), and an empty part adds nothing.
template <class... Parts>
std::vector<std::string> Join(const Parts&... parts) {
    std::vector<std::string> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

// The comparison is element by element over the rendered calls, so any extra, missing or reordered
// call fails. The expected order is: validity, the class reset, classes 2 and 9, the label, three
// handling calls, and an empty unit. Then comes the read of SYSUNITMASSFLOW through an ItemId and
// the unit it selects. The type calls come last, where the display and edit formats are set twice.
TEST(VariableProcedure, MassFlowCallByCall) {
    // A SYSUNITMASSFLOW of 6 is what makes the trace set the "|en|kg/h" unit after the empty one.
    VarHost host({{"SYSUNITMASSFLOW", Int(6)}});
    // The prefix under which the trace renders calls on the variable itself, as opposed to calls
    // on the class set, ItemId or type objects.
    const std::string v = "DDVariable:MEASVARMASSFLOW.";
    auto expected =
        Join(std::vector<std::string>{v + "SetValidity(i2:-1)", v + "ClassSet()"}, ClassDefaults(),
             std::vector<std::string>{"DDVarClassSet.SetClass(i4:2,i2:-1)",
                                      "DDVarClassSet.SetClass(i4:9,i2:-1)",
                                      v + "Label(\"|en|MASS FLOW|de|MASSEFLUSS|fr|DEBIT MASSIQUE|it|PORTATA MASSICA\")",
                                      v + "SetHandling(i4:0,i2:0)",
                                      v + "SetHandling(i4:1,i2:0)",
                                      v + "SetHandling(i4:1,i2:-1)",
                                      v + "ConstantUnit(\"\")",
                                      "ItemId.Define(\"SYSUNITMASSFLOW\",i4:0)",
                                      "Kernel.GetVariable(\"ItemId\")",
                                      "DDVariable:SYSUNITMASSFLOW.Value()",
                                      v + "ConstantUnit(\"|en|kg/h\")",
                                      v + "TypeInfo=(\"DDVarType\")",
                                      "DDVarType.TypeCode(i4:0)",
                                      "DDVarType.ScalingFactor(i2:1)",
                                      "DDVarType.DisplayFormat(\"%G\")",
                                      "DDVarType.EditFormat(\"%G\")",
                                      "DDVarType.NumericOption(i2:0)",
                                      "DDVarType.DisplayFormat(\"7.6f\")",
                                      "DDVarType.EditFormat(\"7.6f\")",
                                      "DDVarType.SetMinValue(i4:0,r8:-1e+21)",
                                      "DDVarType.SetMaxValue(i4:0,r8:1e+21)"});
    // The trace is taken with only the SYSUNITMASSFLOW value configured, so any other read in the
    // procedure would show as an extra call.
    EXPECT_EQ(Render(host.trace("MEASVARMASSFLOW")), expected);
}

// Unlike the mass-flow trace, the handling and label calls come before ClassSet() here, and no
// validity call appears. The type is code 4 with size 1 and a maximum enumeration value of 253.
// Its three entries follow in the order 0, 1, 253.
TEST(VariableProcedure, TransferFunctionCallByCall) {
    VarHost host;
    const std::string v = "DDVariable:transfer_function.";
    // Expands one enumeration entry into its four expected calls: set the value, set the
    // description, set an empty help, then add it to the type under the same value.
    auto entry = [](int value, const std::string& text) {
        return std::vector<std::string>{"DDEnumValue.Value(i4:" + std::to_string(value) + ")",
                                        "DDEnumValue.Description(\"" + text + "\")", "DDEnumValue.Help(\"\")",
                                        "DDVarType.AddEnumValue(i4:" + std::to_string(value) + ",\"DDEnumValue\")"};
    };
    // The help text is looked up from the catalogue's variable table by index instead of being
    // spelled out. The check therefore only ties the Help call to that table's text for the same
    // variable.
    auto expected = Join(
        std::vector<std::string>{
            v + "SetHandling(i4:0,i2:0)", v + "SetHandling(i4:1,i2:0)", v + "SetHandling(i4:1,i2:-1)",
            v + "Label(\"Xfer fnctn|fr|Fonct tr|de|Uebertr.funkt.|kt|dennsou taipu\")", v + "ClassSet()"},
        ClassDefaults(),
        std::vector<std::string>{
            "DDVarClassSet.SetClass(i4:4,i2:-1)",
            v + "Help(\"" +
                std::string(
                    vars::kVariables[static_cast<size_t>(catalogue::IndexOf(kVariable, "transfer_function"))]->help) +
                "\")",
            v + "TypeInfo()", "DDVarType.TypeCode(i4:4)", "DDVarType.Size(i2:1)", "DDVarType.MaxEnumValue(i4:253)"},
        entry(0, "Linear|fr|Linéaire|de|Linear|kt|rinia"),
        entry(1, "Sq root|fr|Racine carrée|de|Radiziert|kt|sukuwhea ru-to"),
        entry(253, "Spcl|fr|Spécial|de|Sonder|kt|supesyaru"));
    // An empty configuration is enough, because the expected trace contains no variable reads.
    EXPECT_EQ(Render(host.trace("transfer_function")), expected);
}

// Keeps only the calls that define an ItemId, add it to an ItemRefList, or attach a list as an
// Actions attribute. The check covers both the content and the order of the two action lists, and
// stays independent of the other calls in the trace.
TEST(VariableProcedure, ActionListsAreAddedInFrontLastToFirst) {
    VarHost host;
    auto calls = Render(host.trace("HMIACCESSCODE"));
    // Collects the matching calls in trace order, so the position of each list assignment relative
    // to its entries is preserved.
    std::vector<std::string> lists;
    for (const auto& c : calls)
        if (c.starts_with("ItemId.Define") || c.starts_with("ItemRefList.Add") ||
            c.find("Actions=") != std::string::npos)
            lists.push_back(c);
    // Each ItemId.Define is followed at once by an Add with the same arguments. The
    // PostEditActions list gets three entries before it is attached, and the PostWriteActions list
    // gets one.
    EXPECT_EQ(lists, (std::vector<std::string>{
                         "ItemId.Define(\"rd_HMIACCESSCODE\",i4:4)", "ItemRefList.Add(\"ItemId\",i4:1,i4:0)",
                         "ItemId.Define(\"rd_HMISTATELOCKING\",i4:4)", "ItemRefList.Add(\"ItemId\",i4:1,i4:0)",
                         "ItemId.Define(\"send_HMIACCESSCODE\",i4:4)", "ItemRefList.Add(\"ItemId\",i4:1,i4:0)",
                         "DDVariable:HMIACCESSCODE.PostEditActions=(\"ItemRefList\")",
                         "ItemId.Define(\"SetFloatValToZero\",i4:4)", "ItemRefList.Add(\"ItemId\",i4:1,i4:0)",
                         "DDVariable:HMIACCESSCODE.PostWriteActions=(\"ItemRefList\")"}));
}

// ---------------------------------------------------------------------------------------------
// Validity.

struct ValidityCase {
    // The values the host is built with. Any variable not listed keeps the host's own starting
    // value.
    Values config;
    // The variable name, which must be known to the host, because the test calls host.var() on it.
    const char* variable;
    // The validity both procedures must produce.
    bool valid;
};

// Lets googletest print a failing case as its variable and expected answer instead of a dump of
// the struct's bytes.
void PrintTo(const ValidityCase& c, std::ostream* os) { *os << c.variable << (c.valid ? " valid" : " invalid"); }

// A parameterised fixture with no state of its own. Each case builds its own host inside the test
// body.
class Validity : public ::testing::TestWithParam<ValidityCase> {};

// Checks the same rule through two entry points: the validity procedure and the attribute
// procedure.
TEST_P(Validity, FollowsTheRule) {
    const ValidityCase& c = GetParam();
    // A fresh host for each case, so no case sees values another case configured.
    VarHost host(c.config);
    host.var(c.variable)->validity = !c.valid;  // the host's previous answer must not matter
    // Because the stored value was preset to the opposite answer, this passes only if the validity
    // procedure wrote its result.
    EXPECT_EQ(host.validity(c.variable), c.valid);
    // The attribute procedure evaluates the same rule first.
    host.var(c.variable)->validity = !c.valid;
    // The first call has already stored c.valid, so without the reset above this check would pass
    // even if attrs never evaluated the rule.
    EXPECT_EQ(host.attrs(c.variable).validity, c.valid);
}

// Each row gives a configuration, a variable and the expected validity. For example, CURROUTPSPAN2
// is valid with entry 2 or entry 3 at 96 and CURROUTPASSIGN2 at 2. It is invalid with
// CURROUTPASSIGN2 at 0, with 96 only in entry 4, or with 255 in entry 2. For the access-level
// rows, Real(3.0) must behave as Int(3), and an empty configuration behaves as level 0.
const ValidityCase kValidityCases[] = {
    // The second current output: fitted in entry 2 or 3, then assigned.
    {{{"HWBLOCKTABLEENTRY2", Int(96)}, {"CURROUTPASSIGN2", Int(0)}}, "CURROUTPSPAN2", false},
    {{{"HWBLOCKTABLEENTRY2", Int(96)}, {"CURROUTPASSIGN2", Int(2)}}, "CURROUTPSPAN2", true},
    {{{"HWBLOCKTABLEENTRY3", Int(96)}, {"CURROUTPASSIGN2", Int(2)}}, "CURROUTPSPAN2", true},
    {{{"HWBLOCKTABLEENTRY4", Int(96)}, {"CURROUTPASSIGN2", Int(2)}}, "CURROUTPSPAN2", false},
    {{{"HWBLOCKTABLEENTRY2", Int(255)}, {"CURROUTPASSIGN2", Int(2)}}, "CURROUTPSPAN2", false},
    {{}, "CURROUTPSPAN2", false},
    {{{"HWBLOCKTABLEENTRY3", Int(96)}}, "CURROUTPASSIGN2", true},
    {{{"HWBLOCKTABLEENTRY4", Int(96)}}, "CURROUTPASSIGN2", false},
    // The 4 mA value only for density, temperature and test points; the 20 mA value unless off.
    {{{"CURROUTPASSIGN", Int(0)}}, "CURROUTPASSIGNEDVAL04MA", false},
    {{{"CURROUTPASSIGN", Int(2)}}, "CURROUTPASSIGNEDVAL04MA", false},
    {{{"CURROUTPASSIGN", Int(7)}}, "CURROUTPASSIGNEDVAL04MA", true},
    {{{"CURROUTPASSIGN", Int(9)}}, "CURROUTPASSIGNEDVAL04MA", true},
    {{{"CURROUTPASSIGN", Int(11)}}, "CURROUTPASSIGNEDVAL04MA", true},
    {{}, "CURROUTPASSIGNEDVAL20MA", false},
    {{{"CURROUTPASSIGN", Int(1)}}, "CURROUTPASSIGNEDVAL20MA", true},
    {{{"CURROUTPASSIGN", Int(11)}}, "CURROUTPASSIGNEDVAL20MA", true},
    // Status output switch points: module 72 in entry 3, then the assignment's range.
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(5)}}, "STATERELOUTPVALON", false},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(6)}}, "STATERELOUTPVALON", true},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(17)}}, "STATERELOUTPVALON", true},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(18)}}, "STATERELOUTPVALON", false},
    {{{"HWBLOCKTABLEENTRY2", Int(72)}, {"STATERELOUTPASSIGN", Int(6)}}, "STATERELOUTPVALON", false},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(6)}}, "STATERELOUTPVALOFF", false},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(7)}}, "STATERELOUTPVALOFF", true},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(17)}}, "STATERELOUTPVALOFF", true},
    {{{"HWBLOCKTABLEENTRY3", Int(76)}, {"STATERELOUTPASSIGN", Int(7)}}, "STATERELOUTPVALOFF", false},
    // Status input in entry 4, pulse/frequency output in entry 2 or 3.
    {{{"HWBLOCKTABLEENTRY4", Int(76)}}, "STATEINPASSIGN", true},
    {{{"HWBLOCKTABLEENTRY4", Int(75)}}, "STATEINPASSIGN", false},
    {{{"HWBLOCKTABLEENTRY3", Int(76)}}, "STATEINPASSIGN", false},
    {{{"HWBLOCKTABLEENTRY2", Int(68)}}, "PULSEFREQOUTPOPERATIONMODE", true},
    {{{"HWBLOCKTABLEENTRY3", Int(68)}}, "PULSEFREQOUTPOPERATIONMODE", true},
    {{{"HWBLOCKTABLEENTRY4", Int(68)}}, "PULSEFREQOUTPOPERATIONMODE", false},
    {{{"HWBLOCKTABLEENTRY2", Int(68)}, {"PULSEFREQOUTPOPERATIONMODE", Int(0)}}, "service1", true},
    {{{"HWBLOCKTABLEENTRY2", Int(68)}, {"PULSEFREQOUTPOPERATIONMODE", Int(1)}}, "service1", false},
    {{{"HWBLOCKTABLEENTRY3", Int(68)},
      {"PULSEFREQOUTPOPERATIONMODE", Int(1)},
      {"FREQOUTPASSIGN", Int(2)},
      {"FREQOUTPFAILSAFEMODE", Int(1)}},
     "FREQOUTPFAILSAFEVAL",
     true},
    {{{"HWBLOCKTABLEENTRY3", Int(68)}, {"PULSEFREQOUTPOPERATIONMODE", Int(1)}, {"FREQOUTPASSIGN", Int(2)}},
     "FREQOUTPFAILSAFEVAL",
     false},
    {{{"HMISTATELOCKING", Int(3)}, {"HWBLOCKTABLEENTRY3", Int(68)}}, "FREQOUTPMEASURINGMODE", true},
    {{{"HMISTATELOCKING", Int(2)}, {"HWBLOCKTABLEENTRY3", Int(68)}}, "FREQOUTPMEASURINGMODE", false},
    {{{"HMISTATELOCKING", Int(3)}, {"HWBLOCKTABLEENTRY3", Int(96)}}, "FREQOUTPMEASURINGMODE", false},
    // Version data of sub-module n: one of the four module codes in entry n and the I/O X3 module.
    {{{"HWBLOCKTABLEENTRY2", Int(76)}, {"VERSIONINFOINPOUTPTYPE", Int(11)}}, "VERSIONINFOSUBINPOUTPTYPE2", true},
    {{{"HWBLOCKTABLEENTRY2", Int(255)}, {"VERSIONINFOINPOUTPTYPE", Int(11)}}, "VERSIONINFOSUBINPOUTPTYPE2", false},
    {{{"HWBLOCKTABLEENTRY2", Int(96)}, {"VERSIONINFOINPOUTPTYPE", Int(10)}}, "VERSIONINFOSUBINPOUTPTYPE2", false},
    {{{"HWBLOCKTABLEENTRY4", Int(68)}, {"VERSIONINFOINPOUTPTYPE", Int(11)}, {"HMISTATELOCKING", Int(2)}},
     "VERSIONINFOSUBINPOUTPHWID4",
     true},
    {{{"HWBLOCKTABLEENTRY4", Int(68)}, {"VERSIONINFOINPOUTPTYPE", Int(11)}, {"HMISTATELOCKING", Int(3)}},
     "VERSIONINFOSUBINPOUTPHWID4",
     false},
    {{{"VERSIONINFOINPOUTPTYPE", Int(11)}}, "VERSIONINFOSUBINPOUTPTYPE1", true},
    // Access levels: 3 only, 2 only, 2 or 3; empty is 0.
    {{{"HMISTATELOCKING", Int(0)}}, "HMIDISPLAYTYPE", false},
    {{{"HMISTATELOCKING", Int(2)}}, "HMIDISPLAYTYPE", false},
    {{{"HMISTATELOCKING", Int(3)}}, "HMIDISPLAYTYPE", true},
    {{{"HMISTATELOCKING", Int(1)}}, "SUPERVISIONRSTFCTBLOCKFAILURE", false},
    {{{"HMISTATELOCKING", Int(2)}}, "SUPERVISIONRSTFCTBLOCKFAILURE", true},
    {{{"HMISTATELOCKING", Int(3)}}, "SUPERVISIONRSTFCTBLOCKFAILURE", false},
    {{}, "SUPERVISIONOPERATIONHOURS", false},
    {{{"HMISTATELOCKING", Int(1)}}, "SUPERVISIONOPERATIONHOURS", false},
    {{{"HMISTATELOCKING", Int(2)}}, "SUPERVISIONOPERATIONHOURS", true},
    {{{"HMISTATELOCKING", Int(3)}}, "SUPERVISIONOPERATIONHOURS", true},
    {{{"HMISTATELOCKING", Real(3.0)}}, "SUPERVISIONOPERATIONHOURS", true},
    {{{"CURROUTPASSIGN", Int(2)}, {"HMISTATELOCKING", Int(2)}}, "CURROUTPADJSEL", true},
    {{{"CURROUTPASSIGN", Int(2)}, {"HMISTATELOCKING", Int(1)}}, "CURROUTPADJSEL", false},
    {{{"CURROUTPASSIGN", Int(0)}, {"HMISTATELOCKING", Int(3)}}, "CURROUTPADJSEL", false},
    // The two nominal-diameter lists are never valid together.
    {{}, "SENSCORIOLISPARANOMINALDIAMETERMM", true},
    {{}, "SENSCORIOLISPARANOMINALDIAMETERINCH", false},
    {{{"SYSUNITNOMINALDIAMETER", Int(1)}}, "SENSCORIOLISPARANOMINALDIAMETERMM", false},
    {{{"SYSUNITNOMINALDIAMETER", Int(1)}}, "SENSCORIOLISPARANOMINALDIAMETERINCH", true},
    {{{"SYSUNITNOMINALDIAMETER", Int(2)}}, "SENSCORIOLISPARANOMINALDIAMETERINCH", false},
    // Totalizer units by the totalizer's assignment; always-valid variables.
    {{{"TOTASSIGN", Int(2)}}, "TOTUNITMASS", false},
    {{{"TOTASSIGN", Int(1)}}, "TOTUNITMASS", true},
    {{{"TOTASSIGN", Int(2)}}, "TOTUNITVOL", true},
    {{}, "MEASVARMASSFLOW", true},
    {{}, "ALARMSELECTCODEDUMMY", true},
};
// Test names: the case number and the variable ("12_CURROUTPSPAN2").
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // The result is the case index, an underscore and the variable name, built before any
    // character is replaced.
    std::string name = std::to_string(info.index) + "_" + info.param.variable;
    // googletest accepts only letters, digits and underscores in parameter names, so every other
    // character becomes '_'. The cast to unsigned char keeps isalnum defined for chars with the
    // high bit set.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Runs every entry of kValidityCases as its own test named by CaseName.
INSTANTIATE_TEST_SUITE_P(Configurations, Validity, ::testing::ValuesIn(kValidityCases), CaseName<ValidityCase>);

// These variables have no validity rule. A false stored by the host must survive both the validity
// procedure and the attribute procedure.
TEST(VariableValidity, NoStatementKeepsWhatTheHostHolds) {
    VarHost host;
    // Covers a status variable, a module-table entry, an index variable and a header variable.
    for (const char* name : {"device_status", "HWBLOCKTABLEENTRY2", "varIdx11", "header_status"}) {
        host.var(name)->validity = false;
        EXPECT_FALSE(host.validity(name)) << name;
        // The returned object is ignored. Only the side effect on the stored validity is checked.
        host.attrs(name);
        EXPECT_FALSE(host.var(name)->validity) << name;
    }
}

// reads is the exact sequence of variable names the validity procedure reads, in order and with
// repeats.
struct ReadsCase {
    Values config;
    const char* variable;
    std::vector<std::string> reads;
};

// Every mention reads afresh, "and"/"or" read both sides, the guarded form reads B only when A
// holds.
TEST(VariableValidity, ReadsWhatTheRuleMentions) {
    // The two module-table entries that the second current output's rule always reads.
    const std::vector<std::string> entries23 = {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3"};
    // With no configuration, or with 68 in entry 3, CURROUTPSPAN2 stops after the module test, so
    // CURROUTPASSIGN2 is never read. With 96 in entry 2 it is read. SUPERVISIONOPERATIONHOURS
    // reads HMISTATELOCKING twice, once per side of its "or", even though level 3 already decides
    // it. VERSIONINFOSUBINPOUTPTYPE2 reads entry 2 once for each of its four module codes, then
    // the I/O type.
    const ReadsCase cases[] = {
        {{}, "CURROUTPSPAN2", entries23},
        {{{"HWBLOCKTABLEENTRY3", Int(68)}}, "CURROUTPSPAN2", entries23},
        {{{"HWBLOCKTABLEENTRY2", Int(96)}},
         "CURROUTPSPAN2",
         {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3", "CURROUTPASSIGN2"}},
        {{{"HWBLOCKTABLEENTRY4", Int(75)}}, "STATEINPACTIVELEVEL", {"HWBLOCKTABLEENTRY4"}},
        {{{"HWBLOCKTABLEENTRY4", Int(76)}}, "STATEINPACTIVELEVEL", {"HWBLOCKTABLEENTRY4", "STATEINPASSIGN"}},
        {{{"HMISTATELOCKING", Int(3)}}, "SUPERVISIONOPERATIONHOURS", {"HMISTATELOCKING", "HMISTATELOCKING"}},
        {{}, "MEASVARMASSFLOW", {}},
        {{}, "device_status", {}},
        {{},
         "VERSIONINFOSUBINPOUTPTYPE2",
         {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY2",
          "VERSIONINFOINPOUTPTYPE"}},
    };
    // A new host per case, so repeated reads in one case are not hidden by a cache from an earlier
    // case.
    for (const auto& c : cases) {
        VarHost host(c.config);
        // Reads extracts the names of the read calls from the validity trace. Variables without a
        // rule must give an empty list.
        EXPECT_EQ(vtest::Reads(host.validityTrace(c.variable)), c.reads) << c.variable;
    }
}

// The host model holds only the variable itself, so reading the access level its rule needs throws
// HostError. The expected kTrue after the throw shows that validity is written as true before the
// rule is evaluated. Presetting kFalse ensures the true is not a leftover value.
TEST(VariableValidity, AFailingReadLeavesTheVariableValid) {
    // A host that knows the variable but not the access level it depends on.
    ref::HostModel host;
    Ref<DDVariable> var = NewDDVariable();
    // The identity is built with kVariable as its kind, so it names the same variable the
    // procedure is asked about.
    var->SetId(MakeId("SUPERVISIONRSTFCTBLOCKFAILURE", kVariable));
    // Registers the variable in the model's items.
    host.model()->Items()->Add(var->AsItem());
    var->SetValidity(kFalse);
    // The procedure is given the variable object directly as well as its name.
    EXPECT_THROW(catalogue::ComputeVarValidity(*host.kernel(), *host.model(), "SUPERVISIONRSTFCTBLOCKFAILURE", var),
                 HostError);
    EXPECT_EQ(var->Validity(), kTrue);
}

// ---------------------------------------------------------------------------------------------
// Conditional and fixed attributes.

enum class Attr { Valid, Unit, Enum, MaxEnum, Handling, Bounds, Formats, Label };

// Runs the attribute procedure for one variable and renders one attribute as text for the tables.
// An unset optional becomes "never". Handling the procedure never touched becomes "host". Bounds
// use only the key-0 entry of the min and max maps, with "none" when that entry is missing.
std::string Attribute(VarHost& host, const std::string& name, Attr attr) {
    ref::VariableObj& v = host.attrs(name);
    // The type is fetched after attrs, and the Enum, MaxEnum, Bounds and Formats branches read
    // from it.
    const auto& t = host.type(name);
    switch (attr) {
    case Attr::Valid: return v.validity ? "valid" : "invalid";
    case Attr::Unit: return v.unit ? *v.unit : "never";
    case Attr::Enum: {
        std::string out;
        // Joins the values in the order EnumValues returns them, for example "0,1,2,4". The order
        // in the expected strings therefore matters, as in "252,0,1".
        for (int32_t value : vtest::EnumValues(t)) out += (out.empty() ? "" : ",") + std::to_string(value);
        return out;
    }
    case Attr::MaxEnum: return t.maxEnum ? std::to_string(*t.maxEnum) : "never";
    case Attr::Handling:
        if (!v.handlingTouched) return "host";
        // Renders "RW", "R" or "W" from the two flags. Once handling is touched, both flags false
        // would give the empty string.
        return std::string(v.read ? "R" : "") + (v.write ? "W" : "");
    case Attr::Bounds: {
        // Looks up key 0 in a bound map and renders the Variant with its type tag, for example
        // "r8:900". A missing key gives "none".
        auto bound = [](const std::map<int32_t, Variant>& m) {
            auto it = m.find(0);
            return it == m.end() ? std::string("none") : Render(it->second);
        };
        return bound(t.mins) + " " + bound(t.maxs);
    }
    // The display format comes first and the edit format second, each defaulting to "never".
    case Attr::Formats: return t.display.value_or("never") + " " + t.edit.value_or("never");
    case Attr::Label: return v.label.value_or("never");
    }
    // Reached only by a value outside the listed enumerators. It yields an empty string, which
    // matches no expected text in the table.
    return {};
}

struct AttributeCase {
    Values config;
    const char* variable;
    Attr attr;
    // The text Attribute must return, in the format of the matching branch.
    const char* expected;
};

// Prints a failing case as its variable and expected text.
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.variable << " " << c.expected; }

class ConditionalAttribute : public ::testing::TestWithParam<AttributeCase> {};

// A new host per case. The whole check goes through Attribute, so each case exercises the
// attribute procedure and the rendering.
TEST_P(ConditionalAttribute, MatchesTheDescription) {
    const AttributeCase& c = GetParam();
    VarHost host(c.config);
    EXPECT_EQ(Attribute(host, c.variable, c.attr), c.expected);
}

// The configuration for access level 1, shared by several rows.
const Values kLevel1 = {{"HMISTATELOCKING", Int(1)}};
// All four symmetry flags set. SYSPARAMEASURINGMODE offers entry 1 only with all four set; the row
// that leaves out is_CurrSymmetry still gives "0".
const Values kAllSymmetry = {
    {"is_RelSymmetry", Int(1)}, {"is_FreqSymmetry", Int(1)}, {"is_Curr2Symmetry", Int(1)}, {"is_CurrSymmetry", Int(1)}};

// Units come from the configured unit value. 99 and 6.5 match no entry and leave the empty unit,
// while an empty configuration gives "|en|g/s". For outputs, the unit is chosen only when the
// output's module is fitted: CURROUTPASSIGNEDVAL20MA2 gets "|en|l/h" only with 96 in entry 3.
// PROCPARADENSITYSETVAL bounds are 0.9 and 1.1 times MEASVARDENSITY. For 998 that gives 898.2 and
// 1097.8, printed at full r8 precision. A set value of 1100.5 or 899.9 falls outside and removes
// entry 1 from PROCPARAMEASUREFLUID. For header_status, a zero communication status gives W or R
// depending on header_state, and any non-zero status gives RW.
const AttributeCase kAttributeCases[] = {
    // Units chosen by a unit variable; no matching value keeps the empty unit.
    {{{"SYSUNITMASSFLOW", Int(6)}}, "MEASVARMASSFLOW", Attr::Unit, "|en|kg/h"},
    {{{"SYSUNITMASSFLOW", Real(6.0)}}, "MEASVARMASSFLOW", Attr::Unit, "|en|kg/h"},
    {{{"SYSUNITMASSFLOW", Int(99)}}, "MEASVARMASSFLOW", Attr::Unit, ""},
    {{{"SYSUNITMASSFLOW", Real(6.5)}}, "MEASVARMASSFLOW", Attr::Unit, ""},
    {{}, "MEASVARMASSFLOW", Attr::Unit, "|en|g/s"},
    {{{"SYSUNITDENSITY", Int(5)}}, "MEASVARDENSITY", Attr::Unit, "|en|SD4°C"},
    {{{"SYSUNITTEMPERATURE", Int(2)}}, "MEASVARTEMPERATURE", Attr::Unit, "|en|°F"},
    {{{"SYSUNITTEMPERATURE", Int(4)}}, "MEASVARTEMPERATURE", Attr::Unit, ""},
    {{{"SYSUNITTEMPERATURE", Int(0)}}, "SENSCORIOLISPARAMAXTEMPMEAS", Attr::Unit, "|en|°C"},
    {{{"SYSUNITTEMPERATURE", Int(1)}}, "SERVICECORIOLISCARRTUBEDAMPING", Attr::Unit, "|en|K"},
    {{{"SYSUNITPRESSURE", Int(3)}}, "SERVICECORIOLISPROCPARAPRESSURE", Attr::Unit, "|en|psi g"},
    {{{"SYSUNITVOLFLOW", Int(83)}}, "HMIHUNDREDPERCENTVOLFLOW", Attr::Unit, "|en|imp.bbl/d PETR."},
    // Units chosen by an assignment first.
    {{{"TOTASSIGN", Int(2)}, {"TOTUNITVOL", Int(4)}}, "TOTSUM", Attr::Unit, "|en|l"},
    {{{"TOTASSIGN", Int(1)}, {"TOTUNITMASS", Int(5)}}, "TOTOVERFLOW", Attr::Unit, "|en|ton"},
    {{{"TOTASSIGN", Int(0)}, {"TOTUNITMASS", Int(1)}}, "TOTSUM", Attr::Unit, ""},
    {{{"PROCPARAASSIGNLOWFLOW", Int(2)}, {"SYSUNITVOLFLOW", Int(10)}},
     "PROCPARALOWFLOWCUTONVAL",
     Attr::Unit,
     "|en|m³/h"},
    {{{"SUPERVISIONSIMMEASVAR", Int(4)}, {"SYSUNITDENSITY", Int(4)}}, "SUPERVISIONSIMVAL", Attr::Unit, "|en|kg/m³"},
    {{{"SUPERVISIONSIMMEASVAR", Int(3)}}, "SUPERVISIONSIMVAL", Attr::Unit, ""},
    {{{"CURROUTPASSIGN", Int(11)}}, "CURROUTPASSIGNEDVAL04MA", Attr::Unit, ""},
    {{{"CURROUTPASSIGN", Int(9)}, {"SYSUNITTEMPERATURE", Int(2)}}, "CURROUTPASSIGNEDVAL04MA", Attr::Unit, "|en|°F"},
    {{{"CURROUTPASSIGN2", Int(5)}, {"SYSUNITVOLFLOW", Int(18)}}, "CURROUTPASSIGNEDVAL20MA2", Attr::Unit, ""},
    {{{"HWBLOCKTABLEENTRY3", Int(96)}, {"CURROUTPASSIGN2", Int(5)}, {"SYSUNITVOLFLOW", Int(18)}},
     "CURROUTPASSIGNEDVAL20MA2",
     Attr::Unit,
     "|en|l/h"},
    {{{"FREQOUTPASSIGN", Int(2)}, {"SYSUNITMASSFLOW", Int(6)}}, "FREQOUTPSTARTVAL", Attr::Unit, ""},
    {{{"HWBLOCKTABLEENTRY3", Int(68)}, {"FREQOUTPASSIGN", Int(2)}, {"SYSUNITMASSFLOW", Int(6)}},
     "FREQOUTPSTARTVAL",
     Attr::Unit,
     "|en|kg/h"},
    {{{"HWBLOCKTABLEENTRY2", Int(68)}, {"PULSEOUTPASSIGN", Int(5)}, {"SYSUNITVOL", Int(4)}},
     "PULSEOUTPVAL",
     Attr::Unit,
     "|en|l/P"},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(6)}, {"SYSUNITMASSFLOW", Int(4)}},
     "STATERELOUTPVALON",
     Attr::Unit,
     "|en|kg/s"},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}, {"STATERELOUTPASSIGN", Int(6)}, {"SYSUNITMASSFLOW", Int(4)}},
     "STATERELOUTPVALOFF",
     Attr::Unit,
     ""},
    // Entries that depend on the access level, the fitted modules and method flags.
    {{{"HMISTATELOCKING", Int(0)}}, "STATEINPASSIGN", Attr::Enum, "0,1,2,4"},
    {{{"HMISTATELOCKING", Int(3)}}, "STATEINPASSIGN", Attr::Enum, "0,1,2,3,4"},
    {{{"HMISTATELOCKING", Int(0)}}, "STATEINPASSIGN", Attr::MaxEnum, "7"},
    {{{"HMISTATELOCKING", Int(3)}}, "STATEINPASSIGN", Attr::MaxEnum, "7"},
    {kLevel1, "SUPERVISIONASSIGNSYSERROR", Attr::Enum, "0,19,43,44,45,46,47,48,49,56,60,88,89"},
    {{{"HMISTATELOCKING", Int(1)}, {"is_FreqAssign", Int(1)}, {"HWBLOCKTABLEENTRY3", Int(72)}},
     "SUPERVISIONASSIGNSYSERROR",
     Attr::Enum,
     "0,19,23,43,44,45,46,47,48,49,56,60,64,76,88,89"},
    {{{"HMISTATELOCKING", Int(2)}, {"is_PulseAssign", Int(1)}, {"HWBLOCKTABLEENTRY4", Int(76)}},
     "SUPERVISIONASSIGNSYSERROR",
     Attr::Enum,
     "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,19,27,43,44,45,46,47,48,49,56,60,84,88,89"},
    {kLevel1, "SUPERVISIONASSIGNSYSERROR", Attr::MaxEnum, "380"},
    {{}, "SYSPARAMEASURINGMODE", Attr::Enum, "0"},
    {kAllSymmetry, "SYSPARAMEASURINGMODE", Attr::Enum, "0,1"},
    {{{"is_RelSymmetry", Int(1)}, {"is_FreqSymmetry", Int(1)}, {"is_Curr2Symmetry", Int(1)}},
     "SYSPARAMEASURINGMODE",
     Attr::Enum,
     "0"},
    {{{"is_FreqSymmetry", Int(1)}}, "FREQOUTPMEASURINGMODE", Attr::Enum, "0,1"},
    {{}, "PULSEOUTPMEASURINGMODE", Attr::Enum, "0,1"},
    {{{"HMISTATELOCKING", Int(3)}}, "TOTFAILSAFEMODE", Attr::Enum, "0,1,2,3"},
    {{{"HMISTATELOCKING", Int(2)}}, "TOTFAILSAFEMODE", Attr::Enum, "0,1,2"},
    {{{"HMISTATELOCKING", Int(2)}}, "SUPERVISIONRST", Attr::Enum, "0,1,3"},
    {{{"HMISTATELOCKING", Int(3)}}, "CURROUTPASSIGN2", Attr::Enum, "0,2,5,7,9,11"},
    {{{"PROCPARAEPD", Int(1)}}, "STATERELOUTPASSIGN", Attr::Enum, "0,1,2,3,4,5,6,7,8,15,17"},
    {{}, "STATERELOUTPASSIGN", Attr::Enum, "0,1,2,3,4,6,7,8,15,17"},
    {{}, "STATERELOUTPASSIGN", Attr::MaxEnum, "22"},
    {{{"HWBLOCKTABLEENTRY2", Int(68)}},
     "SUPERVISIONRSTFCTBLOCKFAILURE",
     Attr::Enum,
     "0,1,2,4,5,6,7,8,12,13,14,15,18,19,20,21,22"},
    {{{"HWBLOCKTABLEENTRY3", Int(72)}},
     "SUPERVISIONRSTFCTBLOCKFAILURE",
     Attr::Enum,
     "0,1,2,4,5,6,7,9,12,13,14,15,18,19,20,21,22"},
    {kLevel1, "SENSCORIOLISPARANOMINALDIAMETERMM", Attr::Enum, "0,1,4,6,8,9,11,12,14,15,16,17,19,20,22"},
    {{{"HMISTATELOCKING", Int(3)}},
     "SENSCORIOLISPARANOMINALDIAMETERINCH",
     Attr::Enum,
     "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25"},
    {{{"PROCPARAMEASUREFLUID", Int(1)}}, "PROCPARADENSITYADJ", Attr::Enum, "0,1"},
    {{}, "PROCPARADENSITYADJ", Attr::Enum, "0"},
    // The set value within 0.9 and 1.1 times the measured density.
    {{{"MEASVARDENSITY", Real(1000)}, {"PROCPARADENSITYSETVAL", Real(1100)}},
     "PROCPARAMEASUREFLUID",
     Attr::Enum,
     "0,1"},
    {{{"MEASVARDENSITY", Real(1000)}, {"PROCPARADENSITYSETVAL", Real(900)}}, "PROCPARAMEASUREFLUID", Attr::Enum, "0,1"},
    {{{"MEASVARDENSITY", Real(1000)}, {"PROCPARADENSITYSETVAL", Real(1100.5)}},
     "PROCPARAMEASUREFLUID",
     Attr::Enum,
     "0"},
    {{{"MEASVARDENSITY", Real(1000)}, {"PROCPARADENSITYSETVAL", Real(899.9)}}, "PROCPARAMEASUREFLUID", Attr::Enum, "0"},
    {{}, "__KVX__InterfaceVersion", Attr::Enum, "252,0,1"},
    {{}, "__KVX__RefreshOnConnect", Attr::Enum, "1,0"},
    // Handling.
    {{{"HMISTATELOCKING", Int(2)}}, "SENSCORIOLISPARAC1", Attr::Handling, "RW"},
    {kLevel1, "SENSCORIOLISPARAC1", Attr::Handling, "R"},
    {{{"HMISTATELOCKING", Int(2)}}, "SENSCORIOLISPARAKM", Attr::Handling, "R"},
    {{{"HMISTATELOCKING", Int(3)}}, "SENSCORIOLISPARAKM", Attr::Handling, "RW"},
    {{{"HMISTATELOCKING", Int(3)}}, "SENSCORIOLISPARANOMINALDIAMETERMM", Attr::Handling, "RW"},
    {{}, "polling_address", Attr::Handling, "W"},
    {{}, "device_id", Attr::Handling, "R"},
    {{}, "request_preambles", Attr::Handling, "R"},
    {{}, "tag", Attr::Handling, "host"},
    {{}, "VERSIONINFOINPOUTPTYPE", Attr::Handling, "R"},
    {{}, "VERSIONINFOSETSWOPTION", Attr::Handling, "RW"},
    {{{"__KVX__LASTCOMMUNICATIONSTATUS", Int(0)}, {"header_state", Int(0)}}, "header_status", Attr::Handling, "W"},
    {{{"__KVX__LASTCOMMUNICATIONSTATUS", Int(0)}, {"header_state", Int(1)}}, "header_status", Attr::Handling, "R"},
    {{{"__KVX__LASTCOMMUNICATIONSTATUS", Int(1)}, {"header_state", Int(0)}}, "header_status", Attr::Handling, "RW"},
    {{{"__KVX__LASTCOMMUNICATIONSTATUS", Int(2)}, {"header_state", Int(1)}}, "header_status", Attr::Handling, "RW"},
    // Bounds and formats.
    {{{"MEASVARDENSITY", Real(1000)}}, "PROCPARADENSITYSETVAL", Attr::Bounds, "r8:900 r8:1100"},
    {{{"MEASVARDENSITY", Int(998)}},
     "PROCPARADENSITYSETVAL",
     Attr::Bounds,
     "r8:898.20000000000005 r8:1097.8000000000002"},
    {{}, "COMMHARTBUSADDRESS", Attr::Bounds, "r8:0 r8:15"},
    {{}, "COMMHARTBUSADDRESS", Attr::Formats, "2.0f 2.0f"},
    {{}, "request_preambles", Attr::Bounds, "i2:2 i2:20"},
    {{}, "polling_address", Attr::Bounds, "none i2:15"},
    {{}, "final_assembly_number", Attr::Bounds, "none i4:16777215"},
    {{}, "final_assembly_number", Attr::Formats, "%G 8u"},
    {{}, "service1", Attr::Formats, ".4f %G"},
    {{}, "HMIACCESSCODE", Attr::Formats, "4.0f 4.0f"},
    {{}, "SUPERVISIONOPERATIONHOURS", Attr::Formats, "7.2f 7.2f"},
    {{}, "flow_percent_range", Attr::Bounds, "none none"},
    // Labels whose English part comes last.
    {{},
     "CURROUTPSIMVAL",
     Attr::Label,
     "|de|WERT SIMUL.STROM|fr|VALEUR.COUR.SIM.|it|VALORE SIM.CORR.|en|VALUE SIM.CURR."},
    {{},
     "SENSCORIOLISPARAREGULATORAMPLGAIN",
     Attr::Label,
     "|de|AMP.REG.GAIN|fr|AMP.REG.GAIN|it|AMP.REG.GAIN|en|AMP.REG.GAIN"},
    {{}, "service1", Attr::Label, "never"},
    // The attribute procedure decides validity as the validity procedure does.
    {{{"TOTASSIGN", Int(2)}}, "TOTUNITMASS", Attr::Valid, "invalid"},
};
// Runs every entry of kAttributeCases as its own test.
INSTANTIATE_TEST_SUITE_P(Configurations, ConditionalAttribute, ::testing::ValuesIn(kAttributeCases),
                         CaseName<AttributeCase>);

// One host is reconfigured through set and asked the same questions again. Each answer must follow
// the new values: nothing computed on the first round may carry over.
TEST(VariableAttributes, ANewConfigurationGivesNewAnswers) {
    // Level 3 makes SENSCORIOLISPARAKM writable and AMPCORIOLISPARADSPMODE valid.
    VarHost host({{"SYSUNITMASSFLOW", Int(6)}, {"HMISTATELOCKING", Int(3)}});
    EXPECT_EQ(Attribute(host, "MEASVARMASSFLOW", Attr::Unit), "|en|kg/h");
    EXPECT_EQ(Attribute(host, "SENSCORIOLISPARAKM", Attr::Handling), "RW");
    EXPECT_EQ(Attribute(host, "AMPCORIOLISPARADSPMODE", Attr::Valid), "valid");
    // The unmatched unit value 99 and access level 1 turn all three answers around: empty unit,
    // read-only handling, invalid.
    host.set({{"SYSUNITMASSFLOW", Int(99)}, {"HMISTATELOCKING", Int(1)}});
    EXPECT_EQ(Attribute(host, "MEASVARMASSFLOW", Attr::Unit), "");
    EXPECT_EQ(Attribute(host, "SENSCORIOLISPARAKM", Attr::Handling), "R");
    EXPECT_EQ(Attribute(host, "AMPCORIOLISPARADSPMODE", Attr::Valid), "invalid");
}

// The unit text chosen for MEASVARDENSITY is not copied from the unit variable's own entry 5,
// whose description is a different string. The same holds for temperature entry 2.
TEST(VariableAttributes, UnitTextsDifferFromTheUnitVariablesOwnEntries) {
    VarHost host({{"SYSUNITDENSITY", Int(5)}});
    // The unit variable's attributes must be computed before its type holds the entries being
    // compared.
    host.attrs("SYSUNITDENSITY");
    EXPECT_EQ(host.type("SYSUNITDENSITY").EnumValue(5)->Description(), "|en|SD4øC");
    EXPECT_EQ(Attribute(host, "MEASVARDENSITY", Attr::Unit), "|en|SD4°C");
    host.attrs("SYSUNITTEMPERATURE");
    EXPECT_EQ(host.type("SYSUNITTEMPERATURE").EnumValue(2)->Description(), "|en|°F (FAHRENHEIT)");
}

// ---------------------------------------------------------------------------------------------
// Copied descriptions, bits and index values.

TEST(VariableAttributes, CopiedDescriptionsComeFromTheCodeTablesNow) {
    // Pairs of a variable and the code-table variable its entries are copied from.
    VarHost host;
    const std::pair<const char*, const char*> copies[] = {{"write_protect", "write_protect_code"},
                                                          {"physical_signaling_code", "physical_signaling_codes"}};
    // The table is computed before the copy, so the copy has descriptions to take over. Every
    // copied entry must match the table entry with the same value and carry an empty help.
    for (const auto& [copy, table] : copies) {
        host.attrs(table);
        host.attrs(copy);
        const auto& entries = host.type(copy).enums;
        // Stops this test on an empty copy, since the loop below would otherwise pass vacuously.
        ASSERT_FALSE(entries.empty()) << copy;
        for (const auto& e : entries) {
            EXPECT_EQ(e->Description(), host.type(table).EnumValue(e->Value())->Description()) << copy;
            EXPECT_EQ(dynamic_cast<const ref::EnumValueObj&>(*e).help, "") << copy;
        }
    }
    // The expected entry values, in the order the copy produces them.
    EXPECT_EQ(vtest::EnumValues(host.type("write_protect")), (std::vector<int32_t>{0, 1, 250, 251, 252, 253}));
    EXPECT_EQ(vtest::EnumValues(host.type("physical_signaling_code")), (std::vector<int32_t>{0, 1, 2}));

    // The copy is made on every call: a changed code table shows at once.
    dynamic_cast<ref::EnumValueObj&>(*host.type("write_protect_code").EnumValue(1)).description = "changed";
    // Recomputes after entry 1's description in the table was changed. The last entry still
    // matches table entry 253, and some entry now reads "changed". This shows the copy is taken at
    // call time, not cached.
    host.attrs("write_protect");
    EXPECT_EQ(host.type("write_protect").enums.back()->Description(),
              host.type("write_protect_code").EnumValue(253)->Description());
    // OR-accumulates over all entries, so the check does not depend on where the changed entry
    // sits in the copy.
    bool changed = false;
    for (const auto& e : host.type("write_protect").enums) changed |= e->Description() == "changed";
    EXPECT_TRUE(changed);
}

// device_flags has exactly three bits. None carries a status, and each description equals the
// flag_assignment entry with the bit's value, so flag_assignment is computed first.
TEST(VariableAttributes, BitEntriesAndTheirStatus) {
    VarHost host;
    host.attrs("flag_assignment");
    host.attrs("device_flags");
    for (const auto& b : host.type("device_flags").bits) {
        const auto& bit = dynamic_cast<const ref::BitEnumValueObj&>(*b);
        EXPECT_EQ(bit.status, nullptr);
        EXPECT_EQ(bit.description, host.type("flag_assignment").EnumValue(bit.value)->Description());
    }
    EXPECT_EQ(host.type("device_flags").bits.size(), 3u);

    // Each device_status bit carries a status class set whose output list is rendered as value,
    // kind, M or A, and B or G. Bits 1 and 2 give kind 0, automatic, bad. Bit 4 gives kind 2,
    // automatic, bad. Bit 8 gives kind 2, manual, good. A failed reference dynamic_cast throws
    // std::bad_cast and fails the test.
    host.attrs("device_status");
    std::vector<std::string> outputs;
    for (const auto& b : host.type("device_status").bits) {
        const auto& bit = dynamic_cast<const ref::BitEnumValueObj&>(*b);
        auto& status = dynamic_cast<const ref::StatusClassSetObj&>(*bit.status);
        for (const auto& o : dynamic_cast<const ref::OutputStatusListObj&>(*status.outputs).items) {
            const auto& out = dynamic_cast<const ref::OutputStatusObj&>(*o);
            outputs.push_back(std::to_string(bit.value) + ":" + std::to_string(out.kind) + (out.manual ? "M" : "A") +
                              (out.bad ? "B" : "G"));
        }
    }
    EXPECT_EQ(outputs, (std::vector<std::string>{"1:0AB", "2:0AB", "4:2AB", "8:2MG"}));

    // Every comm_status bit must carry a status whose set classes are exactly 0 and 9, in that
    // order.
    host.attrs("comm_status");
    for (const auto& b : host.type("comm_status").bits)
        EXPECT_EQ(dynamic_cast<const ref::StatusClassSetObj&>(*dynamic_cast<const ref::BitEnumValueObj&>(*b).status)
                      .classesSet,
                  (std::vector<int32_t>{0, 9}));
}

// Before the arrays are filled, an index variable has an empty value list. After computeArrays,
// each index variable points at its array, and its allowed values are the element indexes as i2
// Variants, in element order.
TEST(VariableAttributes, IndexValuesAreTheArraysElementIndexes) {
    VarHost host;
    host.attrs("varIdx11");  // the array was never filled: no allowed values
    EXPECT_TRUE(dynamic_cast<const ref::ValueListObj&>(*host.type("varIdx11").indexValues).values.empty());

    // Fills the item arrays so the attribute calls below have elements to list.
    host.computeArrays();
    const std::pair<const char*, const char*> indexes[] = {{"varIdx11", "arrVarParams1SubIdx1"},
                                                           {"varIdx12", "arrVarParams1SubIdx2"},
                                                           {"varIdx13", "arrVarParams1SubIdx3"},
                                                           {"varIdx14", "arrVarParams1SubIdx4"},
                                                           {"varIdx21", "arrVarParams2SubIdx1"}};
    for (const auto& [index, arrayName] : indexes) {
        host.attrs(index);
        // Fetches the array through the host with the kItemArray kind. This is the same object the
        // index variable's indexArray must hold.
        auto array = host.host.findAs<DDItemArray>(arrayName, kItemArray);
        EXPECT_EQ(host.type(index).indexArray, array) << index;
        auto elements = array->Elements();
        std::vector<Variant> expected;
        // Builds the expected list from the array itself, so the check follows whatever elements
        // the array holds.
        for (int32_t i = 0; i < elements->Count(); ++i) expected.push_back(Variant::i2(elements->Item(i)->Index()));
        // Guards against an empty array, which would make the comparison pass without checking
        // anything.
        EXPECT_FALSE(expected.empty()) << arrayName;
        EXPECT_EQ(dynamic_cast<const ref::ValueListObj&>(*host.type(index).indexValues).values, expected) << index;
    }
}

}  // namespace
}  // namespace kvx

namespace kvx::vtest {
namespace {

// One host object asked again after the configuration changed shows the new configuration only.
TEST(VariableRepeatedRequests, FollowTheConfigurationOnTheSameObject) {
    // Module 76 in entry 4, access level 3 and unit value 6, asked on one host before and after
    // set.
    VarHost h({{"HWBLOCKTABLEENTRY4", Int(76)}, {"HMISTATELOCKING", Int(3)}, {"SYSUNITMASSFLOW", Int(6)}});
    // Lists the entry values of a variable's type in their stored order.
    auto values = [&](const std::string& name) {
        std::vector<int32_t> out;
        for (const auto& e : h.type(name).enums) out.push_back(e->Value());
        return out;
    };
    h.attrs("STATEINPASSIGN");
    EXPECT_EQ(values("STATEINPASSIGN"), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    h.attrs("MEASVARMASSFLOW");
    EXPECT_EQ(h.var("MEASVARMASSFLOW")->unit, "|en|kg/h");
    h.attrs("PROCPARAZEROPOINT");
    EXPECT_TRUE(h.var("PROCPARAZEROPOINT")->write);

    // With the values changed on the same object, STATEINPASSIGN loses entry 3 and keeps a maximum
    // of 7. The mass-flow unit falls back to empty, and PROCPARAZEROPOINT stays readable but is no
    // longer writable.
    h.set({{"HMISTATELOCKING", Int(0)}, {"SYSUNITMASSFLOW", Int(99)}});
    h.attrs("STATEINPASSIGN");
    EXPECT_EQ(values("STATEINPASSIGN"), (std::vector<int32_t>{0, 1, 2, 4}));
    EXPECT_EQ(h.type("STATEINPASSIGN").maxEnum, 7);
    h.attrs("MEASVARMASSFLOW");
    EXPECT_EQ(h.var("MEASVARMASSFLOW")->unit, "");  // the empty unit before the selection
    h.attrs("PROCPARAZEROPOINT");
    EXPECT_TRUE(h.var("PROCPARAZEROPOINT")->read);
    EXPECT_FALSE(h.var("PROCPARAZEROPOINT")->write);
}

}  // namespace
}  // namespace kvx::vtest
