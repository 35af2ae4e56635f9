// The 18 method bodies: the normal path of each, and the decisions the bodies take on values.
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

using Values = std::vector<std::pair<std::string, Variant>>;

// Wraps an int as an integer Variant, so the case tables below can list starting values briefly.
Variant I(int v) { return Variant::integer(v); }
// Wraps a double as an r8 Variant; used for the float parameters and for the entries scripted for
// the trim prompts.
Variant R(double v) { return Variant::r8(v); }

// One row of the normal-path table. The rows must follow the catalogue's method order, because the
// test checks each row's name against the catalogue name at the same position.
struct BodyCase {
    const char* method;
    Values given;    // the host's values before the run
    Calls expected;  // the calls of the run
    Values after;    // the host's values after the run
};

// Each body records GetMethodContext with its own name near the start: first for the plain bodies,
// after status.SetSize(3) for the flag bodies, and after the trim prologue for the trim bodies.
Calls Context(const std::string& method) { return {"GetMethodContext(" + method + ")"}; }

// Builds the full expected call list of a TrimmCurrOutp body. A transfer with 174 (as in the rd_
// bodies), then the selection reads, the warning, the abort-method registration, the connect
// prompt, the assignment of the trim point in mA, the entry prompt and a transfer with 175 (as in
// the send_ bodies). Example: Trim("1", ..., 2927, 1, "4") gives two reads before the prompts and
// one after; point 2 gives three before and none after.
Calls Trim(const std::string& n, const std::string& sel, const std::string& val, int index, int point,
           const std::string& mA) {
    // Each read records the selection variable together with the value the host holds. So point
    // must equal the selection the row sets: 1 for TrimmCurrOutp1, 2 for TrimmCurrOutp2.
    const std::string read = "GetInt(" + sel + ")=" + std::to_string(point);
    // For either trim point the selection is read twice right after the first transfer.
    Calls c = test::kTrimPrologue + Context("TrimmCurrOutp" + n) + test::kTrimHandling + Transfer(index, 174) +
              Calls{read, read};
    // Point 2 takes a third read before the first prompt.
    if (point == 2) c = c + Calls{read};
    // The trim point is assigned before the entry prompt. The prompt is therefore shown with val
    // already holding the mA value, and that value is written if no entry is scripted.
    c = c + Prompt(test::kWarningMessage, test::kTrimLocals) + Calls{"AddAbortMethod(return_to_normal)"} +
        Prompt(test::kConnectMessage, test::kTrimLocals) + Calls{"AssignFloat(" + val + "," + mA + ")"} +
        Prompt(test::kEnterMessage, test::kTrimLocals, false, val) + Transfer(index, 175);
    // Point 1 reads the selection once more after the final transfer. Together with the branch
    // above, both points total three reads.
    if (point == 1) c = c + Calls{read};
    return c;
}

// The flag bodies size their status to 3 before fetching the method context; steps then carries
// the flag assignments and the reads.
Calls Flags(const std::string& method, const Calls& steps) {
    return Calls{"status.SetSize(3)"} + Context(method) + steps;
}

