// Switching a lit DisplayPort output off, judged by the display engine
// model: in the order the hardware needs (plane, transcoder waited until it
// stopped, port function, ..., PLL) nothing is latched and nothing stays on;
// anything that feeds the transcoder switched off while it still runs is a
// latched fault reported as a hardware diagnostic.
#include <gtest/gtest.h>

#include "core/register_access.h"
#include "modeset/modeset_rig.h"
#include "sim/scanout/engine_map.h"

namespace modesettest {
namespace {

constexpr uint32_t kVariant = 1;
constexpr int kPort = 2;

// The DisplayPort disable of port 2 on transcoder 0, as named steps.
Sequence DpDisable(DisplayOutput* out) {
  return {
      {"plane off", [] { DisablePlane(); }},
      {"transcoder off", [] { DisableTranscoder(); }},
      {"port function off", [] { DisablePortFunction(); }},
      {"scaler off", [] { DisableScaler(); }},
      {"port buffer off", [] { DisablePortBuffer(kPort); }},
      {"transport off", [] { RegClearBits32(TransportRegister(0), 1u << 31); }},
      {"buffer idle", [] { EXPECT_TRUE(WaitPortBufferIdle(kPort)); }},
      {"clock deselect", [] { DeselectTranscoderClock(); }},
      {"port power off", [] { PowerDownPort(kPort); }},
      {"pll off", [out] { DisplayPllDisable(out); }},
  };
}

struct OffCase {
  const char* name;
  std::function<void(Sequence&)> change;
  const char* diagnostic;  // nullptr: none
};

class SwitchOffOrder : public testing::TestWithParam<OffCase> {};

TEST_P(SwitchOffOrder, WhatFeedsARunningTranscoderStaysOnUntilItStopped) {
  const OffCase& c = GetParam();
  const sim::VideoTiming timing = *sim::standardTiming("1920x1080@60");
  ModesetMachine m(kVariant, json::array({{{"port", kPort}, {"kind", "dp"}, {"display", DisplayOffering("dp", timing)}}}));
  TestOutput o(kOutputKindDp, kPort, TimingOf(timing));
  const ModeRequest request{1920, 1080, 60, 4, 0};
  RunSteps(m.dpEnable(o, request, 270000, 4));
  ASSERT_TRUE(m.signalOf(kPort).signal) << m.signalOf(kPort).reason;
  ASSERT_TRUE(m.bus().diagnostics().empty());

  Sequence off = DpDisable(&o.output);
  c.change(off);
  RunSteps(off);
  if (c.diagnostic == nullptr) {
    EXPECT_TRUE(m.bus().diagnostics().empty()) << m.bus().diagnostics().front();
  } else {
    ASSERT_EQ(m.bus().diagnostics().size(), 1u);
    EXPECT_EQ(m.bus().diagnostics().front(), c.diagnostic);
  }
  m.core().clock().advance(100000);  // every stop latency over
  EXPECT_EQ(m.engine().blocksOn(), std::vector<std::string>{});
}

void TranscoderEnableClearedOnly() { RegClearBits32(sim::engine::kPipeBlock + sim::engine::kTransConf, 1u << 31); }

INSTANTIATE_TEST_SUITE_P(
    Scanout, SwitchOffOrder,
    testing::Values(
        OffCase{"InTheHardwareOrder", [](Sequence&) {}, nullptr},
        OffCase{"PortFunctionBeforeTheTranscoder",
                [](Sequence& s) { MoveBefore(s, "port function off", "transcoder off"); },
                "the port function of transcoder 0 switched off while transcoder 0 was enabled"},
        OffCase{"ClockSelectBeforeTheTranscoder",
                [](Sequence& s) { MoveBefore(s, "clock deselect", "transcoder off"); },
                "the clock select of transcoder 0 switched off while transcoder 0 was enabled"},
        OffCase{"PllBeforeTheTranscoder", [](Sequence& s) { MoveBefore(s, "pll off", "transcoder off"); },
                "PLL 3 switched off while transcoder 0 was enabled"},
        OffCase{"PortPowerBeforeTheTranscoder", [](Sequence& s) { MoveBefore(s, "port power off", "transcoder off"); },
                "port 2 power switched off while transcoder 0 was enabled"},
        OffCase{"TranscoderNotWaitedFor",
                [](Sequence& s) {
                  auto it = std::find_if(s.begin(), s.end(), [](const Step& x) { return x.name == "transcoder off"; });
                  it->run = TranscoderEnableClearedOnly;
                },
                "the port function of transcoder 0 switched off while transcoder 0 had not yet stopped"}),
    [](const testing::TestParamInfo<OffCase>& i) { return std::string(i.param.name); });

// A disabled transcoder stays active until the frame it was sending ends.
TEST(SwitchOffOrder, TheTranscoderFinishesItsFrame) {
  const sim::VideoTiming timing = *sim::standardTiming("1920x1080@60");
  ModesetMachine m(kVariant, json::array({{{"port", kPort}, {"kind", "dp"}, {"display", DisplayOffering("dp", timing)}}}));
  TestOutput o(kOutputKindDp, kPort, TimingOf(timing));
  RunSteps(m.dpEnable(o, ModeRequest{1920, 1080, 60, 4, 0}, 270000, 4));
  const uint32_t conf = sim::engine::kPipeBlock + sim::engine::kTransConf;
  const double frameUs = 2200.0 * 1125 * 1000 / 148500;
  TranscoderEnableClearedOnly();
  const uint64_t cleared = m.core().clock().now();
  EXPECT_NE(m.bus().read32(conf) & sim::engine::kConfActive, 0u);
  uint64_t stopped = cleared;
  while ((m.bus().read32(conf) & sim::engine::kConfActive) != 0 && stopped - cleared < 100000) {
    m.core().clock().advance(100);
    stopped = m.core().clock().now();
  }
  EXPECT_GT(stopped, cleared);
  EXPECT_LE(double(stopped - cleared), frameUs + 100);
}

}  // namespace
}  // namespace modesettest

