// An eDP panel's power sequencing judged by the panel: its datasheet delays
// (T8 video to backlight, T9 backlight off to end of video, T10 end of video
// to supply off, T11 supply fall time, T12 power-off time) measured in
// virtual time from what the sequencer, the display engine and the panel's
// own DPCD backlight enable do; and the backlight lit only over a running
// pipe and plane, dark before the video stops. Each case runs one sequence
// on the machine and states the one diagnostic the panel gives, or none.
#include <gtest/gtest.h>

#include "core/register_access.h"
#include "modeset/modeset_rig.h"
#include "sim/display/panel_power_model.h"
#include "sim/scanout/engine_map.h"
#include "sim/sinks/dp_sink.h"

namespace modesettest {
namespace {

constexpr uint32_t kVariant = 1;
constexpr int kPort = 2;  // the pipe runs here first, then is pointed at the panel's port 0

// Panel power sequencer 0 as the simulator names it.
constexpr uint32_t kControl = sim::pps::kBase[0] + sim::pps::kControl;
constexpr uint32_t kOnDelays = sim::pps::kBase[0] + sim::pps::kOnDelays;
constexpr uint32_t kOffDelays = sim::pps::kBase[0] + sim::pps::kOffDelays;
constexpr uint32_t kStatus = sim::pps::kBase[0] + sim::pps::kStatus;

// The panel on port 0 and a DisplayPort monitor on port 2 whose enable
// gives the pipe; the panel's delays: T8, T9, T10 20 ms, T11 10 ms, T12
// 500 ms. The sequencer times a 0.1 ms power-up, a 20 ms power-down and a
// 500 ms power-cycle delay.
class PanelBench {
 public:
  PanelBench()
      : timing_(*sim::standardTiming("1920x1080@60")),
        m_(kVariant,
           json::array({{{"port", 0}, {"kind", "edp"}, {"display", DisplayOffering("edp", timing_)}},
                        {{"port", kPort}, {"kind", "dp"}, {"display", DisplayOffering("dp", timing_)}}}),
           {{"panel_power",
             {{"panels",
               {{{"index", 0}, {"t8_us", 20000}, {"t9_us", 20000}, {"t10_us", 20000}, {"t11_us", 10000},
                 {"t12_us", 500000}}}}}}}),
        out_(kOutputKindDp, kPort, TimingOf(timing_)) {
    program(1, 200, 6);
  }

  // The sequencer's power-up and power-down fields (100 us) and its
  // power-cycle field ((n - 1) x 100 ms).
  void program(uint32_t up, uint32_t down, uint32_t cycle) {
    m_.bus().write32(kOnDelays, up << 16 | 1);
    m_.bus().write32(kOffDelays, down << 16 | 1);
    control(sim::pps::kControlCycleMask, cycle << sim::pps::kControlCycleShift);
  }
  void powerOn() {
    control(sim::pps::kControlPowerOn, sim::pps::kControlPowerOn);
    waitStatusClear(sim::pps::kStatusPoweringUp | sim::pps::kStatusCycleDelay);
  }
  // Power-off request; waits for the power-down (not the cycle delay).
  void powerOff() {
    control(sim::pps::kControlPowerOn, 0);
    waitStatusClear(sim::pps::kStatusPowered | sim::pps::kStatusPoweringDown);
  }
  void waitCycle() { waitStatusClear(sim::pps::kStatusCycleDelay); }
  void force(bool on) { control(sim::pps::kControlForceSupply, on ? sim::pps::kControlForceSupply : 0); }
  void backlight(bool on) { control(sim::pps::kControlBacklight, on ? sim::pps::kControlBacklight : 0); }
  // The panel's DPCD backlight enable as an AUX write leaves it.
  void auxBacklight(bool on) {
    sink().setDpcd(sim::dpcd::kEdpDisplayControl, on ? sim::dpcd::kBacklightEnable : 0);
    m_.core().clock().advance(0);
  }
  void offerAuxBacklight() { sink().setDpcd(sim::dpcd::kEdpGeneralCap1, 0x01 | sim::dpcd::kBacklightAuxEnableCap); }
  // A pipe and plane running port 0, as the eDP enable leaves them.
  void videoOn() {
    RunSteps(m_.dpEnable(out_, ModeRequest{1920, 1080, 60, 4, 0}, 270000, 4));
    ASSERT_TRUE(m_.signalOf(kPort).signal);
    RegUpdate32(sim::engine::kTransBlock + sim::engine::kFuncCtl, 0xFu << 27, sim::engine::kPortSelect[0] << 27);
  }
  // The disable's plane and transcoder steps (the transcoder waited for).
  void videoOff() {
    DisablePlane();
    DisableTranscoder();
  }
  // The pipe pointed back at port 2: port 0's video ends at once.
  void pointAway() {
    RegUpdate32(sim::engine::kTransBlock + sim::engine::kFuncCtl, 0xFu << 27, sim::engine::kPortSelect[kPort] << 27);
  }
  // A resolution change on the lit output: the plane off and on again.
  void planeCycle() {
    DisablePlane();
    EnablePlane(&out_.output);
  }
  void wait(uint64_t us) { m_.core().clock().advance(us); }

