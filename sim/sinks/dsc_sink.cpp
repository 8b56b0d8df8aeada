/*
 * Turns a panel's view of a DSC stream into lists of complaints, where an empty list means
 * agreement. The 128 PPS bytes come from ReadDscPpsPacket's register reads, DecodeDscPps unpacks
 * them into a DscPps, and the check functions compare that struct with the panel capabilities, the
 * mode, the standard's equations and the engine registers from ReadDscEngines. The checks collect
 * findings instead of stopping at the first, except where a bad field would make later arithmetic
 * meaningless. Nothing is kept between calls, so the caller carries the decoded PPS from one step
 * to the next.
 */
#include "sim/sinks/dsc_sink.h"

#include <sstream>

#include "sim/display/register_bus.h"

namespace sim {

namespace {

// PPS fields of two bytes are stored high byte first. The caller keeps `at + 1` below 128; the
// highest offset used here is 86, for the last range word.
uint32_t be16(std::span<const uint8_t, 128> p, size_t at) { return (uint32_t(p[at]) << 8) | p[at + 1]; }

// Rounds up, so 0 stays 0 and 129 / 128 gives 2. `b` must not be zero.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Values are printed as int64_t, so a negative expectation such as an impossible offset shows up
// as a negative number in the message.
template <typename T>
void expectEq(std::vector<std::string>& out, const char* what, T got, T want) {
  if (got != want) {
    std::ostringstream s;
    s << what << " is " << int64_t(got) << ", the standard's value is " << int64_t(want);
    out.push_back(s.str());
  }
}

}  // namespace

// Unpacks by position without judging anything; out-of-range values pass through for the checks to
// report. Masks drop the bits that share a byte or word with a field.
DscPps DecodeDscPps(std::span<const uint8_t, 128> p) {
  DscPps d{};
  d.versionMajor = p[0] >> 4;
  d.versionMinor = p[0] & 0xF;
  d.bitsPerComponent = p[3] >> 4;
  d.lineBufferDepth = p[3] & 0xF;
  d.blockPred = (p[4] >> 5) & 1;
  d.convertRgb = (p[4] >> 4) & 1;
  d.simple422 = (p[4] >> 3) & 1;
  d.vbr = (p[4] >> 2) & 1;
  // Ten bits in sixteenths of a bit: low bits of byte 4 equal to 0 and byte 5 equal to 0x80 give
  // 128, which is 8 bits per pixel.
  d.bitsPerPixelX16 = ((p[4] & 0x3u) << 8) | p[5];
  d.picHeight = be16(p, 6);
  d.picWidth = be16(p, 8);
  d.sliceHeight = be16(p, 10);
  d.sliceWidth = be16(p, 12);
  d.chunkSize = be16(p, 14);
  d.initialXmitDelay = be16(p, 16) & 0x3FF;
  d.initialDecDelay = be16(p, 18);
  d.initialScaleValue = p[21] & 0x3F;
  d.scaleIncrementInterval = be16(p, 22);
  d.scaleDecrementInterval = be16(p, 24) & 0xFFF;
  d.firstLineBpgOffset = p[27] & 0x1F;
  d.nflBpgOffset = be16(p, 28);
  d.sliceBpgOffset = be16(p, 30);
  d.initialOffset = be16(p, 32);
  d.finalOffset = be16(p, 34);
  d.flatnessMinQp = p[36] & 0x1F;
  d.flatnessMaxQp = p[37] & 0x1F;
  d.rcModelSize = be16(p, 38);
  d.rcEdgeFactor = p[40] & 0xF;
  d.quantIncrLimit0 = p[41] & 0x1F;
  d.quantIncrLimit1 = p[42] & 0x1F;
  d.targetOffsetHigh = p[43] >> 4;
  d.targetOffsetLow = p[43] & 0xF;
  for (size_t i = 0; i < 14; ++i) d.bufThresh[i] = p[44 + i];
  for (size_t r = 0; r < 15; ++r) {
    // Each word packs minimum QP in 5 bits, maximum QP in 5 and a signed 6-bit offset. 0x09BE
    // gives minimum 1, maximum 6 and raw offset 62; bit 5 is set, so 62 - 64 = -2.
    const uint32_t v = be16(p, 58 + 2 * r);
    d.rangeMinQp[r] = uint8_t(v >> 11);
    d.rangeMaxQp[r] = uint8_t((v >> 6) & 0x1F);
    d.rangeBpgOffset[r] = int8_t((v & 0x20) ? int(v & 0x3F) - 64 : int(v & 0x3F));
  }
  return d;
}

// The largest advertised count wins. With none of the three bits set the result is 0, and
// CheckDscStream then objects to any stream with at least one slice per line.
unsigned DscPanelCaps::maxSlices() const {
  const uint8_t s = bytes[0x04];
  return (s & 0x08) ? 4 : (s & 0x02) ? 2 : (s & 0x01) ? 1 : 0;
}
// Codes 0 to 7 stand for 9 to 16 bits and code 8 for 8 bits, so the code is not monotonic. Other
// codes give 0, which makes CheckDscStream reject every depth.
unsigned DscPanelCaps::maxLineBufferDepth() const {
  const uint8_t v = bytes[0x05] & 0xF;
  return v == 8 ? 8 : v <= 7 ? v + 9 : 0;
}
// In sixteenths of a bit, like the PPS field it is compared with. CheckDscStream takes 0 as no
// stated limit.
uint32_t DscPanelCaps::maxBitsPerPixelX16() const { return (uint32_t(bytes[0x08] & 0x3) << 8) | bytes[0x07]; }
bool DscPanelCaps::takesComponentDepth(unsigned bits) const {
  const uint8_t v = bytes[0x0A];
  return (bits == 8 && (v & 0x02)) || (bits == 10 && (v & 0x04)) || (bits == 12 && (v & 0x08));
}

// The rate-control values the DSC standard fixes for RGB (4:4:4) content:
// flatness QPs, quantization increment limits and the range QPs grow by 2
// per component bit above 8; edge factor 6, target offsets 3 and 3, the
// fourteen rate buffer thresholds; and, for 8 bits per component at 8 bits
// per pixel, the fifteen-range table.
std::vector<std::string> CheckDscRateControlTables(const DscPps& d) {
  std::vector<std::string> out;
  const uint32_t bpc = d.bitsPerComponent;
  // Outside 8 to 12 bits these four checks are skipped, which also keeps the unsigned `bpc - 8`
  // from wrapping. At 10 bits `grow` is 4, so the flatness QPs must be 7 and 16 and both limits
  // 15.
  if (bpc >= 8 && bpc <= 12) {
    const uint32_t grow = 2 * (bpc - 8);
    expectEq<uint32_t>(out, "flatness minimum QP", d.flatnessMinQp, 3 + grow);
    expectEq<uint32_t>(out, "flatness maximum QP", d.flatnessMaxQp, 12 + grow);
    expectEq<uint32_t>(out, "quantization increment limit 0", d.quantIncrLimit0, 11 + grow);
    expectEq<uint32_t>(out, "quantization increment limit 1", d.quantIncrLimit1, 11 + grow);
  }
  expectEq<uint32_t>(out, "edge factor", d.rcEdgeFactor, 6);
  expectEq<uint32_t>(out, "target offset high", d.targetOffsetHigh, 3);
  expectEq<uint32_t>(out, "target offset low", d.targetOffsetLow, 3);
  static constexpr uint8_t kBufThresh[14] = {14, 28, 42, 56, 70, 84, 98, 105, 112, 119, 121, 123, 125, 126};
  // One message is enough for a wrong table, so the loop stops at the first mismatch; the range
  // loop below does the same.
  for (size_t i = 0; i < 14; ++i)
    if (d.bufThresh[i] != kBufThresh[i]) {
      out.push_back("rate buffer threshold " + std::to_string(i) + " is not the standard's");
      break;
    }
  if (bpc == 8 && d.bitsPerPixelX16 == 8 * 16) {
    static constexpr uint8_t kMinQp[15] = {0, 0, 1, 1, 3, 3, 3, 3, 3, 3, 5, 5, 5, 7, 13};
    static constexpr uint8_t kMaxQp[15] = {4, 4, 5, 6, 7, 7, 7, 8, 9, 10, 11, 12, 13, 13, 15};
    static constexpr int8_t kOffset[15] = {2, 0, 0, -2, -4, -6, -8, -8, -8, -10, -10, -12, -12, -12, -12};
    for (size_t r = 0; r < 15; ++r)
      if (d.rangeMinQp[r] != kMinQp[r] || d.rangeMaxQp[r] != kMaxQp[r] || d.rangeBpgOffset[r] != kOffset[r]) {
        out.push_back("range " + std::to_string(r) + " is not the standard's for 8 bits per pixel");
        break;
      }
  }
  return out;
}

// The order matters: sizes and offsets are checked before they serve as divisors. The two early
// returns leave out the remaining equations, the table check and the link check, so a short list
// does not mean the rest agreed.
std::vector<std::string> CheckDscStream(const DscPps& d, const DscPanelCaps& caps, const DscStreamContext& ctx) {
  std::vector<std::string> out;
  if ((caps.bytes[0] & 1) == 0) out.push_back("the panel does not decompress");
  // Both nibbles are joined into one number, so version 1.1 is 0x11 and appears as 17 in a
  // message.
  expectEq<uint32_t>(out, "PPS version", uint32_t(d.versionMajor * 16 + d.versionMinor), 0x11);
  expectEq<uint32_t>(out, "picture width", d.picWidth, ctx.width);
  expectEq<uint32_t>(out, "picture height", d.picHeight, ctx.height);
  if (!caps.takesComponentDepth(d.bitsPerComponent)) out.push_back("bits per component the panel does not take");
  if (d.lineBufferDepth > caps.maxLineBufferDepth() || d.lineBufferDepth == 0)
    out.push_back("line buffer depth beyond the panel's");
  if (d.bitsPerPixelX16 == 0 || (caps.maxBitsPerPixelX16() != 0 && d.bitsPerPixelX16 > caps.maxBitsPerPixelX16()))
    out.push_back("bits per pixel beyond the panel's");
  // Slice width and height divide the picture size and several rate-control terms below.
  if (d.sliceWidth == 0 || d.sliceHeight == 0) {
    out.push_back("empty slice");
    return out;
  }
  if (d.picWidth % d.sliceWidth != 0) out.push_back("slices do not tile the line");
  if (d.picHeight % d.sliceHeight != 0) out.push_back("slices do not tile the picture height");
  if (d.picWidth / d.sliceWidth > caps.maxSlices()) out.push_back("more slices per line than the panel decodes");
  // Bytes per slice line: dividing by 128 removes the sixteenths and turns bits into bytes. A
  // 960-pixel slice at 8 bits per pixel needs 960 * 128 / 128 = 960.
  expectEq<uint64_t>(out, "chunk size", d.chunkSize, ceilDiv(uint64_t(d.sliceWidth) * d.bitsPerPixelX16, 128));
  expectEq<uint32_t>(out, "rate-control model size", d.rcModelSize, 8192);
  // Both offsets are subtracted from the model size to form divisors below, so they must be
  // strictly smaller. A model size of 0 also ends here.
  if (d.initialOffset >= d.rcModelSize || d.finalOffset >= d.rcModelSize) {
    out.push_back("offsets beyond the rate-control model");
    return out;
  }

  // The rate-control equations of the standard, from the PPS's own fields.
  const uint64_t groups = ceilDiv(d.sliceWidth, 3);
  const uint64_t bpc = d.bitsPerComponent;
  const uint64_t mux = bpc <= 10 ? 48 : 64;
  const uint64_t sliceBits = 8 * uint64_t(d.chunkSize) * d.sliceHeight;
  // Bits that may be lost to multiplexing, lowered until the rest of the slice is a whole number
  // of mux words. For 8-bit converted RGB it starts at 3 * (48 + 32 + 2) = 246; a 960x108 slice
  // with 960-byte chunks has 829440 bits, a multiple of 48, so it settles at 240.
  int64_t extra = d.convertRgb ? int64_t(3 * (mux + 4 * bpc + 2)) : int64_t(3 * (mux + 4 * bpc) + 2);
  while (extra > 0 && (int64_t(sliceBits) - extra) % int64_t(mux) != 0) --extra;
  // The scale counts in eighths: model 8192 and initial offset 6144 give 65536 / 2048 = 32. It is
  // at least 8, so `isv - 8` cannot wrap. A slice with too few groups to step down from there
  // starts at groups + 8 instead.
  const uint64_t isv = 8 * uint64_t(d.rcModelSize) / (d.rcModelSize - d.initialOffset);
  expectEq<uint64_t>(out, "initial scale value", d.initialScaleValue, groups < isv - 8 ? groups + 8 : isv);
  // A scale of 8 has nothing to step down, and would divide by zero. With 320 groups and scale 32
  // the interval is 320 / 24 = 13.
  if (d.initialScaleValue > 8)
    expectEq<uint64_t>(out, "scale decrement interval", d.scaleDecrementInterval, groups / (d.initialScaleValue - 8));
  // With a transmit delay of 512 at 8 bits per pixel and `extra` 240, this is 8192 - 4096 + 240 =
  // 4336.
  expectEq<int64_t>(out, "final offset", d.finalOffset,
                    int64_t(d.rcModelSize) - int64_t((d.initialXmitDelay * d.bitsPerPixelX16 + 8) >> 4) + extra);
  // The first line's extra bits are paid back over the other lines, so a one-line slice has no
  // value to check. An offset of 12 over 108 lines gives 24576 / 107, rounded up to 230.
  if (d.sliceHeight > 1)
    expectEq<uint64_t>(out, "first-line offset", d.nflBpgOffset, ceilDiv(d.firstLineBpgOffset * 2048ull, d.sliceHeight - 1));
  expectEq<uint64_t>(out, "slice offset", d.sliceBpgOffset,
                     ceilDiv(uint64_t(int64_t(d.rcModelSize) - d.initialOffset + extra) * 2048, groups * d.sliceHeight));
  const uint64_t finalScale = 8 * uint64_t(d.rcModelSize) / (d.rcModelSize - d.finalOffset);
  // The interval is defined only when the scale has to climb above 9 and the combined offset is
  // nonzero; otherwise the field goes unchecked. Final offset 4336 gives scale 16, and offsets 230
  // and 136 give 2048 * 4336 / (7 * 366) = 3466.
  if (finalScale > 9 && d.nflBpgOffset + d.sliceBpgOffset != 0)
    expectEq<uint64_t>(out, "scale increment interval", d.scaleIncrementInterval,
                       2048ull * d.finalOffset / ((finalScale - 9) * (d.nflBpgOffset + d.sliceBpgOffset)));
  const uint64_t hrd = ceilDiv((groups * d.firstLineBpgOffset + d.initialXmitDelay * d.bitsPerPixelX16 / 16 +
                                d.rcModelSize - d.initialOffset) * 16,
                               d.bitsPerPixelX16);
  expectEq<int64_t>(out, "initial decode delay", d.initialDecDelay, int64_t(hrd) - int64_t(d.initialXmitDelay));
  for (size_t r = 0; r < 15; ++r)
    if (d.rangeMinQp[r] > d.rangeMaxQp[r]) out.push_back("range " + std::to_string(r) + ": minimum QP above maximum");
  for (size_t i = 1; i < 14; ++i)
    if (d.bufThresh[i] < d.bufThresh[i - 1]) out.push_back("rate buffer thresholds not increasing");

  for (std::string& f : CheckDscRateControlTables(d)) out.push_back(std::move(f));

  // The compressed stream must fit the link.
  const uint64_t needKbps = ctx.pixelClockKHz * d.bitsPerPixelX16 / 16;
  // Kilohertz times bits per pixel is kbit/s, so 100000 kHz at 8 bits needs 800000. A stream that
  // exactly fills the link passes.
  if (needKbps > ctx.linkPayloadKbps) out.push_back("compressed rate exceeds the link");
  return out;
}

// `engines` must be in engine order, as ReadDscEngines returns them, because the index labels the
// messages and the count splits the width. Messages name the field but not its values.
std::vector<std::string> CheckDscEngines(const DscPps& d, const std::vector<std::array<uint32_t, 0x100 / 4>>& engines,
                                         uint32_t width) {
  std::vector<std::string> out;
  if (engines.empty()) return {"no engine programmed"};
  // Engines share the line equally, so each is programmed with its part of the width but the full
  // picture height. At width 1920, two engines have 960 each.
  const uint32_t perEngine = width / uint32_t(engines.size());
  for (size_t e = 0; e < engines.size(); ++e) {
    const auto& r = engines[e];
    auto reg = [&](uint32_t off) { return r[off / 4]; };
    const std::string at = "engine " + std::to_string(e) + ": ";
    if ((reg(0x7C) >> 16) != d.sliceWidth || (reg(0x7C) & 0xFFFF) != d.sliceHeight) out.push_back(at + "slice size");
    if ((reg(0x78) >> 16) != perEngine || (reg(0x78) & 0xFFFF) != d.picHeight) out.push_back(at + "picture size");
    if ((reg(0x74) & 0x3FF) != d.bitsPerPixelX16) out.push_back(at + "bits per pixel");
    if ((reg(0xB0) & 0xFFFF) != d.chunkSize) out.push_back(at + "chunk size");
    if (((reg(0x70) >> 8) & 0xF) != d.bitsPerComponent) out.push_back(at + "bits per component");
    if ((reg(0x90) >> 16) != d.initialOffset || (reg(0x90) & 0xFFFF) != d.finalOffset) out.push_back(at + "offsets");
    if ((reg(0x8C) >> 16) != d.nflBpgOffset || (reg(0x8C) & 0xFFFF) != d.sliceBpgOffset) out.push_back(at + "bpg offsets");
    // Four thresholds per register, lowest byte first: threshold 5 sits in the word at 0x58, bits
    // 8 to 15.
    for (unsigned i = 0; i < 14; ++i)
      if (((reg(0x54 + 4 * (i / 4)) >> (8 * (i % 4))) & 0xFF) != d.bufThresh[i]) {
        out.push_back(at + "rate buffer thresholds");
        break;
      }
    for (unsigned i = 0; i < 15; ++i) {
      // Two ranges per register, the even one in the low half. The field order is the reverse of
      // the PPS word: minimum QP lowest, offset on top. Minimum 1, maximum 6, offset -2 is 0xF8C1
      // here but 0x09BE in the PPS.
      const uint32_t w = (reg(0x08 + 4 * (i / 2)) >> (16 * (i % 2))) & 0xFFFF;
      if ((w & 0x1F) != d.rangeMinQp[i] || ((w >> 5) & 0x1F) != d.rangeMaxQp[i] ||
          int8_t(((w >> 10) & 0x20) ? int((w >> 10) & 0x3F) - 64 : int((w >> 10) & 0x3F)) != d.rangeBpgOffset[i]) {
        out.push_back(at + "range " + std::to_string(i));
        break;
      }
    }
  }
  return out;
}

// The bytes are read whether or not the packet is enabled, so callers must look at `sent` before
// treating them as delivered.
DscPpsPacket ReadDscPpsPacket(RegisterBus& bus, unsigned t) {
  DscPpsPacket p{};
  const uint32_t base = dscmap::kPpsHeader + dscmap::kTranscoderStride * t;
  p.header = bus.inspect32(base);
  p.sent = (bus.inspect32(dscmap::kPacketControl + dscmap::kTranscoderStride * t) & dscmap::kPacketPps) != 0;
  for (unsigned w = 0; w < 32; ++w) {
    // The header takes the first word, so PPS data starts 4 bytes on. Each word holds its earliest
    // byte lowest: PPS byte 6 is bits 16 to 23 of word 1.
    const uint32_t v = bus.inspect32(base + 4 + 4 * w);
    for (unsigned b = 0; b < 4; ++b) p.pps[4 * w + b] = uint8_t(v >> (8 * b));
  }
  return p;
}

// Engine 1 alone yields an empty list, because the loop stops at the first disabled engine. That
// keeps vector index and engine number equal. Both enable bits live in the pipe's first register
// block.
std::vector<std::array<uint32_t, 0x100 / 4>> ReadDscEngines(RegisterBus& bus, unsigned pipe) {
  const uint32_t base0 = dscmap::kEngineBase + dscmap::kPipeStride * pipe;
  const uint32_t enables = bus.inspect32(base0 + dscmap::kEnables);
  std::vector<std::array<uint32_t, 0x100 / 4>> out;
  for (unsigned e = 0; e < 2; ++e) {
    if ((enables & (e == 0 ? dscmap::kEnableEngine0 : dscmap::kEnableEngine1)) == 0) break;
    std::array<uint32_t, 0x100 / 4> regs{};
    for (unsigned i = 0; i < regs.size(); ++i) regs[i] = bus.inspect32(base0 + dscmap::kEngineStride * e + 4 * i);
    out.push_back(regs);
  }
  return out;
}

}  // namespace sim
