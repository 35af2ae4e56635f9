// Name lookup for the dispatchers: an open-addressing hash table over a kind's item names,
// built when the component is compiled. It answers exactly as comparing the name with every
// item name in creation order would (exact, case-sensitive, whole strings; names are unique),
// without walking the names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvx::gen {

inline constexpr int kNotFound = -1;

constexpr uint32_t HashName(std::string_view s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (char c : s) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    return h;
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
            size_t slot = HashName(names[i]) & (kSlots - 1);
            while (slots_[slot] != kEmpty) {
                if (names[slots_[slot]] == names[i]) throw "duplicate item name";
                slot = (slot + 1) & (kSlots - 1);
            }
            slots_[slot] = static_cast<uint16_t>(i);
        }
    }

    // The position of `name` in creation order, or kNotFound.
    constexpr int find(std::string_view name) const {
        size_t slot = HashName(name) & (kSlots - 1);
        while (slots_[slot] != kEmpty) {
            if (names_[slots_[slot]] == name) return slots_[slot];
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
};

}  // namespace kvx::gen
