// Texts composed when the component is compiled and kept in static storage, so that rows and
// compiled rules can point into them as they point into literals.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kvx {

// Counts what is written to it, or writes it to `out` as well.
class TextWriter {
public:
    constexpr explicit TextWriter(char* out = nullptr) : out_(out) {}
    constexpr TextWriter& operator<<(std::string_view text) {
        for (char c : text) put(c);
        return *this;
    }
    constexpr TextWriter& operator<<(int value) {
        if (value < 0) put('-');
        unsigned rest = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        char digits[10]{};
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        while (n > 0) put(digits[--n]);
        return *this;
    }
    constexpr size_t size() const { return size_; }

private:
    constexpr void put(char c) {
        if (out_ != nullptr) out_[size_] = c;
        ++size_;
    }
    char* out_;
    size_t size_ = 0;
};

using Compose = void (*)(TextWriter&);

// The text that `compose` writes, ending in a NUL; `compose` runs once to count, once to write.
template <Compose compose>
inline constexpr auto kComposedText = [] {
    constexpr size_t size = [] {
        TextWriter count;
        compose(count);
        return count.size();
    }();
    std::array<char, size + 1> text{};
    TextWriter write(text.data());
    compose(write);
    return text;
}();

template <Compose compose>
inline constexpr std::string_view kComposed{kComposedText<compose>.data(), kComposedText<compose>.size() - 1};

}  // namespace kvx
