/*
 * Watches the simulated firmware and logs the timer notifications that changed something about one
 * controller. The constructor takes a baseline snapshot and registers an observer; after a
 * notification a new snapshot and the growth of two firmware counters are compared with the last
 * ones, and a notification without a change is only counted. A logged one also has the console
 * redrawn or bound anew, after which the baseline is taken again, so that the console's own
 * effects are not charged to the next notification. The collected records are then turned into
 * JSON for the report.
 */
#include "tools/gopsim/tick_log.h"

#include "sim/display/hotplug_model.h"
#include "sim/machine/display_hookup.h"
#include "sim/scanout/scanout.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// The last node of a device path before its end node, in hex (bounded walk).
std::string LastNodeHex(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const uint8_t* last = nullptr;
  uint16_t lastLength = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
  for (int i = 0; p != nullptr && i < 64 && p[0] != END_DEVICE_PATH_TYPE; ++i) {
    const uint16_t length = uint16_t(p[2] | p[3] << 8);
    // A node's length includes its own 4-byte header, so a smaller value is malformed; stopping
    // here also keeps a zero length from holding the walk in place.
    if (length < 4) break;
    last = p, lastLength = length;
    p += length;
  }
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (uint16_t i = 0; last != nullptr && i < lastLength; ++i) out += {kHex[last[i] >> 4], kHex[last[i] & 0xF]};
  return out;
}

// Children are compared position by position, so the same children in another order count as a
// change.
bool SameChildren(const std::vector<ChildView>& a, const std::vector<ChildView>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].handle != b[i].handle || a[i].adr != b[i].adr || a[i].gop != b[i].gop || a[i].width != b[i].width ||
        a[i].height != b[i].height)
      return false;
  return true;
}

