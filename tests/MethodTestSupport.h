// Running method bodies against the reference host: a model with every item created and the
// parameter tables computed, a method runtime with a scripted user and a simulated device, and
// the transcript of the run as short strings ("SendCommand(174)", "Aborted()=false").
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "catalogue/commands/Catalogue.h"
#include "refhost/methods/MethodRuntime.h"

namespace kvx::test {

// Expected transcripts are joined from pieces.
struct Calls : std::vector<std::string> {
    using std::vector<std::string>::vector;
    Calls(std::vector<std::string> v) : std::vector<std::string>(std::move(v)) {}  // NOLINT
};

// Appends b to a copy of a, so pieces join in the order written. For example, kTrimPrologue +
// Prompt(...) gives the three SetSize calls followed by the six calls of the prompt.
inline Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class MethodHost : public Model {
public:
    // Every array named in the command catalogue is created as an item, and its attributes are
    // computed against the host's kernel and model before the runtime is built.
    MethodHost() {
        for (std::string_view name : cmds::kArrayNames) {
            auto array = item<DDItemArray>(std::string(name), kItemArray);
            catalogue::ComputeArrayAttrs(*host.kernel(), *host.model(), std::string(name), array);
        }
        runtime = std::make_shared<ref::MethodRuntime>(host);
        // host.methods and the runtime field point to one object, and run() reads the calls from
        // it.
        host.methods = runtime;
        // An empty script comes first, so a user and a device exist even for a test that never
        // calls script(). The recorder is then cleared so reads made while building are not
        // counted.
        script({}, {}, {});
        host.recorder().clear();
    }

    // The user aborts after the given steps and enters the given values; the device answers
    // with the given response codes.
    void script(std::set<int> aborts, std::map<std::string, Variant> entries, std::map<int32_t, int32_t> codes) {
        // Both user and device are replaced on each call, so nothing of an earlier script remains.
        runtime->user = std::make_unique<ref::ScriptUser>(std::move(aborts), std::move(entries));
        runtime->device = std::make_unique<ref::SimulatedDevice>(std::move(codes));
    }

    // Runs one body through the dispatcher; the calls of this run.
    Calls run(const std::string& method, bool inAbort = false) {
        // Cleared first, so the result holds this run's calls only.
        runtime->calls.clear();
        Ref<DDMethod> obj = item<DDMethod>(method, kMethod);
        // The abort flag goes in by reference; a body must leave it as it was, and any change
        // fails the test.
        VBool flag = toVBool(inAbort);
        catalogue::ExecuteMethodBody(host.kernel(), host.model(), method, obj, flag);
        EXPECT_EQ(flag, toVBool(inAbort)) << "a body wrote InAbort";
        return calls();
    }

    Calls calls() const {
        Calls out;
        for (const auto& c : runtime->calls) out.push_back(Render(c));
        return out;
    }

    Variant value(const std::string& var) const { return host.value(var); }

    // Turns one value into transcript text. Reals use %g, so 4.02 gives "4.02" and 20.0 gives
    // "20". Booleans become true or false, strings appear without quotes, and every other kind
    // appears as its integer.
    static std::string Text(const Variant& v) {
        switch (v.kind()) {
        case VarKind::Empty: return "empty";
        case VarKind::Str: return v.text();
        case VarKind::R4:
        case VarKind::R8: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", v.realValue());
            return buf;
        }
        case VarKind::Bool: return v.intValue() != 0 ? "true" : "false";
        default: return std::to_string(v.intValue());
        }
    }

    // Builds text such as "disp_string1.SetText(Connect reference meter)". A local's name and a
    // point go before the op when there is one, and SetLocals puts the bracketed local names
    // before the arguments. Then comes "=[...]" with the method names or "=value" with the result;
    // a call with a method list never shows its result.
    static std::string Render(const ref::MethodCall& c) {
        std::string s = c.local.empty() ? c.op : c.local + "." + c.op;
        s += "(";
        if (c.op == "SetLocals") {
            s += "[";
            for (size_t i = 0; i < c.locals.size(); ++i) s += (i ? "," : "") + c.locals[i];
            s += "]";
        }
        for (size_t i = 0; i < c.args.size(); ++i) s += (i ? "," : "") + Text(c.args[i]);
        s += ")";
        if (c.methods) {
            s += "=[";
            for (size_t i = 0; i < c.methods->size(); ++i) s += (i ? "," : "") + (*c.methods)[i];
            s += "]";
        } else if (c.result) {
            s += "=" + Text(*c.result);
        }
        return s;
    }

