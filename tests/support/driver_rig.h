// The driver's test rig: a virtual clock, the simulated firmware on it, and
// (unless a test needs none) a simulated machine with the display
// controller's register models, or a bare machine whose bus a test fills
// with the models it wants.
//
// The driver state starts from ResetDriverState() and, unless the test loads
// the driver through its entry point, is preset as the entry point and Start
// leave it for a subsystem: the firmware tables recorded, the controller's
// PCI location and register base. Pool statistics, fault injection and the
// register log are at hand; teardown expects every pool block freed and no
// FreePool of a pointer that is not a live block.
//
// One rig at a time (the firmware and the machine are each the process's
// only one while alive).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/common/virtual_clock.h"
#include "sim/display/controller.h"
#include "sim/display/register_bus.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"
#include "state/driver_state.h"

namespace support {

using Bytes = std::vector<uint8_t>;

enum class Hardware {
  kNone,         // firmware only
  kBareMachine,  // a machine whose bus holds no models
  kController,   // a machine with the display controller's models
};

struct RigConfig {
  Hardware hardware = Hardware::kController;
  nlohmann::json scenario = nlohmann::json::object();
  // Off when the test runs the entry point, which records the tables itself.
  bool presetDriverState = true;
  // Teardown expects no live pool block and no bad FreePool.
  bool checkPool = true;
  // The display core's power domains 0..4 up from reset, as earlier firmware
  // leaves them, for tests of blocks that need them (AUX, I2C, port PLLs)
  // without running bring-up.
  bool displayCorePowered = false;
  // Where the scenario's relative paths (board, key, display files) start.
  std::filesystem::path directory = {};
};

// A scenario with the display core's power domains up from reset.
inline nlohmann::json WithDisplayCorePowered(nlohmann::json scenario) {
  scenario["power_domains"]["on_at_reset"] = {0, 1, 2, 3, 4};
  return scenario;
}

class Rig {
 public:
  explicit Rig(RigConfig config = {}) : config_(std::move(config)), firmware_(clock_) {
    if (config_.hardware != Hardware::kNone) {
      machine_ = std::make_unique<sim::Machine>(clock_);
      if (config_.hardware == Hardware::kController) controller_ = std::make_unique<sim::DisplayController>(*machine_);
      machine_->configure(config_.displayCorePowered ? WithDisplayCorePowered(config_.scenario) : config_.scenario,
                          config_.directory);
    }
    ResetDriverState();
    if (config_.presetDriverState) presetDriverState();
  }
  explicit Rig(Hardware hardware) : Rig(RigConfig{hardware}) {}

  ~Rig() {
    if (config_.checkPool) expectPoolClean();
    ResetDriverState();
    controller_.reset();
    machine_.reset();
  }

  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // ---------------------------------------------------------------- parts
  sim::VirtualClock& clock() { return clock_; }
  uint64_t now() const { return clock_.now(); }
  sim::Firmware& firmware() { return firmware_; }
  EFI_BOOT_SERVICES* bootServices() { return firmware_.bootServices(); }
  EFI_SYSTEM_TABLE* systemTable() { return firmware_.systemTable(); }
  sim::Machine& machine() { return *machine_; }
  sim::RegisterBus& bus() { return machine_->bus(); }
  sim::DisplayController& controller() { return *controller_; }

  // Installs the controller's handle (PCI I/O and device path) in the
  // firmware's handle database.
  EFI_HANDLE installController() {
    EFI_STATUS status = EFI_SUCCESS;
    EFI_HANDLE handle = machine_->installController(bootServices(), &status);
    EXPECT_EQ(status, EFI_SUCCESS) << "installing the controller handle";
    return handle;
  }

