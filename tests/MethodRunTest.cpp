// ddhost run and ddhost edit, and the methods section of the dump.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/methods/Catalogue.h"
#include "hostapp/files/Json.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Dump.h"
#include "refhost/methods/User.h"
#include "tests/support/ChildProcess.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

// What ddhost() returns: the status that child.exitOrKill reports and everything the run wrote to
// standard output. Standard error goes to stderr.txt in the scratch directory and is not part of
// the text.
struct Output {
    int status;
    std::string text;
};

// Each test gets a scratch directory that holds its configuration, script and input files. The
// constructor creates it and the destructor removes it with everything in it, so no file carries
// over from one test to the next.
class DdhostMethods : public ::testing::Test {
protected:
    // The name carries only the process id, so every test of one test binary uses the same path.
    // That is why the removal in the destructor matters: without it, files left by one test would
    // still be there for the next.
    DdhostMethods() : dir_(fs::temp_directory_path() / ("kvx-method-run-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
    }
    ~DdhostMethods() override { fs::remove_all(dir_); }

    // Writes `content` in binary mode, so no line ending is translated, and returns the path. The
    // stream is a temporary closed at the end of the statement, so the file is complete before the
    // path is handed on. Writing a name again replaces the earlier file, as ddhost() does with
    // stdin.txt on every call.
    std::string file(const std::string& name, const std::string& content) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    // Runs ddhost with `args`, standard input from `input`; standard output and the exit status.
    Output ddhost(const std::string& args, const std::string& input = "") {
        // Standard input is a file, not a pipe: ddhost reads exactly `input` and then the end of
        // input. With the default empty string, its first read already meets the end.
        const std::string in = file("stdin.txt", input);
        std::vector<std::string> argv{KVX_DDHOST};
        // The arguments are split at whitespace, so no argument can contain a blank, and the
        // component file is appended to every command line. For "run X --config c", argv becomes
        // ddhost, run, X, --config, c, --component and the component path.
        std::istringstream words(args + " --component " + KVX_COMPONENT_FILE);
        for (std::string word; words >> word;) argv.push_back(word);
        test::ChildProcess child({.args = std::move(argv),
                                  .in = test::Stream::File(in),
                                  .out = test::Stream::Pipe(),
                                  .err = test::Stream::File(dir_ / "stderr.txt")});
        // Output is read to the end before waiting for the exit, so a child that writes more than
        // the pipe holds is not left blocked. Both waits are bounded: two minutes for the output
        // and ten seconds for the exit.
        std::string text = child.readToEnd(std::chrono::minutes(2));
        return {child.exitOrKill(std::chrono::seconds(10)), std::move(text)};
    }

    // Wraps the given members in the configuration object, so `"A": 1` becomes {"variables": {"A":
    // 1}}. Every call writes config.json again, so a path returned earlier then names the new
    // content.
    std::string config(const std::string& variables) {
        return file("config.json", "{\"variables\": {" + variables + "}}");
    }

    fs::path dir_;
};

// Collects the op name of each entry of the transcript's calls array, in order. at() throws if the
// transcript has no calls or a call has no op.
std::vector<std::string> Ops(const nlohmann::ordered_json& transcript) {
    std::vector<std::string> ops;
    for (const auto& call : transcript.at("calls")) ops.push_back(call.at("op").get<std::string>());
    return ops;
}

TEST_F(DdhostMethods, RunWithAScriptPrintsTheTranscript) {
    // CURROUTPADJVAL is given here in the typed form {"r4": ...} rather than as a plain number.
    // The script answers the meter prompt with 4.02 and aborts nothing.
    const std::string cfg = config(R"("CURROUTPADJSEL": 1, "CURROUTPADJVAL": {"r4": 0.0}, "varIdx11": 2917)");
    const std::string script = file("script.json", R"({"aborts": [], "entries": {"CURROUTPADJVAL": 4.02}})");
    Output out = ddhost("run TrimmCurrOutp1 --config " + cfg + " --script " + script);
    ASSERT_EQ(out.status, 0) << out.text;
    const nlohmann::ordered_json t = hostapp::ParseJson(out.text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    // The transcript is parsed as ordered_json, which keeps the keys in the order ddhost wrote
    // them, so this checks their order as well as their set.
    EXPECT_EQ(keys, (std::vector<std::string>{"method", "calls", "values", "aborted"}));
    EXPECT_EQ(t.at("method"), "TrimmCurrOutp1");
    const auto ops = Ops(t);
    // At least ten calls are needed before the four-call slice and the index 4 below are taken.
    ASSERT_GE(ops.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 4),
              (std::vector<std::string>{"SetSize", "SetSize", "SetSize", "GetMethodContext"}));
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "Acknowledge"), 2);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetDeviceValue"), 1);
    const auto& calls = t.at("calls");
    // The call right after GetMethodContext must have 255 as its first argument.
    EXPECT_EQ(calls[4].at("args")[0].get<int64_t>(), 255);
    // The user's entry is what the write command took to the device; the index is not kept.
    const auto& values = t.at("values");
    // Exactly one variable appears, and in the r8 form although the configuration gave it as r4.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.begin().key(), "CURROUTPADJVAL");
    EXPECT_EQ(values.begin().value().at("r8").get<double>(), 4.02);
}

