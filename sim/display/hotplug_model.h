// The controller's hot-plug detection logic. Live-state bits follow what the
// scenario has plugged in. The line of a port is judged by how long it
// changes: a change of presence, or a low pulse of at least 2 ms (the
// DisplayPort standard's unplug time), is a long pulse; a shorter low pulse
// (the sink's interrupt) is a short pulse. A pulse latches the port's event
// bit in its control nibble (bit 1 long, bit 0 short) only while the port's
// detection is enabled (nibble bit 3) and the hot-plug filter is on (filter
// bit 1); a latched nibble raises the port's bit in the event status
// register only while that bit is unmasked (0 in the mask) and enabled (1
// in the enable register). Latched bits are cleared by writing 1. Port 4
// also has an alternate connector with its own live, mask, status, enable
// and control registers, gated the same way (its own enable and mask).
//
// The model owns the machine's Ports (section "ports", see ports.h).
// Scenario section "hotplug" (all optional):
//   { "detect_enabled": [0, 2, 4], "events_enabled": [2],
//     "alternate_detect_enabled": true }
// marks detection as enabled by firmware before the driver ran (with the
// filter on, as that firmware left it); "events_enabled" ports have their
// event bit unmasked and enabled as well.
#pragma once
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"
#include "sim/machine/ports.h"

namespace sim {

namespace hpd {
// Native block.
constexpr uint32_t kLive = 0xC4000;
constexpr uint32_t kMask = 0xC4004;
constexpr uint32_t kStatus = 0xC4008;
constexpr uint32_t kEnable = 0xC400C;
constexpr uint32_t kControlA = 0xC4030;  // nibble per port 0..3
constexpr uint32_t kControlB = 0xC4034;  // nibble of port 4
constexpr uint32_t kFilter = 0xC4038;
constexpr uint32_t kNativeBegin = 0xC4000;
constexpr uint32_t kNativeEnd = 0xC403C;
// Alternate connector of port 4.
constexpr uint32_t kAltControl = 0x44038;
constexpr uint32_t kAltLive = 0x44470;
constexpr uint32_t kAltMask = 0x44474;
constexpr uint32_t kAltStatus = 0x44478;
constexpr uint32_t kAltEnable = 0x4447C;
constexpr uint32_t kAltBlockBegin = 0x44470;
constexpr uint32_t kAltBlockEnd = 0x44480;
constexpr uint32_t kAltBit = 1u << 16;

// Control nibble: bit 3 detection enable, bit 2 plain storage (also drives a
// panel control line), bit 1 long pulse (plug or unplug), bit 0 short pulse.
constexpr uint32_t kNibbleEnable = 1u << 3;
constexpr uint32_t kNibbleLong = 1u << 1;
constexpr uint32_t kNibbleShort = 1u << 0;
constexpr uint32_t kNibbleEvents = kNibbleLong | kNibbleShort;
// Filter: bit 1 turns the detection filter on; bits 8:4 are its setting,
// which this model keeps without timing anything by them.
constexpr uint32_t kFilterOn = 1u << 1;
// A low pulse this long or longer is a long pulse.
constexpr uint64_t kLongPulseUs = 2000;

// Live/mask/status/enable bit of a native port 0..4.
constexpr uint32_t nativeBit(int port) { return port == 4 ? 1u << 25 : 1u << (16 + port); }
}  // namespace hpd

class Machine;

class HotPlugModel : public RegisterModel {
 public:
  explicit HotPlugModel(VirtualClock& clock) : clock_(clock) {}

  // Adds the model to the machine with its ranges and the "ports" and
  // "hotplug" sections.
  static HotPlugModel& attach(Machine& machine);
  // Claims the native block and the two alternate ranges on a bare bus.
  void mapOn(RegisterBus& bus);
  void configure(const nlohmann::json& section);

  Ports& ports() { return ports_; }
  const Ports& ports() const { return ports_; }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  // For reports and tests (bring latches up to date first).
  bool live(int port, Connector connector);
  bool detectEnabled(int port, Connector connector);

 private:
  void catchUp();
  void latch(const PortEvent& event);
  uint32_t& nibbleRegister(int port);
  static int nibbleShift(int port) { return port == 4 ? 0 : 4 * port; }

  VirtualClock& clock_;
  Ports ports_;
  uint64_t processed_us_ = 0;
  uint32_t mask_ = 0xFFFFFFFF;  // everything masked at reset
  uint32_t status_ = 0;
  uint32_t enable_ = 0;
  uint32_t control_a_ = 0;
  uint32_t control_b_ = 0;
  uint32_t filter_ = 0;
  uint32_t alt_control_ = 0;
  uint32_t alt_mask_ = 0xFFFFFFFF;
  uint32_t alt_status_ = 0;
  uint32_t alt_enable_ = 0;
  uint32_t alt_live_other_ = 0;  // bits of 0x44470 other than the live bit
  uint32_t live_other_ = 0;      // bits of 0xC4000 other than the live bits
  std::map<uint32_t, uint32_t> other_;  // the block's unused offsets: storage
};

}  // namespace sim
