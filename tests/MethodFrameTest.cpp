// The method frame: creation, attributes and validity of the 18 methods, the prologue with its
// checked context, the abort check and the abort methods, the hand-over of locals.
#include <gtest/gtest.h>

#include "MethodTestSupport.h"
#include "catalogue/methods/Catalogue.h"

namespace kvx {
namespace {

using test::Calls;
using test::Check;
using test::MethodHost;
using test::Prompt;
using test::Transfer;

// --- Creation, attributes, validity ------------------------------------------------------

TEST(MethodItems, InitMethodsCreatesTheEighteenInTableOrder) {
    // InitMethods fills the host model. The loop walks the item collection in its stored order.
    // Each item must be a MethodObj of kind kMethod, and its name is read through the ItemCommon
    // id.
    ref::HostModel h;
    catalogue::InitMethods(*h.model());
    std::vector<std::string> names;
    for (const auto& item : h.model()->items()->items()) {
        auto* c = dynamic_cast<ref::ItemCommon*>(item.get());
        // The ASSERT ends the test at the first item that is not a MethodObj, so no later check
        // runs on a wrong item.
        ASSERT_NE(dynamic_cast<ref::MethodObj*>(item.get()), nullptr);
        EXPECT_EQ(c->id()->Kind(), kMethod);
        names.push_back(c->id()->Name());
    }
    // Comparing the whole vector fixes both the count of eighteen and the table order, so adding,
    // dropping or moving an entry fails here.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "return_to_normal", "give_update_notice", "send_HMIACCESSCODE", "rd_HMIACCESSCODE",
                  "rd_HMISTATELOCKING", "SetFloatValToZero", "IsCurrSymmetry", "IsCurr2Symmetry", "IsFreqSymmetry",
                  "IsRelSymmetry", "IsPulseFreqAssign", "send_CURROUTPADJSEL", "TrimmCurrOutp1", "send_CURROUTPADJSEL2",
                  "TrimmCurrOutp2", "reset_config_change_flag", "__KVX__ResetCCFMethod", "header_status_update"}));
    // Creating the methods must add no commands and no relations; both host lists stay at zero
    // entries.
    EXPECT_EQ(h.commandList()->Count(), 0);
    EXPECT_EQ(h.relationList()->Count(), 0);
}

// TrimmCurrOutp1 and TrimmCurrOutp2 share this help text. It is compared as one exact string, with
// every '|'-separated section included.
const std::string kTrimHelp =
    "Digital to Analog Trim- Allows the calibration of a selected Analog Output with an external reference at the "
    "operating endpoints of the Analog Output.|fr|Ajustage de sortie analogique- Permet l'étalonnage d'une sortie "
    "analogique sélectionnée par rapport à une référence externe aux limites de la plage de fonctionnement de la "
    "sortie "
    "analogique.|de|Digital zu Analog Abgleich- ermöglicht die Einstellung eines gewählten Analogausgangs mit einem "
    "Referenznormal an den Endpunkten des analogen Ausgangs.|kt|.b.D/A .e.torimu (dezitaru/anarogu torimu) - "
    "opere-thinngu enndopoinntonitaisuru anarogusyuturyokuto gaibusizikeitono kyaribure-syonnwo okonaimasu.";

// One expected row per method. A nullopt help means no Help op is recorded and the help stays
// empty; classCode picks the single class that must end up set.
struct AttrCase {
    const char* name;
    std::string label;
    std::optional<std::string> help;
    int classCode;  // -1: the class set is not touched
};

