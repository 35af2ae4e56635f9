// Conditions the simulated device is made to report: `NAME=MASK` from the command line, and a
// script of timed ones (`SECONDS NAME=MASK` a line, a mask of 0 clearing).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx::sim {

struct Condition {
    double atSeconds = 0;  // after the start (a script's); 0 for the command line's
    std::string name;
    int64_t mask = 0;
};

// A condition or script that cannot be read: the text or file and line, and why.
class ConditionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "xmtr_specific_status_3=0x20" (the mask decimal or 0x hexadecimal).
Condition ParseCondition(const std::string& text);
// The script's conditions in time order (blank lines and lines starting with '#' are skipped).
std::vector<Condition> ReadConditionScript(const std::string& path);

}  // namespace kvx::sim
