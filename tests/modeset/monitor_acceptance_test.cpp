// The rules by which a simulated monitor shows a signal, one row per rule of
// the video standards, each with a signal the rule admits or refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/scanout/monitor_timings.h"
#include "sim/sinks/displayid_builder.h"
#include "sim/sinks/edid_builder.h"
#include "sim/sinks/standard_timings.h"
#include "sim/sinks/timing_formulas.h"

namespace {

using sim::EdidBuilder;
using Std = sim::StandardTimingEntry;

// A signal of these totals (the porches are the source's business).
sim::VideoTiming Raster(uint16_t w, uint16_t h, uint16_t ht, uint16_t vt, uint32_t khz, bool interlaced = false) {
  sim::VideoTiming t;
  // The arguments describe a whole frame, while an interlaced signal carries the lines of one
  // field. VIC 5, 1080 of 1125 lines, becomes 540 active lines of a 562 line field, the odd half
  // line being dropped by the integer division.
  const uint16_t fields = interlaced ? 2 : 1;
  t.pixel_khz = khz;
  // The back porch takes what is left after the fixed 16 + 32 pixels: a 1344 pixel line with 1024
  // active gets 1344 - 1024 - 48 = 272. The blanking must be at least 48 pixels, or the
  // subtraction wraps in 16 bits.
  t.h_active = w, t.h_front = 16, t.h_sync = 32, t.h_back = uint16_t(ht - w - 48);
  // The same with 3 + 5 lines, per field: 806 total and 768 active lines leave a back porch of 30.
  // At least 8 blank lines are needed.
  t.v_active = uint16_t(h / fields), t.v_front = 3, t.v_sync = 5, t.v_back = uint16_t(vt / fields - h / fields - 8);
  t.interlaced = interlaced;
  return t;
}
// Keeps the sizes, totals, clock and scan type of a table entry but takes the porches from Raster,
// and the polarities stay at the VideoTiming defaults. Such a signal matches a timing by its rates
// and fails where a sink compares the exact raster.
sim::VideoTiming Of(const sim::RasterTiming& r) {
  return Raster(r.h_active, r.v_active, r.h_total, r.v_total, r.pixel_khz, r.interlaced);
}
// The lookup result is dereferenced unchecked here and in the three helpers like it, so a new row
// must use a code that the simulator's tables hold.
sim::VideoTiming Vic(uint8_t vic) { return Of(sim::ctaVideoFormat(vic)->timing); }
sim::VideoTiming Dmt(uint8_t id) { return Of(sim::dmtById(id)->timing); }

// Built through Dmt, so its horizontal blanking is 16/32/272 and not the standard's 24/136/160;
// both add up to 320. Rows that compare porches use kXgaExact instead.
const sim::VideoTiming kXga = Dmt(0x10);  // 1024x768 at 60 Hz

// A digital 1.4 monitor whose only detailed timing is 1024x768 at 60 Hz.
EdidBuilder Base() { return EdidBuilder().addDetailedTiming(kXga); }

// The builder comes by value, so a row can pass a Base() with features or range limits already set
// and the CTA extension is added to that copy. The base block's 1024x768 timing stays on offer
// beside the listed VICs.
std::vector<uint8_t> WithVics(std::initializer_list<uint8_t> vics, EdidBuilder b = Base()) {
  sim::CtaExtensionBuilder cta;
  for (uint8_t v : vics) cta.addVic(v);
  return b.addExtension(cta.build()).build();
}

// A signal with the raster the standards define for a DMT or a VIC.
sim::VideoTiming Exact(const sim::RasterTiming& r, const sim::SyncPlacement& p) {
  // For progressive formats: the interlace flag is not copied and the lines are not divided into
  // fields as Raster does.
  sim::VideoTiming t;
  t.pixel_khz = r.pixel_khz;
  t.h_active = r.h_active, t.h_front = p.h_front, t.h_sync = p.h_sync, t.h_back = p.h_back;
  t.v_active = r.v_active, t.v_front = p.v_front, t.v_sync = p.v_sync, t.v_back = p.v_back;
  t.h_positive = p.h_positive, t.v_positive = p.v_positive;
  return t;
}
sim::VideoTiming ExactVic(uint8_t vic) { return Exact(sim::ctaVideoFormat(vic)->timing, *sim::vicSync(vic)); }
sim::VideoTiming ExactDmt(uint8_t id) { return Exact(sim::dmtById(id)->timing, *sim::dmtSync(id)); }
// Works on a copy, so the shared constants keep their own polarities.
sim::VideoTiming WithPolarity(sim::VideoTiming t, bool h, bool v) {
  t.h_positive = h, t.v_positive = v;
  return t;
}
// Moves the sync pulse inside the blanking and keeps the line total, so line and refresh rates do
// not change. A shift of 8 turns 24/136/160 into 32/136/152. The back porch must be at least as
// long as the shift, or it wraps.
sim::VideoTiming WithPorchShift(sim::VideoTiming t, int pixels) {
  t.h_front = uint16_t(t.h_front + pixels), t.h_back = uint16_t(t.h_back - pixels);
  return t;
}

// 1024x768 at 60 Hz as DMT 0x10 defines it: 24/136/160, 3/6/29, H- V-.
const sim::VideoTiming kXgaExact = ExactDmt(0x10);

// The EDID with its first detailed timing's sync flags made analog
// composite (bits 4:3 clear): the descriptor then states no polarity.
std::vector<uint8_t> WithoutDigitalSeparateSync(std::vector<uint8_t> edid) {
  // The first 18-byte descriptor starts at byte 54 and its flags are its last byte, 71. The mask
  // 0xE1 clears bits 4 to 1, which removes the sync type together with the polarity bits below it
  // and leaves interlace and stereo alone.
  edid[54 + 17] &= uint8_t(~0x1E);
  // Byte 127 makes the 128 bytes of the base block sum to 0 modulo 256, so it has to be computed
  // again after the flags change.
  edid[127] = sim::edidChecksum(std::span(edid).first(127));
  return edid;
}

// One row of the table. Rows are filled by position, so the member order matters, and the two
// members with defaults stand last so that rows without a raster comparison can leave them out.
struct Rule {
  const char* rule;  // the standard's rule in plain words
  // A function, so the EDID is built inside the loop under the row's trace, while the signal is
  // already built with the table.
  std::function<std::vector<uint8_t>()> edid;
  bool failSafe;     // DisplayPort or HDMI sink
  sim::VideoTiming signal;
  // Lets a row send an unchanged raster at another speed: 148500 / 1.001 is about 148351.6 kHz,
  // which turns 60 Hz into 59.94 Hz.
  double pixel_khz;  // as measured (0: the signal's own clock)
  bool shown;
  // A refused row can still name a rule here: the signal matched that timing by its rates and then
  // failed on its raster or on the clock limit. "not offered" means that nothing matched.
  const char* how;   // the admitting rule, or why refused
  bool exactRaster = false;  // an HDMI or DVI sink
  // Stays empty for rows that are shown and for those refused without a raster comparison; the
  // text is compared in full, so its wording is part of the expectation.
  const char* mismatch = "";  // what it refuses of the timing `how` names
};

TEST(MonitorAcceptance, EachRuleOfTheStandards) {
  // A standard timing stores only width, aspect ratio and refresh, so the height must follow from
  // the ratio: 2048 x 3 / 4 = 1536.
  const sim::VideoTiming cvt2048 = sim::cvtTiming(2048, 1536, 60);
  // Again 4:3, 1152 x 3 / 4 = 864. It serves both the GTF standard timing row and the row for the
  // default-GTF bit.
  const sim::VideoTiming gtf1152x864 = sim::gtfTiming(1152, 864, 60);
  // No descriptor in the rows that use it lists this size, so only the range limits can admit it.
  // Its 60 Hz lies within their 48 to 75 Hz; the 85 Hz variant in a later row does not.
  const sim::VideoTiming cvt1280x800 = sim::cvtTiming(1280, 800, 60);
  // Same active size and nearly the same clock as DMT 0x04, but 25180 kHz over 784 x 509 gives
  // about 63.1 Hz, so the totals are what must tell the two apart.
  const sim::VideoTiming builtin784x509 = Raster(640, 480, 784, 509, 25180);
  const Rule rules[] = {
      {"E-EDID: a detailed timing descriptor is a timing the monitor shows", [] { return Base().build(); }, false, kXga,
       0, true, "detailed"},
      {"E-EDID: a detailed timing is recognised by its rates, not its porches",
       [] { return Base().build(); }, false,
       [] { sim::VideoTiming t = kXga; t.h_front += 8, t.h_back -= 8; return t; }(), 0, true, "detailed"},
      {"E-EDID: established timing I/II bits name timings the monitor shows",
       [] { return Base().addEstablished(sim::EstablishedTiming::k800x600_60).build(); }, false, Dmt(0x09), 0, true,
       "established (byte 0x23 bit 0)"},
      {"E-EDID: a standard timing the DMT list gives a code for is that DMT timing",
       [] { return Base().addStandardTiming({1920, Std::k16x9, 60}).build(); }, false, Dmt(0x52), 0, true,
       "standard (DMT 0x52)"},
      {"E-EDID 1.4: a standard timing with no DMT is the CVT timing",
       [] { return Base().addStandardTiming({2048, Std::k4x3, 60}).build(); }, false, cvt2048, 0, true,
       "standard (CVT)"},
      {"E-EDID 1.4: a standard timing sent at another rate is not it",
       [] { return Base().addStandardTiming({2048, Std::k4x3, 60}).build(); }, false, cvt2048,
       cvt2048.pixel_khz * 50.0 / 60, false, "not offered"},
      {"E-EDID 1.3: a standard timing with no DMT is the GTF timing",
       [] { return Base().setVersion(1, 3).addStandardTiming({1152, Std::k4x3, 60}).build(); }, false,
       gtf1152x864, 0, true, "standard (GTF)"},
      {"E-EDID: a standard timing of 01 01 is unused",
       [] { return Base().build(); }, false, Raster(256, 160, 352, 170, 3600), 0, false, "not offered"},
      {"CTA-861: a short video descriptor names a video format by its VIC", [] { return WithVics({16}); }, false,
       Vic(16), 0, true, "VIC 16"},
      {"CTA-861: a 60 Hz format may be sent at 59.94 Hz", [] { return WithVics({16}); }, false, Vic(16),
       148500 / 1.001, true, "VIC 16"},
      {"CTA-861: a format at 50 Hz is its own VIC", [] { return WithVics({16}); }, false, Vic(31), 0, false,
       "not offered"},
      {"CTA-861: interlaced formats by their field rate", [] { return WithVics({5}); }, false, Vic(5), 0, true,
       "VIC 5"},
      {"CTA-861-G: VICs above 127 (193..219)", [] { return WithVics({219}); }, false, Vic(219), 0, true, "VIC 219"},
      {"HDMI 1.4: an HDMI VIC in the HDMI vendor-specific data block",
       [] {
         // VSDB: OUI 00-0C-03, physical address, flags, max TMDS, HDMI video present, 3D flags, one HDMI VIC (1).
         const std::vector<uint8_t> vsdb = {0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 0x3C, 0x20, 0x00, 0x20, 0x01};
         std::vector<uint8_t> block(128, 0);
         // Extension tag 2 with revision 3 marks a CTA-861 block; its data blocks start at byte 4,
         // after the four header bytes.
         block[0] = 0x02, block[1] = 0x03;
         size_t at = 4;
         // A data block header holds the type in its top three bits and the length in the low
         // five: 0x41 is type 2, video, with one byte following.
         block[at++] = 0x41, block[at++] = 16;  // video block: VIC 16
         // Type 3, vendor-specific, with 11 bytes of payload gives 0x6B. The length field allows
         // at most 31.
         block[at++] = uint8_t(0x60 | vsdb.size());
         for (uint8_t b : vsdb) block[at++] = b;
         // Byte 2 tells where the data blocks end, here 4 + 2 + 1 + 11 = 18. Left at 0 it would
         // declare that there are none. It must be set before the checksum, which covers it.
         block[2] = uint8_t(at);
         block[127] = sim::edidChecksum(std::span(block).first(127));
         // The video block lists VIC 16 alone, so the 2160p30 signal, VIC 95, can be admitted only
         // through HDMI VIC 1, the same format.
         return Base().addExtension(block).build();
       },
       false, Vic(95), 0, true, "HDMI VIC 1"},
      {"DisplayID: a type I detailed timing", [] {
         return Base().addExtension(sim::DisplayIdBuilder().setVersion(0x12).addTimingBlock({{Vic(97)}}).buildEdidExtension()).build();
       }, false, Vic(97), 0, true, "DisplayID"},
      {"DisplayPort and CTA-861: every sink shows 640x480 at 59.94 Hz", [] { return Base().build(); }, true,
       Dmt(0x04), 0, true, "640x480 fail-safe"},
      {"DisplayPort and CTA-861: the fail-safe is the DMT timing, not 784x509 at 63 Hz",
       [] { return Base().build(); }, true, builtin784x509, 0, false, "not offered"},
      {"a DVI monitor has no fail-safe timing", [] { return Base().build(); }, false, Dmt(0x04), 0, false,
       "not offered"},
      {"E-EDID 1.4: continuous frequency admits any signal inside the range limits",
       [] { return Base().setFeatures(0x07).setRangeLimits({48, 75, 30, 83, 170}).build(); }, false, cvt1280x800, 0,
       true, "range limits"},
      {"E-EDID 1.4: range limits without continuous frequency admit nothing more",
       [] { return Base().setFeatures(0x06).setRangeLimits({48, 75, 30, 83, 170}).build(); }, false, cvt1280x800, 0,
       false, "not offered"},
      {"E-EDID 1.3: the default-GTF bit admits any signal inside the range limits",
       [] { return Base().setVersion(1, 3).setFeatures(0x07).setRangeLimits({48, 75, 30, 83, 170}).build(); }, false,
       gtf1152x864, 0, true, "range limits"},
      {"E-EDID: a signal outside the range limits is refused",
       [] { return Base().setFeatures(0x07).setRangeLimits({48, 75, 30, 83, 170}).build(); }, false,
       sim::cvtTiming(1280, 800, 85), 0, false, "not offered"},
      {"a timing the EDID does not advertise is refused", [] { return WithVics({16}); }, false,
       Raster(1920, 1080, 2200, 1125, 185625), 0, false, "not offered"},
      {"a monitor shows no advertised timing above its pixel clock limit",
       [] { return Base().addStandardTiming({1920, Std::k16x9, 60}).setRangeLimits({48, 75, 30, 83, 100}).build(); },
       false, Dmt(0x52), 0, false, "above the monitor's 100 MHz"},
      // An HDMI or DVI sink takes the raster of a timing defined with exact
      // values as it is defined; formula and range timings by their rates.
      {"TMDS sink: a detailed timing with its own porches and polarities",
       [] { return EdidBuilder().addDetailedTiming(kXgaExact).build(); }, false, kXgaExact, 0, true, "detailed", true},
      {"TMDS sink: a detailed timing's porches shifted, the totals kept",
       [] { return EdidBuilder().addDetailedTiming(kXgaExact).build(); }, false, WithPorchShift(kXgaExact, 8), 0, false,
       "detailed", true, "horizontal front porch, sync and back porch 32/136/152 where it needs 24/136/160"},
      {"TMDS sink: a detailed timing's sync polarities inverted",
       [] { return EdidBuilder().addDetailedTiming(kXgaExact).build(); }, false, WithPolarity(kXgaExact, true, true), 0,
       false, "detailed", true, "sync H+ V+ where it needs H- V-"},
      {"TMDS sink: a detailed timing without digital separate sync states no polarity",
       [] { return WithoutDigitalSeparateSync(EdidBuilder().addDetailedTiming(kXgaExact).build()); }, false,
       WithPolarity(kXgaExact, true, true), 0, true, "detailed", true},
      {"TMDS sink: a VIC as CTA-861 defines it", [] { return WithVics({16}); }, false, ExactVic(16), 0, true, "VIC 16",
       true},
      {"TMDS sink: a VIC with a vertical porch moved and negative syncs",
       [] { return WithVics({16}); }, false,
       [] {
         sim::VideoTiming t = WithPolarity(ExactVic(16), false, false);
         // Moving two lines from the back porch to the front keeps the 1125 line total, so the
         // signal is still recognised as VIC 16. Together with the inverted syncs this checks that
         // both differences are reported, not just the first.
         t.v_front += 2, t.v_back -= 2;
         return t;
       }(),
       0, false, "VIC 16", true,
       "vertical front porch, sync and back porch 6/5/34 where it needs 4/5/36; sync H- V- where it needs H+ V+"},
      {"TMDS sink: a DMT standard timing's raster", [] { return Base().addStandardTiming({1920, Std::k16x9, 60}).build(); },
       false, WithPolarity(ExactDmt(0x52), false, true), 0, false, "standard (DMT 0x52)", true,
       "sync H- V+ where it needs H+ V+"},
      {"TMDS sink: the fail-safe is DMT 0x04's raster", [] { return Base().build(); }, true, Dmt(0x04), 0, false,
       "640x480 fail-safe", true,
       "horizontal front porch, sync and back porch 16/32/112 where it needs 16/96/48; vertical front porch, sync and "
       "back porch 3/5/37 where it needs 10/2/33; sync H+ V+ where it needs H- V-"},
      {"TMDS sink: a CVT standard timing is known by its rates",
       [] { return Base().addStandardTiming({2048, Std::k4x3, 60}).build(); }, false,
       WithPolarity(WithPorchShift(cvt2048, 16), true, true), 0, true, "standard (CVT)", true},
      {"TMDS sink: range limits take an unlisted signal within tolerance",
       [] { return Base().setFeatures(0x07).setRangeLimits({48, 75, 30, 83, 170}).build(); }, false,
       WithPorchShift(cvt1280x800, 8), 0, true, "range limits", true},
      {"TMDS sink: range limits do not take a listed timing's wrong raster",
       [] { return WithVics({16}, Base().setFeatures(0x07).setRangeLimits({48, 75, 30, 83, 170})); }, false,
       WithPolarity(ExactVic(16), false, false), 0, false, "VIC 16", true, "sync H- V- where it needs H+ V+"},
      {"DisplayPort sink: a detailed timing's porches are not compared",
       [] { return EdidBuilder().addDetailedTiming(kXgaExact).build(); }, true, WithPorchShift(kXgaExact, 8), 0, true,
       "detailed"},
  };
  for (const Rule& r : rules) {
    // Puts the rule's text into a failure message, since the checks below are the same for each
    // row.
    SCOPED_TRACE(r.rule);
    const std::vector<uint8_t> edid = r.edid();
    const double khz = r.pixel_khz ? r.pixel_khz : r.signal.pixel_khz;
    const sim::MonitorVerdict v = sim::judgeSignal(edid, r.failSafe, r.signal, khz, r.exactRaster);
    // EXPECT lets the loop go on after a failure, so one run shows every row that disagrees.
    EXPECT_EQ(v.shown, r.shown);
    EXPECT_EQ(v.rule, r.how);
    EXPECT_EQ(v.mismatch, r.mismatch);
  }
}

}  // namespace
