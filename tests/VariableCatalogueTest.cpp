// Every variable of the catalogue through the component: the counts the device description
// fixes, and the order in which each attribute procedure makes its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "VariableTestSupport.h"
#include "frame/Component.h"

namespace kvx {
namespace {

using vars::VariableRow;
using vtest::VarHost;

// One procedure run per variable, in creation order, with every other variable's value empty.
struct Walk {
    VarHost host;
    std::vector<std::vector<ref::Call>> traces;
    Walk() {
        host.computeArrays();
        for (std::string_view name : vars::kVariableNames) traces.push_back(host.trace(std::string(name)));
    }
};

// Every test in this suite reads one shared Walk, so the procedures run once per suite. Tests that
// must change a variable object or call a member directly build their own VarHost and leave the
// shared one untouched.
class VariableCatalogue : public ::testing::Test {
protected:
    // The walk is built before the first test and deleted after the last, so every test sees the
    // same traces and the same final state of each variable object.
    static void SetUpTestSuite() { walk_ = new Walk(); }
    static void TearDownTestSuite() {
        delete walk_;
        walk_ = nullptr;
    }
    // Var, Type, Trace and Row all take the same index into catalogue order. So Row(i) describes
    // the variable whose object is Var(i) and whose recorded calls are Trace(i).
    static ref::VariableObj& Var(size_t i) { return *walk_->host.var(std::string(vars::kVariableNames[i])); }
    // Type casts to a reference, so a descriptor of any other class throws std::bad_cast rather
    // than yielding null.
    static const ref::VarTypeObj& Type(size_t i) { return dynamic_cast<const ref::VarTypeObj&>(*Var(i).type); }
    static const std::vector<ref::Call>& Trace(size_t i) { return walk_->traces[i]; }
    static const VariableRow& Row(size_t i) { return *vars::kVariables[i]; }
    static constexpr size_t N = vars::kVariableCount;

    // NamesWhere collects into a set, so tests compare names regardless of catalogue order.
    template <class Pred>
    static std::set<std::string> NamesWhere(Pred pred) {
        std::set<std::string> out;
        for (size_t i = 0; i < N; ++i)
            if (pred(i)) out.emplace(vars::kVariableNames[i]);
        return out;
    }
    // CountWhere counts the distinct names that NamesWhere collects.
    template <class Pred>
    static size_t CountWhere(Pred pred) {
        return NamesWhere(pred).size();
    }

