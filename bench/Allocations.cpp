// Allocation counting: the malloc wrappers and the attribution of their call stacks.
#include "bench/Allocations.h"

#include <link.h>
#include <unwind.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace kvx::bench {

namespace {

constexpr size_t kMaxAllocations = 1 << 15;
constexpr size_t kDepth = 48;

struct Stack {
    int phase;
    uint32_t depth;
    std::array<uintptr_t, kDepth> pc;
};

// Filled only by the thread that counts; static so that the wrappers never allocate.
Stack gStacks[kMaxAllocations];
size_t gCount = 0;
size_t gDropped[8] = {};            // per phase: not walked
thread_local int tPhase = -1;       // -1: not counting on this thread
thread_local bool tInside = false;  // within the wrapper's own stack walk

struct Walk {
    Stack* stack;
};

_Unwind_Reason_Code Frame(struct _Unwind_Context* context, void* arg) {
    auto* walk = static_cast<Walk*>(arg);
    if (walk->stack->depth == kDepth) return _URC_END_OF_STACK;
    walk->stack->pc[walk->stack->depth++] = _Unwind_GetIP(context);
    return _URC_NO_REASON;
}

// Called by each wrapper: frame 0 of the walk is this function, frame 1 the wrapper, frame 2
// the allocation's caller.
[[gnu::noinline]] void Note() {
    if (tPhase < 0) return;
    if (tInside || gCount == kMaxAllocations) {
        ++gDropped[tPhase & 7];
        return;
    }
    tInside = true;
    Stack& s = gStacks[gCount++];
    s.phase = tPhase;
    s.depth = 0;
    Walk walk{&s};
    _Unwind_Backtrace(&Frame, &walk);
    tInside = false;
}

}  // namespace

void StartCounting(int phase) { tPhase = phase & 7; }

void StopCounting() { tPhase = -1; }

namespace {

enum class Owner { None, Component, Host, Loader, Benchmark };

struct Range {
    uintptr_t begin, end;
    Owner owner;
};

struct Files {
    const std::string* component;
    std::vector<Range> ranges;
};

bool EndsWith(const char* s, const char* tail) {
    size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && std::strcmp(s + n - m, tail) == 0;
}

int AddFile(struct dl_phdr_info* info, size_t, void* arg) {
    auto* files = static_cast<Files*>(arg);
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    Owner owner = Owner::None;
    if (*name == '\0')
        owner = Owner::Benchmark;  // the executable
    else if (*files->component == name)
        owner = Owner::Component;
    else if (EndsWith(name, "/libKVXHartComps.so"))
        owner = Owner::Host;
    else if (std::strstr(name, "/ld-linux") != nullptr)
        owner = Owner::Loader;
    if (owner == Owner::None) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0)
            files->ranges.push_back(
                Range{info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz, owner});
    }
    return 0;
}

Owner OwnerOf(const std::vector<Range>& ranges, uintptr_t pc) {
    for (const Range& r : ranges)
        if (pc - 1 >= r.begin && pc - 1 < r.end) return r.owner;  // pc - 1: inside the calling instruction
    return Owner::None;
}

}  // namespace

AllocationCounts CountedAllocations(int phase, const std::string& componentFile) {
    Files files{&componentFile, {}};
    dl_iterate_phdr(&AddFile, &files);
    AllocationCounts counts;
    for (size_t i = 0; i < gCount; ++i) {
        const Stack& s = gStacks[i];
        if (s.phase != phase) continue;
        // The executable's frames are passed over too: besides the benchmark's own code it holds
        // copies of library code (std::string members) that the loaded files are bound to. Only
        // when no frame is the component's, the host's or the loader's is it the benchmark's.
        Owner owner = Owner::None;
        bool benchmark = false;
        for (uint32_t f = 2; f < s.depth && (owner == Owner::None || owner == Owner::Benchmark); ++f) {
            owner = OwnerOf(files.ranges, s.pc[f]);
            benchmark = benchmark || owner == Owner::Benchmark;
        }
        if (owner == Owner::None && benchmark) owner = Owner::Benchmark;
        switch (owner) {
        case Owner::Component: ++counts.component; break;
        case Owner::Host: ++counts.host; break;
        case Owner::Loader: ++counts.loader; break;
        case Owner::Benchmark: ++counts.benchmark; break;
        case Owner::None: ++counts.unattributed; break;
        }
    }
    counts.unattributed += gDropped[phase & 7];
    return counts;
}

}  // namespace kvx::bench

// The wrappers: every allocation of the process passes here (glibc lets the executable replace
// malloc; the originals stay reachable as __libc_*). free needs no wrapper. Each wrapper is a
// frame of its own below the allocation's caller.
extern "C" {

void* malloc(size_t size) noexcept {
    kvx::bench::Note();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    kvx::bench::Note();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
    kvx::bench::Note();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
    kvx::bench::Note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    kvx::bench::Note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    kvx::bench::Note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

}  // extern "C"