// ComputeMethodAttrs is checked for every method: the label, the help, the exact op sequence and
// the final class bits.
TEST(MethodItems, AttributesSetLabelHelpAndOneClassAfterClearingAll) {
    const std::vector<AttrCase> cases = {
        {"return_to_normal",
         "Aborting return to normal|fr|Abandon retour norm|de|Abbruch Rückk. zu normal|kt|no-marumo-doni modosimasu",
         std::nullopt, -1},
        {"give_update_notice", "Edit Notice",
         "Note to the operator that this information must be sent before further editing.", -1},
        {"send_HMIACCESSCODE", "SEND_TO_DEVICE11", std::nullopt, 1},
        {"rd_HMIACCESSCODE", "READ_FROM_DEVICE11", std::nullopt, 1},
        {"rd_HMISTATELOCKING", "READ_FROM_DEVICE11", std::nullopt, 1},
        {"SetFloatValToZero", "SetFloatValToZero", std::nullopt, 8},
        {"IsCurrSymmetry", "IsCurrSymmetry", std::nullopt, 8},
        {"IsCurr2Symmetry", "IsCurr2Symmetry", std::nullopt, 8},
        {"IsFreqSymmetry", "IsFreqSymmetry", std::nullopt, 8},
        {"IsRelSymmetry", "IsRelSymmetry", std::nullopt, 8},
        {"IsPulseFreqAssign", "IsPulseFreqAssign", std::nullopt, 8},
        {"send_CURROUTPADJSEL", "SEND_TO_DEVICE11", std::nullopt, 1},
        {"TrimmCurrOutp1", "TrimmCurrOutp1", kTrimHelp, 8},
        {"send_CURROUTPADJSEL2", "SEND_TO_DEVICE11", std::nullopt, 1},
        {"TrimmCurrOutp2", "TrimmCurrOutp2", kTrimHelp, 8},
        {"reset_config_change_flag", "|en|Rst conf chgd flag", std::nullopt, 8},
        {"__KVX__ResetCCFMethod", "|en|Clear Configuration Changed Flag|de|Löschen des Konfigurationsmerkers",
         "|en|Clear the Configuration Changed Flag of the device. It has to be cleared manually.|de|Zurücksetzen des "
         "Konfigurationsmerkers (Configuration Changed Flag). Es muss vom Anwender manuell zurückgesetzt werden.",
         9},
        {"header_status_update", "Updates header Status", std::nullopt, 0},
    };
    // The table must cover every method, so a change in kMethodCount stops the test before any row
    // is checked.
    ASSERT_EQ(cases.size(), meth::kMethodCount);
    test::Model m;
    for (const AttrCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto method = m.item<ref::MethodObj>(c.name, kMethod);
        // Class 5 is switched on first so that both outcomes can be seen. A row with -1 must leave
        // bit 5 alone, and any other row must clear it along with the rest.
        method->classes->SetClass(5, kTrue);  // a class the host had on: cleared by the defaults
        // Clearing the recorder drops the SetClass call above, so the ops and call indices below
        // see only what ComputeMethodAttrs did.
        m.host.recorder().clear();
        Ref<DDMethod> obj = method;
        // The function returns the same method object it was given, not a new one.
        EXPECT_EQ(catalogue::ComputeMethodAttrs(*m.host.kernel(), *m.host.model(), c.name, obj), method);
        EXPECT_EQ(method->label, c.label);
        EXPECT_EQ(method->help, c.help);

        // The expected ops are Label, then Help only when the row has help, then ClassSet.
        // ClassSet is followed by eleven clearing SetClass calls for codes 0 to 10 and one final
        // setting call, twelve SetClass calls in all.
        std::vector<std::string> expected = {"DDMethod:" + std::string(c.name) + ".Label"};
        if (c.help) expected.push_back("DDMethod:" + std::string(c.name) + ".Help");
        if (c.classCode >= 0) {
            expected.push_back("DDMethod:" + std::string(c.name) + ".ClassSet");
            for (int code = 0; code <= 10; ++code) expected.push_back(method->classes->label() + ".SetClass");
            expected.push_back(method->classes->label() + ".SetClass");
        }
        EXPECT_EQ(m.ops(), expected);
        const auto& calls = m.host.recorder().calls;
        if (c.classCode >= 0) {
            for (int code = 0; code <= 10; ++code) {
                // The class calls are the last twelve recorded. Code k sits at size-12+k, and the
                // setting call is the very last; with 20 calls, code 0 is at 8, code 10 at 18 and
                // the set at 19.
                const auto& call = calls[calls.size() - 12 + static_cast<size_t>(code)];
                EXPECT_EQ(call.args[0].intValue(), code);
                EXPECT_EQ(call.args[1].intValue(), kFalse);
            }
            EXPECT_EQ(calls.back().args[0].intValue(), c.classCode);
            EXPECT_EQ(calls.back().args[1].intValue(), kTrue);
            // Because every code 0 to 10 was cleared first, only the chosen bit remains: code 8
            // gives 256, code 9 gives 512 and code 0 gives 1.
            EXPECT_EQ(method->classes->bits, 1u << c.classCode);
        } else {
            EXPECT_EQ(method->classes->bits, 1u << 5);  // untouched
        }
    }
}

