// 24-bit uncompressed bitmap files.
#include "hostapp/session/Bitmap.h"

#include <string>

namespace kvx::hostapp {

namespace {
void Put16(std::string& f, uint16_t v) {
    f += static_cast<char>(v & 0xFF);
    f += static_cast<char>(v >> 8);
}
void Put32(std::string& f, uint32_t v) {
    Put16(f, static_cast<uint16_t>(v & 0xFFFF));
    Put16(f, static_cast<uint16_t>(v >> 16));
}
}  // namespace

std::string Bmp(const Picture& p) {
    // Each row is padded to a multiple of 4 bytes. For example, width 5 gives 15 bytes of pixels,
    // padded to 16.
    uint32_t rowBytes = (static_cast<uint32_t>(p.width) * 3 + 3) & ~3u;
    uint32_t imageBytes = rowBytes * static_cast<uint32_t>(p.height);
    std::string f = "BM";
    f.reserve(54 + imageBytes);
    // File size. 54 is the 14-byte file header plus the 40-byte info header, which is also where
    // the pixels start.
    Put32(f, 54 + imageBytes);
    Put32(f, 0);
    Put32(f, 54);
    Put32(f, 40);
    Put32(f, static_cast<uint32_t>(p.width));
    Put32(f, static_cast<uint32_t>(p.height));
    Put16(f, 1);
    Put16(f, 24);
    Put32(f, 0);
    Put32(f, imageBytes);
    Put32(f, 2835);
    Put32(f, 2835);
    Put32(f, 0);
    Put32(f, 0);
    // A positive height in the header means rows are stored bottom-up, so the picture's last row
    // is written first.
    for (int y = p.height - 1; y >= 0; --y) {  // bottom-up rows
        // bgr holds width*3 bytes per row with no padding. The padding is added separately for the
        // file.
        const auto* row = p.bgr.data() + static_cast<size_t>(y) * static_cast<size_t>(p.width) * 3;
        f.append(reinterpret_cast<const char*>(row), static_cast<size_t>(p.width) * 3);
        f.append(rowBytes - static_cast<uint32_t>(p.width) * 3, '\0');
    }
    return f;
}

}  // namespace kvx::hostapp
