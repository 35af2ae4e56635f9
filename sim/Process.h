// The process the device measures: mass flow, volume flow, density and temperature move
// smoothly around their start values (a sum of slow sines whose phases come from the seed); the
// totalizer integrates the mass flow.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kvx::sim {

class Process {
public:
    using Clock = std::chrono::steady_clock;

    // One measured quantity: its variable, start value and how far and how fast it moves.
    struct Quantity {
        std::string_view variable;
        double base = 0;
        double swing = 0;     // relative amplitude
        double periodS = 60;  // seconds of the slowest component
        double phase1 = 0, phase2 = 0;
    };

    Process() = default;
    Process(uint64_t seed, std::vector<Quantity> quantities, Clock::time_point start);
    // The value of quantity `i` at `now`.
    double value(size_t i, Clock::time_point now) const;
    const std::vector<Quantity>& quantities() const { return quantities_; }
    // Advances the totalizer to `now`; returns the amount added (flow per hour integrated).
    double integrate(size_t flow, Clock::time_point now);

private:
    std::vector<Quantity> quantities_;
    Clock::time_point start_{}, last_{};
};

}  // namespace kvx::sim