// ComputeMethodValidity simply reports the host's stored flag, checked for every method with both
// true and false.
TEST(MethodItems, ValidityIsWhateverTheHostHolds) {
    test::Model m;
    for (std::string_view name : meth::kMethodNames) {
        for (bool held : {true, false}) {
            auto method = m.item<ref::MethodObj>(std::string(name), kMethod);
            method->validity = held;
            m.host.recorder().clear();
            Ref<DDMethod> obj = method;
            // The result is the held flag passed through toVBool, and the only recorded op is a
            // single Validity read.
            EXPECT_EQ(catalogue::ComputeMethodValidity(*m.host.kernel(), *m.host.model(), std::string(name), obj),
                      toVBool(held))
                << name;
            // The object reference passed in must come back unchanged.
            EXPECT_EQ(obj, method);
            EXPECT_EQ(m.ops(), std::vector<std::string>{"DDMethod:" + std::string(name) + ".Validity"});
        }
    }
}

// --- The prologue ------------------------------------------------------------------------

// A context object that answers only for MethodContext, or no context at all.
class HalfContext final : public MethodContext {
public:
    // Aborted, AbortMethods and AddAbortMethod answer without counting. Every other override
    // increments calls, and the test requires the count to stay 0, so no builtin may reach this
    // context.
    VBool Aborted() override { return kFalse; }
    Ref<ItemRefList> AbortMethods() override { return NewItemRefList(); }
    VBool AddAbortMethod(std::string_view) override { return kTrue; }
    void SetStatusHandling(int32_t, int32_t) override { ++calls; }
    void SetCodeHandling(int32_t) override { ++calls; }
    void SetStatusHandling2(int32_t, int32_t) override { ++calls; }
    void SetCodeHandling2(int32_t) override { ++calls; }
    // The comma expression counts the call and then returns 0.
    int16_t GetInt(std::string_view) override { return ++calls, 0; }
    int16_t GetInt2(std::string_view) override { return ++calls, 0; }
    double GetFloat(std::string_view) override { return ++calls, 0; }
    VBool AssignInt(std::string_view, int16_t) override { return ++calls, kTrue; }
    VBool AssignInt2(std::string_view, int16_t) override { return ++calls, kTrue; }
    VBool AssignFloat(std::string_view, float) override { return ++calls, kTrue; }
    VBool AssignVariable(std::string_view, std::string_view) override { return ++calls, kTrue; }
    double SetActionValue(double v) override { return ++calls, v; }
    int32_t SaveValues() override { return ++calls; }
    int32_t SendCommand(int16_t) override { return ++calls; }
    int32_t SendCommandStatus(int16_t, Ref<MethodLocalArray>&) override { return ++calls; }
    void DisplayResponseStatus(int32_t, int32_t) override { ++calls; }
    std::string ResolveText(std::string_view t) override { return ++calls, std::string(t); }
    void SetLocals(Ref<MethodLocals>&) override { ++calls; }
    int32_t Acknowledge(std::string_view, const Variant&) override { return ++calls; }
    int32_t GetDeviceValue(std::string_view, const Variant&, std::string_view) override { return ++calls; }
    int calls = 0;
};

// Wraps a real model: items and diagnostics go to the inner model, while GetMethodContext hands
// out the fixed context for any method and name. This lets a test inject a partial or empty
// context.
class ModelWithContext final : public ComponentModel {
public:
    ModelWithContext(Ref<ComponentModel> inner, Ref<MethodContext> context)
        : inner_(std::move(inner)), context_(std::move(context)) {}
    Ref<ItemCollection> Items() override { return inner_->Items(); }
    Ref<DiagnosticLog> Diagnostics() override { return inner_->Diagnostics(); }
    Ref<MethodContext> GetMethodContext(const Ref<DDMethod>&, std::string_view) override { return context_; }

private:
    Ref<ComponentModel> inner_;
    Ref<MethodContext> context_;
};