    std::shared_ptr<ref::MethodRuntime> runtime;
};

// The text every abort check in a transcript takes, e.g. "Aborted()=false".
inline std::string Check(bool aborted) { return std::string("Aborted()=") + (aborted ? "true" : "false"); }

// The full multi-language messages and what the reference host shows of them in English.
struct Message {
    // The text with its language parts, each introduced by a |fr|, |de| or |kt| marker; english is
    // the part before the first marker, which is what the transcript shows.
    std::string full;
    std::string english;
};
inline const Message kNoteMessage{
    "NOTE-Loop may be returned to automatic control|fr|NOTA- La boucle peut être remise en mode "
    "automatique|de|HINWEIS- "
    "Autom. Steuerg ev. wieder einschalten|kt|.b.NOTE - .e.ru-puwo o-tokonntoro-runi modositekudasai",
    "NOTE-Loop may be returned to automatic control"};
inline const Message kWarningMessage{
    "WARN-Loop should be removed from automatic control|fr|ATTENTION- Sortir la boucle du mode automatique|de|WARNUNG-"
    "Automat. Steuerg. sollte abgeschaltet werd|kt|.b.WARN .e.ru-puno o-tokonntoro-ruwo kaizyositekudasai",
    "WARN-Loop should be removed from automatic control"};
inline const Message kConnectMessage{
    "Connect reference meter|fr|Relier indicateur de réf|de|Referenzanzeige anschl.|kt|kizyunnno sokuteikini "
    "setuzokusimasu",
    "Connect reference meter"};
inline const Message kEnterMessage{
    "Enter meter value|fr|Saisir la valeur de l'indicateur|de|Wert Anzeige eing|kt|me-ta-no suutiwo "
    "nyuuryokusitekudasai",
    "Enter meter value"};

// The five local names the trim's SetLocals lists, in this order; it is passed to Prompt as its
// locals.
inline const std::string kTrimLocals = "[status,disp_string1,disp_string2,slen1,slen2]";

// A message shown with Acknowledge (or GetDeviceValue for `var`), then the abort check.
inline Calls Prompt(const Message& m, const std::string& locals, bool aborted = false, const std::string& var = "") {
    // Six calls: the text resolved, set into disp_string1, the locals listed, the text read back,
    // then shown with Acknowledge or asked for var with GetDeviceValue, and finally the abort
    // check expecting `aborted`.
    return {"ResolveText(" + m.full + ")",
            "disp_string1.SetText(" + m.english + ")",
            "SetLocals(" + locals + ")",
            "disp_string1.Text()",
            var.empty() ? "Acknowledge(" + m.english + ",0)" : "GetDeviceValue(" + m.english + ",0," + var + ")",
            Check(aborted)};
}

// The index is assigned to varIdx11 before the command is sent, then the abort is checked.
inline Calls Transfer(int index, int command, bool aborted = false) {
    return {"AssignInt2(varIdx11," + std::to_string(index) + ")", "SendCommand(" + std::to_string(command) + ")",
            Check(aborted)};
}

// kFlagHandling and kTrimHandling hold the same four calls; they differ only in order, code
// handling first here and status handling first below.
inline const Calls kFlagHandling = {"SetCodeHandling(0)", "SetStatusHandling(255,0)", "SetCodeHandling2(0)",
                                    "SetStatusHandling2(255,0)"};
inline const Calls kTrimHandling = {"SetStatusHandling(255,0)", "SetCodeHandling(0)", "SetStatusHandling2(255,0)",
                                    "SetCodeHandling2(0)"};
inline const Calls kTrimPrologue = {"status.SetSize(3)", "disp_string1.SetSize(60)", "disp_string2.SetSize(60)"};
// One SetSize followed by the return_to_normal context.
inline const Calls kNoteRun = Calls{"disp_string1.SetSize(60)", "GetMethodContext(return_to_normal)"};

}  // namespace kvx::test
