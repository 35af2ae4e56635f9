// The field device at the other end of a method's commands. The method runtime talks to a device
// only through MethodDevice; the scripted device below stands in for a real one.
#pragma once

#include <map>

#include "host/Variant.h"

namespace kvx::ref {

struct MethodRuntime;

// The field device at the other end of the host's commands.
class MethodDevice {
public:
    virtual ~MethodDevice() = default;
    // The response code to command `number`; the device may read or write parameters.
    virtual int32_t Answer(MethodRuntime& runtime, int16_t number) = 0;
};

// A parameter-access command as the scripted device serves it: the variable holding the index,
// the item array that turns the index into a parameter, and the direction of the transfer.
struct ParameterRoute {
    int16_t command;
    const char* indexVariable;
    const char* array;
    bool write;  // the host sends the value (else the device reports it)
};

// The routes of a method's read and write of one parameter (commands 174 and 175).
inline constexpr ParameterRoute kParameterRoutes[] = {
    {174, "varIdx11", "arrVarParams1SubIdx1", false},
    {175, "varIdx11", "arrVarParams1SubIdx1", true},
};

// A device that answers every command with response code 0, or the code chosen for the command.
// With code 0 a routed command moves the parameter its index selects: a read gives the host the
// device's value, which is the value the host last stored; a write stores the value the method
// holds now.
class SimulatedDevice final : public MethodDevice {
public:
    SimulatedDevice() = default;
    explicit SimulatedDevice(std::map<int32_t, int32_t> responseCodes) : codes_(std::move(responseCodes)) {}
    int32_t Answer(MethodRuntime& runtime, int16_t number) override;

private:
    std::map<int32_t, int32_t> codes_;
};

}  // namespace kvx::ref