// Each body runs once on a fresh host with only the row's values set, and its whole call list must
// match exactly.
TEST(MethodBodies, NormalPathOfEveryBody) {
    const std::vector<BodyCase> cases = {
        {"return_to_normal", {}, test::kNoteRun + Prompt(test::kNoteMessage, "[disp_string1,slen1]"), {}},
        {"give_update_notice", {}, Context("give_update_notice"), {}},
        {"send_HMIACCESSCODE",
         {{"HMIACCESSCODE", I(4711)}},
         Context("send_HMIACCESSCODE") + Transfer(1646, 175),
         {{"HMIACCESSCODE", I(4711)}, {"varIdx11", {}}}},
        {"rd_HMIACCESSCODE", {}, Context("rd_HMIACCESSCODE") + Transfer(1646, 174), {}},
        {"rd_HMISTATELOCKING",
         {{"HMISTATELOCKING", I(2)}},
         Context("rd_HMISTATELOCKING") + Transfer(1648, 174),
         {{"HMISTATELOCKING", I(2)}}},
        {"SetFloatValToZero", {}, Context("SetFloatValToZero") + Calls{"SetActionValue(0)"}, {}},
        {"IsCurrSymmetry",
         {{"CURROUTPASSIGN", I(9)}, {"CURROUTPASSIGNEDVAL04MA", R(0)}, {"CURROUTPASSIGNEDVAL20MA", R(100)}},
         Flags("IsCurrSymmetry",
               Calls{"AssignInt(is_CurrSymmetry,0)"} + test::kFlagHandling +
                   Calls{"GetInt(CURROUTPASSIGN)=9", "GetFloat(CURROUTPASSIGNEDVAL04MA)=0",
                         "GetFloat(CURROUTPASSIGNEDVAL20MA)=100", "AssignInt(is_CurrSymmetry,1)", "SaveValues()"} +
                   test::kFlagHandling),
         {{"is_CurrSymmetry", Variant::i2(1)}}},
        {"IsCurr2Symmetry",
         {{"HWBLOCKTABLEENTRY2", I(68)},
          {"HWBLOCKTABLEENTRY3", I(96)},
          {"CURROUTPASSIGN2", I(7)},
          {"CURROUTPASSIGNEDVAL04MA2", R(-2.5)},
          {"CURROUTPASSIGNEDVAL20MA2", R(-0.5)}},
         Flags("IsCurr2Symmetry",
               Calls{"AssignInt(is_Curr2Symmetry,0)"} + test::kFlagHandling +
                   Calls{"GetInt(HWBLOCKTABLEENTRY2)=68", "GetInt(HWBLOCKTABLEENTRY3)=96", "GetInt(CURROUTPASSIGN2)=7",
                         "GetFloat(CURROUTPASSIGNEDVAL04MA2)=-2.5", "GetFloat(CURROUTPASSIGNEDVAL20MA2)=-0.5",
                         "AssignInt(is_Curr2Symmetry,1)", "SaveValues()"} +
                   test::kFlagHandling),
         {{"is_Curr2Symmetry", Variant::i2(1)}}},
        {"IsFreqSymmetry",
         {{"HWBLOCKTABLEENTRY2", I(68)},
          {"HWBLOCKTABLEENTRY3", I(0)},
          {"PULSEFREQOUTPOPERATIONMODE", I(1)},
          {"FREQOUTPASSIGN", I(9)},
          {"FREQOUTPSTARTVAL", R(-50)},
          {"FREQOUTPENDVAL", R(150)}},
         Flags("IsFreqSymmetry", Calls{"AssignInt(is_FreqSymmetry,0)"} + test::kFlagHandling +
                                     Calls{"GetInt(HWBLOCKTABLEENTRY2)=68", "GetInt(HWBLOCKTABLEENTRY3)=0",
                                           "GetInt(PULSEFREQOUTPOPERATIONMODE)=1", "GetInt(FREQOUTPASSIGN)=9",
                                           "GetFloat(FREQOUTPSTARTVAL)=-50", "GetFloat(FREQOUTPENDVAL)=150",
                                           "AssignInt(is_FreqSymmetry,0)", "SaveValues()"} +
                                     test::kFlagHandling),
         {{"is_FreqSymmetry", Variant::i2(0)}}},
        {"IsRelSymmetry",
         {{"HWBLOCKTABLEENTRY3", I(72)},
          {"STATERELOUTPASSIGN", I(17)},
          {"STATERELOUTPVALON", R(10)},
          {"STATERELOUTPVALOFF", R(0)}},
         Flags("IsRelSymmetry", Calls{"AssignInt(is_RelSymmetry,0)"} + test::kFlagHandling +
                                    Calls{"GetInt(HWBLOCKTABLEENTRY3)=72", "GetInt(STATERELOUTPASSIGN)=17",
                                          "GetFloat(STATERELOUTPVALON)=10", "GetFloat(STATERELOUTPVALOFF)=0",
                                          "AssignInt(is_RelSymmetry,1)", "SaveValues()"} +
                                    test::kFlagHandling),
         {{"is_RelSymmetry", Variant::i2(1)}}},
        {"IsPulseFreqAssign",
         {{"HWBLOCKTABLEENTRY2", I(96)},
          {"HWBLOCKTABLEENTRY3", I(68)},
          {"PULSEFREQOUTPOPERATIONMODE", I(0)},
          {"PULSEOUTPASSIGN", I(2)}},
         Flags("IsPulseFreqAssign", Calls{"AssignInt(is_PulseAssign,0)", "AssignInt(is_FreqAssign,0)"} +
                                        test::kFlagHandling +
                                        Calls{"GetInt(HWBLOCKTABLEENTRY2)=96", "GetInt(HWBLOCKTABLEENTRY3)=68",
                                              "GetInt(PULSEFREQOUTPOPERATIONMODE)=0", "GetInt(PULSEOUTPASSIGN)=2",
                                              "AssignInt(is_PulseAssign,1)", "SaveValues()"} +
                                        test::kFlagHandling),
         {{"is_PulseAssign", Variant::i2(1)}, {"is_FreqAssign", Variant::i2(0)}}},
        {"send_CURROUTPADJSEL",
         {{"CURROUTPADJSEL", I(2)}},
         Context("send_CURROUTPADJSEL") + Transfer(2926, 175),
         {{"CURROUTPADJSEL", I(2)}}},
        {"TrimmCurrOutp1",
         {{"CURROUTPADJSEL", I(1)}, {"CURROUTPADJVAL", R(0)}},
         Trim("1", "CURROUTPADJSEL", "CURROUTPADJVAL", 2927, 1, "4"),
         {{"CURROUTPADJVAL", R(4.02)}}},
        {"send_CURROUTPADJSEL2", {}, Context("send_CURROUTPADJSEL2") + Transfer(3182, 175), {}},
        {"TrimmCurrOutp2",
         {{"CURROUTPADJSEL2", I(2)}, {"CURROUTPADJVAL2", R(0)}},
         Trim("2", "CURROUTPADJSEL2", "CURROUTPADJVAL2", 3183, 2, "20"),
         {{"CURROUTPADJVAL2", R(19.97)}}},
        {"reset_config_change_flag",
         {},
         Context("reset_config_change_flag") + Calls{"SendCommand(38)", Check(false)},
         {}},
        {"__KVX__ResetCCFMethod",
         {},
         Calls{"status.SetSize(3)"} + Context("__KVX__ResetCCFMethod") +
             Calls{"SetCodeHandling(0)", "SetCodeHandling2(0)", "SetStatusHandling(255,0)", "SetStatusHandling2(255,0)",
                   "SendCommandStatus(38,status)", Check(false), "status.Element(0)=0"},
         {}},
        {"header_status_update",
         {{"device_status", I(0x40)}, {"__KVX__LASTCOMMUNICATIONSTATUS", I(0)}},
         Context("header_status_update") + Calls{"GetInt2(device_status)=64", "AssignInt2(header_state,0)",
                                                 "GetInt2(__KVX__LASTCOMMUNICATIONSTATUS)=0",
                                                 "AssignVariable(header_status,header_state)", "SaveValues()"},
         {{"header_state", Variant::i2(0)}, {"header_status", Variant::i2(0)}}},
    };
    // A body added to or removed from the catalogue fails here until the table gets a row at the
    // same position.
    ASSERT_EQ(cases.size(), meth::kMethodCount);
    for (size_t i = 0; i < cases.size(); ++i) {
        const BodyCase& c = cases[i];
        // ASSERT rather than EXPECT: after the first misplaced row, every later comparison would
        // be against the wrong body.
        ASSERT_EQ(c.method, meth::kMethodNames[i]);
        // A new host per row keeps values and recorded calls from one body out of the next.
        MethodHost m;
        for (const auto& [var, v] : c.given) m.host.setValue(var, v);
        // The second argument supplies 4.02 and 19.97 for the two trim entry prompts. These are
        // the values the trim rows expect after the run, in place of the assigned trim points 4
        // and 20.
        m.script({}, {{"CURROUTPADJVAL", R(4.02)}, {"CURROUTPADJVAL2", R(19.97)}}, {});
        // Exact equality of the call lists, so an added, dropped or reordered call fails, not just
        // a wrong value.
        EXPECT_EQ(m.run(c.method), c.expected) << c.method;
        // Only the listed variables are checked. An empty Variant, as for varIdx11 after
        // send_HMIACCESSCODE, means the body's index assignment is not left in the host.
        for (const auto& [var, v] : c.after) EXPECT_EQ(m.value(var), v) << c.method << ": " << var;
    }
}