TEST_F(DdhostMethods, RunWithAScriptAbortOnTheConnectPrompt) {
    const std::string cfg = config(R"("CURROUTPADJSEL": 1, "CURROUTPADJVAL": 0.5)");
    // Aborting at step 3, with response code 175 answered as 0, ends the run before the write. The
    // status 3 is the one every aborted run gives in these tests.
    const std::string script = file("script.json", R"({"aborts": [3], "response_codes": {"175": 0}})");
    Output out = ddhost("run TrimmCurrOutp1 --config " + cfg + " --script " + script);
    ASSERT_EQ(out.status, 3) << out.text;
    const nlohmann::ordered_json t = hostapp::ParseJson(out.text);
    const auto ops = Ops(t);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "SendCommand"), 1);  // no write
    // The run ends with AbortMethods.
    EXPECT_EQ(ops.back(), "AbortMethods");
    const auto& calls = t.at("calls");
    std::vector<std::string> contexts;
    for (const auto& c : calls)
        if (c.at("op").get<std::string>() == "GetMethodContext") contexts.push_back(c.at("args")[0].get<std::string>());
    // Two method contexts are entered: the method's own and return_to_normal, the same context
    // kNoteRun in the test support expects. values stays empty because nothing was written.
    EXPECT_EQ(contexts, (std::vector<std::string>{"TrimmCurrOutp1", "return_to_normal"}));
    EXPECT_TRUE(t.at("values").empty());
}

