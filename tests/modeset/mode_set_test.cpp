// The mode-set driver on one HDMI monitor: a full enable, the same request
// again (nothing programmed), a resolution change (plane, pipe source and
// scaler only), the switch-off, a fused-off pipe; a clone of two HDMI
// monitors against the core clock; and the eDP link choice.
#include <gtest/gtest.h>

#include "config_table/panel_records.h"
#include "core/core_clock.h"
#include "core/register_access.h"
#include "modeset/enable_sequences.h"
#include "modeset/mode_set.h"
#include "sim/display/display_firmware_model.h"
#include "sim/scanout/engine_map.h"
#include "state/driver_state.h"
#include "tests/modeset/modeset_rig.h"

namespace modesettest {
namespace {

constexpr uint32_t kVariant = 1;
// Registers named in the simulator's terms: transcoder 0's horizontal total
// and pipe 0's source size, and the display capability register.
constexpr uint32_t kSimTrans0HTotal = 0x60000;
constexpr uint32_t kSimPipe0Source = 0x6001C;
constexpr uint32_t kSimCapability = 0x51000;

class ModeSetTest : public testing::Test {
 protected:
  ModeSetTest()
      : timing_(*sim::standardTiming("1920x1080@60")),
        m_(kVariant, json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", timing_)}}})),
        o_(kOutputKindHdmi, 1, TimingOf(timing_)) {
    o_.output.Edid = edidByte_;  // a display known by its EDID
    pair_.First = &o_.output;
  }
  EFI_STATUS set(uint32_t w, uint32_t h) {
    const ModeRequest request{w, h, 60, 4, 1};
    return SetDisplayMode(&pair_, &request);
  }
  size_t writesTo(uint32_t offset) {
    size_t n = 0;
    for (const auto& a : m_.bus().log()) n += a.kind == sim::RegisterAccess::Write && a.offset == offset;
    return n;
  }

  sim::VideoTiming timing_;
  ModesetMachine m_;
  TestOutput o_;
  UINT8 edidByte_[1] = {0};
  OutputPair pair_{};
};

TEST_F(ModeSetTest, FullEnableThenRepeatThenResolutionChangeThenSwitchOff) {
  ASSERT_EQ(set(1920, 1080), EFI_SUCCESS);
  ASSERT_TRUE(m_.signalOf(1).signal) << m_.signalOf(1).reason;
  EXPECT_EQ(gDriver.modeset.ActiveOutputs[0], &o_.output);
  EXPECT_EQ(o_.output.Pipe, 0u);
  EXPECT_EQ(o_.output.Pll, 2u) << "port 1's PLL";

  // The same display at the same size: nothing is programmed or cleared.
  m_.fill(1920, 1080, 7680, [](uint32_t, uint32_t) { return 0x00FF00u; });
  m_.bus().clearLog();
  ASSERT_EQ(set(1920, 1080), EFI_SUCCESS);
  for (const auto& a : m_.bus().log()) EXPECT_NE(a.kind, sim::RegisterAccess::Write) << std::hex << a.offset;
  EXPECT_EQ(m_.signalOf(1).picture.at(5, 5)[1], 0xFF) << "the framebuffer was not cleared";

  // A new size on the lit display: plane, pipe source and scaler, not the
  // transcoder; the framebuffer is cleared.
  m_.bus().clearLog();
  ASSERT_EQ(set(1280, 720), EFI_SUCCESS);
  EXPECT_EQ(writesTo(kSimTrans0HTotal), 0u);
  EXPECT_GT(writesTo(kSimPipe0Source), 0u);
  const sim::DisplaySignal s = m_.signalOf(1);
  ASSERT_TRUE(s.signal) << s.reason;
  EXPECT_TRUE(s.scaled);
  EXPECT_EQ(s.picture.at(5, 5)[1], 0) << "cleared before the change";
  // Only pipe 0's blocks were touched: pipes 1 and 2, their planes and
  // scalers may drive another display.
  namespace e = sim::engine;
  for (const auto& a : m_.bus().log()) {
    if (a.kind != sim::RegisterAccess::Write) continue;
    for (uint32_t p = 1; p < e::kPipes; ++p) {
      const uint32_t scaler = e::kScalerBlock + e::kScalerStride * p, pipe = e::kPipeBlock + e::kPipeStride * p;
      EXPECT_FALSE(a.offset >= scaler && a.offset < scaler + e::kScalerStride) << "scaler " << p << std::hex << " " << a.offset;
      EXPECT_FALSE(a.offset >= pipe && a.offset < pipe + e::kPipeStride) << "pipe " << p << std::hex << " " << a.offset;
    }
  }

  ASSERT_EQ(set(0, 0), EFI_SUCCESS);
  EXPECT_FALSE(m_.signalOf(1).signal);
  EXPECT_EQ(gDriver.modeset.ActiveOutputs[0], nullptr);
  EXPECT_EQ(o_.output.Pipe, 3u);
  EXPECT_EQ(o_.output.Pll, 14u);
}

TEST_F(ModeSetTest, AnOutputWithoutEdidIsEnabledAfreshEachTime) {
  o_.output.Edid = nullptr;
  ASSERT_EQ(set(1920, 1080), EFI_SUCCESS);
  m_.bus().clearLog();
  ASSERT_EQ(set(1920, 1080), EFI_SUCCESS);
  EXPECT_GT(writesTo(kSimTrans0HTotal), 0u) << "the changed set switched it off and on";
  EXPECT_TRUE(m_.signalOf(1).signal);
  // Off first: the port buffer and the transcoder were disabled before
  // their enable, not enabled over the running ones.
  const uint32_t buffer = sim::engine::kPortBuffer[1];
  const uint32_t conf = sim::engine::kPipeBlock + sim::engine::kTransConf;
  for (uint32_t reg : {buffer, conf}) {
    SCOPED_TRACE(reg);
    std::vector<bool> enables;
    for (const auto& a : m_.bus().log())
      if (a.kind == sim::RegisterAccess::Write && a.offset == reg) enables.push_back((a.value & (1u << 31)) != 0);
    ASSERT_GE(enables.size(), 2u);
    EXPECT_FALSE(enables.front()) << "disabled first";
    EXPECT_TRUE(enables.back()) << "enabled last";
  }
}

TEST_F(ModeSetTest, AFusedOffPipeFailsTheSlotWithoutProgrammingIt) {
  m_.bus().poke(kSimCapability, 1u << 30);  // pipe 0 fused off
  EXPECT_EQ(set(1920, 1080), EFI_DEVICE_ERROR);
  EXPECT_EQ(writesTo(kSimTrans0HTotal), 0u);
  EXPECT_EQ(gDriver.modeset.ActiveOutputs[0], nullptr);
  EXPECT_FALSE(m_.signalOf(1).signal);
}

// A clone of 1080p (148.5 MHz) and 2160p30 (297 MHz) HDMI monitors behind a
// 172.8 MHz boot core clock, which carries 345.6 MHz of pixels: each pipe
// alone, not both. The mode set raises the clock and both show the picture;
// when the firmware refuses the raise, both pipes underrun and the mode set
// fails instead of reporting success on two dark screens.
TEST(CloneAgainstTheCoreClock, RaisedForBothPipesOrTheModeSetFails) {
  sim::VideoTiming uhd30;
  uhd30.pixel_khz = 297000;
  uhd30.h_active = 3840, uhd30.h_front = 176, uhd30.h_sync = 88, uhd30.h_back = 296;
  uhd30.v_active = 2160, uhd30.v_front = 8, uhd30.v_sync = 10, uhd30.v_back = 72;
  const sim::VideoTiming fhd = *sim::standardTiming("1920x1080@60");
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "raise refused" : "raise granted");
    ModesetMachine m(kVariant,
                     json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", fhd)}},
                                  {{"port", 2}, {"kind", "hdmi"}, {"display", DisplayOffering("hdmi", uhd30)}}}),
                     json{{"core_clock", {{"reference_khz", 38400}, {"control", 344}}}});
    ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
    ASSERT_EQ(gDriver.core.Clock.BootCoreClockMHz, 172u);
    TestOutput first(kOutputKindHdmi, 1, TimingOf(fhd)), second(kOutputKindHdmi, 2, TimingOf(uhd30));
    UINT8 edid[1] = {0};
    first.output.Edid = second.output.Edid = edid;
    OutputPair pair{};
    pair.First = &first.output;
    pair.Second = &second.output;
    if (refused) {
      // As many refusals as one power level request tries: the raise's is
      // refused, the display PLLs' later ones are granted.
      sim::DisplayFirmwareModel& firmware = m.core().firmware();
      firmware.setRefusePowerLevels(UINT64_MAX);
      const size_t before = firmware.messages().size();
      ASSERT_EQ(CoreClockChange(556), EFI_DEVICE_ERROR);
      firmware.setRefusePowerLevels(firmware.messages().size() - before);
    }
    const ModeRequest request{1920, 1080, 60, 4, 1};
    EXPECT_EQ(SetDisplayMode(&pair, &request), refused ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    for (int port : {1, 2}) {
      const sim::DisplaySignal s = m.signalOf(port);
      EXPECT_EQ(s.signal, !refused) << port << ": " << s.reason;
      if (refused) {
        EXPECT_EQ(s.reason.rfind("core clock: 2 pipes", 0), 0u) << port << ": " << s.reason;
      }
    }
  }
}

