// Test environment for the display data paths: the rig's firmware on a bare
// machine whose register bus carries the AUX channel engines and the I2C bus
// controller; a DisplayPort sink on AUX channel 0x10 whose DDC bus holds an
// E-DDC EEPROM, and an HDMI connector's DDC bus with its own EEPROM on pin
// pair 2.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "sim/display/aux_channel_model.h"
#include "sim/display/i2c_controller_model.h"
#include "sim/sinks/ddc_devices.h"
#include "sim/sinks/dp_sink.h"
#include "sim/sinks/i2c_bus.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace auxtest {

using Bytes = support::Bytes;

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class SinkRig : public ::testing::Test {
 protected:
  static constexpr uint8_t kDpChannel = 0x10;
  static constexpr uint8_t kDdcPin = 2;

  void SetUp() override {
    gDriver.core.PlatformVariant = 1;
    aux_.mapOn(bus_);
    i2c_.mapOn(bus_);
    dpEeprom_.attachTo(dpDdc_);
    hdmiEeprom_.attachTo(hdmiDdc_);
    sink_.setDdc(&dpDdc_);
    aux_.attach(dpEngine(), &sink_);
    i2c_.attach(kDdcPin, &hdmiDdc_);
    port_ = PortRecord{};
    port_.AuxChannel = kDpChannel;
    port_.DdcPin = kDdcPin;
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

  size_t liveBlocks() const { return rig_.liveBlocks(); }
  void failAllocation(uint64_t fromNow) { rig_.failAllocation(fromNow); }
  uint8_t* poolCopy(const Bytes& bytes) { return rig_.poolCopy(bytes); }
  void poolFree(void* p) { rig_.poolFree(p); }

  support::Rig rig_{support::Hardware::kBareMachine};
  sim::VirtualClock& clock_ = rig_.clock();
  sim::RegisterBus& bus_ = rig_.bus();
  sim::AuxChannelModel aux_{clock_};
  sim::I2cControllerModel i2c_{clock_};
  sim::DdcBus dpDdc_, hdmiDdc_;
  sim::EddcEeprom dpEeprom_, hdmiEeprom_;
  sim::DpSink sink_;
  PortRecord port_{};
  PanelRecord panel_{};
};

}  // namespace auxtest
