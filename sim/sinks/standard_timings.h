// The timings the video standards define by number, as a monitor's scaler
// knows them: the VESA Display Monitor Timings (DMT, by their DMT ID and the
// two-byte standard timing code where the DMT list gives one), the E-EDID
// established timings I and II (bytes 35..37) and III (the 0xF7
// descriptor), and the CTA-861-G video formats by VIC (1..127, 193..219).
// Each is given by its active size, its totals and its pixel clock, which fix
// what a monitor measures of it: line rate and frame (or field) rate.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace sim {

struct RasterTiming {
  uint16_t h_active = 0, v_active = 0;  // v_active: lines of the whole frame (both fields when interlaced)
  uint16_t h_total = 0, v_total = 0;    // v_total: lines of the whole frame
  uint32_t pixel_khz = 0;
  bool interlaced = false;

  // Line rate in kHz and frame rate in Hz (field rate when interlaced).
  double lineKHz() const { return h_total ? double(pixel_khz) / h_total : 0; }
  double frameHz() const {
    return v_total ? lineKHz() * 1000 / v_total * (interlaced ? 2 : 1) : 0;
  }
};

// Where a timing the standards define by number puts its syncs: front
// porch, sync width and back porch in pixels and in lines (of a field when
// interlaced; a DMT timing's borders are counted in its porches, as a
// digital sink sees them as blanking), and which syncs are positive.
struct SyncPlacement {
  uint16_t h_front = 0, h_sync = 0, h_back = 0;
  uint16_t v_front = 0, v_sync = 0, v_back = 0;
  bool h_positive = false, v_positive = false;
};

struct DmtTiming {
  uint8_t id = 0;
  RasterTiming timing;
  // The two-byte standard timing code the DMT list assigns (none: 0, 0).
  std::array<uint8_t, 2> standard_code{0, 0};
  bool hasStandardCode() const { return standard_code[0] != 0; }
};

std::span<const DmtTiming> dmtTimings();
const DmtTiming* dmtById(uint8_t id);
// The DMT a two-byte standard timing code stands for, if the DMT list
// assigns that code.
const DmtTiming* dmtByStandardCode(uint8_t first, uint8_t second);

// Established timings I and II: base block byte 35 bit 7 .. byte 37 bit 7,
// numbered 0 (byte 35 bit 7) to 16 (byte 37 bit 7).
struct EstablishedTimingBit {
  uint8_t byte = 0;  // 0x23..0x25
  uint8_t bit = 0;
  RasterTiming timing;
};
std::span<const EstablishedTimingBit> establishedTimings();

// Established timings III: the DMT ID of bit `bit` of byte `byte` (6..11)
// of a 0xF7 descriptor; nullopt for the reserved bits.
std::optional<uint8_t> establishedTimingIII(unsigned byte, unsigned bit);

struct CtaVideoFormat {
  uint8_t vic = 0;
  RasterTiming timing;
  uint16_t aspect_w = 0, aspect_h = 0;  // picture aspect ratio
};
std::span<const CtaVideoFormat> ctaVideoFormats();
const CtaVideoFormat* ctaVideoFormat(uint8_t vic);

// The sync placement of a DMT (by DMT ID) and of a CTA-861 format (by VIC);
// nullptr for a number the lists do not have.
const SyncPlacement* dmtSync(uint8_t id);
const SyncPlacement* vicSync(uint8_t vic);

}  // namespace sim