// --- Current-output trimming --------------------------------------------------------------

TEST(MethodBodies, TrimWithNothingSelectedShowsOnlyTheNote) {
    MethodHost m;
    // Selection 0 means no trim point.
    m.set("CURROUTPADJSEL", 0);
    // With selection 0 the body shows only the note, then reads the selection twice more. There is
    // no warning, no assignment and no 175 transfer.
    const Calls expected = test::kTrimPrologue + Context("TrimmCurrOutp1") + test::kTrimHandling + Transfer(2927, 174) +
                           Calls{"GetInt(CURROUTPADJSEL)=0"} + Prompt(test::kNoteMessage, test::kTrimLocals) +
                           Calls{"GetInt(CURROUTPADJSEL)=0", "GetInt(CURROUTPADJSEL)=0"};
    EXPECT_EQ(m.run("TrimmCurrOutp1"), expected);
}

TEST(MethodBodies, TrimWithAnUnknownSelectionEndsAfterTheRead) {
    // 3, -1 and 255 lie outside the two trim points on both sides, including a byte's top value.
    for (int selection : {3, -1, 255}) {
        MethodHost m;
        m.set("CURROUTPADJSEL2", selection);
        const std::string read = "GetInt(CURROUTPADJSEL2)=" + std::to_string(selection);
        // No prompt and no 175 transfer follow, only the three reads that a selected point would
        // also make.
        const Calls expected = test::kTrimPrologue + Context("TrimmCurrOutp2") + test::kTrimHandling +
                               Transfer(3183, 174) + Calls{read, read, read};
        EXPECT_EQ(m.run("TrimmCurrOutp2"), expected);
    }
}

