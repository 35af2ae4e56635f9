// Icons (drawn here, 48 by 48 in 24-bit colour), the string table and the version block.
#include "resources/Resources.h"

#include <cmath>

namespace kvx::res {

namespace {

constexpr int kSize = 48;

struct Canvas {
    Ref<Picture> pic = std::make_shared<Picture>();
    Canvas(uint8_t r, uint8_t g, uint8_t b) {
        pic->width = kSize;
        pic->height = kSize;
        pic->bgr.resize(kSize * kSize * 3);
        fill(0, 0, kSize, kSize, r, g, b);
    }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
        size_t i = static_cast<size_t>((y * kSize + x) * 3);
        pic->bgr[i] = b;
        pic->bgr[i + 1] = g;
        pic->bgr[i + 2] = r;
    }
    void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, r, g, b);
    }
    // A thick line from (x0, y0) to (x1, y1).
    void line(double x0, double y0, double x1, double y1, double width, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                double px = x + 0.5, py = y + 0.5;
                double dx = x1 - x0, dy = y1 - y0;
                double t = ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy);
                t = t < 0 ? 0 : (t > 1 ? 1 : t);
                double ex = x0 + t * dx - px, ey = y0 + t * dy - py;
                if (std::sqrt(ex * ex + ey * ey) <= width / 2) set(x, y, r, g, b);
            }
    }
};

// The maker's mark: a white "V" on a deep blue square with a lighter border.
Ref<Picture> ManufacturerPicture() {
    Canvas c(0x10, 0x3A, 0x7A);
    c.fill(0, 0, kSize, 3, 0x4F, 0x86, 0xC6);
    c.fill(0, kSize - 3, kSize, kSize, 0x4F, 0x86, 0xC6);
    c.line(11, 10, 24, 38, 6, 0xFF, 0xFF, 0xFF);
    c.line(37, 10, 24, 38, 6, 0xFF, 0xFF, 0xFF);
    return c.pic;
}

// The transmitter: a bent measuring tube (grey) between two flanges, a housing on top.
Ref<Picture> DevicePicture() {
    Canvas c(0xF4, 0xF4, 0xF0);
    c.fill(2, 30, 8, 44, 0x60, 0x60, 0x60);    // flanges
    c.fill(40, 30, 46, 44, 0x60, 0x60, 0x60);
    c.line(8, 37, 16, 37, 5, 0x90, 0x90, 0x90);  // tube
    c.line(16, 37, 20, 24, 5, 0x90, 0x90, 0x90);
    c.line(20, 24, 28, 24, 5, 0x90, 0x90, 0x90);
    c.line(28, 24, 32, 37, 5, 0x90, 0x90, 0x90);
    c.line(32, 37, 40, 37, 5, 0x90, 0x90, 0x90);
    c.fill(15, 4, 33, 18, 0x10, 0x3A, 0x7A);     // transmitter housing
    c.fill(18, 7, 30, 13, 0x9C, 0xD6, 0x7A);     // display
    c.line(24, 18, 24, 22, 3, 0x40, 0x40, 0x40); // neck
    return c.pic;
}

}  // namespace

Ref<Picture> LoadIconResource(int id) {
    if (id == kManufacturerIcon) return ManufacturerPicture();
    if (id == kDeviceIcon) return DevicePicture();
    throw HostError(static_cast<int32_t>(0x80070716), "resources", "no icon resource " + std::to_string(id));
}

std::string_view LoadStringResource(int id) {
    if (id == kCompanyString) return "VANTREL";
    throw HostError(static_cast<int32_t>(0x80070716), "resources", "no string resource " + std::to_string(id));
}

}  // namespace kvx::res
