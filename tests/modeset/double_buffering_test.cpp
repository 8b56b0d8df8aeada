// Double-buffered plane, scaler and source registers, judged by what the
// simulated display shows: written while the pipe runs, an update waits for
// the pipe's next vertical blank (and for its arming write) and the frames
// before it show the previous state; written while the pipe is off, it shows
// at once. A mode set that returns before the vertical blank that latches its
// plane is seen showing the previous state; changing a running transcoder's
// timing is a hardware diagnostic.
#include <gtest/gtest.h>

#include "core/register_access.h"
#include "modeset/modeset_rig.h"
#include "sim/scanout/engine_map.h"
#include "state/driver_state.h"

namespace modesettest {
namespace {

namespace engine = sim::engine;

constexpr uint32_t kVariant = 1;
constexpr int kPort = 1;
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kStrideBytes = kWidth * 4;
// Where the second picture lies, past the first in the framebuffer.
constexpr uint32_t kSecondOffset = 16u << 20;

uint32_t PatternA(uint32_t x, uint32_t y) { return ((x * 7 + y) & 0xFF) << 16 | ((y * 3 ^ x) & 0xFF) << 8 | 0x40; }
uint32_t PatternB(uint32_t x, uint32_t y) { return 0x80 << 16 | ((x + y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF); }

bool ShowsPattern(const sim::Picture& p, uint32_t (*pattern)(uint32_t, uint32_t)) {
  if (p.width != kWidth || p.height != kHeight) return false;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t v = pattern(x, y);
      const uint8_t* px = p.at(x, y);
      if (px[0] != uint8_t(v >> 16) || px[1] != uint8_t(v >> 8) || px[2] != uint8_t(v)) return false;
    }
  return true;
}

// What the display shows now: "A", "B" (the two pictures), "black" (plane
// off), "other" (a picture that is neither), or "no signal: ...".
std::string Showing(const sim::DisplaySignal& s) {
  if (!s.signal) return "no signal: " + s.reason;
  if (!s.plane_on) return "black";
  if (ShowsPattern(s.picture, PatternA)) return "A";
  if (ShowsPattern(s.picture, PatternB)) return "B";
  return "other";
}

const sim::VideoTiming& Timing() {
  static const sim::VideoTiming t = *sim::standardTiming("1920x1080@60");
  return t;
}

// An HDMI monitor on port 1 lit at 1920x1080 by the mode set's enable,
// showing picture A; picture B lies in graphics memory kSecondOffset later.
struct LitMachine {
  ModesetMachine m{kVariant, json::array({{{"port", kPort}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", Timing())}}})};
  TestOutput o{kOutputKindHdmi, kPort, TimingOf(Timing())};
  ModeRequest request{kWidth, kHeight, 60, 4, 0};

  LitMachine() {
    EXPECT_GE(gDriver.core.GraphicsMemory.FramebufferSizeMiB, 32u);
    m.fill(kWidth, kHeight, kStrideBytes, PatternA);
    std::span<uint8_t> memory = m.core().machine().aperture();
    const uint64_t base = gDriver.core.GraphicsMemory.FramebufferDeviceAddress + kSecondOffset;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t v = PatternB(x, y);
        uint8_t* p = &memory[base + uint64_t(y) * kStrideBytes + uint64_t(x) * 4];
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = 0;
      }
  }
  sim::DisplaySignal signal() { return m.signalOf(kPort); }
  static uint32_t secondSurface() { return gDriver.core.GraphicsMemory.FramebufferGfxAddress + kSecondOffset; }
};

void StopTranscoder(ModesetMachine& m) {
  m.bus().write32(engine::kPipeBlock + engine::kTransConf,
                  m.bus().read32(engine::kPipeBlock + engine::kTransConf) & ~engine::kConfEnable);
  for (int i = 0; i < 100 && (m.bus().read32(engine::kPipeBlock + engine::kTransConf) & engine::kConfActive); ++i)
    m.core().clock().advance(1000);
  ASSERT_EQ(m.bus().read32(engine::kPipeBlock + engine::kTransConf) & engine::kConfActive, 0u);
}

void StartTranscoder(ModesetMachine& m) {
  m.bus().write32(engine::kPipeBlock + engine::kTransConf,
                  m.bus().read32(engine::kPipeBlock + engine::kTransConf) | engine::kConfEnable);
}

constexpr uint32_t kPlane0 = engine::kPipeBlock;
constexpr uint32_t kScaler0 = engine::kScalerBlock;

struct LatchCase {
  const char* name;
  bool pipeOff;  // written while the transcoder feeding the pipe is stopped
  std::function<void(ModesetMachine&)> write;
  const char* first;                  // what the frame right after the write shows
  std::vector<std::string> awaiting;  // the registers it names as not latched yet
  const char* afterVblank;            // what the frame after the next vertical blank shows
};

void PrintTo(const LatchCase& c, std::ostream* os) { *os << c.name; }

class DoubleBuffered : public testing::TestWithParam<LatchCase> {};

TEST_P(DoubleBuffered, AnUpdateShowsFromTheNextVerticalBlankOfARunningPipe) {
  const LatchCase& c = GetParam();
  LitMachine lit;
  RunSteps(lit.m.hdmiEnable(lit.o, lit.request));
  ASSERT_EQ(Showing(lit.signal()), "A");
  if (c.pipeOff) StopTranscoder(lit.m);
  c.write(lit.m);
  if (c.pipeOff) StartTranscoder(lit.m);

  const sim::DisplaySignal first = lit.signal();
  EXPECT_EQ(Showing(first), c.first);
  EXPECT_EQ(first.awaiting_latch, c.awaiting);
  // Two blanks: an update that waits for its arming write waits past both.
  ASSERT_EQ(WaitForVblank(), EFI_SUCCESS);
  ASSERT_EQ(WaitForVblank(), EFI_SUCCESS);
  const sim::DisplaySignal later = lit.signal();
  EXPECT_EQ(Showing(later), c.afterVblank);
  EXPECT_TRUE(lit.m.bus().diagnostics().empty()) << lit.m.bus().diagnostics().front();
}

void WriteSurfaceB(ModesetMachine& m) { m.bus().write32(kPlane0 + engine::kPlaneSurface, LitMachine::secondSurface()); }
void ClearPlaneEnable(ModesetMachine& m) {
  m.bus().write32(kPlane0 + engine::kPlaneCtl, m.bus().read32(kPlane0 + engine::kPlaneCtl) & ~engine::kPlaneEnable);
}
void RewriteSurface(ModesetMachine& m) {
  m.bus().write32(kPlane0 + engine::kPlaneSurface, m.bus().read32(kPlane0 + engine::kPlaneSurface));
}

INSTANTIATE_TEST_SUITE_P(
    Scanout, DoubleBuffered,
    testing::Values(
        LatchCase{"SurfaceWhileThePipeRuns", false, WriteSurfaceB, "A", {"plane 0 surface"}, "B"},
        LatchCase{"SurfaceWhileThePipeIsOff", true, WriteSurfaceB, "B", {}, "B"},
        LatchCase{"PlaneOffArmedByItsSurface", false,
                  [](ModesetMachine& m) {
                    ClearPlaneEnable(m);
                    RewriteSurface(m);
                  },
                  "A", {"plane 0 control"}, "black"},
        LatchCase{"PlaneOffWithoutTheArmingWrite", false, ClearPlaneEnable, "A", {"plane 0 control"}, "A"},
        // Armed, the plane takes at the blank what was written after the arming write too.
        LatchCase{"SizeWrittenAfterTheArmingWrite", false,
                  [](ModesetMachine& m) {
                    RewriteSurface(m);
                    m.bus().write32(kPlane0 + engine::kPlaneSize, (540u - 1) << 16 | (960u - 1));
                  },
                  "A", {"plane 0 size"}, "other"},
        LatchCase{"PlaneOffWhileThePipeIsOff", true, ClearPlaneEnable, "black", {}, "black"},
        LatchCase{"ScalerWindowWhileThePipeRuns", false,
                  [](ModesetMachine& m) { m.bus().write32(kScaler0 + engine::kScalerWinSize, 960u << 16 | 540u); },
                  "A", {"scaler 0 window size"}, "other"},
        LatchCase{"ScalerPositionWithoutTheArmingWrite", false,
                  [](ModesetMachine& m) { m.bus().write32(kScaler0 + engine::kScalerWinPos, 100u << 16 | 50u); },
                  "A", {"scaler 0 window position"}, "A"},
        LatchCase{"SourceSizeWhileThePipeRuns", false,
                  [](ModesetMachine& m) {
                    m.bus().write32(engine::kTransBlock + engine::kPipeSrc, (1280u - 1) << 16 | (720u - 1));
                  },
                  "A", {"pipe 0 source size"}, "other"}),
    [](const testing::TestParamInfo<LatchCase>& i) { return std::string(i.param.name); });

// The vertical blank that latches an update is the one the pipe event
// reports: one microsecond before the event the display still shows the
// previous surface, at the event the new one. Two identical machines: the
// first finds the instant, the second looks just before it.
TEST(DoubleBuffered, TheLatchAndTheVerticalBlankEventAreTheSameInstant) {
  const uint32_t status = engine::kEventStatus;
  uint64_t eventAt = 0;
  {
    LitMachine lit;
    RunSteps(lit.m.hdmiEnable(lit.o, lit.request));
    lit.m.bus().write32(status, engine::kEventVblank);
    WriteSurfaceB(lit.m);
    while ((lit.m.bus().read32(status) & engine::kEventVblank) == 0 && lit.m.core().now() < 1'000'000'000)
      lit.m.core().clock().advance(1);
    eventAt = lit.m.core().now();
    EXPECT_EQ(Showing(lit.signal()), "B");
  }
  LitMachine lit;
  RunSteps(lit.m.hdmiEnable(lit.o, lit.request));
  lit.m.bus().write32(status, engine::kEventVblank);
  WriteSurfaceB(lit.m);
  ASSERT_LT(lit.m.core().now(), eventAt);
  lit.m.core().clock().advance(eventAt - 1 - lit.m.core().now());
  EXPECT_EQ(lit.m.bus().read32(status) & engine::kEventVblank, 0u);
  EXPECT_EQ(Showing(lit.signal()), "A");
  lit.m.core().clock().advance(1);
  EXPECT_NE(lit.m.bus().read32(status) & engine::kEventVblank, 0u);
  EXPECT_EQ(Showing(lit.signal()), "B");
}

// The mode set's plane enable ends with a vertical-blank wait; skipped, the
// enable returns while the frame on the screen still scans the plane as it
// was (off), which the display shows until the next vertical blank.
struct SkipCase {
  const char* name;
  bool skipWait;
  const char* first;
  std::vector<std::string> awaiting;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class PlaneEnableWait : public testing::TestWithParam<SkipCase> {};

TEST_P(PlaneEnableWait, TheFrameAfterTheEnableReturnedShowsThePlane) {
  const SkipCase& c = GetParam();
  LitMachine lit;
  Sequence steps = lit.m.hdmiEnable(lit.o, lit.request);
  auto plane = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.name == "plane on"; });
  ASSERT_NE(plane, steps.end());
  if (c.skipWait) {
    // The relaxed mode's vertical-blank wait returns at once.
    DisplayOutput* out = &lit.o.output;
    plane->run = [out] {
      gDriver.lifecycle.RelaxedHardwareMode = TRUE;
      EnablePlane(out);
      gDriver.lifecycle.RelaxedHardwareMode = FALSE;
    };
  }
  RunSteps(steps);
  const sim::DisplaySignal first = lit.signal();
  EXPECT_EQ(Showing(first), c.first);
  EXPECT_EQ(first.awaiting_latch, c.awaiting);
  ASSERT_EQ(WaitForVblank(), EFI_SUCCESS);
  EXPECT_EQ(Showing(lit.signal()), "A");
}

INSTANTIATE_TEST_SUITE_P(Scanout, PlaneEnableWait,
                         testing::Values(SkipCase{"WithItsFinalWait", false, "A", {}},
                                         SkipCase{"SkippingItsFinalWait", true, "black", {"plane 0 control"}}),
                         [](const testing::TestParamInfo<SkipCase>& i) { return std::string(i.param.name); });

// The timing generator counts with its registers as they are: changing one
// while the transcoder runs is reported; rewriting the same value, or
// programming a stopped transcoder, is not.
TEST(DoubleBuffered, ATimingChangeWhileTheTranscoderRunsIsReported) {
  struct TimingCase {
    const char* name;
    bool pipeOff;
    uint32_t delta;
    const char* diagnostic;  // nullptr: none
  };
  const TimingCase cases[] = {
      {"changed while running", false, 8,
       "transcoder 0 timing register 0x60000 changed while transcoder 0 was running"},
      {"rewritten unchanged while running", false, 0, nullptr},
      {"changed while stopped", true, 8, nullptr},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    LitMachine lit;
    RunSteps(lit.m.hdmiEnable(lit.o, lit.request));
    if (c.pipeOff) StopTranscoder(lit.m);
    const uint32_t htotal = engine::kTransBlock + engine::kHTotal;
    lit.m.bus().write32(htotal, lit.m.bus().read32(htotal) + (c.delta << 16));
    const std::vector<std::string>& d = lit.m.bus().diagnostics();
    if (c.diagnostic == nullptr) {
      EXPECT_TRUE(d.empty()) << d.front();
    } else {
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d.front(), c.diagnostic);
    }
  }
}

}  // namespace
}  // namespace modesettest
