// Name lookup for the dispatchers: an open-addressing hash table over a kind's item names,
// built when the component is compiled. It answers exactly as comparing the name with every
// item name in creation order would (exact, case-sensitive, whole strings; names are unique),
// without walking the names.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace kvx::catalogue {

inline constexpr int kNotFound = -1;

// N (4 or 8) bytes from p as a little-endian number: one load at run time.
template <size_t N>
constexpr uint64_t LoadBytes(const char* p) {
    static_assert(std::endian::native == std::endian::little, "the table is built for the machine it runs on");
    if (std::is_constant_evaluated()) {
        uint64_t w = 0;
        for (size_t i = 0; i < N; ++i) w |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
        return w;
    }
    if constexpr (N == 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    } else {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    }
}

// The hash of a name from its length and its first and last eight bytes (overlapping in short
// names): two loads and a few multiplications, whatever the length. Names that agree in all of
// these only share a probe sequence: the comparison decides.
constexpr uint64_t HashName(std::string_view s) {
    const size_t n = s.size();
    uint64_t head = 0, tail = 0;
    if (n >= 8) {
        head = LoadBytes<8>(s.data());
        tail = LoadBytes<8>(s.data() + n - 8);
    } else if (n >= 4) {
        head = LoadBytes<4>(s.data());
        tail = LoadBytes<4>(s.data() + n - 4);
    } else {
        for (size_t i = 0; i < n; ++i) head = head << 8 | static_cast<uint8_t>(s[i]);
    }
    uint64_t h = head * 0xFF51AFD7ED558CCDull ^ (tail + n) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

template <size_t N>
class NameIndex {
public:
    static constexpr size_t kSlots = [] {
        size_t s = 4;
        while (s < 2 * N) s *= 2;
        return s;
    }();

    consteval explicit NameIndex(const std::array<std::string_view, N>& names) : names_(names) {
        for (auto& s : slots_) s = kEmpty;
        for (size_t i = 0; i < N; ++i) {
            const uint64_t h = HashName(names[i]);
            size_t slot = h & (kSlots - 1);
            while (slots_[slot] != kEmpty) {
                if (names[slots_[slot]] == names[i]) throw "duplicate item name";
                slot = (slot + 1) & (kSlots - 1);
            }
            slots_[slot] = static_cast<uint16_t>(i);
            tags_[slot] = static_cast<uint32_t>(h >> 32);
        }
    }

    // The position of `name` in creation order, or kNotFound.
    constexpr int find(std::string_view name) const {
        const uint64_t h = HashName(name);
        const auto tag = static_cast<uint32_t>(h >> 32);  // compared first: most other names differ in it
        size_t slot = h & (kSlots - 1);
        while (slots_[slot] != kEmpty) {
            if (tags_[slot] == tag && names_[slots_[slot]] == name) return slots_[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        return kNotFound;
    }

    static constexpr size_t size() { return N; }
    constexpr std::string_view name(size_t i) const { return names_[i]; }

private:
    static constexpr uint16_t kEmpty = 0xFFFF;
    std::array<std::string_view, N> names_;
    std::array<uint16_t, kSlots> slots_{};
    std::array<uint32_t, kSlots> tags_{};  // the upper half of each slot's name hash
};

}  // namespace kvx::catalogue
