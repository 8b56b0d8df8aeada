// An eDP panel on port 0 (AUX channel 0x40) of the simulated controller,
// its supply switched by panel power sequencer 0 and its backlight driven by
// PWM generator 0, with the driver state a mode set leaves: platform
// variant 1, a 19.2 MHz peripheral reference, the AUX power well on.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "config_table/panel_records.h"
#include "links/aux_channel.h"
#include "links/backlight.h"
#include "links/hotplug.h"
#include "links/panel_power.h"
#include "sim/display/aux_channel_model.h"
#include "sim/display/backlight_pwm_model.h"
#include "sim/display/panel_power_model.h"
#include "sim/machine/display_hookup.h"
#include "sim/sinks/dp_sink.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace paneltest {

using Event = sim::PanelPowerModel::Event;

struct PanelSetup {
  uint64_t readyAfterUs = 20000;
  bool neverReady = false;
  bool stuck = false;
  bool onAtReset = false;
  // More attachments and events for the "ports" section, and a "hotplug"
  // section (detection firmware enabled).
  nlohmann::json moreAttach = nlohmann::json::array();
  nlohmann::json portEvents = nlohmann::json::array();
  nlohmann::json hotplug = nullptr;
};

// Native AUX writes to `address` that the AUX engine of `channel` carried.
inline size_t NativeAuxWritesTo(sim::DisplayController& controller, uint8_t channel, uint32_t address) {
  const unsigned engine = *sim::AuxChannelModel::channelForCode(channel);
  size_t n = 0;
  for (const auto& t : controller.displays().aux().log(engine))
    n += t.decoded && t.decoded->native() && !t.decoded->read() && t.decoded->address == address;
  return n;
}

// A fault on every request (reads, writes or both) to one DPCD address, for
// as long as a test runs.
inline sim::AuxFault PersistentFault(sim::AuxFault::Kind kind, uint32_t address, std::optional<bool> read = {}) {
  sim::AuxFault fault;
  fault.kind = kind;
  fault.times = 64;
  fault.address = address;
  fault.read = read;
  return fault;
}

class PanelRig : public support::RigTest {
 protected:
  static constexpr uint8_t kAuxChannel = 0x40;
  static constexpr uint32_t kRefClockKHz = 19200;

  void SetUp() override { start(PanelSetup{}); }

  void start(const PanelSetup& setup) {
    nlohmann::json display = {
        {"kind", "edp"},
        {"edid", nullptr},
        {"dp", {{"revision", "0x14"}, {"edp_revision", "0x04"}, {"writable", nlohmann::json::array({nlohmann::json::array({"0x700", "0x740"})})}}}};
    nlohmann::json scenario = {
        {"ports", {{"attach", {{{"port", 0}, {"kind", "edp"}, {"display", display}}}}}},
        {"panel_power",
         {{"panels",
           {{{"index", 0},
             {"ready_after_us", setup.readyAfterUs},
             {"never_ready", setup.neverReady},
             {"stuck", setup.stuck},
             {"on_at_reset", setup.onAtReset}}}}}}};
    for (const auto& a : setup.moreAttach) scenario["ports"]["attach"].push_back(a);
    if (!setup.portEvents.empty()) scenario["ports"]["events"] = setup.portEvents;
    if (!setup.hotplug.is_null()) scenario["hotplug"] = setup.hotplug;
    support::RigConfig config;
    config.scenario = scenario;
    config.displayCorePowered = true;
    build(config);
    gDriver.core.PlatformVariant = 1;
    gDriver.core.Clock.PeripheralRefClockKHz = kRefClockKHz;

    panel_ = PanelRecord{};
    panel_.AuxChannel = kAuxChannel;
    panel_.PanelIndex = 0;
    panel_.BacklightControl = kBacklightControlBySystem;
    panel_.BacklightMethod = kBacklightMethodPwm;
    panel_.PwmFrequencyHz = 200;
    panel_.BrightnessLevel = 50;
    panel_.BrightnessMin = 0;
    panel_.BrightnessMax = 100;
    panel_.PowerOnPoll = 1;
    panel_.PowerOnWait = 2000;
    panel_.PowerDownDelay = 5000;
    panel_.PowerCycleDelay = 5000;
    output_ = DisplayOutput{};
    output_.Signature = kDisplayOutputSignature;
    output_.OutputKind = kOutputKindEdp;
    output_.AcpiDisplayType = kAcpiDisplayInternalPanel;
    output_.PortNumber = 0;
    output_.KindRecord = &panel_;
    output_.KindRecordSize = sizeof(panel_);
    ASSERT_EQ(PowerUpAux(&output_), EFI_SUCCESS);
  }

  sim::PanelPowerModel& pps() { return *machine().model<sim::PanelPowerModel>("panel_power"); }
  sim::BacklightPwmModel& pwm() { return *machine().model<sim::BacklightPwmModel>("backlight_pwm"); }
  sim::DpSink& sink() { return *controller().displays().find(0)->display->dpSink(); }

  EFI_STATUS readRevision() {
    uint8_t revision = 0;
    return AuxRead(kAuxChannel, 0x000, kAuxRequestNative, 1, 0, &revision);
  }
  // Virtual time one DPCD read takes when the panel does not answer.
  uint64_t failedReadCost() {
    const uint64_t t0 = rig().now();
    EXPECT_NE(readRevision(), EFI_SUCCESS);
    return rig().now() - t0;
  }

  // Native reads of `address` the AUX engine carried.
  size_t auxReadsOf(uint32_t address) {
    const unsigned engine = *sim::AuxChannelModel::channelForCode(kAuxChannel);
    size_t n = 0;
    for (const auto& t : controller().displays().aux().log(engine))
      n += t.decoded && t.decoded->native() && t.decoded->read() && t.decoded->address == address;
    return n;
  }

  std::vector<uint8_t> dpcd(uint32_t address, size_t length) { return sink().dpcd(address, length); }

  PanelRecord panel_{};
  DisplayOutput output_{};
};

}  // namespace paneltest