TEST_F(DdhostMethods, RunAtTheTerminal) {
    const std::string cfg = config(R"("CURROUTPADJSEL": 2, "CURROUTPADJVAL": 0.0)");
    // The input answers the two acknowledgements with empty lines and the meter prompt with 20.04.
    // Under --lang de the messages come in German and numbers are shown with a decimal comma,
    // while the value is typed with a point.
    Output out = ddhost("run TrimmCurrOutp1 --lang de --config " + cfg, "\n\n20.04\n");
    ASSERT_EQ(out.status, 0) << out.text;
    for (const char* shown :
         {"WARNUNG-Automat. Steuerg. sollte abgeschaltet werd", "Referenzanzeige anschl.", "Wert Anzeige eing",
          "CURROUTPADJVAL = 20,0", "(WERT ABGLEICH; 4 bis 25 mA)", "0,0 mA -> 20,04 mA"})
        EXPECT_NE(out.text.find(shown), std::string::npos) << shown << "\n" << out.text;

    // The user aborts at the connect prompt: the note follows, nothing is written.
    out = ddhost("run TrimmCurrOutp1 --config " + cfg, "\na\n\n");
    // Here the input is an empty line, then "a" at the connect prompt, then an empty line for the
    // note. The abort gives status 3.
    ASSERT_EQ(out.status, 3) << out.text;
    EXPECT_NE(out.text.find("NOTE-Loop may be returned to automatic control"), std::string::npos) << out.text;
    // The meter prompt must never appear once the abort was typed.
    EXPECT_EQ(out.text.find("Enter meter value"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("No value changed."), std::string::npos) << out.text;
}

// An abort shows: the transcript says so, the last line says so, and the exit status is 3.
TEST_F(DdhostMethods, AnAbortedMethodSaysSoAndExitsWith3) {
    const std::string cfg = config(R"("CURROUTPADJSEL": 1)");
    Output scripted =
        ddhost("run TrimmCurrOutp1 --config " + cfg + " --script " + file("a.json", R"({"aborts": [1]})"));
    // A script abort at step 1 gives status 3 and "aborted": true in the transcript.
    EXPECT_EQ(scripted.status, 3) << scripted.text;
    EXPECT_EQ(hostapp::ParseJson(scripted.text).at("aborted"), true);
    // An empty script aborts nothing, giving status 0 and "aborted": false.
    Output plain = ddhost("run TrimmCurrOutp1 --config " + cfg + " --script " + file("p.json", "{}"));
    EXPECT_EQ(plain.status, 0) << plain.text;
    EXPECT_EQ(hostapp::ParseJson(plain.text).at("aborted"), false);
    // At the terminal, "a" at the first prompt aborts, and the last text names the method.
    Output typed = ddhost("run TrimmCurrOutp1 --config " + cfg, "a\n");
    EXPECT_EQ(typed.status, 3) << typed.text;
    EXPECT_NE(typed.text.find("Method TrimmCurrOutp1 aborted."), std::string::npos) << typed.text;
}

// A value typed at a prompt is checked as edit checks it, and asked for again.
TEST_F(DdhostMethods, PromptRefusesWhatTheVariableCannotHold) {
    const std::string cfg = config(R"("CURROUTPADJSEL": 1)");
    // Two empty lines pass the first prompts. Then "abc" is refused as no number, 99999 as outside
    // 4 to 25 mA, and 4.5 is accepted; the trailing empty lines answer the prompts that follow.
    Output out = ddhost("run TrimmCurrOutp1 --config " + cfg, "\n\nabc\n99999\n4.5\n\n\n\n\n\n");
    EXPECT_NE(out.text.find("CURROUTPADJVAL takes a number (abc given)"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("CURROUTPADJVAL is outside its range: 4 to 25 mA (99999 given)"), std::string::npos)
        << out.text;
    // The refused text is shown bare, never in quotes, anywhere in the output.
    EXPECT_EQ(out.text.find("\"abc\""), std::string::npos) << out.text;
}

// Ctrl-C at a prompt aborts the method as "a" does (exit 3), it does not kill ddhost.
TEST_F(DdhostMethods, InterruptAtAPromptAborts) {
    const std::string cfg = config(R"("CURROUTPADJSEL": 1)");
    // Input is a pipe held open, so ddhost blocks in its read at the prompt instead of meeting the
    // end of input.
    test::ChildProcess child(
        {.args = {KVX_DDHOST, "run", "TrimmCurrOutp1", "--config", cfg, "--component", KVX_COMPONENT_FILE},
         .in = test::Stream::Pipe(),
         .out = test::Stream::Pipe()});
    // Bounded: the first prompt comes within a minute or the output ends.
    std::string text = child.readUntil("> ", std::chrono::minutes(1));
    // Without a prompt there is nothing to interrupt, so the test stops here.
    ASSERT_NE(text.find("> "), std::string::npos) << text;
    usleep(300 * 1000);  // as a person would: the prompt is shown and ddhost waits in its read
    child.signal(SIGINT);
    // Waiting for the notice before closing input makes sure the signal, not the end of input, is
    // what ended the prompt.
    child.readUntil("(interrupted", std::chrono::minutes(1));
    child.closeInput();  // later prompts (the abort methods') read the end of the input
    text = child.readToEnd(std::chrono::minutes(1));
    // An interrupt must give the same status 3 as a typed abort.
    EXPECT_EQ(child.exitOrKill(std::chrono::seconds(30)), 3) << text;
    EXPECT_NE(text.find("(interrupted: aborted)"), std::string::npos) << text;
}

TEST_F(DdhostMethods, BadRunsAreRefused) {
    // Each refused run exits with status 2: an unknown method, an abort at step 0 (step 1 is
    // accepted above), an entry for an unknown variable, the unknown key "abort", and an edit of
    // an unknown variable. Each bad.json replaces the one before.
    EXPECT_EQ(ddhost("run no_such_method").status, 2);
    EXPECT_EQ(ddhost("run TrimmCurrOutp1 --script " + file("bad.json", R"({"aborts": [0]})")).status, 2);
    EXPECT_EQ(ddhost("run TrimmCurrOutp1 --script " + file("bad.json", R"({"entries": {"NOPE": 1}})")).status, 2);
    EXPECT_EQ(ddhost("run TrimmCurrOutp1 --script " + file("bad.json", R"({"abort": []})")).status, 2);
    EXPECT_EQ(ddhost("edit NOPE 1").status, 2);
}

TEST_F(DdhostMethods, EditRunsTheActionsAndNeverShowsAccessCodes) {
    // Both codes and the new value are distinct numbers, so each can be searched for on its own in
    // the output.
    const std::string cfg = config(R"("HMIACCESSCODE": 4711, "HMIPRIVATECODE": 8152, "HMISTATELOCKING": 1)");
    Output out = ddhost("edit HMIACCESSCODE 2458 --config " + cfg + " --script " + file("s.json", "{}"));
    ASSERT_EQ(out.status, 0) << out.text;
    // The edit lists its post-edit methods in the order they run.
    EXPECT_NE(out.text.find("Post-edit methods: send_HMIACCESSCODE, rd_HMISTATELOCKING, rd_HMIACCESSCODE"),
              std::string::npos)
        << out.text;
    EXPECT_NE(out.text.find("HMIACCESSCODE (ACCESS CODE): **** -> ****"), std::string::npos) << out.text;
    // None of the old codes, the new code or the private code may appear anywhere in the output,
    // not only in the change line.
    for (const char* secret : {"4711", "2458", "8152"}) EXPECT_EQ(out.text.find(secret), std::string::npos) << out.text;

    // The trim selection: written to the device, then the trim at the chosen point.
    // At service level with the output assigned, where the trim selection is valid.
    const std::string trim =
        config(R"("CURROUTPADJSEL": 0, "CURROUTPADJVAL": 0.0, "CURROUTPASSIGN": 2, "HMISTATELOCKING": 2)");
    // Setting the selection to 1 runs send_CURROUTPADJSEL and then the trim. The trim takes 4.02
    // from the script for CURROUTPADJVAL, and both changes are listed with their labels and units.
    out = ddhost("edit CURROUTPADJSEL 1 --config " + trim + " --script " +
                 file("t.json", R"({"entries": {"CURROUTPADJVAL": 4.02}})"));
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("Post-edit methods: send_CURROUTPADJSEL, TrimmCurrOutp1"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("CURROUTPADJSEL (CURRENT ADJUST): 0 (OFF) -> 1 (4 mA)"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("CURROUTPADJVAL (VAL.CURR.ADJUST): 0.0 mA -> 4.02 mA"), std::string::npos) << out.text;

    // The pre-edit flags of the measuring mode.
    const std::string mode = config(R"("CURROUTPASSIGN": 9, "CURROUTPASSIGNEDVAL04MA": 0.0,
                                       "CURROUTPASSIGNEDVAL20MA": 80.0, "HWBLOCKTABLEENTRY3": 72)");
    // Editing the measuring mode runs four pre-edit methods first; is_CurrSymmetry has no value
    // before and 1 after.
    out = ddhost("edit SYSPARAMEASURINGMODE 0 --config " + mode + " --script " + file("m.json", "{}"));
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("Pre-edit methods: IsCurrSymmetry, IsCurr2Symmetry, IsFreqSymmetry, IsRelSymmetry"),
              std::string::npos)
        << out.text;
    EXPECT_NE(out.text.find("is_CurrSymmetry: (empty) -> 1"), std::string::npos) << out.text;
}

TEST(DumpMethods, OneObjectPerMethod) {
    // A session on the component file with every item initialised; then one validity entry per
    // method, in the order of kMethodNames.
    hostapp::Session session(KVX_COMPONENT_FILE);
    session.InitAll();
    hostapp::Validities validity;
    for (std::string_view name : meth::kMethodNames) {
        // MethodAttrs is called for each name before its validity is read; its result is not used
        // here.
        session.MethodAttrs(std::string(name));
        // A nonzero MethodValidity counts as valid.
        validity.items.emplace_back(std::string(name), session.MethodValidity(std::string(name)) != 0);
    }
    std::ostringstream text;
    hostapp::JsonWriter w(text);
    hostapp::WriteMethods(w, session, validity);
    const nlohmann::ordered_json methods = hostapp::ParseJson(text.str());
    // The dump holds 18 objects, and the checks below rely on their positions: 0 has neither help
    // nor classes, 1 has help, 12 is TrimmCurrOutp1 with class 8, and 17 has class 0.
    ASSERT_EQ(methods.size(), 18u);
    const auto& first = methods[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    // Each object carries these five keys in this order, with null where a method has no help or
    // classes.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "label", "help", "classes", "valid"}));
    EXPECT_EQ(first.at("classes").is_null(), true);
    EXPECT_EQ(first.at("help").is_null(), true);
    const auto& trim = methods[12];
    EXPECT_EQ(trim.at("name").get<std::string>(), "TrimmCurrOutp1");
    ASSERT_EQ(trim.at("classes").size(), 1u);
    EXPECT_EQ(trim.at("classes")[0].get<int64_t>(), 8);
    EXPECT_TRUE(trim.at("valid").get<bool>());
    EXPECT_EQ(methods[17].at("classes")[0].get<int64_t>(), 0);
    EXPECT_EQ(methods[1].at("help").get<std::string>(),
              "Note to the operator that this information must be sent before further editing.");
}

// A configuration file as upload writes the device's plain values and edit --save the host's typed
// ones: one value a line, in the order given, and a blank line at the end.
TEST(ConfigurationText, PlainAndTypedValuesAsUploadAndEditSaveWriteThem) {
    using Plain = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
    using Typed = std::vector<std::pair<std::string, Variant>>;
    // Each case pairs the text produced with the text expected: two-space indentation, one member
    // per line, and a blank line after the closing brace. Plain values keep strings and numbers,
    // but a boolean becomes null ("flag": true gives null). Typed values are written as {"kind":
    // value}, a quote inside a string is escaped, and an empty Variant becomes null.
    const struct {
        std::string text, expected;
    } cases[] = {
        {hostapp::ConfigurationText(Plain{}), "{\n  \"variables\": {}\n}\n\n"},
        {hostapp::ConfigurationText(Plain{
             {"tag", "FT-101"}, {"device_type", 80}, {"CURROUTPTIMECONST", 7.5}, {"flag", true}, {"none", nullptr}}),
         "{\n  \"variables\": {\n    \"tag\": \"FT-101\",\n    \"device_type\": 80,\n"
         "    \"CURROUTPTIMECONST\": 7.5,\n    \"flag\": null,\n    \"none\": null\n  }\n}\n\n"},
        {hostapp::ConfigurationText(Typed{{"HMISTATELOCKING", Variant::i2(1)},
                                          {"MEASVARMASSFLOW", Variant::r8(1250.5)},
                                          {"tag", Variant::str("A\"B")},
                                          {"empty", Variant()}}),
         "{\n  \"variables\": {\n    \"HMISTATELOCKING\": {\"i2\": 1},\n    \"MEASVARMASSFLOW\": {\"r8\": 1250.5},\n"
         "    \"tag\": {\"str\": \"A\\\"B\"},\n    \"empty\": null\n  }\n}\n\n"},
    };
    // The three cases run in turn, so one failure does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// A method's prompt at the terminal shows the value it holds with the decimal mark of the language.
TEST(TerminalPrompt, ShowsTheCurrentValueWithTheDecimalMarkOfTheLanguage) {
    // English shows 20.0; German, French and Italian show 20,0.
    const std::vector<std::pair<std::string, std::string>> cases{{"en", "  CURRENT = 20.0\n"},
                                                                 {"de", "  CURRENT = 20,0\n"},
                                                                 {"fr", "  CURRENT = 20,0\n"},
                                                                 {"it", "  CURRENT = 20,0\n"}};
    for (const auto& [lang, shown] : cases) {
        // A single empty line is the whole input. EnterValue is expected to return false for it,
        // and only the shown current value is compared.
        std::istringstream in("\n");
        std::ostringstream out;
        // The two empty braces are passed for the arguments between the streams and the language.
        ref::TerminalUser user(in, out, {}, {}, lang);
        Variant value = Variant::r8(20.0);
        bool entered = false;
        EXPECT_FALSE(user.EnterValue(1, "Measured current", "CURRENT", false, value, entered)) << lang;
        EXPECT_NE(out.str().find(shown), std::string::npos) << lang << "\n" << out.str();
    }
}

}  // namespace
}  // namespace kvx
