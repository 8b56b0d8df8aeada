// A simulated controller with the display core models and a minimal boot
// services table (Stall advances virtual time; pool calls are counted), with
// the driver's state pointed at it. One per test.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform_variant.h"
#include "include/driver_state.h"
#include "sim/display/controller.h"
#include "sim/display/core_clock_model.h"
#include "sim/display/data_buffer_model.h"
#include "sim/display/display_core_models.h"
#include "sim/display/display_firmware_model.h"
#include "sim/display/power_domains_model.h"
#include "sim/machine/machine.h"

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

struct BootServicesStub {
  static inline sim::VirtualClock* clock = nullptr;
  static inline int64_t liveBlocks = 0;

  static EFI_STATUS EFIAPI StallImpl(UINTN us) {
    clock->advance(us);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AllocatePoolImpl(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
    *buffer = std::malloc(size == 0 ? 1 : size);
    if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    ++liveBlocks;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePoolImpl(VOID* buffer) {
    std::free(buffer);
    --liveBlocks;
    return EFI_SUCCESS;
  }
};

class CoreMachine {
 public:
  // `scenario` is a machine scenario (sections "pci", "core_clock", ...);
  // the device ID is replaced by one of `variant`.
  CoreMachine(uint32_t variant, const nlohmann::json& scenario = nlohmann::json::object(), bool relaxed = false)
      : machine_(clock_), controller_(machine_) {
    nlohmann::json s = scenario;
    s["pci"]["device_id"] = DeviceIdForVariant(variant);
    setUp(s, variant, relaxed);
  }
  // A scenario file's machine: the variant comes from its device ID and
  // RelaxedHardwareMode from its indicator register, as Start finds them.
  // Sections the tool interprets ("events", "rom") are left out.
  explicit CoreMachine(const std::string& scenarioFile) : machine_(clock_), controller_(machine_) {
    nlohmann::json s = nlohmann::json::parse(std::ifstream(scenarioFile));
    s.erase("events");
    s.erase("rom");
    setUp(s, 0, false);
    EXPECT_EQ(DetectPlatformVariant(), EFI_SUCCESS);
    gDriver.lifecycle.RelaxedHardwareMode = (machine_.bus().peek(kRelaxedIndicator) & kRelaxedIndicatorBits) != 0;
  }
  ~CoreMachine() {
    ResetDriverState();
    BootServicesStub::clock = nullptr;
  }

 private:
  static constexpr uint32_t kRelaxedIndicator = 0x180F08;
  static constexpr uint32_t kRelaxedIndicatorBits = 0xA0000000u;

  void setUp(const nlohmann::json& scenario, uint32_t variant, bool relaxed) {
    models_ = sim::displayCoreModels(machine_);
    if (models_.powerDomains == nullptr) models_ = sim::addDisplayCoreModels(machine_);
    machine_.configure(scenario);
    BootServicesStub::clock = &clock_;
    BootServicesStub::liveBlocks = 0;
    bs_.Stall = &BootServicesStub::StallImpl;
    bs_.AllocatePool = &BootServicesStub::AllocatePoolImpl;
    bs_.FreePool = &BootServicesStub::FreePoolImpl;

    ResetDriverState();
    gDriver.firmware.BootServices = gDriver.firmware.BootServicesCopy = &bs_;
    gDriver.core.Location.Bus = machine_.pci().bus();
    gDriver.core.Location.Device = machine_.pci().device();
    gDriver.core.Location.Function = machine_.pci().function();
    gDriver.core.PlatformVariant = variant;
    gDriver.core.MmioBase = machine_.registerBase();
    gDriver.lifecycle.RelaxedHardwareMode = relaxed;
  }

 public:

  sim::Machine& machine() { return machine_; }
  sim::RegisterBus& bus() { return machine_.bus(); }
  sim::VirtualClock& clock() { return clock_; }
  uint64_t now() const { return clock_.now(); }
  sim::PowerDomainsModel& domains() { return *models_.powerDomains; }
  sim::DataBufferModel& dataBuffer() { return *models_.dataBuffer; }
  sim::DisplayFirmwareModel& firmware() { return *models_.firmware; }
  sim::CoreClockModel& coreClock() { return *models_.coreClock; }
  int64_t livePoolBlocks() const { return BootServicesStub::liveBlocks; }

  // Register reads bypassing the log (what the hardware holds now).
  uint32_t reg(uint32_t offset) { return machine_.bus().inspect32(offset); }

  // Writes in the log, optionally only to one offset.
  std::vector<sim::RegisterAccess> writes() {
    std::vector<sim::RegisterAccess> out;
    for (const auto& a : machine_.bus().log())
      if (a.kind == sim::RegisterAccess::Write) out.push_back(a);
    return out;
  }
  std::vector<sim::RegisterAccess> writesTo(uint32_t offset) {
    std::vector<sim::RegisterAccess> out;
    for (const auto& a : machine_.bus().accessesTo(offset))
      if (a.kind == sim::RegisterAccess::Write) out.push_back(a);
    return out;
  }
  size_t readsOf(uint32_t offset) {
    size_t n = 0;
    for (const auto& a : machine_.bus().accessesTo(offset)) n += a.kind == sim::RegisterAccess::Read;
    return n;
  }

  // The simulated core clock as a frequency key (integer MHz).
  uint32_t simulatedCoreClockKey() { return uint32_t(coreClock().frequencyKHz() / 1000); }

 private:
  sim::VirtualClock clock_;
  sim::Machine machine_;
  sim::DisplayController controller_;
  sim::DisplayCoreModels models_{};
  EFI_BOOT_SERVICES bs_{};
};

}  // namespace coretest
