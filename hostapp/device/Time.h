// Times as the host application prints them: in UTC, in one of three forms.
#pragma once

#include <chrono>
#include <string>

namespace kvx::hostapp {

enum class UtcForm {
    Seconds,       // "2026-05-04T10:20:30Z" (the device's audit log)
    Milliseconds,  // "2026-12-13T04:16:33.123Z" (watch's readings)
    Minutes,       // "2026-12-13 04:16 UTC" (the report's footer)
    SecondsUtc,    // "2026-12-13 04:16:33 UTC" (when the report read the device's health)
};

std::string UtcText(std::chrono::system_clock::time_point t, UtcForm form);

}  // namespace kvx::hostapp
