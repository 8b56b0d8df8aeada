// Test-side decoders written from the E-EDID, CTA-861 and DisplayID layouts,
// independent of the builders they check.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "support/real_edids.h"

namespace sinks_test {

// Turns raw EDID and DisplayID bytes into plain structs that tests can compare, and supplies real
// EDID files to decode. didBlocks splits a DisplayID section into payloads, and decodeDidTiming
// reads one 20-byte descriptor from such a payload, while decodeDtd needs 18 bytes. The timing
// decoders index their span without checking its length, so callers pass complete descriptors.
struct Dtd {
  uint32_t pixel_khz;
  unsigned h_active, h_blank, h_front, h_sync, v_active, v_blank, v_front, v_sync, width_mm, height_mm;
  bool h_positive, v_positive, interlaced;
};

inline Dtd decodeDtd(std::span<const uint8_t> d) {
  Dtd t{};
  // Little-endian count of 10 kHz: bytes 02 3A give 0x3A02 = 14850, so 148500 kHz.
  t.pixel_khz = (d[0] | d[1] << 8) * 10u;
  t.h_active = d[2] | (d[4] >> 4) << 8;
  t.h_blank = d[3] | (d[4] & 0xF) << 8;
  t.v_active = d[5] | (d[7] >> 4) << 8;
  t.v_blank = d[6] | (d[7] & 0xF) << 8;
  // Byte 11 carries the top two bits of all four porch and sync fields, from h_front in bits 7..6
  // down to v_sync in bits 1..0.
  t.h_front = d[8] | ((d[11] >> 6) & 3) << 8;
  t.h_sync = d[9] | ((d[11] >> 4) & 3) << 8;
  t.v_front = (d[10] >> 4) | ((d[11] >> 2) & 3) << 4;
  t.v_sync = (d[10] & 0xF) | (d[11] & 3) << 4;
  t.width_mm = d[12] | (d[14] >> 4) << 8;
  t.height_mm = d[13] | (d[14] & 0xF) << 8;
  t.interlaced = d[17] & 0x80;
  t.v_positive = d[17] & 0x04;
  t.h_positive = d[17] & 0x02;
  return t;
}

// Sum modulo 256; a block whose checksum byte is right gives 0.
inline unsigned sum(std::span<const uint8_t> b) {
  unsigned s = 0;
  for (uint8_t x : b) s += x;
  return s & 0xFF;
}

// DisplayID type I (10 kHz) / type VII (1 kHz) descriptor.
struct DidTiming {
  uint32_t pixel_khz;
  bool preferred;
  unsigned aspect, h_active, h_blank, h_front, h_sync, v_active, v_blank, v_front, v_sync;
  bool h_positive, v_positive;
};

inline DidTiming decodeDidTiming(std::span<const uint8_t> d, bool kiloHertz) {
  auto w = [&](size_t at) { return unsigned(d[at] | d[at + 1] << 8); };
  DidTiming t{};
  // DisplayID stores clock and sizes minus one, so a stored 0 means 1.
  const uint32_t c = (d[0] | d[1] << 8 | d[2] << 16) + 1u;
  t.pixel_khz = kiloHertz ? c : c * 10;
  t.preferred = d[3] & 0x80;
  t.aspect = d[3] & 0x0F;
  t.h_active = w(4) + 1;
  t.h_blank = w(6) + 1;
  // Bit 15 is the sync polarity and must be masked off before the one is added.
  t.h_front = (w(8) & 0x7FFF) + 1;
  t.h_positive = w(8) & 0x8000;
  t.h_sync = w(10) + 1;
  t.v_active = w(12) + 1;
  t.v_blank = w(14) + 1;
  t.v_front = (w(16) & 0x7FFF) + 1;
  t.v_positive = w(16) & 0x8000;
  t.v_sync = w(18) + 1;
  return t;
}

// Data blocks of a DisplayID section starting at its version byte.
struct DidBlock {
  uint8_t tag;
  std::vector<uint8_t> payload;
};
inline std::vector<DidBlock> didBlocks(std::span<const uint8_t> section) {
  std::vector<DidBlock> out;
  // section[1] counts the bytes after the 4-byte header; the span must hold them.
  const size_t end = 4 + size_t(section[1]);
  for (size_t at = 4; at + 3 <= end;) {
    const size_t len = section[at + 2];
    // A block running past the end stops the walk; the blocks before it are kept.
    if (at + 3 + len > end) break;
    out.push_back({section[at], std::vector<uint8_t>(section.begin() + at + 3, section.begin() + at + 3 + len)});
    at += 3 + len;
  }
  return out;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct IndexRow {
  std::string file;
  size_t size;
  unsigned ext_count;
  std::string dtd1_res;
  uint32_t dtd1_pclk_khz;
  bool checksum_ok;
};

inline std::vector<IndexRow> edidIndex() {
  std::ifstream in(support::RealEdid("INDEX.tsv"));
  std::vector<IndexRow> rows;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    // Skips short rows, since f[7] is read below; a non-numeric count still throws from stoul.
    if (f.size() < 8) continue;
    rows.push_back({f[0], std::stoul(f[2]), unsigned(std::stoul(f[3])), f[5], uint32_t(std::stoul(f[6])), f[7] == "y"});
  }
  return rows;
}

}  // namespace sinks_test