// Every method body must reject a context that lacks the second interface, and also a null one,
// before it calls anything on it.
TEST(MethodFrame, AContextWithoutBothInterfacesFailsBeforeAnyBuiltin) {
    MethodHost m;
    auto half = std::make_shared<HalfContext>();
    // There are two contexts, the half one and an empty Ref, and each is tried with every method
    // name.
    for (Ref<MethodContext> context : {Ref<MethodContext>(half), Ref<MethodContext>()}) {
        for (std::string_view name : meth::kMethodNames) {
            m.runtime->calls.clear();
            Ref<ComponentModel> model = std::make_shared<ModelWithContext>(m.host.model(), context);
            Ref<DDMethod> obj = m.item<DDMethod>(std::string(name), kMethod);
            VBool inAbort = kFalse;
            try {
                // ExecuteMethodBody must throw. Returning normally is recorded as a failure for
                // that name.
                catalogue::ExecuteMethodBody(m.host.kernel(), model, std::string(name), obj, inAbort);
                ADD_FAILURE() << name << " ran without its context";
            } catch (const HostError& e) {
                // The HostError code and message are compared against fixed values.
                EXPECT_EQ(e.code(), static_cast<int32_t>(0x800A000D)) << name;
                EXPECT_STREQ(e.what(), "Type mismatch");
            }
            // Only the array locals were made, before the context was asked for.
            for (const std::string& call : m.calls()) EXPECT_NE(call.find(".SetSize("), std::string::npos) << call;
        }
    }
    // None of the counted context methods were called in any of the runs.
    EXPECT_EQ(half->calls, 0);
}

TEST(MethodFrame, ArrayLocalsComeBeforeTheContextAndEveryBodyGetsItsOwn) {
    MethodHost m;
    // With selection 7, the expected transcript shows the trim body reading CURROUTPADJSEL three
    // times after its transfer and showing no prompt.
    m.set("CURROUTPADJSEL", 7);
    // The expected transcript is concatenated from shared fragments of the test support, in the
    // order the calls must occur.
    const Calls expected = test::kTrimPrologue + Calls{"GetMethodContext(TrimmCurrOutp1)"} + test::kTrimHandling +
                           Transfer(2927, 174) +
                           Calls{"GetInt(CURROUTPADJSEL)=7", "GetInt(CURROUTPADJSEL)=7", "GetInt(CURROUTPADJSEL)=7"};
    EXPECT_EQ(m.run("TrimmCurrOutp1"), expected);
    // Array locals are created through the host's factory, each a new object.
    m.host.recorder().clear();
    m.run("IsRelSymmetry");
    const auto& rec = m.host.recorder().calls;
    ASSERT_FALSE(rec.empty());
    // The first call is SetSize on the status array, and GetMethodContext comes second; array
    // locals precede the context request.
    EXPECT_EQ(rec[0].op, "SetSize");
    EXPECT_EQ(rec[0].args[0].text(), "status");
    EXPECT_EQ(rec[1].op, "GetMethodContext");
}

// --- The abort check ---------------------------------------------------------------------

TEST(MethodFrame, InAbortCarriesOnPastAbortedStepsAndRunsNothing) {
    // Running with inAbort set, an abort scripted at every step 1 to 5 does not stop the body.
    // Each step is still made, marked as aborted, and no abort method is looked up.
    MethodHost m;
    m.set("CURROUTPADJSEL", 1);
    m.set("CURROUTPADJVAL", Variant::r4(0));
    // The first script argument holds the step numbers at which the user aborts.
    m.script({1, 2, 3, 4, 5}, {}, {});
    const Calls calls = m.run("TrimmCurrOutp1", true);
    const Calls expected =
        test::kTrimPrologue + Calls{"GetMethodContext(TrimmCurrOutp1)"} + test::kTrimHandling +
        Transfer(2927, 174, true) + Calls{"GetInt(CURROUTPADJSEL)=1", "GetInt(CURROUTPADJSEL)=1"} +
        Prompt(test::kWarningMessage, test::kTrimLocals, true) + Calls{"AddAbortMethod(return_to_normal)"} +
        Prompt(test::kConnectMessage, test::kTrimLocals, true) + Calls{"AssignFloat(CURROUTPADJVAL,4)"} +
        Prompt(test::kEnterMessage, test::kTrimLocals, true, "CURROUTPADJVAL") + Transfer(2927, 175, true) +
        Calls{"GetInt(CURROUTPADJSEL)=1"};
    EXPECT_EQ(calls, expected);
    // In abort mode no method is fetched from the kernel or looked up in the item collection.
    for (const auto& c : m.host.recorder().calls) {
        EXPECT_NE(c.op, "GetMethod");
        EXPECT_NE(c.op, "Item");
    }
}

