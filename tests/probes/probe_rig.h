// Test environment of the output probes: the simulated controller with the
// displays a test attaches (inline descriptions), and outputs made the way
// output creation leaves them, with pool kind records the tests release.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "outputs/output_records.h"
#include "sim/display/aux_channel_model.h"
#include "sim/display/i2c_controller_model.h"
#include "sim/machine/display_hookup.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace probetest {

using Bytes = support::Bytes;
using nlohmann::json;

// A CTA-861 extension block of `revision` holding `blocks` (each with its
// header byte), detailed timings starting at `dtd` (default: after the
// blocks), checksummed.
inline Bytes CtaExtension(const std::vector<Bytes>& blocks, uint8_t revision = 3, int dtd = -1) {
  Bytes b(128, 0);
  b[0] = 0x02;
  b[1] = revision;
  size_t at = 4;
  for (const Bytes& blk : blocks) {
    std::copy(blk.begin(), blk.end(), b.begin() + at);
    at += blk.size();
  }
  b[2] = dtd < 0 ? uint8_t(at) : uint8_t(dtd);
  uint8_t sum = 0;
  for (size_t i = 0; i < 127; ++i) sum = uint8_t(sum + b[i]);
  b[127] = uint8_t(0x100 - sum);
  return b;
}

inline std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

class ProbeRig : public support::RigTest {
 protected:
  ~ProbeRig() override { releaseOutputs(); }

  // Builds the machine with `attach` (the "ports" attachments).
  void start(const json& attach, uint32_t variant = 1) {
    releaseOutputs();
    support::RigConfig config;
    // Earlier firmware left the display core and panel 0's supply on.
    config.scenario = json{{"ports", {{"attach", attach}}},
                           {"panel_power", {{"panels", json::array({{{"index", 0}, {"on_at_reset", true}}})}}}};
    config.displayCorePowered = true;
    build(config);
    gDriver.core.PlatformVariant = variant;
    gDriver.core.Clock.BootCoreClockMHz = 652;
    gDriver.config.TableVersion = 250;
  }

  // An external output on `port` with a pool PortRecord: AUX channel and DDC
  // pin as the hookup wires the port by default, EDID read to detect.
  DisplayOutput* external(uint32_t kind, uint32_t port) {
    DisplayOutput* o = newOutput(kind, port, kAcpiDisplayExternal, sizeof(PortRecord));
    PortRecord* p = static_cast<PortRecord*>(o->KindRecord);
    p->AuxChannel = kAuxChannels[port];
    p->DdcPin = uint8_t(port + 1);
    p->LaneLimit = 4;
    p->ReadEdidToDetect = 1;
    return o;
  }
  DisplayOutput* edp() {
    DisplayOutput* o = newOutput(kOutputKindEdp, 0, kAcpiDisplayInternalPanel, sizeof(PanelRecord));
    PanelRecord* p = static_cast<PanelRecord*>(o->KindRecord);
    p->AuxChannel = 0x40;
    p->LaneLimit = 4;
    p->MaxLinkRate = 27000;
    p->BitsPerPixel = 24;
    return o;
  }
  static PortRecord& port(DisplayOutput* o) { return *static_cast<PortRecord*>(o->KindRecord); }
  static PanelRecord& panel(DisplayOutput* o) { return *static_cast<PanelRecord*>(o->KindRecord); }

  sim::Display& display(int port) { return *controller().displays().find(port)->display; }
  std::vector<sim::I2cControllerModel::Transfer> i2cOn(unsigned pin) {
    std::vector<sim::I2cControllerModel::Transfer> out;
    for (const auto& t : controller().displays().i2c().log())
      if (t.pin_pair == pin) out.push_back(t);
    return out;
  }

  static constexpr uint8_t kAuxChannels[] = {0x40, 0x10, 0x20, 0x30, 0x60};

 private:
  DisplayOutput* newOutput(uint32_t kind, uint32_t port, uint64_t acpi, size_t recordSize) {
    DisplayOutput* o = nullptr;
    EXPECT_EQ(PoolAllocateZero(sizeof(DisplayOutput), reinterpret_cast<VOID**>(&o)), EFI_SUCCESS);
    o->Signature = kDisplayOutputSignature;
    InitializeListHead(&o->Link);
    o->OutputKind = kind;
    o->PortNumber = port;
    o->AcpiDisplayType = acpi;
    EXPECT_EQ(PoolAllocateZero(recordSize, &o->KindRecord), EFI_SUCCESS);
    o->KindRecordSize = recordSize;
    outputs_.push_back(o);
    return o;
  }
  void releaseOutputs() {
    for (DisplayOutput* o : outputs_) ReleaseOutput(o);
    outputs_.clear();
  }
  std::vector<DisplayOutput*> outputs_;
};

}  // namespace probetest
