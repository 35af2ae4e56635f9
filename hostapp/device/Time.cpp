// Times in UTC, as text.
#include "hostapp/device/Time.h"

#include <cstdio>
#include <ctime>

namespace kvx::hostapp {

// Every form comes from the same broken-down UTC time; only the strftime pattern differs, and only
// the Milliseconds form also uses the sub-second part.
std::string UtcText(std::chrono::system_clock::time_point t, UtcForm form) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Whole seconds for gmtime_r; the remainder, ms % 1000, is used only by the Milliseconds form.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The longest form, Milliseconds, is 24 characters plus the terminator, so 48 bytes hold every
    // form.
    char text[48];
    switch (form) {
    case UtcForm::Seconds: std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc); break;
    case UtcForm::Minutes: std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc); break;
    case UtcForm::SecondsUtc: std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc); break;
    case UtcForm::Milliseconds: {
        // strftime returns how many characters it wrote, 19 here, and snprintf appends from there;
        // a remainder of 7 ms becomes ".007Z".
        const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
        break;
    }
    }
    return text;
}

}  // namespace kvx::hostapp
