// Test environment for the display data paths: boot services with counted
// pool memory (allocation failures injectable) and a Stall that moves the
// virtual clock; a register bus behind the host bridge carrying the AUX
// channel engines and the I2C bus controller; a DisplayPort sink on AUX
// channel 0x10 whose DDC bus holds an E-DDC EEPROM, and an HDMI connector's
// DDC bus with its own EEPROM on pin pair 2.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "include/driver_state.h"
#include "outputs/display_output.h"
#include "sim/common/virtual_clock.h"
#include "sim/display/aux_channel_model.h"
#include "sim/display/i2c_controller_model.h"
#include "sim/display/register_bus.h"
#include "sim/machine/host_bridge.h"
#include "sim/sinks/ddc_devices.h"
#include "sim/sinks/dp_sink.h"
#include "sim/sinks/i2c_bus.h"

namespace auxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class SinkRig : public ::testing::Test {
 protected:
  static constexpr uint64_t kMmioBase = 0xF0000000;
  static constexpr uint8_t kDpChannel = 0x10;
  static constexpr uint8_t kDdcPin = 2;

  void SetUp() override {
    current_ = this;
    ResetDriverState();
    bs_.AllocatePool = &Allocate;
    bs_.FreePool = &Free;
    bs_.Stall = &DoStall;
    gDriver.firmware.BootServices = &bs_;
    gDriver.firmware.BootServicesCopy = &bs_;
    gDriver.core.MmioBase = kMmioBase;
    gDriver.core.PlatformVariant = 1;
    aux_.mapOn(bus_);
    i2c_.mapOn(bus_);
    bridge_.setRegisterWindow(kMmioBase, 0x1000000, &bus_);
    bridge_.install();
    dpEeprom_.attachTo(dpDdc_);
    hdmiEeprom_.attachTo(hdmiDdc_);
    sink_.setDdc(&dpDdc_);
    aux_.attach(dpEngine(), &sink_);
    i2c_.attach(kDdcPin, &hdmiDdc_);
    port_ = PortRecord{};
    port_.AuxChannel = kDpChannel;
    port_.DdcPin = kDdcPin;
  }

  void TearDown() override {
    bridge_.uninstall();
    for (auto& [p, size] : live_) std::free(p);
    live_.clear();
    ResetDriverState();
    current_ = nullptr;
  }

  static unsigned dpEngine() { return *sim::AuxChannelModel::channelForCode(kDpChannel); }
  const std::vector<sim::AuxChannelModel::Transaction>& auxLog() { return aux_.log(dpEngine()); }

  // An output of `kind` using the rig's port record (external) or panel
  // record (internal), as output creation leaves it.
  DisplayOutput output(uint32_t kind, uint64_t acpiType = kAcpiDisplayExternal) {
    DisplayOutput o{};
    o.Signature = kDisplayOutputSignature;
    o.OutputKind = kind;
    o.AcpiDisplayType = acpiType;
    if (acpiType == kAcpiDisplayInternalPanel) {
      o.KindRecord = &panel_;
      o.KindRecordSize = sizeof(panel_);
    } else {
      o.KindRecord = &port_;
      o.KindRecordSize = sizeof(port_);
    }
    return o;
  }

  size_t liveBlocks() const { return live_.size(); }
  void failAllocation(uint64_t fromNow) { failAt_ = allocations_ + fromNow; }
  // A pool buffer holding `bytes`, as firmware or an earlier read leaves it.
  uint8_t* poolCopy(const Bytes& bytes) {
    void* p = nullptr;
    EXPECT_EQ(bs_.AllocatePool(EfiBootServicesData, bytes.size(), &p), EFI_SUCCESS);
    std::memcpy(p, bytes.data(), bytes.size());
    return static_cast<uint8_t*>(p);
  }
  void poolFree(void* p) { bs_.FreePool(p); }

  sim::VirtualClock clock_;
  sim::RegisterBus bus_{clock_};
  sim::HostBridge bridge_;
  sim::AuxChannelModel aux_{clock_};
  sim::I2cControllerModel i2c_;
  sim::DdcBus dpDdc_, hdmiDdc_;
  sim::EddcEeprom dpEeprom_, hdmiEeprom_;
  sim::DpSink sink_;
  PortRecord port_{};
  PanelRecord panel_{};
  EFI_BOOT_SERVICES bs_{};

 private:
  static EFIAPI EFI_STATUS Allocate(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
    SinkRig* rig = current_;
    ++rig->allocations_;
    if (rig->failAt_ != 0 && rig->allocations_ == rig->failAt_) return EFI_OUT_OF_RESOURCES;
    void* p = std::malloc(size == 0 ? 1 : size);
    std::memset(p, 0xAF, size);  // junk shows a missing initialisation
    rig->live_[p] = size;
    *buffer = p;
    return EFI_SUCCESS;
  }
  static EFIAPI EFI_STATUS Free(VOID* buffer) {
    SinkRig* rig = current_;
    auto it = rig->live_.find(buffer);
    if (it == rig->live_.end()) {
      ADD_FAILURE() << "FreePool of a block that is not live";
      return EFI_INVALID_PARAMETER;
    }
    std::memset(buffer, 0xDE, it->second);
    std::free(buffer);
    rig->live_.erase(it);
    return EFI_SUCCESS;
  }
  static EFIAPI EFI_STATUS DoStall(UINTN us) {
    current_->clock_.advance(us);
    return EFI_SUCCESS;
  }

  static inline SinkRig* current_ = nullptr;
  std::map<void*, size_t> live_;
  uint64_t allocations_ = 0;
  uint64_t failAt_ = 0;
};

}  // namespace auxtest
