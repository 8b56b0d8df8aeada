/*
 * Turns the scenario's plug and pulse events into latched register bits, and does so lazily: the
 * next register access or live() call replays what has happened since processed_us_. Each replayed
 * event passes through latch, which applies the enable, filter and mask settings held at that
 * moment, so the replay has to come before a write changes them. Live bits are not latched but
 * worked out from ports_ on each read.
 */
#include "sim/display/hotplug_model.h"

#include <memory>

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"


namespace sim {

using namespace hpd;

namespace {
// Bits 16 to 19 and 25, the set nativeBit yields for ports 0..4; the two must change together.
constexpr uint32_t kNativeLiveBits = 0x020F0000;
}

HotPlugModel& HotPlugModel::attach(Machine& machine) {
  auto& model = static_cast<HotPlugModel&>(
      machine.addModel("hotplug", std::make_unique<HotPlugModel>(machine.clock()), kNativeBegin, kNativeEnd));
  machine.mapModel("hotplug", kAltControl, kAltControl + 4);
  machine.mapModel("hotplug", kAltBlockBegin, kAltBlockEnd);
  machine.registerSection("ports", [&model](const nlohmann::json& s, const ScenarioContext&) {
    model.ports().configure(s);
  });
  machine.registerSection("hotplug",
                          [&model](const nlohmann::json& s, const ScenarioContext&) { model.configure(s); });
  return model;
}

void HotPlugModel::mapOn(RegisterBus& bus) {
  bus.map(kNativeBegin, kNativeEnd, this);
  bus.map(kAltControl, kAltControl + 4, this);
  bus.map(kAltBlockBegin, kAltBlockEnd, this);
}

void HotPlugModel::configure(const nlohmann::json& section) {
  if (!section.is_object()) throw ScenarioError("hotplug: section must be an object");
  for (auto& [key, value] : section.items()) {
    if (key == "detect_enabled") {
      if (!value.is_array()) throw ScenarioError("hotplug.detect_enabled must be an array of ports 0..4");
      for (const auto& p : value) {
        if (!p.is_number_integer() || p.get<int>() < 0 || p.get<int>() > 4)
          throw ScenarioError("hotplug.detect_enabled: ports are 0..4");
        // Port 2 gives 8 << 8 = 0x800 in control_a_. Bits are only added, and an empty list leaves
        // the filter as it was.
        nibbleRegister(p.get<int>()) |= kNibbleEnable << nibbleShift(p.get<int>());
        filter_ |= kFilterOn;
      }
    } else if (key == "events_enabled") {
      if (!value.is_array()) throw ScenarioError("hotplug.events_enabled must be an array of ports 0..4");
      for (const auto& p : value) {
        if (!p.is_number_integer() || p.get<int>() < 0 || p.get<int>() > 4)
          throw ScenarioError("hotplug.events_enabled: ports are 0..4");
        mask_ &= ~nativeBit(p.get<int>());
        enable_ |= nativeBit(p.get<int>());
      }
    } else if (key == "alternate_detect_enabled") {
      if (!value.is_boolean()) throw ScenarioError("hotplug.alternate_detect_enabled must be true or false");
      if (value.get<bool>()) alt_control_ |= kNibbleEnable;
    } else {
      throw ScenarioError("hotplug: unknown key \"" + key + "\"");
    }
  }
}

// A port other than 4 lands in control_a_, so a port out of range must be ruled out before the
// call.
uint32_t& HotPlugModel::nibbleRegister(int port) { return port == 4 ? control_b_ : control_a_; }

void HotPlugModel::latch(const PortEvent& e) {
  if (e.port > 4) return;  // ports beyond 4 have no detection logic
  const bool alternate = e.connector == Connector::Alternate;
  // Comparing presence just before and at the event drops a plug or unplug that changes nothing,
  // such as plugging in a connector that is already connected.
  const bool before = ports_.connected(e.port, e.connector, e.at_us - 1);
  const bool after = ports_.connected(e.port, e.connector, e.at_us);
  uint32_t events = 0;
  if (e.action == PortEvent::Pulse) {
    // A pulse counts only while the port is connected; 2000 us is long, 1999 us is short.
    if (after) events = e.duration_us >= kLongPulseUs ? kNibbleLong : kNibbleShort;
  } else if (before != after) {
    events = kNibbleLong;
  }
  if (events == 0) return;
  if (alternate) {
    if (!(alt_control_ & kNibbleEnable)) return;
    alt_control_ |= events;
    if (!(alt_mask_ & kAltBit) && (alt_enable_ & kAltBit)) alt_status_ |= kAltBit;
    return;
  }
  if (!(filter_ & kFilterOn)) return;
  uint32_t& control = nibbleRegister(e.port);
  const int shift = nibbleShift(e.port);
  if (!(control & (kNibbleEnable << shift))) return;
  control |= events << shift;
  // Status is raised only at latch time, so unmasking the port later does not raise it for an
  // event its nibble already holds.
  if (!(mask_ & nativeBit(e.port)) && (enable_ & nativeBit(e.port))) status_ |= nativeBit(e.port);
}

void HotPlugModel::catchUp() {
  const uint64_t now = clock_.now();
  if (now <= processed_us_) return;
  for (const auto& e : ports_.eventsBetween(processed_us_, now)) latch(e);
  // Moving the mark keeps the next call from latching the same events again, which would bring
  // back bits the driver has cleared.
  processed_us_ = now;
}

bool HotPlugModel::live(int port, Connector connector) {
  catchUp();
  return ports_.connected(port, connector, clock_.now());
}

bool HotPlugModel::detectEnabled(int port, Connector connector) {
  if (connector == Connector::Alternate) return (alt_control_ & kNibbleEnable) != 0;
  if (port < 0 || port > 4) return false;
  return (nibbleRegister(port) & (kNibbleEnable << nibbleShift(port))) != 0;
}

uint32_t HotPlugModel::read32(uint32_t offset) {
  catchUp();
  const uint64_t now = clock_.now();
  switch (offset) {
    case kLive: {
      uint32_t v = live_other_;
      for (int p = 0; p <= 4; ++p)
        if (ports_.connected(p, Connector::Native, now)) v |= nativeBit(p);
      return v;
    }
    case kMask: return mask_;
    case kStatus: return status_;
    case kEnable: return enable_;
    case kControlA: return control_a_;
    case kControlB: return control_b_;
    case kFilter: return filter_;
    case kAltControl: return alt_control_;
    case kAltLive: return alt_live_other_ | (ports_.connected(4, Connector::Alternate, now) ? kAltBit : 0);
    case kAltMask: return alt_mask_;
    case kAltStatus: return alt_status_;
    case kAltEnable: return alt_enable_;
    default: {
      auto it = other_.find(offset);
      return it == other_.end() ? 0 : it->second;
    }
  }
}

namespace {
// Bits in `w1c` are cleared where `value` has 1s; the rest of the register
// takes `value`.
uint32_t writeWithW1c(uint32_t current, uint32_t value, uint32_t w1c) {
  // With current 0xB, value 0xA and w1c 0x3 the result is 0x9: the long bit is cleared by its 1,
  // the short bit survives its 0, and the enable bit comes from value.
  return (value & ~w1c) | (current & w1c & ~value);
}
uint32_t nibbleEventBits() {
  uint32_t bits = 0;
  for (int p = 0; p < 4; ++p) bits |= kNibbleEvents << (4 * p);
  return bits;
}
}  // namespace

void HotPlugModel::write32(uint32_t offset, uint32_t value) {
  // Events up to now must be judged by the old settings. Replayed after the write, they could meet
  // a new mask or set a status bit again that this write had just cleared.
  catchUp();
  switch (offset) {
    // Live bits are stripped because read32 ORs this value in, and a stored 1 would show an empty
    // port as connected.
    case kLive: live_other_ = value & ~kNativeLiveBits; break;
    case kMask: mask_ = value; break;
    // Clears the summary bit only; the event bits in the control nibble stay until they are
    // written with 1 themselves.
    case kStatus: status_ &= ~value; break;
    case kEnable: enable_ = value; break;
    case kControlA: control_a_ = writeWithW1c(control_a_, value, nibbleEventBits()); break;
    case kControlB: control_b_ = writeWithW1c(control_b_, value, kNibbleEvents); break;
    case kFilter: filter_ = value; break;
    case kAltControl: alt_control_ = writeWithW1c(alt_control_, value, kNibbleEvents); break;
    case kAltLive: alt_live_other_ = value & ~kAltBit; break;
    case kAltMask: alt_mask_ = value; break;
    case kAltStatus: alt_status_ &= ~value; break;
    case kAltEnable: alt_enable_ = value; break;
    default: other_[offset] = value; break;
  }
}

}  // namespace sim