TEST(MethodFrame, AnAbortRunsTheListedMethodsInOrderThenLooksEachUpAndEnds) {
    MethodHost m;
    // The host's abort list names three methods, and the read in rd_HMIACCESSCODE aborts at step
    // 1.
    m.runtime->hostAbortMethods = {"give_update_notice", "return_to_normal", "IsRelSymmetry"};
    m.set("HWBLOCKTABLEENTRY3", 0);
    m.script({1, 2}, {}, {});  // the read command, and the note prompt inside the abort method
    m.host.recorder().clear();
    const Calls listed = {"AbortMethods()=[give_update_notice,return_to_normal,IsRelSymmetry]"};
    // After the aborted read, the list is read once. The listed methods then run in list order,
    // and the note prompt inside give_update_notice is itself aborted. The list is read a second
    // time when they are done.
    const Calls expected =
        Calls{"GetMethodContext(rd_HMIACCESSCODE)"} + Transfer(1646, 174, true) + listed +
        Calls{"GetMethodContext(give_update_notice)"} + test::kNoteRun +
        Prompt(test::kNoteMessage, "[disp_string1,slen1]", true) +
        Calls{"status.SetSize(3)", "GetMethodContext(IsRelSymmetry)", "AssignInt(is_RelSymmetry,0)"} +
        test::kFlagHandling + Calls{"GetInt(HWBLOCKTABLEENTRY3)=0", "SaveValues()"} + test::kFlagHandling + listed;
    EXPECT_EQ(m.run("rd_HMIACCESSCODE"), expected);

    // Each abort method is looked up and converted before it runs; afterwards the kernel is asked
    // for every entry, in order.
    std::vector<std::string> lookups;
    const auto& rec = m.host.recorder().calls;
    for (size_t i = 0; i < rec.size(); ++i) {
        if (rec[i].op == "Item") lookups.push_back("Item");
        // The target has the form prefix:name; the text after the first ':' is the method name.
        if (rec[i].op == "AsMethod") lookups.push_back("AsMethod:" + rec[i].target.substr(rec[i].target.find(':') + 1));
        if (rec[i].op == "GetMethodContext") lookups.push_back("run:" + rec[i].args[1].text());
        if (rec[i].op == "GetMethod") lookups.push_back("GetMethod");
    }
    EXPECT_EQ(lookups, (std::vector<std::string>{"run:rd_HMIACCESSCODE", "Item", "AsMethod:give_update_notice",
                                                 "run:give_update_notice", "Item", "AsMethod:return_to_normal",
                                                 "run:return_to_normal", "Item", "AsMethod:IsRelSymmetry",
                                                 "run:IsRelSymmetry", "GetMethod", "GetMethod", "GetMethod"}));
    std::vector<std::string> asked;
    for (const auto& c : rec)
        if (c.op == "GetMethod") asked.push_back(c.args[0].text());
    // One GetMethod call is expected per list entry, three in all.
    ASSERT_EQ(asked.size(), 3u);
}

// With selection 0 and an abort at step 1, nothing is registered. The empty list is read twice and
// the body ends with no further call.
TEST(MethodFrame, AnAbortWithAnEmptyListEndsTheBody) {
    MethodHost m;
    m.set("CURROUTPADJSEL", 0);
    m.script({1}, {}, {});
    const Calls expected = test::kTrimPrologue + Calls{"GetMethodContext(TrimmCurrOutp1)"} + test::kTrimHandling +
                           Transfer(2927, 174, true) + Calls{"AbortMethods()=[]", "AbortMethods()=[]"};
    EXPECT_EQ(m.run("TrimmCurrOutp1"), expected);
}

// A list entry that names no method makes the call throw HostError. The last recorded call is the
// list read, so nothing ran after it.
TEST(MethodFrame, AnAbortListEntryThatIsNoMethodEndsTheCallWithItsError) {
    MethodHost m;
    m.runtime->hostAbortMethods = {"no_such_method"};
    m.script({1}, {}, {});
    EXPECT_THROW(m.run("rd_HMISTATELOCKING"), HostError);
    EXPECT_EQ(m.calls().back(), "AbortMethods()=[no_such_method]");
}

