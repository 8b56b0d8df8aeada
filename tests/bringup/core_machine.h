// The rig's machine with the display controller (its display core models at
// hand), the driver's state pointed at it for a platform variant. One per
// test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform_variant.h"
#include "sim/display/core_clock_model.h"
#include "sim/display/data_buffer_model.h"
#include "sim/display/display_core_models.h"
#include "sim/display/display_firmware_model.h"
#include "sim/display/power_domains_model.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace coretest {

// Device IDs of the build's placeholder variant lists.
inline uint16_t DeviceIdForVariant(uint32_t variant) {
  switch (variant) {
    case 1: return 0x7E00;
    case 2: return 0x7E08;
    case 3: return 0x7E10;
    case 4: return 0x7E16;
    default: return 0x7E20;
  }
}

class CoreMachine {
 public:
  // `scenario` is a machine scenario (sections "pci", "core_clock", ...);
  // the device ID is replaced by one of `variant`.
  CoreMachine(uint32_t variant, const nlohmann::json& scenario = nlohmann::json::object(), bool relaxed = false)
      : rig_(WithDeviceId(variant, scenario)) {
    setUp(variant, relaxed);
  }
  // A scenario file's machine: the variant comes from its device ID and
  // RelaxedHardwareMode from its indicator register, as Start finds them.
  // Sections the tool interprets ("events", "rom") are left out.
  explicit CoreMachine(const std::string& scenarioFile) : rig_(MachineOfFile(scenarioFile)) {
    setUp(0, false);
    EXPECT_EQ(DetectPlatformVariant(), EFI_SUCCESS);
    gDriver.lifecycle.RelaxedHardwareMode = (bus().peek(kRelaxedIndicator) & kRelaxedIndicatorBits) != 0;
  }

  sim::Machine& machine() { return rig_.machine(); }
  sim::DisplayController& controller() { return rig_.controller(); }
  sim::Firmware& uefiFirmware() { return rig_.firmware(); }
  sim::RegisterBus& bus() { return rig_.bus(); }
  sim::VirtualClock& clock() { return rig_.clock(); }
  uint64_t now() const { return rig_.now(); }
  sim::PowerDomainsModel& domains() { return *models_.powerDomains; }
  sim::DataBufferModel& dataBuffer() { return *models_.dataBuffer; }
  sim::DisplayFirmwareModel& firmware() { return *models_.firmware; }
  sim::CoreClockModel& coreClock() { return *models_.coreClock; }
  int64_t livePoolBlocks() const { return int64_t(rig_.liveBlocks()); }

  uint32_t reg(uint32_t offset) { return rig_.reg(offset); }
  std::vector<sim::RegisterAccess> writes() { return rig_.writes(); }
  std::vector<sim::RegisterAccess> writesTo(uint32_t offset) { return rig_.writesTo(offset); }
  size_t readsOf(uint32_t offset) { return rig_.readsOf(offset); }

  // The simulated core clock as a frequency key (integer MHz).
  uint32_t simulatedCoreClockKey() { return uint32_t(coreClock().frequencyKHz() / 1000); }

 private:
  static constexpr uint32_t kRelaxedIndicator = 0x180F08;
  static constexpr uint32_t kRelaxedIndicatorBits = 0xA0000000u;

  static support::RigConfig WithDeviceId(uint32_t variant, const nlohmann::json& scenario) {
    support::RigConfig config;
    config.scenario = scenario;
    config.scenario["pci"]["device_id"] = DeviceIdForVariant(variant);
    return config;
  }
  static support::RigConfig MachineOfFile(const std::string& scenarioFile) {
    support::RigConfig config;
    config.scenario = nlohmann::json::parse(std::ifstream(scenarioFile));
    config.scenario.erase("events");
    config.scenario.erase("rom");
    return config;
  }

  void setUp(uint32_t variant, bool relaxed) {
    models_ = sim::displayCoreModels(machine());
    gDriver.core.PlatformVariant = variant;
    gDriver.lifecycle.RelaxedHardwareMode = relaxed;
  }

  support::Rig rig_;
  sim::DisplayCoreModels models_{};
};

}  // namespace coretest
