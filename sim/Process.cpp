// The simulated process.
#include "sim/Process.h"

#include <cmath>
#include <numbers>
#include <random>

namespace kvx::sim {

// Each quantity gets two phases drawn from a generator seeded with `seed`, so equal seeds give
// equal curves. last_ starts at `start`, so the first integrate covers the time since the start.
Process::Process(uint64_t seed, std::vector<Quantity> quantities, Clock::time_point start)
    : quantities_(std::move(quantities)), start_(start), last_(start) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    for (Quantity& q : quantities_) {
        q.phase1 = phase(random);
        q.phase2 = phase(random);
    }
}

double Process::value(size_t i, Clock::time_point now) const {
    const Quantity& q = quantities_.at(i);
    const double t = std::chrono::duration<double>(now - start_).count();
    const double w = 2 * std::numbers::pi / q.periodS;
    // The weights 0.7 and 0.3 sum to 1, so the value stays within base × (1 ± swing). For example,
    // base 10 and swing 0.1 keep it between 9 and 11.
    return q.base * (1 + q.swing * (0.7 * std::sin(w * t + q.phase1) + 0.3 * std::sin(3.7 * w * t + q.phase2)));
}

double Process::integrate(size_t flow, Clock::time_point now) {
    // A time at or before the last one adds nothing and leaves last_ where it was.
    if (now <= last_) return 0;
    // Trapezoid over the interval: the flow is smooth, the intervals short.
    const double hours = std::chrono::duration<double>(now - last_).count() / 3600.0;
    // A steady 3600 per hour over one second adds 3600 × (1/3600) = 1.
    const double added = hours * (value(flow, last_) + value(flow, now)) / 2;
    last_ = now;
    return added;
}

}  // namespace kvx::sim
