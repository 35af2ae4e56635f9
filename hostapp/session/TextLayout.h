// Laying texts out for a terminal: widths in code points, padding, case-free comparison.
#pragma once

#include <string>
#include <string_view>

namespace kvx::hostapp {

// Width on the terminal: UTF-8 code points.
inline size_t Width(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// `s` padded with blanks to `width` columns.
inline std::string Pad(std::string_view s, size_t width) {
    std::string out(s);
    const size_t w = Width(s);
    if (w < width) out.append(width - w, ' ');
    return out;
}

// ASCII letters in upper case, for comparing names and texts without regard to case.
inline std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace kvx::hostapp