  const std::vector<std::string>& diagnostics() { return m_.bus().diagnostics(); }
  sim::PanelPowerModel& pps() { return *m_.core().machine().model<sim::PanelPowerModel>("panel_power"); }

 private:
  void control(uint32_t mask, uint32_t bits) {
    m_.bus().write32(kControl, (m_.bus().read32(kControl) & ~mask) | bits);
  }
  void waitStatusClear(uint32_t mask) {
    for (int i = 0; i < 40000 && (m_.bus().read32(kStatus) & mask) != 0; ++i) wait(100);
  }
  sim::DpSink& sink() { return *m_.core().controller().displays().find(0)->display->dpSink(); }

  sim::VideoTiming timing_;
  ModesetMachine m_;
  TestOutput out_;
};

struct PanelCase {
  const char* name;
  std::function<void(PanelBench&)> run;
  const char* diagnostic;  // nullptr: none
};

class PanelDelays : public testing::TestWithParam<PanelCase> {};

TEST_P(PanelDelays, ThePanelJudgesWhatItSeesInTime) {
  const PanelCase& c = GetParam();
  PanelBench bench;
  c.run(bench);
  const std::vector<std::string>& d = bench.diagnostics();
  if (c.diagnostic == nullptr) {
    EXPECT_TRUE(d.empty()) << d.front();
    EXPECT_TRUE(bench.pps().faults(0).empty());
  } else {
    ASSERT_EQ(d.size(), 1u) << (d.empty() ? "none" : d.back());
    EXPECT_EQ(d.front(), c.diagnostic);
    ASSERT_EQ(bench.pps().faults(0).size(), 1u) << "latched by the panel";
    EXPECT_EQ(bench.pps().faults(0).front(), c.diagnostic);
  }
}

// The whole enable and disable with every delay kept, the backlight by the
// sequencer; `whileLit` runs while the backlight is on.
void Lifecycle(PanelBench& b, const std::function<void(PanelBench&)>& whileLit) {
  b.powerOn();
  b.videoOn();
  b.wait(25000);
  b.backlight(true);
  b.wait(50000);
  whileLit(b);
  b.wait(50000);
  b.backlight(false);
  b.wait(25000);
  b.videoOff();
  b.wait(5000);
  b.powerOff();
  b.waitCycle();
}

INSTANTIATE_TEST_SUITE_P(
    Panel, PanelDelays,
    testing::Values(
        PanelCase{"EveryDelayKept", [](PanelBench& b) { Lifecycle(b, [](PanelBench&) {}); }, nullptr},
        PanelCase{"AResolutionChangeUnderTheLitBacklight",
                  [](PanelBench& b) { Lifecycle(b, [](PanelBench& lit) { lit.planeCycle(); }); }, nullptr},
        PanelCase{"BacklightBeforeTheVideo",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.backlight(true);
                  },
                  "backlight of panel 0 on while no pipe and plane run port 0"},
        PanelCase{"BacklightTooSoonAfterTheVideo",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.videoOn();
                    b.wait(5000);
                    b.backlight(true);
                  },
                  "panel 0 T8 (valid video to backlight on) of 5 ms, the panel needs at least 20 ms"},
        PanelCase{"VideoStoppedUnderTheLitBacklight",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.videoOn();
                    b.wait(25000);
                    b.backlight(true);
                    b.wait(25000);
                    b.videoOff();
                  },
                  "the video on port 0 stopped (transcoder, pipe or port function off) while the backlight of panel 0 "
                  "is lit: the backlight goes off first (T9)"},
        PanelCase{"VideoStoppedTooSoonAfterTheBacklight",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.videoOn();
                    b.wait(25000);
                    b.backlight(true);
                    b.wait(25000);
                    b.backlight(false);
                    b.wait(3000);
                    b.pointAway();
                  },
                  "panel 0 T9 (backlight off to end of valid video) of 3 ms, the panel needs at least 20 ms"},
        PanelCase{"SupplyOffUnderRunningVideo",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.videoOn();
                    b.powerOff();
                  },
                  "panel 0 supply off while valid video still arrives on port 0"},
        PanelCase{"PowerDownFieldShorterThanT10",
                  [](PanelBench& b) {
                    b.program(1, 50, 6);
                    b.powerOn();
                    b.videoOn();
                    b.videoOff();
                    b.powerOff();
                  },
                  "panel 0 T10 (end of valid video to supply off) of 5 ms, the panel needs at least 20 ms"},
        PanelCase{"PowerCycleFieldShorterThanT12",
                  [](PanelBench& b) {
                    b.program(1, 200, 2);
                    b.powerOn();
                    b.powerOff();
                    b.waitCycle();
                    b.powerOn();
                  },
                  "panel 0 T12 (supply off to supply on again) of 100 ms, the panel needs at least 500 ms"},
        PanelCase{"SequencerCycleDelayHoldsThePowerOnRequest",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.powerOff();
                    b.powerOn();  // requested at once, granted after the cycle
                  },
                  nullptr},
        PanelCase{"ForcedSupplyDuringTheCycleDelay",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.powerOff();
                    b.wait(200000);
                    b.force(true);
                  },
                  "panel 0 T12 (supply off to supply on again) of 200 ms, the panel needs at least 500 ms"},
        PanelCase{"ForcedSupplyBeforeTheRailFell",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.powerOff();
                    b.wait(2000);
                    b.force(true);
                  },
                  "panel 0 supply on again 2 ms after it went off, within its rail's T11 fall time of 10 ms: no "
                  "clean power-on reset"},
        PanelCase{"ForcedSupplyDroppedAndForcedAgain",
                  [](PanelBench& b) {
                    b.force(true);
                    b.wait(50000);
                    b.force(false);
                    b.wait(300000);
                    b.force(true);
                  },
                  "panel 0 T12 (supply off to supply on again) of 300 ms, the panel needs at least 500 ms"},
        PanelCase{"AuxBacklightBeforeTheVideo",
                  [](PanelBench& b) {
                    b.offerAuxBacklight();
                    b.powerOn();
                    b.auxBacklight(true);
                  },
                  "DPCD 0x720 backlight of panel 0 on while no pipe and plane run port 0"},
        PanelCase{"AuxBacklightIgnoredByAPanelWithoutIt",
                  [](PanelBench& b) {
                    b.powerOn();
                    b.auxBacklight(true);
                  },
                  nullptr},
        PanelCase{"AuxBacklightTooSoonAfterTheVideo",
                  [](PanelBench& b) {
                    b.offerAuxBacklight();
                    b.powerOn();
                    b.videoOn();
                    b.wait(8000);
                    b.auxBacklight(true);
                  },
                  "panel 0 T8 (valid video to backlight on) of 8 ms, the panel needs at least 20 ms"},
        PanelCase{"AuxBacklightLitWhenTheVideoStopped",
                  [](PanelBench& b) {
                    b.offerAuxBacklight();
                    b.powerOn();
                    b.videoOn();
                    b.wait(25000);
                    b.auxBacklight(true);
                    b.wait(25000);
                    b.videoOff();
                  },
                  "the video on port 0 stopped (transcoder, pipe or port function off) while the backlight of panel 0 "
                  "is lit: the backlight goes off first (T9)"},
        PanelCase{"AuxBacklightKeptInOrder",
                  [](PanelBench& b) {
                    b.offerAuxBacklight();
                    b.powerOn();
                    b.videoOn();
                    b.wait(25000);
                    b.auxBacklight(true);
                    b.wait(25000);
                    b.auxBacklight(false);
                    b.wait(25000);
                    b.videoOff();
                    b.wait(25000);
                    b.powerOff();
                  },
                  nullptr}),
    [](const testing::TestParamInfo<PanelCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace modesettest