// An abort at each interacting step of a trim at the 4 mA point: steps 1 read, 2 warning,
// 3 connect, 4 entry, 5 write; return_to_normal is registered after step 2.
TEST(MethodFrame, TrimAbortedAtEachStep) {
    using test::kConnectMessage;
    using test::kEnterMessage;
    using test::kNoteMessage;
    using test::kTrimLocals;
    using test::kWarningMessage;
    // The shared prefixes are as follows. start is the prologue up to its handling calls.
    // toConnect runs through the warning prompt and the registration of return_to_normal. toEntry
    // adds the connect prompt and assigns 4 to CURROUTPADJVAL. toWrite adds the entry prompt.
    const Calls start = test::kTrimPrologue + Calls{"GetMethodContext(TrimmCurrOutp1)"} + test::kTrimHandling;
    const Calls reads = {"GetInt(CURROUTPADJSEL)=1", "GetInt(CURROUTPADJSEL)=1"};
    const Calls none = {"AbortMethods()=[]", "AbortMethods()=[]"};
    // Once return_to_normal is registered, an abort reads the list, runs return_to_normal with its
    // note prompt, and reads the list again.
    const Calls note = Calls{"AbortMethods()=[return_to_normal]"} + test::kNoteRun;
    const Calls listed = {"AbortMethods()=[return_to_normal]"};
    const Calls toConnect = start + Transfer(2927, 174) + reads + Prompt(kWarningMessage, kTrimLocals) +
                            Calls{"AddAbortMethod(return_to_normal)"};
    const Calls toEntry = toConnect + Prompt(kConnectMessage, kTrimLocals) + Calls{"AssignFloat(CURROUTPADJVAL,4)"};
    const Calls toWrite = toEntry + Prompt(kEnterMessage, kTrimLocals, false, "CURROUTPADJVAL");
    struct Case {
        std::set<int> aborts;
        Calls expected;
        double valueAfter;  // CURROUTPADJVAL in the host after the run
    };
    // Aborts at steps 1 and 2 come before the registration, so the list is empty and the value
    // stays 0. Steps 3 and 4 run return_to_normal, and the value stays 0. At step 5 the entered
    // 4.25 is already stored before the write aborts.
    const std::vector<Case> cases = {
        {{1}, start + Transfer(2927, 174, true) + none, 0},
        {{2}, start + Transfer(2927, 174) + reads + Prompt(kWarningMessage, kTrimLocals, true) + none, 0},
        {{3},
         toConnect + Prompt(kConnectMessage, kTrimLocals, true) + note + Prompt(kNoteMessage, "[disp_string1,slen1]") +
             listed,
         0},
        {{4},
         toEntry + Prompt(kEnterMessage, kTrimLocals, true, "CURROUTPADJVAL") + note +
             Prompt(kNoteMessage, "[disp_string1,slen1]") + listed,
         0},
        {{5}, toWrite + Transfer(2927, 175, true) + note + Prompt(kNoteMessage, "[disp_string1,slen1]") + listed, 4.25},
        // The abort method's own prompt aborted too: it carries on and runs nothing further.
        {{3, 4},
         toConnect + Prompt(kConnectMessage, kTrimLocals, true) + note +
             Prompt(kNoteMessage, "[disp_string1,slen1]", true) + listed,
         0},
        {{}, toWrite + Transfer(2927, 175) + Calls{"GetInt(CURROUTPADJSEL)=1"}, 4.25},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh host. The value starts at 0, and the scripted entry for the value
        // prompt is 4.25.
        MethodHost m;
        m.set("CURROUTPADJSEL", 1);
        m.set("CURROUTPADJVAL", Variant::r8(0));
        m.script(c.aborts, {{"CURROUTPADJVAL", Variant::r8(4.25)}}, {});
        // The trace message names the lowest abort step, or 0 for the run without any abort.
        EXPECT_EQ(m.run("TrimmCurrOutp1"), c.expected) << "aborted at " << (c.aborts.empty() ? 0 : *c.aborts.begin());
        EXPECT_EQ(m.value("CURROUTPADJVAL").number(), c.valueAfter);
        // The index variable's assignment is never saved.
        EXPECT_TRUE(m.value("varIdx11").isEmpty());
    }
}

// --- Locals ------------------------------------------------------------------------------