// The trim point is written only after the user's entry, and the value written is the entry.
TEST(MethodBodies, TrimWritesTheEnteredValueToTheDevice) {
    MethodHost m;
    m.set("CURROUTPADJSEL", 2);
    // Set as r4, so the written result is compared in single precision, as 20.0f.
    m.set("CURROUTPADJVAL", Variant::r4(0));
    // Selection 2 makes the body assign 20 mA, and with no entry that 20 reaches the host.
    m.script({}, {}, {});  // no entry: the trim point that the body assigned is written
    m.run("TrimmCurrOutp1");
    EXPECT_EQ(m.value("CURROUTPADJVAL"), Variant::r4(20.0f));
    m.script({}, {{"CURROUTPADJVAL", R(20.1)}}, {{175, 7}});  // the device refuses the write
    // Reset to 0 before the second run, so a leftover 20 from the first run cannot satisfy the
    // check.
    m.set("CURROUTPADJVAL", Variant::r4(0));
    m.run("TrimmCurrOutp1");
    // With the 175 transfer answered by 7, neither the entry 20.1 nor the trim point 20 replaces
    // the host's 0.
    EXPECT_EQ(m.value("CURROUTPADJVAL"), Variant::r4(0));
}

// --- Flags ------------------------------------------------------------------------------

struct FlagCase {
    // Must name one of the catalogue bodies. Unlike the normal-path table, a method may repeat
    // here, with different starting values.
    const char* method;
    Values given;
    std::vector<std::string> flagWrites;  // the flag assignments, in order
    std::vector<std::string> notRead;     // variables the body must not read
};

