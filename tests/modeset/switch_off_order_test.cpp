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

// A port buffer whose lanes hang in their power-down never reports idle:
// the disable's idle wait fails, the buffer still draws on its port's power
// and PLL (switching either off is the model's diagnostic), and enabling it
// again ends the hang. "once" hangs at the first power-down only.
TEST(SwitchOffOrder, AHungPortBufferKeepsItsPowerAndClock) {
  struct HangCase {
    const char* mode;
    bool secondHangs;
  };
  for (const HangCase& c : {HangCase{"once", false}, HangCase{"always", true}}) {
    SCOPED_TRACE(c.mode);
    const sim::VideoTiming timing = *sim::standardTiming("1920x1080@60");
    const json attach = json::array({{{"port", kPort}, {"kind", "dp"}, {"display", DisplayOffering("dp", timing)}}});
    ModesetMachine m(kVariant, attach,
                     {{"display_engine", {{"port_buffer_never_idle", {{std::to_string(kPort), c.mode}}}}}});
    TestOutput o(kOutputKindDp, kPort, TimingOf(timing));
    const ModeRequest request{1920, 1080, 60, 4, 0};
    RunSteps(m.dpEnable(o, request, 270000, 4));
    ASSERT_TRUE(m.signalOf(kPort).signal) << m.signalOf(kPort).reason;

    Sequence off = DpDisable(&o.output);
    auto idle = std::find_if(off.begin(), off.end(), [](const Step& x) { return x.name == "buffer idle"; });
    idle->run = [] { EXPECT_FALSE(WaitPortBufferIdle(kPort)) << "the hung buffer reported idle"; };
    RunSteps(off);
    EXPECT_FALSE(m.signalOf(kPort).signal);
    ASSERT_EQ(m.bus().diagnostics().size(), 1u);
    EXPECT_EQ(m.bus().diagnostics().front(), "port 2 power switched off while port buffer 2 was not idle");
    m.core().clock().advance(100000);
    EXPECT_EQ(m.engine().blocksOn(), std::vector<std::string>{"port buffer 2 not idle"});

    // Lit again, the buffer wakes as usual; its next power-down hangs only
    // under "always".
    m.bus().clearDiagnostics();
    RunSteps(m.dpEnable(o, request, 270000, 4));
    ASSERT_TRUE(m.signalOf(kPort).signal) << m.signalOf(kPort).reason;
    Sequence again = DpDisable(&o.output);
    idle = std::find_if(again.begin(), again.end(), [](const Step& x) { return x.name == "buffer idle"; });
    idle->run = [&c] { EXPECT_EQ(WaitPortBufferIdle(kPort), c.secondHangs ? FALSE : TRUE); };
    // Only what the buffer does not draw on goes off while it hangs.
    again.erase(std::remove_if(again.begin(), again.end(),
                               [&c](const Step& x) {
                                 return c.secondHangs && (x.name == "port power off" || x.name == "pll off");
                               }),
                again.end());
    RunSteps(again);
    m.core().clock().advance(100000);
    EXPECT_TRUE(m.bus().diagnostics().empty()) << m.bus().diagnostics().front();
    const std::vector<std::string> left =
        c.secondHangs ? std::vector<std::string>{"port buffer 2 not idle", "PLL 3", "port 2 power"}
                      : std::vector<std::string>{};
    EXPECT_EQ(m.engine().blocksOn(), left);
  }
}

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