// A user who looks at the locals the body handed over while each prompt is shown.
class LocalsWatcher final : public ref::MethodUser {
public:
    // Every callback returns false. The trim run in the test still reaches all three prompts, so
    // false does not end the run there.
    explicit LocalsWatcher(ref::MethodRuntime& rt) : rt_(rt) {}
    bool Acknowledge(int, const std::string& prompt) override {
        look(prompt);
        return false;
    }
    bool EnterValue(int, const std::string& prompt, const std::string&, bool, Variant& value, bool&) override {
        look(prompt);
        seenValue = value;
        return false;
    }
    bool ShowResponseCode(int, int32_t, int32_t) override { return false; }
    bool CommandAnswered(int, int32_t, int32_t) override { return false; }

    // texts, slen and collections gain one set of entries at each prompt, in prompt order.
    std::vector<std::string> texts;  // disp_string1 as the host finds it through the collection
    std::vector<int32_t> slen;       // slen1 and slen2 through the collection
    std::vector<const void*> collections;
    Variant seenValue;

private:
    // look records which locals collection is current and reads disp_string1 through its array
    // entry, checking that the text equals the shown prompt. It then collects slen1 and slen2
    // where present. A failed ASSERT leaves only this helper, not the test.
    void look(const std::string& prompt) {
        ASSERT_TRUE(rt_.locals);
        collections.push_back(rt_.locals.get());
        const auto* display = rt_.locals->find("disp_string1");
        ASSERT_TRUE(display && display->array && *display->array);
        texts.push_back((*display->array)->Text());
        EXPECT_EQ(texts.back(), prompt);
        for (const char* key : {"slen1", "slen2"})
            if (const auto* e = rt_.locals->find(key)) slen.push_back(*e->integer);
    }
    ref::MethodRuntime& rt_;
};

TEST(MethodFrame, EveryPromptHandsOverANewCollectionReferringToTheLocals) {
    MethodHost m;
    m.set("CURROUTPADJSEL", 1);
    auto watcher = std::make_unique<LocalsWatcher>(*m.runtime);
    LocalsWatcher& w = *watcher;
    m.runtime->user = std::move(watcher);
    m.run("TrimmCurrOutp1");
    EXPECT_EQ(w.texts, (std::vector<std::string>{test::kWarningMessage.english, test::kConnectMessage.english,
                                                 test::kEnterMessage.english}));
    // Six values are expected: slen1 and slen2 at each of the three prompts, all 60.
    EXPECT_EQ(w.slen, (std::vector<int32_t>{60, 60, 60, 60, 60, 60}));
    // There must be one collection pointer per prompt. The distinct objects named in the SetLocals
    // calls then show that each prompt received a new collection.
    ASSERT_EQ(w.collections.size(), 3u);
    // Three hand-overs, three collections (the recorder names each object it was given).
    std::set<std::string> given;
    for (const auto& c : m.host.recorder().calls)
        if (c.op == "SetLocals") given.insert(c.args[0].text());
    EXPECT_EQ(given.size(), 3u);
    // The value prompt shows the trim point the body assigned just before.
    EXPECT_EQ(w.seenValue, Variant::r4(4.0f));
}

// --- The reference host's transcript never shows the access codes --------------------------

TEST(MethodRuntime, HiddenVariablesNeverAppearInClear) {
    // A variable listed in hidden can still be read and written through the context, but its value
    // is never written into the transcript.
    MethodHost m;
    m.runtime->hidden = {"HMIACCESSCODE"};
    m.set("HMIACCESSCODE", 4711);
    // The context is made directly over the host, outside any method body.
    auto context = ref::MakeMethodContext(m.host, nullptr, "test");
    EXPECT_EQ(context->GetInt("HMIACCESSCODE"), 4711);
    context->AssignInt("HMIACCESSCODE", 1234);
    // Reading back 1234 shows the hidden assignment reached the host even though the transcript
    // does not show it.
    EXPECT_EQ(context->GetFloat("HMIACCESSCODE"), 1234);
    // No transcript entry may contain either value in digits, and the last entry shows the read as
    // <hidden>.
    for (const auto& call : m.calls())
        EXPECT_TRUE(call.find("4711") == std::string::npos && call.find("1234") == std::string::npos) << call;
    EXPECT_EQ(m.calls().back(), "GetFloat(HMIACCESSCODE)=<hidden>");
}

}  // namespace
}  // namespace kvx