// Only the order of flag assignments, the variables left unread and the single save are checked,
// not the full call list.
TEST(MethodBodies, FlagDecisions) {
    const Variant zero = R(0);
    const std::vector<FlagCase> cases = {
        // Mass flow: no range test at all.
        {"IsCurrSymmetry",
         {{"CURROUTPASSIGN", I(2)}, {"CURROUTPASSIGNEDVAL04MA", R(5)}, {"CURROUTPASSIGNEDVAL20MA", R(9)}},
         {"is_CurrSymmetry,0", "is_CurrSymmetry,0"},
         {"CURROUTPASSIGNEDVAL04MA"}},
        {"IsCurrSymmetry",
         {{"CURROUTPASSIGN", I(9)}, {"CURROUTPASSIGNEDVAL04MA", R(0)}, {"CURROUTPASSIGNEDVAL20MA", R(100)}},
         {"is_CurrSymmetry,0", "is_CurrSymmetry,1"},
         {}},
        {"IsCurrSymmetry",
         {{"CURROUTPASSIGN", I(9)}, {"CURROUTPASSIGNEDVAL04MA", R(-50)}, {"CURROUTPASSIGNEDVAL20MA", R(150)}},
         {"is_CurrSymmetry,0", "is_CurrSymmetry,0"},
         {}},
        {"IsCurrSymmetry",
         {{"CURROUTPASSIGN", I(9)}, {"CURROUTPASSIGNEDVAL04MA", R(-100)}, {"CURROUTPASSIGNEDVAL20MA", R(0)}},
         {"is_CurrSymmetry,0", "is_CurrSymmetry,1"},
         {}},
        // Compared in single precision: a tiny negative end rounds to zero and counts as either sign.
        {"IsCurrSymmetry",
         {{"CURROUTPASSIGN", I(7)}, {"CURROUTPASSIGNEDVAL04MA", R(-1e-50)}, {"CURROUTPASSIGNEDVAL20MA", R(100)}},
         {"is_CurrSymmetry,0", "is_CurrSymmetry,1"},
         {}},
        // No second current output in either slot: assigned 0 once, saved all the same.
        {"IsCurr2Symmetry",
         {{"HWBLOCKTABLEENTRY2", I(68)}, {"HWBLOCKTABLEENTRY3", I(72)}, {"CURROUTPASSIGN2", I(7)}},
         {"is_Curr2Symmetry,0"},
         {"CURROUTPASSIGN2"}},
        {"IsCurr2Symmetry",
         {{"HWBLOCKTABLEENTRY2", I(96)}, {"CURROUTPASSIGN2", I(2)}, {"CURROUTPASSIGNEDVAL04MA2", R(1)}},
         {"is_Curr2Symmetry,0", "is_Curr2Symmetry,0"},
         {"CURROUTPASSIGNEDVAL04MA2"}},
        // The operation mode is read only when a slot holds the pulse/frequency output.
        {"IsFreqSymmetry",
         {{"HWBLOCKTABLEENTRY2", I(96)}, {"HWBLOCKTABLEENTRY3", I(72)}, {"PULSEFREQOUTPOPERATIONMODE", I(1)}},
         {"is_FreqSymmetry,0"},
         {"PULSEFREQOUTPOPERATIONMODE"}},
        {"IsFreqSymmetry",
         {{"HWBLOCKTABLEENTRY3", I(68)}, {"PULSEFREQOUTPOPERATIONMODE", I(0)}, {"FREQOUTPASSIGN", I(9)}},
         {"is_FreqSymmetry,0"},
         {"FREQOUTPASSIGN"}},
        {"IsFreqSymmetry",
         {{"HWBLOCKTABLEENTRY3", I(68)},
          {"PULSEFREQOUTPOPERATIONMODE", I(1)},
          {"FREQOUTPASSIGN", I(7)},
          {"FREQOUTPSTARTVAL", R(0)},
          {"FREQOUTPENDVAL", R(1.5)}},
         {"is_FreqSymmetry,0", "is_FreqSymmetry,1"},
         {}},
        // Only limit-value assignments 7 to 17 test the switch points; the second slot is not read.
        {"IsRelSymmetry",
         {{"HWBLOCKTABLEENTRY3", I(72)}, {"STATERELOUTPASSIGN", I(6)}, {"STATERELOUTPVALON", R(1)}},
         {"is_RelSymmetry,0", "is_RelSymmetry,0"},
         {"HWBLOCKTABLEENTRY2", "STATERELOUTPVALON"}},
        {"IsRelSymmetry",
         {{"HWBLOCKTABLEENTRY3", I(72)}, {"STATERELOUTPASSIGN", I(18)}, {"STATERELOUTPVALON", R(1)}},
         {"is_RelSymmetry,0", "is_RelSymmetry,0"},
         {"HWBLOCKTABLEENTRY2", "STATERELOUTPVALON"}},
        {"IsRelSymmetry",
         {{"HWBLOCKTABLEENTRY3", I(72)},
          {"STATERELOUTPASSIGN", I(7)},
          {"STATERELOUTPVALON", R(-3)},
          {"STATERELOUTPVALOFF", R(2)}},
         {"is_RelSymmetry,0", "is_RelSymmetry,0"},
         {"HWBLOCKTABLEENTRY2"}},
        {"IsRelSymmetry",
         {{"HWBLOCKTABLEENTRY2", I(72)}, {"HWBLOCKTABLEENTRY3", I(68)}, {"STATERELOUTPASSIGN", I(7)}},
         {"is_RelSymmetry,0"},
         {"STATERELOUTPASSIGN"}},
        // Frequency mode with the output off: is_FreqAssign assigned 0 twice, is_PulseAssign once.
        {"IsPulseFreqAssign",
         {{"HWBLOCKTABLEENTRY3", I(68)}, {"PULSEFREQOUTPOPERATIONMODE", I(1)}, {"FREQOUTPASSIGN", I(0)}},
         {"is_PulseAssign,0", "is_FreqAssign,0", "is_FreqAssign,0"},
         {"PULSEOUTPASSIGN"}},
        {"IsPulseFreqAssign",
         {{"HWBLOCKTABLEENTRY2", I(68)}, {"PULSEFREQOUTPOPERATIONMODE", I(1)}, {"FREQOUTPASSIGN", I(5)}},
         {"is_PulseAssign,0", "is_FreqAssign,0", "is_FreqAssign,1"},
         {"PULSEOUTPASSIGN"}},
        {"IsPulseFreqAssign",
         {{"HWBLOCKTABLEENTRY2", I(68)}, {"PULSEFREQOUTPOPERATIONMODE", I(2)}, {"FREQOUTPASSIGN", I(5)}},
         {"is_PulseAssign,0", "is_FreqAssign,0"},
         {"PULSEOUTPASSIGN", "FREQOUTPASSIGN"}},
        {"IsPulseFreqAssign",
         {{"HWBLOCKTABLEENTRY2", I(96)}, {"HWBLOCKTABLEENTRY3", I(72)}},
         {"is_PulseAssign,0", "is_FreqAssign,0"},
         {"PULSEFREQOUTPOPERATIONMODE"}},
    };
    for (const FlagCase& c : cases) {
        MethodHost m;
        // No script is given, so each body runs with MethodHost's default responses.
        for (const auto& [var, v] : c.given) m.host.setValue(var, v);
        const Calls calls = m.run(c.method);
        std::vector<std::string> writes;
        size_t saves = 0;
        for (const std::string& call : calls) {
            // Strips "AssignInt(" (10 characters) and the closing bracket:
            // "AssignInt(is_CurrSymmetry,1)" becomes "is_CurrSymmetry,1". AssignInt2 calls do not
            // match the prefix.
            if (call.starts_with("AssignInt(")) writes.push_back(call.substr(10, call.size() - 11));
            if (call == "SaveValues()") ++saves;
            // A read records the bare variable name in brackets. Searching for "(NAME)" therefore
            // does not mistake "(CURROUTPASSIGN2)" for a read of CURROUTPASSIGN.
            for (const std::string& v : c.notRead)
                EXPECT_EQ(call.find("(" + v + ")"), std::string::npos) << c.method << ": " << call;
        }
        EXPECT_EQ(writes, c.flagWrites) << c.method;
        // Exactly one SaveValues on every path, including those that end after a single
        // assignment.
        EXPECT_EQ(saves, 1u) << c.method;
        // Saved: the last assignment of each flag is the host's value.
        for (const std::string& w : writes) {
            // The flag name is the text before the comma.
            const std::string var = w.substr(0, w.find(','));
            // The search runs from the end, so it finds the flag's final assignment. It cannot run
            // off the end, because w itself matches.
            const std::string last = *std::find_if(writes.rbegin(), writes.rend(),
                                                   [&](const std::string& x) { return x.starts_with(var + ","); });
            // Example: "is_CurrSymmetry,1" has 15 characters before the comma, so the text from 16
            // on is "1", and the host must hold i2(1).
            EXPECT_EQ(m.value(var), Variant::i2(static_cast<int16_t>(std::stoi(last.substr(var.size() + 1))))) << var;
        }
    }
}

