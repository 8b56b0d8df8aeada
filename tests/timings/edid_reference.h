// An independent reading of EDID bytes, written from the VESA E-EDID 1.4,
// DisplayID 1.3/2.0 and CTA-861 layouts, for judging the driver's choice on
// real EDIDs: the detailed timing descriptor fields, the preferred DisplayID
// timing, the timing a display engine with a pixel-clock limit would run,
// and the HDMI Forum vendor block.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace modes_test::reference {

using Bytes = std::vector<uint8_t>;

struct Timing {
  uint32_t clockKHz, ha, hb, ho, hw, va, vb, vo, vw;
  uint32_t hPolarity, vPolarity;  // 0 not given, 1 negative, 2 positive
  bool interlaced;
  bool operator==(const Timing&) const = default;
};

inline uint32_t Nibble(uint8_t v, int high) { return high ? v >> 4 : v & 15; }

// E-EDID 1.4 section 3.10.2: an 18-byte detailed timing descriptor.
inline Timing DecodeDtd(const uint8_t* d) {
  Timing t{};
  t.clockKHz = uint32_t(d[0] | d[1] << 8) * 10;
  t.ha = d[2] | Nibble(d[4], 1) << 8;
  t.hb = d[3] | Nibble(d[4], 0) << 8;
  t.va = d[5] | Nibble(d[7], 1) << 8;
  t.vb = d[6] | Nibble(d[7], 0) << 8;
  t.ho = d[8] | ((d[11] >> 6) & 3) << 8;
  t.hw = d[9] | ((d[11] >> 4) & 3) << 8;
  t.vo = Nibble(d[10], 1) | ((d[11] >> 2) & 3) << 4;
  t.vw = Nibble(d[10], 0) | (d[11] & 3) << 4;
  t.interlaced = (d[17] & 0x80) != 0;
  // Bits 4:3 = 11: digital separate sync, bit 2 vertical and bit 1
  // horizontal polarity.
  if (((d[17] >> 3) & 3) == 3) {
    t.vPolarity = (d[17] & 0x04) ? 2 : 1;
    t.hPolarity = (d[17] & 0x02) ? 2 : 1;
  }
  return t;
}

// DisplayID type I (10 kHz) and type VII (1 kHz) detailed timing: each field
// holds its value minus one; bit 15 of the sync offsets is the polarity.
inline Timing DecodeDisplayIdDetailed(const uint8_t* d, uint32_t unitKHz) {
  auto w = [d](int at) { return uint32_t(d[at] | d[at + 1] << 8); };
  Timing t{};
  t.clockKHz = (uint32_t(d[0] | d[1] << 8 | d[2] << 16) + 1) * unitKHz;
  t.ha = w(4) + 1, t.hb = w(6) + 1, t.ho = (w(8) & 0x7FFF) + 1, t.hw = w(10) + 1;
  t.va = w(12) + 1, t.vb = w(14) + 1, t.vo = (w(16) & 0x7FFF) + 1, t.vw = w(18) + 1;
  t.hPolarity = (w(8) & 0x8000) ? 2 : 1;
  t.vPolarity = (w(16) & 0x8000) ? 2 : 1;
  t.interlaced = (d[3] & 0x10) != 0;
  return t;
}

// The first preferred detailed timing of the first DisplayID extension that
// has one. The real EDIDs carry no type II blocks and no extension sections;
// the reference asserts so rather than reading them.
inline std::optional<Timing> DisplayIdPreferred(const Bytes& edid) {
  for (size_t b = 128; b + 128 <= edid.size(); b += 128) {
    if (edid[b] != 0x70) continue;
    const uint8_t* s = edid.data() + b + 1;
    const int major = s[0] >> 4;
    EXPECT_EQ(s[3], 0) << "extension sections are outside the reference";
    const size_t end = std::min<size_t>(4 + s[1], 126);
    for (size_t at = 4; at + 3 <= end && at + 3 + s[at + 2] <= end; at += 3 + s[at + 2]) {
      const uint8_t tag = s[at], length = s[at + 2];
      EXPECT_NE(tag, 0x04) << "type II timings are outside the reference";
      const bool detailed = (major == 1 && tag == 0x03) || (major == 2 && tag == 0x22);
      if (!detailed) continue;
      for (size_t k = 0; k + 20 <= length; k += 20)
        if (s[at + 3 + k + 3] & 0x80) return DecodeDisplayIdDetailed(s + at + 3 + k, tag == 0x03 ? 10 : 1);
    }
  }
  return std::nullopt;
}