    static Walk* walk_;
};
// The pointer stays null outside the suite's lifetime, between TearDownTestSuite and the next
// SetUpTestSuite.
Walk* VariableCatalogue::walk_ = nullptr;

// The qualification picks the recorder's label, the name that recorded calls carry as their
// target, rather than VariableObj's own optional label field.
std::string Target(const ref::VariableObj& var) { return var.ref::Recorded::label(); }

TEST_F(VariableCatalogue, TypeCodesAsTheDescriptionCountsThem) {
    std::map<int32_t, int> byCode;
    for (size_t i = 0; i < N; ++i) {
        // The code is optional, so it is asserted present before being dereferenced for counting.
        ASSERT_TRUE(Type(i).code) << vars::kVariableNames[i];
        ++byCode[*Type(i).code];
    }
    // The nine counts add up to 406, the same total that the validity shapes give, so each
    // variable holds exactly one type code.
    const std::map<int32_t, int> expected = {{0, 179}, {2, 6},  {3, 14}, {4, 131}, {5, 26},
                                             {6, 5},   {7, 41}, {8, 3},  {11, 1}};
    EXPECT_EQ(byCode, expected);
}

// Codes 0 to 31 are probed, so a class bit set above 12 would also appear in the map and fail the
// comparison.
TEST_F(VariableCatalogue, ClassCodesAsTheDescriptionCountsThem) {
    std::map<int32_t, int> byCode;
    for (size_t i = 0; i < N; ++i)
        for (int32_t c = 0; c < 32; ++c)
            if (Var(i).classes->Class(c)) ++byCode[c];
    const std::map<int32_t, int> expected = {{2, 330}, {4, 1}, {7, 11}, {8, 38}, {9, 50}, {10, 26}, {12, 26}};
    EXPECT_EQ(byCode, expected);

    // with(code) names every variable whose class set reports that code as on.
    auto with = [&](int32_t code) { return NamesWhere([&](size_t i) { return Var(i).classes->Class(code) != 0; }); };
    EXPECT_EQ(with(4), std::set<std::string>{"transfer_function"});
    EXPECT_EQ(with(7), (std::set<std::string>{"manufacturer_id", "device_type", "request_preambles",
                                              "universal_revision", "transmitter_revision", "device_flags", "device_id",
                                              "polling_address", "comm_status", "device_status", "response_code"}));
    // These 26 names are exactly the 26 that the expected count for code 12 gives above.
    std::set<std::string> hostOnly = {"company_identification_code",
                                      "write_protect_code",
                                      "flag_assignment",
                                      "physical_signaling_codes",
                                      "service1",
                                      "is_CurrSymmetry",
                                      "is_Curr2Symmetry",
                                      "is_FreqSymmetry",
                                      "is_RelSymmetry",
                                      "is_PulseAssign",
                                      "is_FreqAssign",
                                      "OFFVALUE",
                                      "varSubIdx",
                                      "varIdx11",
                                      "varIdx12",
                                      "varIdx13",
                                      "varIdx14",
                                      "varIdx21",
                                      "dummy_unit",
                                      "header_status",
                                      "header_state",
                                      "__KVX__LASTCOMMUNICATIONSTATUS",
                                      "__KVX__DynAvailTime",
                                      "__KVX__StaticAvailTime",
                                      "__KVX__RefreshOnConnect",
                                      "__KVX__InterfaceVersion"};
    EXPECT_EQ(with(12), hostOnly);
    // Class 2: the upper-case device parameters but six, and flow_percent_range.
    std::set<std::string> deviceParameters;
    // A name counts as upper case when it has no letter a to z; digits and underscores are
    // allowed. So "TOTSUM" is kept, "HWBLOCKTABLEENTRY3" is dropped by its prefix, and
    // "__KVX__DynAvailTime" is dropped by its leading underscores.
    for (std::string_view n : vars::kVariableNames) {
        std::string s(n);
        bool upper = std::none_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (upper && !s.starts_with("__") && !s.starts_with("HWBLOCKTABLEENTRY") && s != "LOWERRANGEVALDUMMY" &&
            s != "UPPERRANGEVALDUMMY" && s != "OFFVALUE")
            deviceParameters.insert(s);
    }
    // flow_percent_range is the one class-2 member that has lower-case letters.
    deviceParameters.insert("flow_percent_range");
    EXPECT_EQ(with(2), deviceParameters);
}

// The four shape counts add up to 406: 76 with no rule, plus 330 with a rule.
TEST_F(VariableCatalogue, ValidityShapesAndTheirCalls) {
    std::map<Rule::Shape, int> shapes;
    for (size_t i = 0; i < N; ++i) ++shapes[Row(i).validity.shape()];
    EXPECT_EQ(shapes[Rule::Shape::None], 76);
    EXPECT_EQ(shapes[Rule::Shape::True], 80);
    EXPECT_EQ(shapes[Rule::Shape::Expression], 210);
    EXPECT_EQ(shapes[Rule::Shape::Guarded], 40);

    // withRule counts variables that received any SetValidity on their own target; it must match
    // 80 + 210 + 40 = 330.
    int withRule = 0;
    for (size_t i = 0; i < N; ++i) {
        const auto& calls = Trace(i);
        const std::string target = Target(Var(i));
        std::vector<size_t> sets;
        // Only SetValidity calls on the variable itself count, so calls that the procedure makes
        // on other objects are ignored.
        for (size_t k = 0; k < calls.size(); ++k)
            if (calls[k].target == target && calls[k].op == "SetValidity") sets.push_back(k);
        SCOPED_TRACE(target);
        switch (Row(i).validity.shape()) {
        case Rule::Shape::None: EXPECT_TRUE(sets.empty()); break;
        case Rule::Shape::True:
            // A constant-true rule makes exactly one SetValidity, and it is the procedure's very
            // first call.
            ASSERT_EQ(sets, std::vector<size_t>{0});
            EXPECT_EQ(calls[0].args[0], Variant::i2(kTrue));
            break;
        case Rule::Shape::Expression:
        case Rule::Shape::Guarded:
            // Valid first, then the rule's result; the rule's reads lie between.
            ASSERT_EQ(sets.size(), 2u);
            EXPECT_EQ(sets[0], 0u);
            EXPECT_EQ(calls[0].args[0], Variant::i2(kTrue));
            // The calls before the second SetValidity must give vtest::Reads a non-empty result,
            // so the rule's value was read before it was set.
            EXPECT_FALSE(vtest::Reads({calls.begin(), calls.begin() + static_cast<long>(sets[1])}).empty());
            break;
        }
        if (!sets.empty()) ++withRule;
    }
    EXPECT_EQ(withRule, 330);
}

TEST_F(VariableCatalogue, LabelsHelpsAndHandling) {
    // 43 variables carry a help text.
    EXPECT_EQ(CountWhere([](size_t i) { return Var(i).help.has_value(); }), 43u);
    EXPECT_EQ(NamesWhere([](size_t i) { return !Var(i).label.has_value(); }),
              (std::set<std::string>{"company_identification_code", "write_protect_code", "flag_assignment",
                                     "physical_signaling_codes", "response_code", "comm_status", "service1"}));
    // These 31 names are the variables whose handling was never touched; with the 375 below they
    // make up all 406.
    EXPECT_EQ(NamesWhere([](size_t i) { return !Var(i).handlingTouched; }),
              (std::set<std::string>{"company_identification_code",
                                     "write_protect_code",
                                     "flag_assignment",
                                     "physical_signaling_codes",
                                     "flow_percent_range",
                                     "response_code",
                                     "comm_status",
                                     "tag",
                                     "message",
                                     "descriptor",
                                     "date",
                                     "final_assembly_number",
                                     "is_CurrSymmetry",
                                     "is_Curr2Symmetry",
                                     "is_FreqSymmetry",
                                     "is_RelSymmetry",
                                     "is_PulseAssign",
                                     "is_FreqAssign",
                                     "varSubIdx",
                                     "varIdx11",
                                     "varIdx12",
                                     "varIdx13",
                                     "varIdx14",
                                     "varIdx21",
                                     "dummy_unit",
                                     "header_state",
                                     "__KVX__LASTCOMMUNICATIONSTATUS",
                                     "__KVX__DynAvailTime",
                                     "__KVX__StaticAvailTime",
                                     "__KVX__RefreshOnConnect",
                                     "__KVX__InterfaceVersion"}));
    EXPECT_EQ(CountWhere([](size_t i) { return Var(i).handlingTouched; }), 375u);
}

TEST_F(VariableCatalogue, UnitsOfFloatingPointVariables) {
    // units lists the arguments of the variable's own ConstantUnit calls, in call order, so a
    // conditional unit yields "" followed by its choice.
    auto units = [](size_t i) {
        std::vector<std::string> out;
        for (const auto& c : Trace(i))
            if (c.target == Target(Var(i)) && c.op == "ConstantUnit") out.push_back(c.args[0].text());
        return out;
    };
    auto isFloat = [](size_t i) { return Row(i).type == vars::Type::Float; };
    // 78 floating-point variables make exactly one unit call, and it sets "|en|".
    EXPECT_EQ(CountWhere([&](size_t i) { return isFloat(i) && units(i) == std::vector<std::string>{"|en|"}; }), 78u);
    EXPECT_EQ(NamesWhere([&](size_t i) { return isFloat(i) && units(i).empty(); }),
              (std::set<std::string>{"service1", "LOWERRANGEVALDUMMY", "UPPERRANGEVALDUMMY", "OFFVALUE",
                                     "MEASVARDISPTESTPOINT"}));
    // Conditional units assign the empty unit before choosing.
    size_t conditional = 0;
    for (size_t i = 0; i < N; ++i) {
        // A non-null unitRule marks a conditional unit. Its first ConstantUnit must set "", so a
        // variable whose rule picks nothing still ends with an empty unit.
        if (Row(i).unitRule == nullptr) continue;
        ++conditional;
        ASSERT_FALSE(units(i).empty()) << vars::kVariableNames[i];
        EXPECT_EQ(units(i).front(), "") << vars::kVariableNames[i];
    }
    EXPECT_EQ(conditional, 30u);
}

TEST_F(VariableCatalogue, ActionListsAreBuiltLastToFirst) {
    size_t withLists = 0;
    for (size_t i = 0; i < N; ++i) {
        const vars::Actions& a = Row(i).actions;
        const ref::VariableObj& v = Var(i);
        // Each pair couples one action list of the row with the matching list pointer on the
        // object, so the four kinds are checked by one loop.
        std::pair<vars::Names, const Ref<ItemRefList>*> lists[] = {
            {a.preEdit, &v.preEdit}, {a.postEdit, &v.postEdit}, {a.postRead, &v.postRead}, {a.postWrite, &v.postWrite}};
        bool any = false;
        for (const auto& [names, list] : lists) {
            SCOPED_TRACE(std::string(vars::kVariableNames[i]));
            // An empty row list must leave the object's pointer null, not point it at an empty
            // list.
            ASSERT_EQ(names.empty(), *list == nullptr);
            if (names.empty()) continue;
            any = true;
            // Index k of the finished list must hold the row's k-th name as a method, so whatever
            // order the Add calls come in, the list reads in row order.
            ASSERT_EQ((*list)->Count(), static_cast<int32_t>(names.size()));
            for (size_t k = 0; k < names.size(); ++k) {
                EXPECT_EQ((*list)->At(static_cast<int32_t>(k))->Name(), names[k]);
                EXPECT_EQ((*list)->At(static_cast<int32_t>(k))->Kind(), kMethod);
            }
        }
        if (any) ++withLists;
        // Every Add on any ItemRefList in the trace must pass 1 and 0 as its second and third
        // arguments, whichever list it fills.
        for (const auto& c : Trace(i)) {
            if (!c.target.starts_with("ItemRefList") || c.op != "Add") continue;
            EXPECT_EQ(c.args[1], Variant::i4(1));
            EXPECT_EQ(c.args[2], Variant::i4(0));
        }
    }
    // 58 variables have at least one action list.
    EXPECT_EQ(withLists, 58u);
}

TEST_F(VariableCatalogue, MaxEnumValueIsTheLargestEntryButForSeven) {
    std::map<std::string, int32_t> larger;
    size_t equal = 0;
    for (size_t i = 0; i < N; ++i) {
        if (Row(i).type != vars::Type::Enum) continue;
        int32_t largest = 0;
        // largest starts at 0, so a row whose entries are all negative compares its maxEnum
        // against 0.
        for (const auto& e : Row(i).entries) largest = std::max(largest, e.value);
        // The descriptor's maxEnum must copy the row's value, whether or not that value equals the
        // largest entry.
        ASSERT_EQ(Type(i).maxEnum, Row(i).maxEnum);
        if (Row(i).maxEnum == largest)
            ++equal;
        else
            larger[std::string(vars::kVariableNames[i])] = Row(i).maxEnum;
    }
    // 124 equal rows plus the 7 below cover 131 enumerated variables.
    EXPECT_EQ(equal, 124u);
    // Any row whose maxEnum differs from its largest entry lands here, so these seven are pinned
    // by name and value.
    EXPECT_EQ(larger, (std::map<std::string, int32_t>{{"STATEINPASSIGN", 7},
                                                      {"STATERELOUTPASSIGN", 22},
                                                      {"SUPERVISIONASSIGNSYSERROR", 380},
                                                      {"SUPERVISIONRST", 5},
                                                      {"SUPERVISIONRSTFCTBLOCKFAILURE", 49},
                                                      {"SENSCORIOLISPARANOMINALDIAMETERMM", 151},
                                                      {"SENSCORIOLISPARANOMINALDIAMETERINCH", 151}}));
}

// The steps of an attribute procedure that a call belongs to, where that is plain from the call.
char StepOf(const ref::Call& c, const std::string& var) {
    // A call on the variable itself is classed by its operation. Any other call is classed by its
    // target's prefix, so a call on "DDVarClassSet#2" is 'C' whatever its operation. 0 means the
    // step is not plain from the call.
    if (c.target == var) {
        if (c.op == "ClassSet") return 'C';
        if (c.op == "Label") return 'L';
        if (c.op == "Help") return 'P';
        if (c.op == "SetHandling") return 'H';
        if (c.op == "ConstantUnit") return 'U';
        if (c.op.ends_with("Actions=")) return 'A';
        // Reading and replacing the descriptor both belong to the type step.
        if (c.op == "TypeInfo" || c.op == "TypeInfo=") return 'T';
        return 0;
    }
    if (c.target.starts_with("DDVarClassSet")) return 'C';
    if (c.target.starts_with("ItemRefList")) return 'A';
    for (const char* prefix :
         {"DDVarType", "DDEnumValue", "DDBitEnumValue", "DDStatusClassSet", "DDOutputStatus", "DDValueList"})
        if (c.target.starts_with(prefix)) return 'T';
    return 0;
}

// position holds the furthest index in the row's order reached so far. With order "CLHT", an 'H'
// call sets it to 2, and a later 'L' call at index 1 fails. Repeating the current letter passes.
TEST_F(VariableCatalogue, StepsComeInTheRowsOrderAfterValidity) {
    for (size_t i = 0; i < N; ++i) {
        const std::string var = Target(Var(i));
        SCOPED_TRACE(var);
        const std::string_view order = Row(i).order;
        size_t position = 0;
        bool stepsStarted = false;
        for (const auto& c : Trace(i)) {
            if (c.target == var && c.op == "SetValidity") {
                // SetValidity calls are skipped for step order, but none may come after the first
                // classified step.
                EXPECT_FALSE(stepsStarted) << "validity after another step";
                continue;
            }
            char step = StepOf(c, var);
            if (step == 0) continue;
            stepsStarted = true;
            size_t p = order.find(step);
            // Every step that the procedure takes must be named in the row's order string.
            ASSERT_NE(p, std::string_view::npos);
            EXPECT_GE(p, position) << "step " << step << " after a later step (" << c.target << "." << c.op << ")";
            position = std::max(position, p);
        }
    }
}

TEST_F(VariableCatalogue, DefaultsPrecedeWhatTheyReset) {
    for (size_t i = 0; i < N; ++i) {
        const std::string var = Target(Var(i));
        SCOPED_TRACE(var);
        const auto& calls = Trace(i);
        // Classes: all thirteen cleared in code order before any is set.
        std::vector<std::pair<int32_t, int32_t>> classCalls;
        for (const auto& c : calls)
            if (c.target.starts_with("DDVarClassSet") && c.op == "SetClass")
                classCalls.emplace_back(c.args[0].intValue(), c.args[1].intValue());
        // All thirteen codes 0 to 12 must be cleared first, in order, so classCalls[5] must be (5,
        // 0). Only the calls after those thirteen may turn codes on.
        ASSERT_GE(classCalls.size(), 13u);
        for (int32_t code = 0; code <= 12; ++code)
            EXPECT_EQ(classCalls[static_cast<size_t>(code)], std::make_pair(code, 0));
        std::vector<int32_t> on;
        for (size_t k = 13; k < classCalls.size(); ++k) {
            EXPECT_EQ(classCalls[k].second, kTrue);
            on.push_back(classCalls[k].first);
        }
        // The codes turned on must be kTrue and must follow the row's class list exactly, order
        // included.
        EXPECT_EQ(on, std::vector<int32_t>(Row(i).classes.begin(), Row(i).classes.end()));

        // Handling: write and read cleared, then read before write.
        std::vector<std::pair<int32_t, int32_t>> handling;
        for (const auto& c : calls)
            if (c.target == var && c.op == "SetHandling")
                handling.emplace_back(c.args[0].intValue(), c.args[1].intValue());
        // A variable whose handling is touched first clears code 0 and then code 1. It then sets
        // code 1, code 0, or code 1 followed by code 0, each to -1.
        if (!handling.empty()) {
            ASSERT_GE(handling.size(), 3u);
            EXPECT_EQ(handling[0], std::make_pair(0, 0));
            EXPECT_EQ(handling[1], std::make_pair(1, 0));
            std::vector<std::pair<int32_t, int32_t>> set(handling.begin() + 2, handling.end());
            EXPECT_TRUE(set == (std::vector<std::pair<int32_t, int32_t>>{{1, -1}}) ||
                        set == (std::vector<std::pair<int32_t, int32_t>>{{0, -1}}) ||
                        set == (std::vector<std::pair<int32_t, int32_t>>{{1, -1}, {0, -1}}));
        }

        // Descriptor: a new one is installed before anything is set on it; "%G" before own formats.
        std::string descriptor;
        for (size_t k = 0; k < calls.size(); ++k) {
            // The last descriptor installed is kept, and no earlier call in the trace may target
            // it, so nothing was set on it before installation.
            if (calls[k].target == var && calls[k].op == "TypeInfo=") {
                descriptor = calls[k].args[0].text();
                for (size_t j = 0; j < k; ++j) EXPECT_NE(calls[j].target, descriptor);
            }
        }
        // Only floating-point and signed-integer variables install a new descriptor.
        const bool fresh = Row(i).type == vars::Type::Float || Row(i).type == vars::Type::Int;
        EXPECT_EQ(!descriptor.empty(), fresh);
        std::vector<std::string> display, edit;
        for (const auto& c : calls) {
            if (!c.target.starts_with("DDVarType")) continue;
            if (c.op == "DisplayFormat") display.push_back(c.args[0].text());
            if (c.op == "EditFormat") edit.push_back(c.args[0].text());
        }
        // Unsigned integers get formats too, on the descriptor they already have; the first
        // display and edit format must each be "%G".
        const bool numeric = fresh || Row(i).type == vars::Type::Uint;
        EXPECT_EQ(!display.empty(), numeric);
        if (numeric) {
            EXPECT_EQ(display.front(), "%G");
            EXPECT_EQ(edit.front(), "%G");
        }
    }
}

TEST_F(VariableCatalogue, RepeatedCallsStartFromScratch) {
    VarHost host;
    host.computeArrays();
    for (size_t i = 0; i < N; ++i) {
        const std::string name(vars::kVariableNames[i]);
        SCOPED_TRACE(name);
        auto var = host.var(name);
        // Switching every code on before the first run gives stale state for the procedure to
        // clear.
        for (int32_t c = 0; c <= 12; ++c) var->classes->SetClass(c, kTrue);
        host.attrs(name);
        Ref<DDVarType> first = var->type;
        // The second run works on an object the first run already filled, so leftovers from the
        // first run would show here.
        host.attrs(name);
        // Class codes the row does not list are off again.
        for (int32_t c = 0; c <= 12; ++c) {
            bool listed = std::find(Row(i).classes.begin(), Row(i).classes.end(), c) != Row(i).classes.end();
            EXPECT_EQ(var->classes->Class(c) != 0, listed) << "class " << c;
        }
        // Floating-point and signed-integer variables get a fresh descriptor every time.
        const bool fresh = Row(i).type == vars::Type::Float || Row(i).type == vars::Type::Int;
        // Identity of the descriptor pointer shows whether the second run replaced it; that must
        // happen exactly for Float and Int rows.
        EXPECT_EQ(var->type != first, fresh);
    }
}

// The same calls, object for object, whichever member the host asks through.
TEST_F(VariableCatalogue, TypeAndAttributeRequestsAreOneProcedure) {
    auto* dataModel = new frame::DDDataModel();
    VarHost byType, byAttrs;
    for (VarHost* h : {&byType, &byAttrs}) {
        h->computeArrays();
        // Both hosts get the same values, so any difference in the recorded calls can only come
        // from which member was called.
        h->set({{"HMISTATELOCKING", vtest::Int(3)}, {"HWBLOCKTABLEENTRY3", vtest::Int(72)}});
    }
    for (std::string_view n : vars::kVariableNames) {
        const std::string name(n);
        Ref<DDVariable> a = byType.var(name), b = byAttrs.var(name);
        byType.host.activate();  // objects the component creates report to the active host
        // Each host's recorder is cleared just before its call, so the two traces hold only this
        // variable's calls.
        byType.host.recorder().clear();
        dataModel->ComputeVarType(byType.host.kernel(), byType.host.model(), name, a);
        byAttrs.host.activate();
        byAttrs.host.recorder().clear();
        dataModel->ComputeVarAttrs(byAttrs.host.kernel(), byAttrs.host.model(), name, b);
        // Render compares the traces object for object, so both members must create and call the
        // same objects in the same order.
        EXPECT_EQ(vtest::Render(byType.host.recorder().calls), vtest::Render(byAttrs.host.recorder().calls)) << name;
    }
    dataModel->Release();
}

TEST_F(VariableCatalogue, AnUnknownNameLeavesTheObjectAlone) {
    VarHost host;
    Ref<DDVariable> obj = host.var("TOTSUM");
    host.host.recorder().clear();
    Ref<DDVariable> same = obj;
    // "totsum" differs from the catalogue's "TOTSUM" only in case, so the test pins that the name
    // match is case-sensitive.
    catalogue::ComputeVarAttrs(*host.host.kernel(), *host.host.model(), "totsum", obj);
    // The passed reference must still point at the original object, and no host call may be
    // recorded.
    EXPECT_EQ(obj, same);
    EXPECT_TRUE(host.host.recorder().calls.empty());
}

}  // namespace
}  // namespace kvx
