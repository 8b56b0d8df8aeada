// An RGB picture as a display shows it, and its PNG file (libpng).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom

  uint8_t* at(uint32_t x, uint32_t y) { return &rgb[(size_t(y) * width + x) * 3]; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
  // FNV-1a over the size and the pixels.
  uint64_t checksum() const;
};

// Throws std::runtime_error when the file cannot be written.
void writePng(const Picture& picture, const std::filesystem::path& file);
// Throws std::runtime_error when the file is not an 8-bit RGB or RGBA PNG.
Picture readPng(const std::filesystem::path& file);

}  // namespace sim
