// 24-bit uncompressed bitmap files.
#include "hostapp/Bitmap.h"

#include <fstream>

namespace kvx::hostapp {

namespace {
// Little-endian: the low byte is written first, as the bitmap format requires; Put32 writes its
// low half first the same way.
void Put16(std::ofstream& f, uint16_t v) { f.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8)); }
void Put32(std::ofstream& f, uint32_t v) {
    Put16(f, static_cast<uint16_t>(v & 0xFFFF));
    Put16(f, static_cast<uint16_t>(v >> 16));
}
}  // namespace

void WriteBmp(const std::string& path, const Picture& p) {
    // Each row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, and (15 + 3) & ~3
    // = 16.
    uint32_t rowBytes = (static_cast<uint32_t>(p.width) * 3 + 3) & ~3u;
    uint32_t imageBytes = rowBytes * static_cast<uint32_t>(p.height);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw HostError(kErrFail, "ddhost", "cannot write " + path);
    f.put('B').put('M');
    // The total file size; pixel data starts at 54 = 14 bytes of file header + 40 bytes of info
    // header.
    Put32(f, 54 + imageBytes);
    Put32(f, 0);
    Put32(f, 54);
    Put32(f, 40);
    Put32(f, static_cast<uint32_t>(p.width));
    Put32(f, static_cast<uint32_t>(p.height));
    // One plane, 24 bits per pixel, compression 0 (uncompressed).
    Put16(f, 1);
    Put16(f, 24);
    Put32(f, 0);
    Put32(f, imageBytes);
    // Horizontal and vertical resolution in pixels per metre, then colours used and important,
    // both 0 for a 24-bit image.
    Put32(f, 2835);
    Put32(f, 2835);
    Put32(f, 0);
    Put32(f, 0);
    // The format stores the bottom row first, so rows of the top-down picture are written from the
    // last to the first.
    for (int y = p.height - 1; y >= 0; --y) {  // bottom-up rows
        const auto* row = p.bgr.data() + static_cast<size_t>(y) * static_cast<size_t>(p.width) * 3;
        f.write(reinterpret_cast<const char*>(row), p.width * 3);
        for (uint32_t pad = static_cast<uint32_t>(p.width) * 3; pad < rowBytes; ++pad) f.put(0);
    }
    // Checked again after writing, so a failure during any put or write also raises the error.
    if (!f) throw HostError(kErrFail, "ddhost", "cannot write " + path);
}

}  // namespace kvx::hostapp
