// Conditions of the simulated device read from the command line and from a timed script.
#include "sim/Conditions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace kvx::sim {

namespace {

// The whole text as an integer (decimal, or hexadecimal after 0x), or nothing.
bool ParseMask(const std::string& text, int64_t& mask) {
    // The text is read as hexadecimal only when something follows "0x". A bare "0x" is parsed as
    // decimal and fails at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, mask, hex ? 16 : 10);
    // "first != last" rejects empty text, and "end == last" rejects trailing characters: "12a"
    // fails even though "12" parses.
    return ec == std::errc() && end == last && first != last;
}

}  // namespace

Condition ParseCondition(const std::string& text) {
    const size_t equals = text.find('=');
    Condition c;
    // The text is rejected if it has no '=' or if the name before the '=' would be empty.
    if (equals == std::string::npos || equals == 0)
        throw ConditionError("a condition is NAME=MASK, not '" + text + "'");
    c.name = text.substr(0, equals);
    // "0x100" parses to 256 and is rejected here; negative numbers that parse are rejected too.
    if (!ParseMask(text.substr(equals + 1), c.mask) || c.mask < 0 || c.mask > 0xFF)
        throw ConditionError("the mask of '" + text + "' is not a byte (0 to 255, or 0x00 to 0xff)");
    return c;
}

std::vector<Condition> ReadConditionScript(const std::string& path) {
    // Read whole up to a limit, so that a device or pipe that goes on is refused, not followed.
    constexpr size_t kScriptLimit = 1 << 20;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ConditionError("cannot read the condition script " + path);
    // The buffer is one byte longer than the limit, so getting more than kScriptLimit bytes back
    // proves the script is too long.
    std::string text(kScriptLimit + 1, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    // Only bad() counts as an error. A short read sets eof and fail, which is expected for any
    // script under the limit.
    if (file.bad()) throw ConditionError("cannot read the condition script " + path);
    text.resize(size_t(file.gcount()));
    if (text.size() > kScriptLimit) throw ConditionError("the condition script " + path + " is longer than 1 MiB");
    std::istringstream in(text);
    std::vector<Condition> script;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto where = [&] { return path + ":" + std::to_string(number) + ": "; };
        std::istringstream words(line);
        std::string seconds, condition, rest;
        // Blank lines are skipped, and so are lines whose first word begins with '#'.
        if (!(words >> seconds) || seconds.front() == '#') continue;
        // A line must have exactly two words; a third word makes the whole line an error.
        if (!(words >> condition) || (words >> rest)) throw ConditionError(where() + "a line is SECONDS NAME=MASK");
        double at = 0;
        const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), at);
        // The whole first word must be a finite number of seconds from 0 to 86400; "5s" or "nan"
        // is rejected.
        if (ec != std::errc() || end != seconds.data() + seconds.size() || !std::isfinite(at) || at < 0 || at > 86400)
            throw ConditionError(where() + "'" + seconds + "' is not a time in seconds (0 to 86400)");
        try {
            Condition c = ParseCondition(condition);
            c.atSeconds = at;
            script.push_back(std::move(c));
        } catch (const ConditionError& e) {
            // The error from ParseCondition is given the "path:line: " prefix so it points at the
            // script line.
            throw ConditionError(where() + e.what());
        }
    }
    // The sort is stable, so conditions with the same time stay in their file order and a later
    // line takes effect after an earlier one.
    std::stable_sort(script.begin(), script.end(),
                     [](const Condition& a, const Condition& b) { return a.atSeconds < b.atSeconds; });
    return script;
}

}  // namespace kvx::sim
