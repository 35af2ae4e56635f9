// Counting heap allocations and telling whose they are. The benchmark binary wraps malloc and its
// relatives (operator new comes through malloc). While counting is on for the calling thread,
// each allocation's return addresses are kept in a fixed buffer (the wrapper itself never
// allocates). Afterwards each allocation goes to the innermost frame that lies in the component
// module, in the host library or in the dynamic loader. Frames of libstdc++, libc and the
// benchmark executable (which holds copies of library code, such as std::string members, that
// the loaded files are bound to) are passed over: they allocate on behalf of whoever called them.
// So a string that the component builds counts as the component's, an object that a New...
// function makes as the host's, what dlopen needs as the loader's; an allocation with none of
// the three on its stack is the benchmark's own.
#pragma once

#include <cstddef>
#include <string>

namespace kvx::bench {

struct AllocationCounts {
    size_t component = 0;
    size_t host = 0;
    size_t loader = 0;
    size_t benchmark = 0;
    size_t unattributed = 0;  // no frame in any of them, or not walked (buffer full, nested)
    size_t total() const { return component + host + loader + benchmark + unattributed; }
};

// Starts a phase of counting on this thread (a previous phase's allocations stay recorded).
void StartCounting(int phase);
void StopCounting();

// The allocations of one phase, attributed by the files loaded now; `componentFile` names the
// component module's file (its path as loaded).
AllocationCounts CountedAllocations(int phase, const std::string& componentFile);

}  // namespace kvx::bench