nlohmann::ordered_json ChildrenJson(const std::vector<ChildView>& children) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ChildView& c : children) {
    nlohmann::ordered_json j{{"handle", c.handle}, {"adr", c.adr}, {"gop", c.gop}};
    if (c.gop) j["mode"] = {{"width", c.width}, {"height", c.height}};
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

TickLog::TickLog(sim::Firmware& firmware, sim::Machine& machine, sim::DisplayController& controller,
                 EFI_HANDLE controllerHandle, const ConsoleRecord& console)
    : firmware_(firmware), machine_(machine), controller_(controller), controllerHandle_(controllerHandle) {
  // The baseline and both counters are set before the observer is registered, so the first
  // notification is compared with the state at construction.
  last_ = observe();
  connectSeen_ = firmware_.connectCalls().size();
  protocolChangesSeen_ = firmware_.protocolChanges();
  // The console record holds a handle serial, not a handle. If the first child with a GOP is not
  // the one the console drew on, the console starts unbound and binds at the first logged
  // notification that finds a GOP.
  if (console.gopHandle != 0 && last_.gopHandle != nullptr && firmware_.handleSerial(last_.gopHandle) == console.gopHandle) {
    consoleHandle_ = last_.gopHandle;
    consoleGop_ = last_.gop;
  }
  firmware_.setNotificationObserver([this](EFI_EVENT, uint64_t startUs) { afterNotification(startUs); });
}

// The observer captures this object, so it must be removed before the object goes away.
TickLog::~TickLog() { firmware_.setNotificationObserver(nullptr); }

// Children are found through the controller's PCI I/O open records: those opened
// BY_CHILD_CONTROLLER name the child handles. The first child with a GOP supplies the snapshot's
// GOP, and displays without a signal are left out.
TickLog::State TickLog::observe() const {
  State s;
  for (const sim::OpenRecord& o : firmware_.openInformation(controllerHandle_, kPciIoGuid)) {
    if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    void* gop = firmware_.findProtocol(o.controller, kGopGuid);
    ChildView view;
    view.handle = firmware_.handleSerial(o.controller);
    view.adr = LastNodeHex(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(firmware_.findProtocol(o.controller, kDevicePathGuid)));
    view.gop = gop != nullptr;
    const auto* g = static_cast<const EFI_GRAPHICS_OUTPUT_PROTOCOL*>(gop);
    if (g != nullptr && g->Mode != nullptr && g->Mode->Info != nullptr)
      view.width = g->Mode->Info->HorizontalResolution, view.height = g->Mode->Info->VerticalResolution;
    s.children.push_back(view);
    if (gop != nullptr && s.gopHandle == nullptr) {
      s.gopHandle = o.controller;
      s.gop = gop;
    }
  }
  for (const sim::DisplaySignal& d : sim::scanOut(machine_, controller_))
    if (d.signal) s.signals.emplace_back(d.port, d.signal);
  return s;
}

void TickLog::afterNotification(uint64_t startUs) {
  // The console's own drawing may run notifications (none today); they are
  // not ticks of the driver's.
  if (inside_) return;
  ++notifications_;
  notificationStarts_.push_back(startUs);
  // Both counters move forward before the early return below, so a change is counted for the
  // notification that made it and not again for a later one.
  const size_t connectsBefore = connectSeen_;
  const std::vector<sim::Firmware::ConnectCall>& calls = firmware_.connectCalls();
  connectSeen_ = calls.size();
  State now = observe();
  const bool connected = connectsBefore != calls.size();
  const uint64_t protocolChanges = firmware_.protocolChanges() - protocolChangesSeen_;
  protocolChangesSeen_ = firmware_.protocolChanges();
  if (SameChildren(now.children, last_.children) && now.gop == last_.gop && now.signals == last_.signals &&
      !connected && protocolChanges == 0)
    return;

  inside_ = true;
  TickRecord t;
  t.atUs = startUs;
  t.endUs = firmware_.clock().now();
  // The last matching entry in the list wins. Pulses are passed over because only plugs and
  // unplugs count here.
  for (const sim::PortEvent& e : controller_.displays().hotplug().ports().events())
    if (e.at_us <= startUs && e.action != sim::PortEvent::Pulse) t.portEvent = true, t.portEventUs = e.at_us;
  // Counts the starts strictly after the port event, this notification and unlogged ones included:
  // with an event at 1000 and starts at 900, 1100 and 1200, the one at 1200 gets 2.
  if (t.portEvent)
    for (uint64_t start : notificationStarts_) t.tickAfterPortEvent += start > t.portEventUs ? 1 : 0;
  t.protocolChanges = protocolChanges;
  t.before = last_.children;
  t.after = now.children;
  t.gopHandleBefore = last_.gopHandle != nullptr ? firmware_.handleSerial(last_.gopHandle) : 0;
  t.gopHandleAfter = now.gopHandle != nullptr ? firmware_.handleSerial(now.gopHandle) : 0;
  // "kept" needs both the same handle and the same interface pointer; a change of either while a
  // GOP exists before and after is "replaced".
  if (last_.gop == nullptr && now.gop == nullptr) t.gop = "none";
  else if (last_.gop == nullptr) t.gop = "added";
  else if (now.gop == nullptr) t.gop = "removed";
  else if (now.gopHandle == last_.gopHandle && now.gop == last_.gop) t.gop = "kept";
  else t.gop = "replaced";
  for (size_t i = connectsBefore; i < calls.size(); ++i)
    t.connects.emplace_back(firmware_.handleSerial(calls[i].controller), calls[i].recursive);

  // The console stays on the GOP it is bound to while that is installed on
  // its handle; otherwise it looks for a GOP again, as after a reconnect.
  if (consoleHandle_ != nullptr && firmware_.findProtocol(consoleHandle_, kGopGuid) == consoleGop_ && consoleGop_ != nullptr) {
    t.console = redrawConsole(firmware_, consoleHandle_);
  } else if (now.gop != nullptr) {
    t.consoleRebound = true;
    t.console = runConsole(firmware_);
    consoleHandle_ = now.gopHandle;
    consoleGop_ = now.gop;
  } else {
    // With no GOP left, a console that was bound counts as rebound although nothing ran; one that
    // was already unbound does not.
    t.consoleRebound = consoleHandle_ != nullptr;
    consoleHandle_ = nullptr;
    consoleGop_ = nullptr;
  }
  // Scanned out after the console has drawn, so this compares what is on the displays now. An
  // empty console picture never counts as shown, even against an empty display picture.
  for (const sim::DisplaySignal& s : sim::scanOut(machine_, controller_))
    if (s.signal) t.shows.emplace_back(s.port, !t.console.drawn.rgb.empty() && s.picture.rgb == t.console.drawn.rgb);
  // Counters and snapshot are read again because the console may have changed them, for example
  // the mode size that is part of the children.
  connectSeen_ = firmware_.connectCalls().size();
  protocolChangesSeen_ = firmware_.protocolChanges();
  last_ = observe();
  ticks_.push_back(std::move(t));
  inside_ = false;
}

nlohmann::ordered_json tickLogJson(const std::vector<TickRecord>& ticks) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const TickRecord& t : ticks) {
    nlohmann::ordered_json j;
    j["at_us"] = t.atUs;
    j["end_us"] = t.endUs;
    // The port fields appear only when an event came before the notification; otherwise the zero
    // time would read as a real one. The delay runs to the end of the notification, before the
    // console draws.
    if (t.portEvent) {
      j["port_event_us"] = t.portEventUs;
      j["port_event_to_picture_us"] = t.endUs - t.portEventUs;
      j["tick_after_port_event"] = t.tickAfterPortEvent;
    }
    j["children_before"] = ChildrenJson(t.before);
    j["children_after"] = ChildrenJson(t.after);
    j["gop"] = t.gop;
    j["gop_handle_before"] = t.gopHandleBefore;
    j["gop_handle_after"] = t.gopHandleAfter;
    nlohmann::ordered_json connects = nlohmann::ordered_json::array();
    for (const auto& [handle, recursive] : t.connects) connects.push_back({{"handle", handle}, {"recursive", recursive}});
    j["connect_controller"] = connects;
    j["protocol_changes"] = t.protocolChanges;
    nlohmann::ordered_json console;
    console["rebound"] = t.consoleRebound;
    console["ran"] = t.console.ran;
    console["gop_handle"] = t.console.gopHandle;
    console["mode"] = t.console.mode;
    console["width"] = t.console.width;
    console["height"] = t.console.height;
    console["set_mode"] = statusName(t.console.setModeStatus);
    j["console"] = console;
    nlohmann::ordered_json shows = nlohmann::ordered_json::array();
    for (const auto& [port, picture] : t.shows) shows.push_back({{"port", port}, {"console_picture", picture}});
    j["shows"] = shows;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace gopsim