namespace modesettest {
namespace {

// A panel's backlight lit by its sequencer while nothing runs its port is
// the model's diagnostic; lit over a running picture it is not.
TEST(BacklightOrder, TheBacklightComesOnOnlyOverARunningPipeAndPlane) {
  constexpr uint32_t kPpsControl = 0xC7204, kPowerOn = 1u << 0, kBacklight = 1u << 2;
  const sim::VideoTiming timing = *sim::standardTiming("1920x1080@60");
  for (const bool picture : {false, true}) {
    SCOPED_TRACE(picture ? "picture running" : "nothing running");
    ModesetMachine m(kVariant, json::array({{{"port", 0}, {"kind", "edp"}, {"display", DisplayOffering("edp", timing)}},
                                            {{"port", kPort}, {"kind", "dp"}, {"display", DisplayOffering("dp", timing)}}}));
    m.bus().write32(kPpsControl, kPowerOn);
    m.core().clock().advance(600000);
    if (picture) {
      // The engine runs port 0 from pipe 0 as it would for the panel.
      TestOutput o(kOutputKindDp, kPort, TimingOf(timing));
      RunSteps(m.dpEnable(o, ModeRequest{1920, 1080, 60, 4, 0}, 270000, 4));
      ASSERT_TRUE(m.signalOf(kPort).signal);
      RegUpdate32(sim::engine::kTransBlock + sim::engine::kFuncCtl, 0xFu << 27, sim::engine::kPortSelect[0] << 27);
      m.core().clock().advance(10000);  // the panel's T8: video before the backlight
    }
    m.bus().write32(kPpsControl, kPowerOn | kBacklight);
    const std::vector<std::string>& d = m.bus().diagnostics();
    if (picture) {
      EXPECT_TRUE(d.empty()) << d.front();
    } else {
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d.front(), "backlight of panel 0 on while no pipe and plane run port 0");
    }
  }
}

}  // namespace
}  // namespace modesettest