// --- Status and configuration flag ---------------------------------------------------------

TEST(MethodBodies, HeaderStatus) {
    struct Case {
        // The value device_status holds before the run.
        int deviceStatus;
        int lastCommunication;
        int expected;
        // Whether the body reads __KVX__LASTCOMMUNICATIONSTATUS at all.
        bool communicationRead;
    };
    // 0x40 and 0 lead to a read of the communication status, and its value decides between 0 and 3
    // → 1. 0x01, 0x80 and 0xC0 give 1 without that read, even with the communication status at 0
    // or 1.
    for (const Case& c : std::vector<Case>{{0x40, 0, 0, true},
                                           {0x40, 3, 1, true},
                                           {0x01, 0, 1, false},
                                           {0x80, 0, 1, false},
                                           {0, 0, 0, true},
                                           {0xC0, 1, 1, false}}) {
        MethodHost m;
        m.set("device_status", c.deviceStatus);
        m.set("__KVX__LASTCOMMUNICATIONSTATUS", c.lastCommunication);
        // Starting at 5, which is neither expected result, so the test fails unless the body
        // overwrites header_status.
        m.set("header_status", 5);
        const Calls calls = m.run("header_status_update");
        // The read is matched together with its value, so one read must occur exactly when
        // expected, and none otherwise.
        EXPECT_EQ(std::count(calls.begin(), calls.end(),
                             "GetInt2(__KVX__LASTCOMMUNICATIONSTATUS)=" + std::to_string(c.lastCommunication)),
                  c.communicationRead ? 1 : 0)
            << c.deviceStatus;
        // header_state and header_status must agree, since the body copies the former into the
        // latter.
        EXPECT_EQ(m.value("header_state"), Variant::i2(static_cast<int16_t>(c.expected))) << c.deviceStatus;
        EXPECT_EQ(m.value("header_status"), Variant::i2(static_cast<int16_t>(c.expected))) << c.deviceStatus;
    }
}

