// The scripted device of method runs.
#include "refhost/methods/Device.h"

#include "refhost/methods/MethodRuntime.h"

namespace kvx::ref {

// A nonzero chosen code is returned at once and moves no parameter. Code 0, whether unset or
// chosen, runs every route listed for the command.
int32_t SimulatedDevice::Answer(MethodRuntime& rt, int16_t number) {
    auto it = codes_.find(number);
    const int32_t code = it == codes_.end() ? 0 : it->second;
    if (code != 0) return code;
    for (const ParameterRoute& route : kParameterRoutes) {
        if (route.command != number) continue;
        std::string parameter = rt.elementName(route.array, rt.read(route.indexVariable));
        // A read route commits the host's stored value, and a write route commits the method's
        // current value. An empty name (no array, no element, or no variable) moves nothing.
        if (!parameter.empty()) rt.commit(parameter, route.write ? rt.read(parameter) : rt.host.value(parameter));
    }
    return code;
}

}  // namespace kvx::ref
