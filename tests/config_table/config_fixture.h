// A simulated machine (controller with the device wake handshake, option ROM
// behind PCI I/O) and just the boot services the table loader uses: pool
// memory with accounting and failure injection, HandleProtocol for the
// controller's PCI I/O, and Stall on the virtual clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "include/driver_state.h"
#include "sim/display/controller.h"
#include "sim/machine/machine.h"
#include "sim/rom/board_table.h"
#include "sim/rom/option_rom.h"

namespace configtest {

inline std::string KeyPath(int n) {
  return std::string(GOP_SOURCE_DIR) + "/keys/dev/dev_key" + std::to_string(n) + ".pem";
}
inline const sim::rom::SigningKey& DevKey(int n) {
  static sim::rom::SigningKey keys[3] = {sim::rom::SigningKey::FromPemFile(KeyPath(1)),
                                         sim::rom::SigningKey::FromPemFile(KeyPath(2)),
                                         sim::rom::SigningKey::FromPemFile(KeyPath(3))};
  return keys[n - 1];
}
inline nlohmann::json Board(const std::string& name) {
  return sim::rom::ReadBoardFile(std::string(GOP_SOURCE_DIR) + "/scenarios/boards/" + name + ".json");
}

class ConfigFixture : public testing::Test {
 protected:
  ConfigFixture() { build(nlohmann::json::object()); }
  ~ConfigFixture() override {
    EXPECT_TRUE(live_.empty()) << live_.size() << " pool buffers leaked";
    ResetDriverState();
    self_ = nullptr;
  }

  // Rebuilds the machine from a scenario and points the driver at it as
  // Start leaves it before the table load (variant 1, registers mapped).
  void build(const nlohmann::json& scenario) {
    controller_.reset();
    machine_.reset();
    clock_ = std::make_unique<sim::VirtualClock>();
    machine_ = std::make_unique<sim::Machine>(*clock_);
    controller_ = std::make_unique<sim::DisplayController>(*machine_);
    machine_->configure(scenario);
    ResetDriverState();
    self_ = this;
    services_ = EFI_BOOT_SERVICES{};
    services_.AllocatePool = &Allocate;
    services_.FreePool = &Free;
    services_.HandleProtocol = &Handle;
    services_.Stall = &StallOnClock;
    gDriver.firmware.BootServices = &services_;
    gDriver.firmware.BootServicesCopy = &services_;
    gDriver.core.MmioBase = machine_->registerBase();
    gDriver.core.PlatformVariant = 1;
    gDriver.lifecycle.SupportedController = kController;
  }

  void setRom(const sim::rom::Bytes& rom) {
    rom_ = rom;
    machine_->setOptionRom(rom_);
  }

  sim::Machine& machine() { return *machine_; }
  sim::RegisterBus& bus() { return machine_->bus(); }
  size_t liveBuffers() const { return live_.size(); }
  size_t allocations() const { return allocations_; }
  // The Nth allocation from now (1-based) fails; 0 disables.
  void failAllocation(size_t n) { failAt_ = n == 0 ? 0 : allocations_ + n; }

  static inline const EFI_HANDLE kController = reinterpret_cast<EFI_HANDLE>(uintptr_t(0xC0DE));

 private:
  static EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
    ConfigFixture& f = *self_;
    ++f.allocations_;
    if (f.failAt_ != 0 && f.allocations_ == f.failAt_) return EFI_OUT_OF_RESOURCES;
    *buffer = std::malloc(size == 0 ? 1 : size);
    f.live_.insert(*buffer);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Free(VOID* buffer) {
    if (self_->live_.erase(buffer) == 0) ADD_FAILURE() << "FreePool of a buffer not from the pool";
    std::free(buffer);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Handle(EFI_HANDLE handle, EFI_GUID* guid, VOID** interface) {
    const EFI_GUID pciIo = EFI_PCI_IO_PROTOCOL_GUID;
    if (handle != kController || std::memcmp(guid, &pciIo, sizeof(pciIo)) != 0) return EFI_UNSUPPORTED;
    *interface = self_->machine_->pciIo();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI StallOnClock(UINTN us) {
    self_->clock_->advance(us);
    return EFI_SUCCESS;
  }

  static inline ConfigFixture* self_ = nullptr;
  std::unique_ptr<sim::VirtualClock> clock_;
  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::DisplayController> controller_;
  EFI_BOOT_SERVICES services_{};
  sim::rom::Bytes rom_;
  std::set<void*> live_;
  size_t allocations_ = 0;
  size_t failAt_ = 0;
};

}  // namespace configtest