TEST(MethodBodies, ResetWithStatusShowsANonzeroResponseCodeOnce) {
    // 0 is the no-error answer; 5 and 16 are two nonzero codes that must each be shown.
    for (int code : {0, 5, 16}) {
        MethodHost m;
        // Command 38 answers with code, which then appears as status element 0.
        m.script({}, {}, {{38, code}});
        Calls expected = Calls{"status.SetSize(3)"} + Context("__KVX__ResetCCFMethod") +
                         Calls{"SetCodeHandling(0)",        "SetCodeHandling2(0)",          "SetStatusHandling(255,0)",
                               "SetStatusHandling2(255,0)", "SendCommandStatus(38,status)", Check(false)};
        const std::string element = "status.Element(0)=" + std::to_string(code);
        // A zero code is read once and nothing is shown. A nonzero code is read twice, then
        // displayed with its command number and followed by one more check.
        if (code == 0)
            expected = expected + Calls{element};
        else
            expected = expected +
                       Calls{element, element, "DisplayResponseStatus(38," + std::to_string(code) + ")", Check(false)};
        EXPECT_EQ(m.run("__KVX__ResetCCFMethod"), expected);
    }
    // An abort on the command ends the body before the response code is looked at.
    MethodHost m;
    // The first argument makes the run end in an abort, while command 38 would still answer 5.
    m.script({1}, {}, {{38, 5}});
    const Calls calls = m.run("__KVX__ResetCCFMethod");
    // The abort is the final call, with no abort methods registered.
    EXPECT_EQ(calls.back(), "AbortMethods()=[]");
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("status.Element"); }),
        0);
}

TEST(MethodBodies, SetFloatValToZeroSetsTheEditedVariable) {
    MethodHost m;
    m.set("HMIPRIVATECODE", 1234);
    // SetActionValue writes to whichever variable the runtime marks as being edited; here that is
    // the private code.
    m.runtime->actionVariable = "HMIPRIVATECODE";
    EXPECT_EQ(m.run("SetFloatValToZero"), Context("SetFloatValToZero") + Calls{"SetActionValue(0)"});
    // Starts at 1234, so reaching 0 shows the write went through the action variable.
    EXPECT_EQ(m.value("HMIPRIVATECODE").number(), 0);
}

TEST(MethodBodies, TransfersMoveTheSelectedParameterOnly) {
    MethodHost m;
    // Preset so the check below tells a leftover index assignment from an untouched one.
    m.set("varIdx11", 2917);
    m.set("HMISTATELOCKING", 1);
    m.set("HMIACCESSCODE", 27);
    m.run("send_HMIACCESSCODE");
    m.run("rd_HMISTATELOCKING");
    // Neither transfer changes the host's values on the default MethodHost.
    EXPECT_EQ(m.value("HMIACCESSCODE"), I(27));
    EXPECT_EQ(m.value("HMISTATELOCKING"), I(1));
    EXPECT_EQ(m.value("varIdx11"), I(2917));  // the index assignment is not kept
}

}  // namespace
}  // namespace kvx