  // ---------------------------------------------------------------- pool
  uint64_t liveBlocks() const { return firmware_.poolStatistics().liveBlocks; }
  // Allocation attempts so far, refused ones included.
  uint64_t allocations() const { return firmware_.allocationAttempts(); }
  uint64_t freeErrors() const { return firmware_.poolStatistics().freeErrors; }
  // The nth allocation attempt from now (1 = the next) fails, and only that
  // one; 0 fails none.
  void failAllocation(uint64_t nth) {
    firmware_.clearAllocationFaults();
    firmware_.failAllocation(nth);
  }
  // A pool block holding `bytes`, as firmware or an earlier read leaves it.
  uint8_t* poolCopy(const Bytes& bytes) {
    void* p = nullptr;
    EXPECT_EQ(firmware_.allocatePool(EfiBootServicesData, bytes.size(), &p), EFI_SUCCESS);
    if (p != nullptr && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return static_cast<uint8_t*>(p);
  }
  void poolFree(void* p) { EXPECT_EQ(firmware_.freePool(p), EFI_SUCCESS); }

  // What the pool holds and what the firmware refused, for a failure message.
  std::string poolReport() const {
    std::ostringstream out;
    for (const sim::PoolBlock& b : firmware_.leakReport())
      out << "\n  live block of " << b.size << " bytes from allocation " << b.sequence;
    for (const std::string& d : firmware_.diagnostics()) out << "\n  " << d;
    return out.str();
  }
  void expectPoolClean() const {
    EXPECT_EQ(liveBlocks(), 0u) << "pool blocks leaked" << poolReport();
    EXPECT_EQ(freeErrors(), 0u) << "FreePool of a pointer that is not a live block" << poolReport();
  }

  // ---------------------------------------------------------------- registers
  // What a register holds now (not logged).
  uint32_t reg(uint32_t offset) { return bus().inspect32(offset); }
  std::vector<sim::RegisterAccess> writes() {
    std::vector<sim::RegisterAccess> out;
    for (const auto& a : bus().log())
      if (a.kind == sim::RegisterAccess::Write) out.push_back(a);
    return out;
  }
  std::vector<sim::RegisterAccess> writesTo(uint32_t offset) {
    std::vector<sim::RegisterAccess> out;
    for (const auto& a : bus().accessesTo(offset))
      if (a.kind == sim::RegisterAccess::Write) out.push_back(a);
    return out;
  }
  size_t readsOf(uint32_t offset) {
    size_t n = 0;
    for (const auto& a : bus().accessesTo(offset)) n += a.kind == sim::RegisterAccess::Read;
    return n;
  }

 private:
  void presetDriverState() {
    gDriver.firmware.SystemTable = systemTable();
    gDriver.firmware.BootServices = bootServices();
    gDriver.firmware.BootServicesCopy = bootServices();
    gDriver.firmware.RuntimeServices = systemTable()->RuntimeServices;
    if (machine_ != nullptr) {
      sim::PciFunction& pci = machine_->pci();
      gDriver.core.Location = ControllerLocation{pci.bus(), pci.device(), pci.function()};
      gDriver.core.MmioBase = machine_->registerBase();
    }
  }

  RigConfig config_;
  sim::VirtualClock clock_;
  sim::Firmware firmware_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::DisplayController> controller_;
};

// A test fixture holding one rig, rebuilt by build() (from a scenario, say).
class RigTest : public testing::Test {
 protected:
  ~RigTest() override { rig_.reset(); }

  void build(RigConfig config = {}) {
    rig_.reset();
    rig_ = std::make_unique<Rig>(std::move(config));
  }

  Rig& rig() { return *rig_; }
  sim::VirtualClock& clock() { return rig_->clock(); }
  sim::Firmware& firmware() { return rig_->firmware(); }
  sim::Machine& machine() { return rig_->machine(); }
  sim::RegisterBus& bus() { return rig_->bus(); }
  sim::DisplayController& controller() { return rig_->controller(); }
  uint64_t liveBlocks() const { return rig_->liveBlocks(); }
  uint64_t allocations() const { return rig_->allocations(); }
  void failAllocation(uint64_t nth) { rig_->failAllocation(nth); }

 private:
  std::unique_ptr<Rig> rig_;
};

}  // namespace support
