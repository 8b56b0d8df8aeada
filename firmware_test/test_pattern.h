// The picture the firmware check application draws through the Graphics
// Output Protocol, and what the display must then show pixel for pixel: a
// full-screen gradient (buffer to video), a filled rectangle (video fill) and
// a block copied across the screen (video to video), in that order. Shared by
// the application (freestanding) and the host test that compares the remote
// device's scanout with it.
#pragma once
#include <stdint.h>

namespace test_pattern {

constexpr uint32_t kWidth = 1024, kHeight = 768;

// 0x00RRGGBB: the Graphics Output Protocol's blue-green-red-reserved pixel
// as a little-endian word.
constexpr uint32_t Gradient(uint32_t x, uint32_t y) {
  return ((x ^ y) & 0xFF) << 16 | (y & 0xFF) << 8 | (x & 0xFF);
}

struct Rect {
  uint32_t x, y, width, height;
};
constexpr Rect kFill = {101, 37, 200, 150};
constexpr uint32_t kFillColour = 0x00C08040;
// Copied from kCopySource's origin to kCopyTo.
constexpr Rect kCopySource = {3, 5, 64, 48};
constexpr uint32_t kCopyToX = 901, kCopyToY = 703;

constexpr bool Inside(const Rect& r, uint32_t x, uint32_t y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The pixel at (x, y) once all three operations ran.
constexpr uint32_t Expected(uint32_t x, uint32_t y) {
  if (x >= kCopyToX && x < kCopyToX + kCopySource.width && y >= kCopyToY && y < kCopyToY + kCopySource.height) {
    const uint32_t sx = kCopySource.x + (x - kCopyToX), sy = kCopySource.y + (y - kCopyToY);
    return Inside(kFill, sx, sy) ? kFillColour : Gradient(sx, sy);
  }
  return Inside(kFill, x, y) ? kFillColour : Gradient(x, y);
}

}  // namespace test_pattern
