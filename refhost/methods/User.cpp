// The script and terminal users of method runs.
#include "refhost/methods/User.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "refhost/model/Texts.h"

namespace kvx::ref {

namespace {

std::string Show(const Variant& v, std::string_view language) {
    // Empty, strings in quotes, booleans as words, and every other kind as its integer value.
    switch (v.kind()) {
    case VarKind::Empty: return "(empty)";
    case VarKind::Str: return "\"" + v.text() + "\"";
    case VarKind::R4:
    case VarKind::R8: {
        // The shortest text that reads back as the same number, always with a fraction or exponent.
        char buf[32];
        // Tries 6 to 17 significant digits and stops at the first that reads back exactly; 0.1
        // stops at 6 as "0.1". If none matches, the 17-digit text stays.
        for (int precision = 6; precision <= 17; ++precision) {
            std::snprintf(buf, sizeof buf, "%.*g", precision, v.realValue());
            if (std::strtod(buf, nullptr) == v.realValue()) break;
        }
        std::string s = buf;
        // For example, "3" becomes "3.0", while "nan" and "inf" are left alone through the 'n'.
        // With a decimal comma, "2.5" becomes "2,5".
        if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
        if (const size_t mark = s.find('.'); mark != std::string::npos && DecimalComma(language)) s[mark] = ',';
        return s;
    }
    case VarKind::Bool: return v.intValue() != 0 ? "true" : "false";
    default: return std::to_string(v.intValue());
    }
}

// A typed entry: an integer, a number, or else the text itself.
Variant ParseEntry(const std::string& text) {
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    // The whole text must parse. "12" gives integer 12; "1.5" stops strtoll at '.' and falls to
    // strtod as 1.5; "abc" and "" stay text.
    if (!text.empty() && end != nullptr && *end == '\0') return Variant::integer(n);
    double d = std::strtod(text.c_str(), &end);
    if (!text.empty() && end != nullptr && *end == '\0') return Variant::r8(d);
    return Variant::str(text);
}

}  // namespace

bool ScriptUser::EnterValue(int step, const std::string&, const std::string& var, bool, Variant& value, bool& entered) {
    // A step marked to abort aborts before any entry is tried. A variable with no entry keeps its
    // value and does not abort.
    if (aborts_.contains(step)) return true;
    auto it = entries_.find(var);
    if (it != entries_.end()) {
        if (check_) {
            if (auto why = check_(var, it->second)) {
                // A value the prompt would refuse: the run ends here, as when the user aborts.
                if (!refused_) refused_ = var + ": " + *why;
                return true;
            }
        }
        value = it->second;
        entered = true;
    }
    return false;
}

std::optional<std::string> TerminalUser::answer(std::string_view choices) {
    out_ << "  " << choices << " > " << std::flush;
    std::string line;
    // errno is cleared first, so that an interrupted read can be told apart from the end of input.
    errno = 0;
    if (!std::getline(in_, line)) {
        if (errno == EINTR) {
            // Ctrl-C at a prompt: an abort, as "a" is; the abort methods may still ask.
            in_.clear();
            std::clearerr(stdin);
            out_ << "\n  (interrupted: aborted)\n";
            return std::nullopt;
        }
        out_ << "\n  (end of input: aborted)\n";
        return std::nullopt;
    }
    // Drops a trailing carriage return, so that input with Windows line ends compares equal to
    // "a".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "a" || line == "abort") {
        out_ << "  aborted\n";
        return std::nullopt;
    }
    return line;
}

bool TerminalUser::Acknowledge(int, const std::string& prompt) {
    out_ << "\n" << prompt << "\n";
    return !answer(Say(HostText::ContinueOrAbort, language_));
}

bool TerminalUser::EnterValue(int, const std::string& prompt, const std::string& var, bool hidden, Variant& value,
                              bool& entered) {
    out_ << "\n" << prompt << "\n  " << var << " = " << (hidden ? "****" : Show(value, language_)) << "\n";
    if (hint_) {
        const std::string hint = hint_(var);
        if (!hint.empty()) out_ << "  (" << hint << ")\n";
    }
    for (;;) {
        auto line = answer(Say(HostText::NewValueKeepOrAbort, language_));
        // No line (an abort) ends the prompt as aborted; an empty line keeps the current value.
        if (!line) return true;
        if (line->empty()) return false;
        Variant typed = ParseEntry(*line);
        if (check_) {
            if (auto why = check_(var, *line, typed)) {
                out_ << "  " << *why << "\n";
                // The refused line is reported and the user is asked again until they enter a
                // value the check accepts, keep the value or abort.
                continue;
            }
        }
        value = typed;
        entered = true;
        return false;
    }
}

bool TerminalUser::ShowResponseCode(int, int32_t command, int32_t code) {
    out_ << "\nThe device answered command " << command << " with response code " << code << ".\n";
    return !answer(Say(HostText::ContinueOrAbort, language_));
}

bool TerminalUser::CommandAnswered(int, int32_t command, int32_t code) {
    out_ << "  (command " << command << " sent, response code " << code << ")\n";
    // Only reports; a terminal user can never abort at a command.
    return false;
}

}  // namespace kvx::ref