TEST(PipeAvailability, EachPipeHasItsFuseBit) {
  struct Case {
    uint32_t capability;
    bool pipe0, pipe1, pipe2;
  } cases[] = {{0, true, true, true}, {1u << 30, false, true, true}, {1u << 21, true, false, true},
               {1u << 28, true, true, false}};
  for (const Case& c : cases) {
    ModesetMachine m(kVariant, json::array());
    m.bus().poke(kSimCapability, c.capability);
    EXPECT_EQ(IsPipeAvailable(0) != FALSE, c.pipe0) << std::hex << c.capability;
    EXPECT_EQ(IsPipeAvailable(1) != FALSE, c.pipe1) << std::hex << c.capability;
    EXPECT_EQ(IsPipeAvailable(2) != FALSE, c.pipe2) << std::hex << c.capability;
    EXPECT_FALSE(IsPipeAvailable(3));
  }
}

TEST(EdpLinkChoice, SupportedRatesPerVariantAndTheFirstFittingTableEntry) {
  ModesetMachine m(kVariant, json::array());
  struct RateCase {
    uint32_t variant, rateKHz;
    bool supported;
  } rates[] = {{2, 2700000, true},  {2, 6480000, true}, {4, 6480000, false}, {4, 6750000, true},
               {2, 6750000, false}, {2, 8100000, true}, {2, 8100010, false}, {2, 2000000, false}};
  for (const RateCase& c : rates) {
    gDriver.core.PlatformVariant = c.variant;
    EXPECT_EQ(EdpLinkRateSupported(c.rateKHz) != FALSE, c.supported) << c.variant << " " << c.rateKHz;
  }
  gDriver.core.PlatformVariant = kVariant;

  DisplayOutput out{};
  PanelRecord panel{};
  out.Signature = kDisplayOutputSignature;
  out.OutputKind = kOutputKindEdp;
  out.AcpiDisplayType = kAcpiDisplayInternalPanel;
  out.KindRecord = &panel;
  out.KindRecordSize = sizeof panel;
  out.Timing.PixelClockKHz = 154000;
  panel.BitsPerPixel = 24;
  panel.EdpLaneCaps = 2;
  // 2 lanes x 1.62 Gbit/s carry 108 MHz at 24 bpp; 2.7 Gbit/s carries 180.
  const UINT16 table[3] = {8100, 13500, 27000};
  for (UINT32 i = 0; i < 3; ++i) panel.EdpRateTable[i] = table[i];
  panel.EdpRateCount = 3;
  EXPECT_EQ(ChooseEdpRateIndex(&out), 1u);
  out.Timing.PixelClockKHz = 400000;
  EXPECT_EQ(ChooseEdpRateIndex(&out), 8u) << "no entry carries it";
  panel.EdpRateCount = 0;
  EXPECT_EQ(ChooseEdpRateIndex(&out), 8u);
}

}  // namespace
}  // namespace modesettest
