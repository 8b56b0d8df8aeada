// The programming of Parts between framebuffer and port, run in the order a
// mode set runs it, judged by what the simulated display shows: signal,
// timing at the port, the picture pixel for pixel, the scaler's stretch, the
// stride of an odd width, and "no signal" with its reason for each order the
// hardware refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "modeset/modeset_rig.h"
#include "sim/scanout/engine_map.h"
#include "sim/scanout/png_image.h"
#include "core/register_access.h"
#include "links/aux_channel.h"
#include "tools/gopsim/probes.h"

namespace modesettest {
namespace {

constexpr uint32_t kVariant = 1;

// The lookup result is dereferenced without a check, so `name` must be a timing that
// sim::standardTiming knows.
sim::VideoTiming Standard(const char* name) { return *sim::standardTiming(name); }

// 1366x768 at 60 Hz (85.5 MHz), as laptop panels and small monitors offer it.
sim::VideoTiming Timing1366() {
  // The raster adds up to 1366+70+143+213 = 1792 by 768+3+3+24 = 798, and 85.5 MHz over 1792 x 798
  // gives 59.79 frames a second. The sync polarities keep the defaults of VideoTiming.
  sim::VideoTiming t;
  t.pixel_khz = 85500;
  t.h_active = 1366, t.h_front = 70, t.h_sync = 143, t.h_back = 213;
  t.v_active = 768, t.v_front = 3, t.v_sync = 3, t.v_back = 24;
  return t;
}

// 1920x1080i at 60 fields per second: 540 lines a field.
sim::VideoTiming Timing1080i() {
  sim::VideoTiming t = *sim::standardTiming("1920x1080@60");
  t.pixel_khz = 74250;
  // Vertical values count the lines of one field. The horizontal raster stays that of 1080p with
  // 2200 pixels a line, so 74.25 MHz over 2200 x (540+2+5+15) is 60.05 fields a second. Callers
  // that need the height of the framebuffer double v_active.
  t.v_active = 540, t.v_front = 2, t.v_sync = 5, t.v_back = 15;
  t.interlaced = true;
  return t;
}

// A pattern with every bit of every channel varying.
uint32_t Pattern(uint32_t x, uint32_t y) {
  // Packed as 0xRRGGBB. At x = 10, y = 2, red is 70+2 = 0x48, green is 6^10 = 0x0C and blue is
  // 10+10 = 0x14, so the pixel is 0x480C14. A picture shifted by one pixel differs in red by 7,
  // one shifted by a row differs in blue by 5 (both modulo 256), so small displacements show up as
  // well as swapped channels.
  return ((x * 7 + y) & 0xFF) << 16 | ((y * 3 ^ x) & 0xFF) << 8 | ((x + y * 5) & 0xFF);
}

// A size mismatch returns from this helper before any pixel is read, which keeps at() inside the
// picture. That ASSERT ends the helper only: the calling test goes on with its next statement.
void ExpectPattern(const sim::Picture& picture, uint32_t width, uint32_t height) {
  ASSERT_EQ(picture.width, width);
  ASSERT_EQ(picture.height, height);
  uint64_t wrong = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = Pattern(x, y);
      const uint8_t* p = picture.at(x, y);
      if (p[0] != uint8_t(v >> 16) || p[1] != uint8_t(v >> 8) || p[2] != uint8_t(v)) {
        // Every wrong pixel is counted but only the first is reported with its position, so a
        // picture that is wrong throughout does not print a message for each of its pixels.
        if (wrong++ == 0) ADD_FAILURE() << "first wrong pixel at " << x << "," << y;
      }
    }
  EXPECT_EQ(wrong, 0u);
}

// Compares the raster, the polarities and the interlace flag exactly. The pixel clock is left out
// because it needs a tolerance, which the caller applies.
void ExpectTiming(const sim::VideoTiming& seen, const sim::VideoTiming& programmed) {
  EXPECT_EQ(seen.h_active, programmed.h_active);
  EXPECT_EQ(seen.h_front, programmed.h_front);
  EXPECT_EQ(seen.h_sync, programmed.h_sync);
  EXPECT_EQ(seen.h_back, programmed.h_back);
  EXPECT_EQ(seen.v_active, programmed.v_active);
  EXPECT_EQ(seen.v_front, programmed.v_front);
  EXPECT_EQ(seen.v_sync, programmed.v_sync);
  EXPECT_EQ(seen.v_back, programmed.v_back);
  EXPECT_EQ(seen.h_positive, programmed.h_positive);
  EXPECT_EQ(seen.v_positive, programmed.v_positive);
  EXPECT_EQ(seen.interlaced, programmed.interlaced);
}

struct ChainCase {
  const char* name;
  const char* kind;  // display kind
  UINT32 outputKind;
  UINT32 port;
  sim::VideoTiming timing;
  // In kHz of link symbols: 270000 is a 2.7 Gb/s lane, 540000 a 5.4 Gb/s one. The HDMI cases leave
  // this and `lanes` at 0, since only dpEnable takes them.
  UINT32 symbolKHz;  // DisplayPort link
  UINT32 lanes;
};

class ShownPicture : public testing::TestWithParam<ChainCase> {};

TEST_P(ShownPicture, DisplayShowsTheProgrammedTimingAndTheFramebuffer) {
  const ChainCase& c = GetParam();
  ModesetMachine m(kVariant, json::array({{{"port", c.port}, {"kind", c.kind}, {"display", DisplayOffering(c.kind, c.timing)}}}));
  TestOutput o(c.outputKind, c.port, TimingOf(c.timing));
  // The low bits carry the lane count and bit 7 the enhanced framing flag, as in the DisplayPort
  // lane count capability: four lanes become 0x84. The HDMI cases end up with 0x80.
  o.port.DpLaneCaps = uint8_t(c.lanes | 0x80);
  // The request is in frame lines while the timing of an interlaced mode is in field lines, so 540
  // becomes 1080 here.
  const ModeRequest request{c.timing.h_active, c.timing.v_active * (c.timing.interlaced ? 2u : 1u), 60, 4, 0};
  // The plane stride is counted in units of 64 bytes. A 1366-pixel row is 5464 bytes, or 85.4
  // units, so it takes 86 units and 5504 bytes. The framebuffer has to be filled with this padded
  // stride, or each row would start further off than the one before.
  const uint32_t stride = PlaneStrideUnits(request.Width, 4) * 64;
  m.fill(request.Width, request.Height, stride, Pattern);
  RunSteps(c.outputKind == kOutputKindHdmi ? m.hdmiEnable(o, request) : m.dpEnable(o, request, c.symbolKHz, c.lanes));

  const sim::DisplaySignal s = m.signalOf(int(c.port));
  // Without a signal there is no picture worth comparing, so the test stops here and prints the
  // reason the display gives.
  ASSERT_TRUE(s.signal) << s.reason;
  EXPECT_EQ(s.transcoder, 0u);
  // The running pipe reports vertical blanks: a wait ends at the next frame
  // boundary, not at one that was pending before it.
  ASSERT_EQ(WaitForVblank(), EFI_SUCCESS);
  // The first wait has lined the clock up with a frame boundary, so the time from here to the end
  // of the second wait is one whole period and not the remainder of one.
  const uint64_t before = m.core().now();
  ASSERT_EQ(WaitForVblank(), EFI_SUCCESS);
  // (one field for an interlaced timing)
  const double frameUs = 1e3 * (c.timing.h_active + c.timing.hBlank()) * (c.timing.v_active + c.timing.vBlank()) /
                         c.timing.pixel_khz;
  // Both sides are in microseconds. For 1080p the period is 1000 x 2200 x 1125 / 148500 = 16667,
  // and 1000 either way is allowed. The interlaced case expects 16652 for its 562-line field; a
  // wait that ended once a frame would take twice that and fail.
  EXPECT_NEAR(double(m.core().now() - before), frameUs, 1000.0);
  // Masked, the event is not reported.
  m.bus().write32(sim::engine::kEventMask, sim::engine::kEventVblank);
  EXPECT_EQ(WaitForVblank(), EFI_TIMEOUT);
  // `s` was taken right after the enable, so the vertical blank waits and the masked event above
  // have no part in what is checked from here on.
  ExpectTiming(s.timing, c.timing);
  // One part in ten thousand is allowed, which is 14.85 kHz at 148.5 MHz.
  EXPECT_NEAR(s.pixel_khz, c.timing.pixel_khz, c.timing.pixel_khz * 1e-4);
  EXPECT_EQ(s.bits_per_color, 8u);
  EXPECT_TRUE(s.plane_on);
  ExpectPattern(s.picture, request.Width, request.Height);

  // What the PNG holds is what the display showed.
  const std::filesystem::path file =
      std::filesystem::path(testing::TempDir()) / (std::string("display-") + c.name + "-" + std::to_string(::getpid()) + ".png");
  // The file is read back through readPng and compared with the pattern again, which covers writer
  // and reader together. The case name and the process id in the file name keep cases and parallel
  // test processes from overwriting each other's file.
  sim::writePng(s.picture, file);
  ExpectPattern(sim::readPng(file), request.Width, request.Height);
  std::filesystem::remove(file);
}

// Between them the cases use both kinds of output, ports 0, 1 and 2, two link rates and lane
// counts, a width that needs stride padding and an interlaced raster. Two lanes at 5.4 Gb/s carry
// 1080p with room to spare: 148.5 MHz x 24 bits is 3.564 of the 8.64 Gb/s left after 8b/10b
// coding.
INSTANTIATE_TEST_SUITE_P(
    Scanout, ShownPicture,
    testing::Values(ChainCase{"Hdmi1080p", "hdmi", kOutputKindHdmi, 1, Standard("1920x1080@60"), 0, 0},
                    ChainCase{"Dp1440pFourLanes", "dp", kOutputKindDp, 2, Standard("2560x1440@60"), 270000, 4},
                    ChainCase{"Dp1080pTwoLanesHbr2", "dp", kOutputKindDp, 0, Standard("1920x1080@60"), 540000, 2},
                    ChainCase{"Hdmi1366", "hdmi", kOutputKindHdmi, 1, Timing1366(), 0, 0},
                    ChainCase{"Hdmi1080Interlaced", "hdmi", kOutputKindHdmi, 1, Timing1080i(), 0, 0}),
    [](const testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

TEST(OddWidth, A1366WideModeHasStride1376PixelsEndToEnd) {
  ModesetMachine m(kVariant, json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", Timing1366())}}}));
  TestOutput o(kOutputKindHdmi, 1, TimingOf(Timing1366()));
  const ModeRequest request{1366, 768, 60, 4, 0};
  // The stride is written out as a number here and not taken from PlaneStrideUnits, so a rounding
  // mistake in that helper cannot hide by affecting the framebuffer and the expectation alike.
  m.fill(1366, 768, 1376 * 4, Pattern);
  RunSteps(m.hdmiEnable(o, request));
  // The register holds 64-byte units, so the expected content is 86: 86 x 64 = 5504 = 1376 x 4
  // bytes.
  EXPECT_EQ(m.reg(sim::engine::kPipeBlock + sim::engine::kPlaneStrideReg) * 64, 1376u * 4);
  const sim::DisplaySignal s = m.signalOf(1);
  ASSERT_TRUE(s.signal) << s.reason;
  ExpectPattern(s.picture, 1366, 768);
}

// 1024x768 on a 1920x1080 timing: the scaler stretches the picture over the
// whole active area. The expected picture is computed here from the pattern's
// definition at the source position each output pixel samples: ramps rising
// 4 levels a pixel over 64-pixel periods (red across, green down) and
// 64-pixel checks (blue), compared where the sample lies more than 1.5 source
// pixels from a period edge; within a period the stretch is linear, so the
// tolerance is the rounding (1 level).
TEST(Scaler, SmallerRequestIsStretchedOntoThePanelTiming) {
  const sim::VideoTiming timing = Standard("1920x1080@60");
  ModesetMachine m(kVariant, json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", timing)}}}));
  TestOutput o(kOutputKindHdmi, 1, TimingOf(timing));
  // The request is smaller than the output's timing, and this difference alone is what brings the
  // scaler in. The display still has to receive the full 1920x1080 raster.
  const ModeRequest request{1024, 768, 60, 4, 0};
  m.fill(1024, 768, 4096, [](uint32_t x, uint32_t y) {
    // At x = 70, y = 10 the column is in the second tile and the row in the first, so blue is 255,
    // red is 6 x 4 = 24 and green is 10 x 4 = 40. The ramps peak at 63 x 4 = 252 and so never wrap
    // within a period.
    const uint32_t b = ((x / 64 + y / 64) % 2) ? 255 : 0;
    return (x % 64) * 4 << 16 | (y % 64) * 4 << 8 | b;
  });
  RunSteps(m.hdmiEnable(o, request));
  const sim::DisplaySignal s = m.signalOf(1);
  ASSERT_TRUE(s.signal) << s.reason;
  EXPECT_TRUE(s.scaled);
  ASSERT_EQ(s.picture.width, 1920u);
  ASSERT_EQ(s.picture.height, 1080u);
  uint64_t wrong = 0, compared = 0;
  for (uint32_t y = 0; y < 1080; ++y) {
    const double v = (y + 0.5) * 768 / 1080 - 0.5;
    for (uint32_t x = 0; x < 1920; ++x) {
      // Pixel centres are mapped onto pixel centres, hence the half added before and taken off
      // after the scaling. Output column 100 samples 100.5 x 1024 / 1920 - 0.5 = 53.1, where the
      // red ramp stands at 212.4, so 212 and 213 both pass.
      const double u = (x + 0.5) * 1024 / 1920 - 0.5;
      const double pu = std::fmod(u, 64.0), pv = std::fmod(v, 64.0);
      // Near a period edge the filter mixes the end of one ramp with the start of the next, and
      // the linear expectation does not hold. The first output column and row sample at slightly
      // negative positions, and skipping them also keeps the conversions to uint32_t below on
      // non-negative values.
      if (u < 0 || v < 0 || pu < 1.5 || pu > 62.5 || pv < 1.5 || pv > 62.5) continue;
      const uint8_t* p = s.picture.at(x, y);
      const uint8_t check = ((uint32_t(u) / 64 + uint32_t(v) / 64) % 2) ? 255 : 0;
      ++compared;
      if (std::abs(p[0] - 4 * pu) > 1 || std::abs(p[1] - 4 * pv) > 1 || p[2] != check) {
        if (wrong++ == 0)
          ADD_FAILURE() << "first wrong pixel at " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " "
                        << int(p[2]) << ", expected about " << 4 * pu << " " << 4 * pv << " " << int(check);
      }
    }
  }
  // Guards the comparison itself: if the skip condition threw out too much, `wrong` would stay 0
  // with nothing tested. Leaving out 3 of every 64 source pixels in each direction keeps about
  // (61/64)^2, or 91 percent, well above the 80 percent asked for.
  EXPECT_GT(compared, 1920u * 1080u * 8 / 10);
  EXPECT_EQ(wrong, 0u);
}

// Each order the hardware refuses, in the HDMI enable: no signal, and why.
struct OrderCase {
  const char* name;
  // Edits the finished enable sequence before any of it runs. Steps are found by their names, so
  // renaming a step in the enable affects these cases.
  std::function<void(Sequence&)> change;
  json extra;  // scenario sections
  // Compared as a whole string, so the wording of the simulator's reason is part of what the case
  // checks.
  const char* reason;
};

class WrongOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(WrongOrder, DisplayShowsNoSignalWithTheReason) {
  const OrderCase& c = GetParam();
  const sim::VideoTiming timing = Standard("1920x1080@60");
  ModesetMachine m(kVariant, json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", timing)}}}),
                   c.extra);
  TestOutput o(kOutputKindHdmi, 1, TimingOf(timing));
  const ModeRequest request{1920, 1080, 60, 4, 0};
  Sequence s = m.hdmiEnable(o, request);
  // No framebuffer is filled in this test because only the signal and its reason are judged.
  c.change(s);
  RunSteps(s);
  const sim::DisplaySignal signal = m.signalOf(1);
  EXPECT_FALSE(signal.signal);
  EXPECT_EQ(signal.reason, c.reason);
}

// The first four cases move or drop a single step and leave the scenario as it is. The last one
// leaves the sequence alone and makes PLL 2 never lock through the scenario, so the correct order
// fails as well.
INSTANTIATE_TEST_SUITE_P(
    Scanout, WrongOrder,
    testing::Values(
        OrderCase{"PlaneBeforeTranscoder", [](Sequence& s) { MoveBefore(s, "plane on", "port function on"); },
                  json::object(), "plane 0 enabled before its pipe and transcoder were running"},
        OrderCase{"PortBufferBeforePortFunction",
                  [](Sequence& s) { MoveBefore(s, "port buffer on", "port function"); }, json::object(),
                  "port buffer 1 enabled before its port function"},
        OrderCase{"PortBufferWithoutPower", [](Sequence& s) { Drop(s, "port power"); }, json::object(),
                  "port buffer 1 enabled without port power"},
        OrderCase{"NoAviInfoFrame", [](Sequence& s) { Drop(s, "avi infoframe"); }, json::object(),
                  "port 1 HDMI sink receives no AVI InfoFrame"},
        OrderCase{"TranscoderBeforePllLock", [](Sequence&) {}, json{{"display_pll", {{"never_locks", {2}}}}},
                  "transcoder 0 enabled before its PLL locked"}),
    [](const testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// An HDMI monitor takes its detailed 1080p timing (88/44/148, 4/5/36, H+
// V+) with the raster it defines: a sync polarity the enable does not
// program, or a sync moved inside the same blanking, is no signal.
struct RasterCase {
  const char* name;
  // Gets the output besides the sequence, so a case can falsify the timing the steps program while
  // the monitor keeps offering the right one.
  std::function<void(TestOutput&, Sequence&)> change;
  const char* reason;
};

class HdmiRaster : public testing::TestWithParam<RasterCase> {};

TEST_P(HdmiRaster, MonitorRefusesTheSignalWithTheReason) {
  const RasterCase& c = GetParam();
  const sim::VideoTiming timing = Standard("1920x1080@60");
  ModesetMachine m(kVariant, json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", timing)}}}));
  TestOutput o(kOutputKindHdmi, 1, TimingOf(timing));
  const ModeRequest request{1920, 1080, 60, 4, 0};
  Sequence s = m.hdmiEnable(o, request);
  // The sequence already exists when the output's timing is changed. The change takes effect
  // because the steps read `o` when they run, not when hdmiEnable builds them.
  c.change(o, s);
  RunSteps(s);
  const sim::DisplaySignal signal = m.signalOf(1);
  EXPECT_FALSE(signal.signal);
  EXPECT_EQ(signal.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Scanout, HdmiRaster,
    testing::Values(
        RasterCase{"PolarityNotProgrammed", [](TestOutput&, Sequence& s) { Drop(s, "polarity"); },
                   "the display takes 1920x1080 at 148.50 MHz, 60.00 Hz for its detailed timing but refuses the "
                   "signal's sync H- V- where it needs H+ V+"},
        RasterCase{"HorizontalPolarityInverted",
                   [](TestOutput& o, Sequence&) { o.output.Timing.HorizontalSyncPolarity = kSyncPolarityNegative; },
                   "the display takes 1920x1080 at 148.50 MHz, 60.00 Hz for its detailed timing but refuses the "
                   "signal's sync H- V+ where it needs H+ V+"},
        RasterCase{"SyncMovedWithinTheBlanking",
                   [](TestOutput& o, Sequence&) { o.output.Timing.HorizontalSyncOffset += 20; },
                   "the display takes 1920x1080 at 148.50 MHz, 60.00 Hz for its detailed timing but refuses the "
                   "signal's horizontal front porch, sync and back porch 108/44/128 where it needs 88/44/148"}),
    [](const testing::TestParamInfo<RasterCase>& i) { return std::string(i.param.name); });

// Programming that is complete but inconsistent: no signal, and why.
struct InconsistentCase {
  const char* name;
  // A case may write registers through the machine, alter the output or edit the sequence. The
  // first two act at once, before any step has run; steps that it appends act on a port that is
  // already lit.
  std::function<void(ModesetMachine&, TestOutput&, Sequence&)> change;
  const char* reason;
};

class InconsistentChain : public testing::TestWithParam<InconsistentCase> {};

// The DisplayPort monitor under test on port 2 (pipe 0), and an HDMI monitor
// on port 1 that a case may light on pipe 1.
TEST_P(InconsistentChain, DisplayShowsNoSignalWithTheReason) {
  const InconsistentCase& c = GetParam();
  const sim::VideoTiming timing = Standard("1920x1080@60");
  ModesetMachine m(kVariant, json::array({{{"port", 2}, {"kind", "dp"}, {"display", DisplayOffering("dp", timing)}},
                                          {{"port", 1}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", timing)}}}));
  TestOutput o(kOutputKindDp, 2, TimingOf(timing));
  const ModeRequest request{1920, 1080, 60, 4, 0};
  Sequence s = m.dpEnable(o, request, 270000, 4);
  c.change(m, o, s);
  RunSteps(s);
  const sim::DisplaySignal signal = m.signalOf(2);
  EXPECT_FALSE(signal.signal);
  EXPECT_EQ(signal.reason, c.reason);
}

// Replaces the step `name` of a sequence.
void Replace(Sequence& s, const std::string& name, std::function<void()> run) {
  auto it = std::find_if(s.begin(), s.end(), [&](const Step& x) { return x.name == name; });
  ASSERT_NE(it, s.end()) << name;
  it->run = std::move(run);
}

// Appends the HDMI enable of the second monitor (port 1, pipe, plane and
// transcoder 1, 1080p) to `s`, then `after`.
void LightSecondPipe(ModesetMachine& m, Sequence& s, std::function<void()> after = [] {}) {
  // The steps run after this function has returned and still refer to the output and the request.
  // Each appended step therefore holds a shared pointer to both, which keeps them alive as long as
  // the sequence.
  auto second = std::make_shared<TestOutput>(kOutputKindHdmi, 1, TimingOf(Standard("1920x1080@60")), 1);
  auto request = std::make_shared<ModeRequest>(ModeRequest{1920, 1080, 60, 4, 0});
  // The prefix keeps these names distinct from the first monitor's, so a search for a step such as
  // "plane on" still finds the original.
  for (Step& step : m.hdmiEnable(*second, *request))
    s.push_back({"second " + step.name, [second, request, run = step.run] { run(); }});
  // Comes last, so `after` can disturb registers that the second enable has already programmed.
  s.push_back({"after second", std::move(after)});
}

// Cases that edit the sequence capture `o` by reference, which works because it lives in the test
// body until RunSteps is done. Where "line time" is dropped, the expected 118.52 is the 2200-pixel
// line at 148.5 MHz, 14.815 us, in eighths of a microsecond.
INSTANTIATE_TEST_SUITE_P(
    Scanout, InconsistentChain,
    testing::Values(
        InconsistentCase{"DataMNForTwoLanesOnFour",
                         [](ModesetMachine&, TestOutput& o, Sequence& s) {
                           // The ratio is the pixel data rate over the link's: 148500 x 24 / (8 x
                           // 270000 x 2) = 0.825. The transport still runs on four lanes, for
                           // which 0.4125 would be right.
                           Replace(s, "link m/n", [&o] { ProgramLinkMN(&o.output, 148500, 270000, 2, 24); });
                         },
                         "data M/N 0.8250 does not match 148.5 MHz at 24 bpp on 4 x 2.7 Gb/s"},
        InconsistentCase{"PortBufferOnTwoOfFourLanes",
                         [](ModesetMachine&, TestOutput&, Sequence& s) {
                           // Only the port buffer is narrowed; the sink has four lanes trained and
                           // the transcoder drives four, so the three counts no longer agree.
                           Replace(s, "port lanes", [] { SetPortLanes(2, 2, FALSE); });
                         },
                         "port 2 trained 2 lanes, transcoder 0 drives 4 and the port buffer 2"},
        InconsistentCase{"TimingTheMonitorDoesNotOffer",
                         // 100 pixels more blanking: a 64.6 kHz line and a 57.4 Hz frame, which
                         // no timing of the monitor has.
                         [](ModesetMachine&, TestOutput& o, Sequence&) { o.output.Timing.HorizontalBlank = 380; },
                         "the display does not offer 1920x1080 (total 2300x1125) at 148.50 MHz, 57.39 Hz (not offered)"},
        InconsistentCase{"EnhancedFramingTheTransportDoesNotSend",
                         [](ModesetMachine&, TestOutput& o, Sequence& s) {
                           // Clearing bit 7 keeps the lane count but drops the enhanced framing
                           // flag, so the transport differs from the sink in nothing but the
                           // framing.
                           Replace(s, "transport on", [&o] { EnableTransport(o.port.DpLaneCaps & 0x7F); });
                         },
                         "port 2 sink expects enhanced framing, transcoder 0 sends normal"},
        InconsistentCase{"WatermarkNotEnabled",
                         [](ModesetMachine&, TestOutput&, Sequence& s) {
                           s.push_back({"watermark off", [] { RegClearBits32(0x70240, 1u << 31); }});
                         },
                         "underrun: plane 0 watermark 0 is not enabled"},
        InconsistentCase{"WatermarkShortOfTheMemoryLatency",
                         [](ModesetMachine&, TestOutput&, Sequence& s) {
                           // The enable bit stays set, so it is the size of the watermark that is
                           // judged and not its absence as in the case before.
                           s.push_back({"watermark 1 block", [] { RegWrite32(0x70240, (1u << 31) | 1); }});
                         },
                         "underrun: plane 0 watermark 0 of 1 blocks does not cover the 3 a 2 us memory latency takes"},
        InconsistentCase{"DataBufferAllocationOfOneBlock",
                         [](ModesetMachine&, TestOutput&, Sequence& s) {
                           // The upper half of the register is the last block and the lower half
                           // the first, both inclusive, so 0 still allocates one block, block 0.
                           // Plane 1 has the same register 0x1000 higher, which the overlap case
                           // below writes.
                           s.push_back({"allocation 0..0", [] { RegWrite32(0x7027C, 0); }});
                         },
                         "underrun: plane 0 watermark 0 of 17 blocks exceeds its 1-block allocation"},
        InconsistentCase{"LineTimeNotProgrammed", [](ModesetMachine&, TestOutput&, Sequence& s) { Drop(s, "line time"); },
                         "underrun: pipe 0 line time 0/8 us is not the line's 118.52/8 us"},
        InconsistentCase{"CoreClockSlowerThanThePipe",
                         [](ModesetMachine& m, TestOutput&, Sequence&) {
                           // At two pixels a clock, 57.6 MHz carries 115.2 MHz of pixels, short of
                           // the 148.5 MHz the pipe needs. The write happens before the sequence
                           // runs.
                           m.bus().write32(0x46070, (1u << 31) | 3);  // core PLL at 3 x 38.4 MHz, halved
                         },
                         "core clock: pipe 0 at 148.50 MHz needs more than the 57.60 MHz core clock carries"},
        InconsistentCase{"TwoPipesOverTheCoreClockEachWithinIt",
                         // Core PLL at 7 x 38.4 MHz, halved: 134.4 MHz carries 268.8 MHz of
                         // pixels, more than either 148.5 MHz pipe, less than both.
                         [](ModesetMachine& m, TestOutput&, Sequence& s) {
                           m.bus().write32(0x46070, (1u << 31) | 7);
                           LightSecondPipe(m, s);
                         },
                         "core clock: 2 pipes at 297.00 MHz in all need more than the 134.40 MHz core clock carries"},
        InconsistentCase{"TwoPlanesWithOverlappingDataBufferAllocations",
                         [](ModesetMachine& m, TestOutput&, Sequence& s) {
                           // Plane 1's allocation moved onto blocks 0..511, where plane 0's lies.
                           LightSecondPipe(m, s, [] { RegWrite32(0x7127C, (511u << 16) | 0); });
                         },
                         "underrun: plane 0 data buffer allocation 0..681 overlaps plane 1's 0..511"},
        InconsistentCase{"TrainingBeforeThePortBufferWoke",
                         [](ModesetMachine&, TestOutput& o, Sequence& s) {
                           // Sets the enable bit alone, with no wait for the buffer to wake, so
                           // the training that follows reaches the transport too early.
                           Replace(s, "port buffer on", [] { RegSetBits32(sim::engine::kPortBuffer[2], 1u << 31); });
                           // The status is discarded, so the sequence goes on to the reason check
                           // whatever the training returns.
                           Replace(s, "train", [&o] { (void)DpTrainLink(&o.output); });
                         },
                         "transport of transcoder 0 written while port buffer 2 was still waking"},
        InconsistentCase{"SinkPutInD3",
                         [](ModesetMachine&, TestOutput& o, Sequence& s) {
                           s.push_back({"set power D3", [&o] {
                                          // DisplayPort register 0x600 sets the sink's power
                                          // state, and 2 is D3. The write is appended to the end,
                                          // so it puts a sink to sleep that was trained and
                                          // showing a picture.
                                          UINT8 d3 = 0x02;
                                          EXPECT_EQ(AuxWrite(o.port.AuxChannel, 0x600, kAuxRequestNative, 1, 0, &d3),
                                                    EFI_SUCCESS);
                                        }});
                         },
                         "port 2 sink is in power state D3"},
        InconsistentCase{"StillTraining", [](ModesetMachine&, TestOutput&, Sequence& s) { Drop(s, "pixel data"); },
                         "transcoder 0 transport sends pattern 2"},
        InconsistentCase{"SurfaceOutsideGraphicsMemory",
                         [](ModesetMachine&, TestOutput&, Sequence&) {
                           // Set before the sequence runs, so the plane is programmed with this
                           // address; the reason repeats it as proof that it got that far.
                           gDriver.core.GraphicsMemory.FramebufferGfxAddress = 0x1000;
                         },
                         "plane 0 surface outside graphics memory (graphics address 0x1000)"},
        InconsistentCase{"PipeDepthDiffersFromThePort",
                         [](ModesetMachine&, TestOutput&, Sequence& s) {
                           // Only the pipe is changed. The transcoder keeps its 8 bits, and the
                           // mismatch between the two is what is refused.
                           Replace(s, "pipe depth", [] { SetPipeColorDepth(kDepthCode6); });
                         },
                         "pipe 0 runs 6 bits per colour, transcoder 0 sends 8"}),
    [](const testing::TestParamInfo<InconsistentCase>& i) { return std::string(i.param.name); });

// Switched off in the order of the DisplayPort disable, the port goes dark,
// its buffer reports idle, and the same enable lights it again.
TEST(DisplayPortOff, DisableLeavesNoSignalAndTheEnableWorksAgain) {
  const sim::VideoTiming timing = Standard("1920x1080@60");
  ModesetMachine m(kVariant, json::array({{{"port", 2}, {"kind", "dp"}, {"display", DisplayOffering("dp", timing)}}}));
  TestOutput o(kOutputKindDp, 2, TimingOf(timing));
  const ModeRequest request{1920, 1080, 60, 4, 0};
  m.fill(1920, 1080, 1920 * 4, Pattern);
  RunSteps(m.dpEnable(o, request, 270000, 4));
  ASSERT_TRUE(m.signalOf(2).signal) << m.signalOf(2).reason;

  // The plane goes first because it depends on a running pipe and transcoder, the reverse of the
  // enable, where it may only be switched on after them.
  DisablePlane();
  DisableTranscoder();
  // Read with no wait in between, so DisableTranscoder must not return before the transcoder has
  // actually stopped.
  EXPECT_EQ(m.reg(sim::engine::kPipeBlock + sim::engine::kTransConf) & sim::engine::kConfActive, 0u);
  DisablePortFunction();
  DisableScaler();
  DisablePortBuffer(2);
  // A cleared enable and an idle buffer are separate states. The idle wait comes only after the
  // transport has been switched off as well.
  EXPECT_FALSE(IsPortBufferEnabled(2));
  RegClearBits32(TransportRegister(0), 1u << 31);
  EXPECT_TRUE(WaitPortBufferIdle(2));
  DeselectTranscoderClock();
  PowerDownPort(2);
  // The PLL is stopped last, when the transcoder no longer selects its clock and the port is
  // powered down.
  EXPECT_EQ(DisplayPllDisable(&o.output), EFI_SUCCESS);
  EXPECT_EQ(m.signalOf(2).reason, "no transcoder drives port 2");

  // Runs with the same output and request and without filling the framebuffer again, so whatever
  // the first enable and the disable left in them must not stand in the way of a second one.
  RunSteps(m.dpEnable(o, request, 270000, 4));
  const sim::DisplaySignal again = m.signalOf(2);
  ASSERT_TRUE(again.signal) << again.reason;
  ExpectPattern(again.picture, 1920, 1080);
}

// gopsim's scanout section over a lit HDMI monitor and a DisplayPort monitor
// left dark: the entry of each, and the PNG of the lit one only.
TEST(ScanoutProbe, ReportsEachDisplayAndWritesThePictureOfTheLitOne) {
  const sim::VideoTiming timing = Standard("1920x1080@60");
  ModesetMachine m(kVariant, json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", timing)}},
                                          {{"port", 2}, {"kind", "dp"}, {"display", DisplayOffering("dp", timing)}}}));
  TestOutput o(kOutputKindHdmi, 1, TimingOf(timing));
  const ModeRequest request{1920, 1080, 60, 4, 0};
  m.fill(1920, 1080, 1920 * 4, Pattern);
  RunSteps(m.hdmiEnable(o, request));

  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("scanout_probe_" + std::to_string(::getpid()));
  // Removes what an earlier process with the same id may have left, since a stale display-2.png
  // would make the check for its absence fail.
  std::filesystem::remove_all(dir);
  gopsim::ProbeContext context{m.core().uefiFirmware(), m.core().machine(), m.core().controller(), nullptr, nullptr, dir};
  const auto& probes = gopsim::probes();
  auto probe = std::find_if(probes.begin(), probes.end(), [](const gopsim::Probe& p) { return std::string(p.section) == "scanout"; });
  // The probe is looked up by its section name, and the ASSERT keeps the end iterator from being
  // dereferenced when no probe has it.
  ASSERT_NE(probe, probes.end());
  nlohmann::ordered_json section;
  probe->run(context, section);

  // The entries come in the order of the scenario's display list, so index 0 is the HDMI monitor
  // on port 1 and index 1 the dark one on port 2.
  ASSERT_EQ(section["displays"].size(), 2u);
  const auto& lit = section["displays"][0];
  EXPECT_EQ(lit["port"], 1);
  // Stops before the picture fields are read and prints the whole entry, so a dark display shows
  // its reason.
  ASSERT_EQ(lit["signal"], true) << lit.dump();
  EXPECT_EQ(lit["mode"], "HDMI");
  EXPECT_EQ(lit["timing"]["h_active"], 1920);
  EXPECT_EQ(lit["timing"]["v_back"], 36);
  EXPECT_EQ(lit["pixel_clock_khz"], 148500);
  EXPECT_EQ(lit["image"]["width"], 1920);
  EXPECT_EQ(lit["png"], "display-1.png");
  const sim::Picture shown = sim::readPng(dir / "display-1.png");
  ExpectPattern(shown, 1920, 1080);
  // Sixteen hex digits for 64 bits, padded with zeros, plus the terminating null.
  char checksum[17];
  std::snprintf(checksum, sizeof checksum, "%016llx", (unsigned long long)shown.checksum());
  // The checksum is recomputed from the PNG as read back, which ties the reported value to the
  // file and not merely to the picture in memory.
  EXPECT_EQ(lit["image"]["checksum"], checksum);

  const auto& dark = section["displays"][1];
  EXPECT_EQ(dark["port"], 2);
  EXPECT_EQ(dark["signal"], false);
  EXPECT_EQ(dark["reason"], "no transcoder drives port 2");
  EXPECT_FALSE(std::filesystem::exists(dir / "display-2.png"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace modesettest