// The ten built-in timings (pixel clock kHz; horizontal and vertical active,
// blank, sync offset, width; sync polarity from the flags 0x1E/0x18/0x1C).
struct Builtin {
  uint32_t w, h, refresh;
  Timing t;
};
inline const std::vector<Builtin>& Builtins() {
  static const std::vector<Builtin> table = {
      {640, 480, 60, {25180, 640, 144, 8, 96, 480, 29, 2, 2, 2, 2, false}},
      {800, 600, 60, {40000, 800, 256, 40, 128, 600, 28, 1, 4, 2, 2, false}},
      {1024, 768, 60, {65000, 1024, 320, 24, 136, 768, 38, 3, 6, 1, 1, false}},
      {1024, 768, 75, {78750, 1024, 288, 16, 96, 768, 32, 1, 3, 2, 2, false}},
      {1280, 720, 60, {74250, 1280, 370, 110, 40, 720, 30, 5, 5, 2, 2, false}},
      {1280, 1024, 60, {108000, 1280, 408, 48, 112, 1024, 42, 1, 3, 2, 2, false}},
      {1280, 1024, 75, {135000, 1280, 408, 16, 144, 1024, 42, 1, 3, 2, 2, false}},
      {1600, 1200, 60, {162000, 1600, 560, 64, 192, 1200, 50, 1, 3, 2, 2, false}},
      {1920, 1080, 60, {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 2, 2, false}},
      {1920, 1440, 60, {234000, 1920, 680, 128, 208, 1440, 60, 1, 3, 1, 2, false}},
  };
  return table;
}
inline std::optional<Timing> FindBuiltin(uint32_t w, uint32_t h, uint32_t refresh) {
  for (const Builtin& b : Builtins())
    if (b.w == w && b.h == h && b.refresh == refresh) return b.t;
  return std::nullopt;
}

inline uint32_t Aspect(uint32_t w, uint32_t h) { return h == 0 ? 0 : w * 100 / h - 99; }
inline bool KnownAspect(uint32_t c) { return c == 26 || c == 34 || c == 61 || c == 78; }

// The timing an engine limited to `limitKHz` runs: the preferred DisplayID
// timing when it fits, else the first detailed descriptor that fits, else the
// built-in timing of the best established or standard timing of the
// display's aspect ratio (1024x768 when none qualifies).
inline Timing Choose(const Bytes& e, uint32_t limitKHz) {
  auto fits = [limitKHz](const Timing& t, uint32_t height) {
    return t.clockKHz != 0 && t.clockKHz <= limitKHz && t.ha <= 5120 && height <= 4320;
  };
  if (auto did = DisplayIdPreferred(e); did && fits(*did, did->va)) return *did;
  for (size_t at : {54, 72, 90, 108}) {
    const Timing t = DecodeDtd(e.data() + at);
    if (fits(t, t.interlaced ? t.va * 2 : t.va)) return t;
  }
  // Aspect ratio: of the first descriptor, else of the image size (1.4).
  const Timing first = DecodeDtd(e.data() + 54);
  uint32_t aspect = first.ha == 0 ? 0 : (first.va ? Aspect(first.ha, first.va) : first.ha);
  if (aspect == 0 && e[19] == 4 && e[21] != 0) aspect = e[22] ? Aspect(e[21], e[22]) : e[21];
  if (!KnownAspect(aspect)) aspect = 34;
  uint32_t bw = 0, bh = 0;
  const struct { int byte, bit; uint32_t w, h, r; } established[] = {
      {36, 0, 1280, 1024, 75}, {36, 1, 1024, 768, 75}, {36, 3, 1024, 768, 60}, {35, 0, 800, 600, 60}, {35, 5, 640, 480, 60}};
  for (const auto& c : established) {
    if (!((e[c.byte] >> c.bit) & 1)) continue;
    auto b = FindBuiltin(c.w, c.h, c.r);
    if (b && Aspect(c.w, c.h) == aspect && b->clockKHz < limitKHz) bw = c.w, bh = c.h;
    break;
  }
  const uint32_t ratio[4][2] = {{16, 10}, {4, 3}, {5, 4}, {16, 9}};
  bool looked = false, lastFound = false;
  for (int i = 0; i < 8; ++i) {
    const uint8_t b0 = e[38 + 2 * i], b1 = e[39 + 2 * i];
    if (b0 == 0) continue;
    const uint32_t w = b0 * 8 + 248, x = ratio[b1 >> 6][0], y = ratio[b1 >> 6][1], h = w * y / x;
    if ((bw >= w && bh >= h) || Aspect(x, y) != aspect) continue;
    auto b = FindBuiltin(w, h, (b1 & 0x3F) + 60);
    looked = true, lastFound = b.has_value();
    if (b && b->clockKHz < limitKHz) bw = w, bh = h;
  }
  if (bw == 0 && (!looked || !lastFound)) bw = 1024, bh = 768;
  auto b = FindBuiltin(bw, bh, 60);
  EXPECT_TRUE(b.has_value()) << bw << "x" << bh << " has no 60 Hz built-in timing";
  return b.value_or(Timing{});
}

// The HDMI Forum vendor-specific data block (OUI C4-5D-D8) of the first
// CTA-861 revision 3 extension: its payload bytes 4..7, if present.
struct HdmiForum {
  bool present = false;
  uint8_t version = 0, maxTmds = 0, caps = 0, frl = 0;
};
inline HdmiForum FindHdmiForum(const Bytes& e) {
  HdmiForum hf;
  if (e.size() < 256 || e[126] == 0) return hf;
  for (size_t b = 128; b + 128 <= e.size(); b += 128) {
    if (e[b] != 0x02 || e[b + 1] != 0x03) continue;
    const uint8_t* x = e.data() + b;
    for (size_t at = 4; at < x[2] && at + 1 + (x[at] & 31) <= x[2];) {
      const size_t n = x[at] & 31;
      if ((x[at] >> 5) == 3 && n >= 7 && x[at + 1] == 0xD8 && x[at + 2] == 0x5D && x[at + 3] == 0xC4)
        return HdmiForum{true, x[at + 4], x[at + 5], x[at + 6], x[at + 7]};
      at += n + 1;
    }
    break;
  }
  return hf;
}

}  // namespace modes_test::reference
