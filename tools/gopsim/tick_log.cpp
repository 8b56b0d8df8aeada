/*
 * Hooks the firmware's notification observer and turns timer notifications into checks and, where
 * something changed, records. The constructor takes a baseline of children, signals and counters;
 * afterNotification compares a new observation with last_ and either goes straight to check or
 * builds a TickRecord, lets the console draw and then checks. last_ and the seen counters are what
 * the next comparison rests on, so they have to be current whenever a notification ends. The JSON
 * functions at the end only format what was gathered.
 */
#include "tools/gopsim/tick_log.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "sim/display/hotplug_model.h"
#include "sim/machine/display_hookup.h"
#include "sim/scanout/scanout.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kEdidActiveGuid = EFI_EDID_ACTIVE_PROTOCOL_GUID;

// The last node of a device path before its end node (bounded walk).
std::pair<const uint8_t*, uint16_t> LastNode(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const uint8_t* last = nullptr;
  uint16_t lastLength = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
  for (int i = 0; p != nullptr && i < 64 && p[0] != END_DEVICE_PATH_TYPE; ++i) {
    // The length is little-endian in bytes 2 and 3 and includes the 4-byte node header: 0C 00 is a
    // 12-byte node. A value below 4 is malformed, and 0 would leave p where it is.
    const uint16_t length = uint16_t(p[2] | p[3] << 8);
    if (length < 4) break;
    last = p, lastLength = length;
    p += length;
  }
  return {last, lastLength};
}

// Two upper-case digits per byte in memory order, so the bytes 0x0C 0xA1 give "0CA1"; a null node
// gives an empty string.
std::string Hex(const uint8_t* bytes, uint16_t length) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (uint16_t i = 0; bytes != nullptr && i < length; ++i) out += {kHex[bytes[i] >> 4], kHex[bytes[i] & 0xF]};
  return out;
}

// Compares by position, so the same children in another order count as a change. Mode number and
// resolution take part, so a child that merely switched mode is logged as well.
bool SameChildren(const std::vector<ChildView>& a, const std::vector<ChildView>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].handle != b[i].handle || a[i].adr != b[i].adr || a[i].gop != b[i].gop || a[i].width != b[i].width ||
        a[i].height != b[i].height || a[i].mode != b[i].mode)
      return false;
  return true;
}

nlohmann::ordered_json ChildrenJson(const std::vector<ChildView>& children) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ChildView& c : children) {
    nlohmann::ordered_json j{{"handle", c.handle}, {"adr", c.adr}, {"gop", c.gop}};
    // Written for a child with a GOP only; the zeros of any other child would read as a real mode.
    if (c.gop) j["mode"] = {{"number", c.mode}, {"width", c.width}, {"height", c.height}};
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

TickLog::TickLog(sim::Firmware& firmware, sim::Machine& machine, sim::DisplayController& controller,
                 EFI_HANDLE controllerHandle, const ConsoleRecord& console)
    : firmware_(firmware), machine_(machine), controller_(controller), controllerHandle_(controllerHandle) {
  // The baseline includes the signals because a first tick that only sees a display plugged or
  // pulled is compared with them.
  last_ = observe(true);
  // Connect calls, protocol changes and diagnostics from before the log existed must not be
  // charged to the first tick.
  connectSeen_ = firmware_.connectCalls().size();
  protocolChangesSeen_ = firmware_.protocolChanges();
  diagnosticsSeen_ = firmware_.diagnostics().size() + machine_.bus().diagnostics().size();
  // The console is adopted only if it is bound to the GOP just observed. Otherwise consoleHandle_
  // stays null, and the first logged tick that finds a GOP binds to it.
  if (console.gopHandle != 0 && last_.gopHandle != nullptr && firmware_.handleSerial(last_.gopHandle) == console.gopHandle) {
    consoleHandle_ = last_.gopHandle;
    consoleGop_ = last_.gop;
  }
  // The observer captures this, so the log must stay at its address while hooked, and the firmware
  // must still exist when the destructor unhooks it.
  firmware_.setNotificationObserver([this](EFI_EVENT, uint64_t startUs) { afterNotification(startUs); });
}

TickLog::~TickLog() { firmware_.setNotificationObserver(nullptr); }

TickLog::State TickLog::observe(bool withSignals) const {
  State s;
  // A child is a controller that opened the PCI I/O protocol with BY_CHILD_CONTROLLER; a handle
  // not linked that way does not appear among the children.
  for (const sim::OpenRecord& o : firmware_.openInformation(controllerHandle_, kPciIoGuid)) {
    if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    void* gop = firmware_.findProtocol(o.controller, kGopGuid);
    ChildView view;
    view.handle = firmware_.handleSerial(o.controller);
    const auto [node, length] =
        LastNode(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(firmware_.findProtocol(o.controller, kDevicePathGuid)));
    view.adr = Hex(node, length);
    view.gop = gop != nullptr;
    const auto* g = static_cast<const EFI_GRAPHICS_OUTPUT_PROTOCOL*>(gop);
    // Without mode information the view keeps zeros for the mode number and the size.
    if (g != nullptr && g->Mode != nullptr && g->Mode->Info != nullptr) {
      view.mode = g->Mode->Mode;
      view.width = g->Mode->Info->HorizontalResolution, view.height = g->Mode->Info->VerticalResolution;
    }
    s.children.push_back(view);
    // The first child with a GOP stands for the state's GOP. A second one is caught by check,
    // which counts over all handles.
    if (gop != nullptr && s.gopHandle == nullptr) {
      s.gopHandle = o.controller;
      s.gop = gop;
    }
  }
  s.plugs = plugState(firmware_.clock().now());
  if (withSignals) s.signals = signals();
  return s;
}

// Lists only displays that have a signal, so a lost signal shows up as a missing entry when two
// lists are compared.
std::vector<std::pair<int, bool>> TickLog::signals() const {
  std::vector<std::pair<int, bool>> out;
  for (const sim::DisplaySignal& d : sim::scanOut(machine_, controller_))
    if (d.signal) out.emplace_back(d.port, d.signal);
  return out;
}

void TickLog::afterNotification(uint64_t startUs) {
  // The console's own drawing may run notifications (none today); they are
  // not ticks of the driver's.
  if (inside_) return;
  ++notifications_;
  // The starts are kept for the whole run, since tickAfterPortEvent counts those later than an
  // event.
  notificationStarts_.push_back(startUs);
  // Calls from this index up to the new size are the ones made since the last look.
  const size_t connectsBefore = connectSeen_;
  const std::vector<sim::Firmware::ConnectCall>& calls = firmware_.connectCalls();
  connectSeen_ = calls.size();
  State now = observe(false);
  const bool connected = connectsBefore != calls.size();
  const uint64_t protocolChanges = firmware_.protocolChanges() - protocolChangesSeen_;
  protocolChangesSeen_ = firmware_.protocolChanges();
  // Protocol changes count even if the children look alike: an interface removed and put back at
  // the same address leaves equal views.
  const bool same = SameChildren(now.children, last_.children) && now.gop == last_.gop && !connected &&
                    protocolChanges == 0;
  if (same && now.plugs == last_.plugs) {
    check(startUs, now, nullptr);
    return;
  }
  if (same) {
    // Only a display plugged or pulled: logged when what they show changed.
    now.signals = signals();
    if (now.signals == last_.signals) {
      // The new plug state must become the baseline although nothing is logged. check gets last_
      // because now has been moved from.
      last_ = std::move(now);
      check(startUs, last_, nullptr);
      return;
    }
  }

  inside_ = true;
  TickRecord t;
  t.atUs = startUs;
  t.endUs = firmware_.clock().now();
  // There is no break, so a later event overwrites an earlier one, and the latest wins as long as
  // the list is in time order. Pulses are passed over and never become the tick's event.
  for (const sim::PortEvent& e : controller_.displays().hotplug().ports().events()) {
    if (e.at_us > startUs || e.action == sim::PortEvent::Pulse) continue;
    t.portEvent = true, t.portEventUs = e.at_us;
    t.portEventAction = e.replace ? "replace" : e.action == sim::PortEvent::Plug ? "plug" : "unplug";
  }
  // This tick's own start is already in the list. With an event at 1500 and starts at 1000, 2000
  // and 3000, the tick at 3000 gets 2; a tick that starts exactly at the event's time gets 0.
  if (t.portEvent)
    for (uint64_t start : notificationStarts_) t.tickAfterPortEvent += start > t.portEventUs ? 1 : 0;
  t.protocolChanges = protocolChanges;
  t.before = last_.children;
  t.after = now.children;
  // Serial 0 stands for no GOP.
  t.gopHandleBefore = last_.gopHandle != nullptr ? firmware_.handleSerial(last_.gopHandle) : 0;
  t.gopHandleAfter = now.gopHandle != nullptr ? firmware_.handleSerial(now.gopHandle) : 0;
  // "kept" needs both the same handle and the same interface pointer; a new interface on the old
  // handle is "replaced".
  if (last_.gop == nullptr && now.gop == nullptr) t.gop = "none";
  else if (last_.gop == nullptr) t.gop = "added";
  else if (now.gop == nullptr) t.gop = "removed";
  else if (now.gopHandle == last_.gopHandle && now.gop == last_.gop) t.gop = "kept";
  else t.gop = "replaced";
  // Copied before the console runs, so that connects caused by its drawing are not listed as the
  // tick's.
  for (size_t i = connectsBefore; i < calls.size(); ++i)
    t.connects.push_back({firmware_.handleSerial(calls[i].controller), calls[i].recursive, calls[i].reinstall});

  // The console stays on the GOP it is bound to while that is installed on
  // its handle; otherwise, or when the tick connected the controller (which
  // starts a console anew), it looks for a GOP again and sets its mode.
  if (!connected && consoleHandle_ != nullptr && firmware_.findProtocol(consoleHandle_, kGopGuid) == consoleGop_ &&
      consoleGop_ != nullptr) {
    t.console = redrawConsole(firmware_, consoleHandle_);
  } else if (now.gop != nullptr) {
    t.consoleRebound = true;
    t.console = runConsole(firmware_);
    consoleHandle_ = now.gopHandle;
    consoleGop_ = now.gop;
  } else {
    // Losing a bound console counts as a rebind; having had none does not. The console record
    // keeps its defaults, as there is nothing to draw on.
    t.consoleRebound = consoleHandle_ != nullptr;
    consoleHandle_ = nullptr;
    consoleGop_ = nullptr;
  }
  // Observed again because the console's mode set can change the GOP's mode and size, which the
  // next tick would otherwise take for a change made by the driver. The signals are filled in
  // below from the scan-out needed there anyway.
  last_ = observe(false);
  for (const sim::DisplaySignal& s : sim::scanOut(machine_, controller_)) {
    if (!s.signal) continue;
    const sim::Picture& shown = s.scaled ? s.source : s.picture;
    // An empty drawing matches nothing, so two empty pictures do not pass as equal.
    t.shows.emplace_back(s.port, !t.console.drawn.rgb.empty() && shown.width == t.console.drawn.width &&
                                     shown.height == t.console.drawn.height && shown.rgb == t.console.drawn.rgb);
    last_.signals.emplace_back(s.port, s.signal);
  }
  // Moves the counters past whatever the console caused, so the next tick is not charged with it.
  connectSeen_ = firmware_.connectCalls().size();
  protocolChangesSeen_ = firmware_.protocolChanges();
  // The check reads the drawn picture, so it has to run before the picture is dropped to save
  // memory.
  check(startUs, last_, &t);
  t.console.drawn = {};
  ticks_.push_back(std::move(t));
  inside_ = false;
}

// Builds a comparable key of "port:display" entries, with "a" after the port for an alternate
// connector: display 0 on port 1 and display 3 on the alternate connector of port 2 give "1:0 2a:3
// ". Connectors with nothing present are left out, so an empty key means nothing is plugged.
std::string TickLog::plugState(uint64_t atUs) const {
  std::string key;
  const sim::Ports& ports = controller_.displays().hotplug().ports();
  for (const auto& [connector, attachment] : ports.attachments())
    if (const std::optional<size_t> present = ports.presentDisplay(connector.first, connector.second, atUs))
      key += std::to_string(connector.first) + (connector.second == sim::Connector::Alternate ? "a" : "") + ":" +
             std::to_string(*present) + " ";
  return key;
}

// Counting goes on after the list is full: the 101st finding makes findings 101 while first stays
// at 100 entries.
void TickLog::find(uint64_t atUs, std::string what) {
  ++checks_.findings;
  if (checks_.first.size() < kMaxFindings) checks_.first.push_back(Finding{atUs, std::move(what)});
}

// With changed null, only the GOP count, the pool and the diagnostics are judged; the picture
// checks need the console record of a logged tick.
void TickLog::check(uint64_t atUs, const State& now, const TickRecord* changed) {
  // Counts over every handle of the firmware, not just this controller's children.
  uint64_t gops = 0;
  for (EFI_HANDLE h : firmware_.handles()) gops += firmware_.findProtocol(h, kGopGuid) != nullptr ? 1 : 0;
  checks_.maxGopHandles = std::max(checks_.maxGopHandles, gops);
  if (gops > 1) find(atUs, std::to_string(gops) + " handles carry the Graphics Output Protocol");

  const uint64_t live = firmware_.poolStatistics().liveBlocks;
  checks_.liveBlocksMin = std::min(checks_.liveBlocksMin, live);
  checks_.liveBlocksMax = std::max(checks_.liveBlocksMax, live);
  // A display plugged or pulled while the tick ran may or may not have been
  // seen by it: the state it started from is part of the key.
  const std::string before = plugState(atUs);
  // Looks like "1:0 > 1:0 |<adr>+2:1920x1080 ". Handle serials are left out on purpose: children
  // destroyed and created again get the same key, so their pool use can be compared.
  std::string key = before + "> " + now.plugs + "|";
  for (const ChildView& c : now.children)
    key += c.adr + (c.gop ? "+" + std::to_string(c.mode) + ":" + std::to_string(c.width) + "x" + std::to_string(c.height)
                          : std::string()) + " ";
  // emplace stores the count when the key is new and otherwise leaves the old one to compare with.
  // Counts of 50, 52 and 52 for one key give a single finding, at the second.
  const auto [steady, fresh] = steadyLiveBlocks_.emplace(key, live);
  if (fresh) ++checks_.steadyStates;
  else if (steady->second != live) {
    find(atUs, std::to_string(live) + " live pool blocks where the same displays and children last left " +
                   std::to_string(steady->second) + " (" + key + ")");
    steady->second = live;  // each change once
  }

  const std::vector<std::string>& fw = firmware_.diagnostics();
  const std::vector<std::string>& hw = machine_.bus().diagnostics();
  for (size_t i = diagnosticsSeen_; i < fw.size() + hw.size(); ++i)
    find(atUs, i < fw.size() ? "firmware: " + fw[i] : "hardware: " + hw[i - fw.size()]);
  diagnosticsSeen_ = fw.size() + hw.size();

  // Pictures are judged when no display came or went since the tick began.
  if (changed == nullptr || before != now.plugs) return;
  // No value means the port has no signal, which differs from false, a signal with the wrong
  // picture.
  const auto shows = [changed](int port) -> std::optional<bool> {
    for (const auto& [p, picture] : changed->shows)
      if (p == port) return picture;
    return std::nullopt;
  };
  if (now.gop == nullptr) {
    for (const auto& [port, picture] : changed->shows)
      find(atUs, "port " + std::to_string(port) + " has a signal while no GOP is installed");
    return;
  }
  // shown needs just one good display, while each bad one is already a finding of its own. plugged
  // comes from the wired displays, whether or not they have a signal.
  bool shown = false, plugged = false;
  for (const auto& [port, picture] : changed->shows) {
    ++checks_.picturesChecked;
    shown = shown || picture;
    if (!picture)
      find(atUs, "port " + std::to_string(port) + " does not show the console's picture (plugged port:display " +
                     now.plugs + ")");
  }
  for (const sim::DisplayHookup::Hooked& h : controller_.displays().displays()) plugged = plugged || h.wired;
  if (plugged && changed->console.drawn.rgb.empty())
    find(atUs, "the console could not draw on the GOP (mode " + std::to_string(changed->console.width) + "x" +
                   std::to_string(changed->console.height) + ", plugged port:display " + now.plugs + ")");
  else if (plugged && !shown)
    find(atUs, "the console drew on the GOP and no display shows it (plugged port:display " + now.plugs + ")");
  // The monitor the GOP says it shows on (EDID Active) must have the picture.
  const auto* active = static_cast<const EFI_EDID_ACTIVE_PROTOCOL*>(firmware_.findProtocol(now.gopHandle, kEdidActiveGuid));
  // 128 bytes is one EDID base block; anything shorter cannot identify a monitor.
  if (active == nullptr || active->Edid == nullptr || active->SizeOfEdid < 128) return;
  // (Two monitors of one model have the same EDID: one of them will do.)
  std::string matching;
  bool lit = false;
  for (const sim::DisplayHookup::Hooked& h : controller_.displays().displays()) {
    const std::vector<uint8_t>& id = h.display->identification();
    // The size is tested first so that std::equal stays inside the monitor's bytes. A longer
    // identification still matches if its first SizeOfEdid bytes do.
    if (!h.wired || id.size() < active->SizeOfEdid || !std::equal(active->Edid, active->Edid + active->SizeOfEdid, id.begin()))
      continue;
    matching += " " + std::to_string(h.port);
    lit = lit || shows(h.port).value_or(false);
  }
  // If no wired monitor matches the active EDID, matching is empty and nothing is reported.
  if (!matching.empty() && !lit)
    find(atUs, "no display whose EDID is the GOP's EDID Active (port" + matching + ") shows the console's picture");
}

nlohmann::ordered_json tickChecksJson(const TickLog::Checks& checks) {
  nlohmann::ordered_json j;
  j["max_gop_handles"] = checks.maxGopHandles;
  // UINT64_MAX is the starting value for the minimum and means no check has run; it is written as
  // 0.
  j["live_blocks_min"] = checks.liveBlocksMin == UINT64_MAX ? 0 : checks.liveBlocksMin;
  j["live_blocks_max"] = checks.liveBlocksMax;
  j["steady_states"] = checks.steadyStates;
  j["pictures_checked"] = checks.picturesChecked;
  j["findings"] = checks.findings;
  nlohmann::ordered_json first = nlohmann::ordered_json::array();
  for (const TickLog::Finding& f : checks.first) first.push_back({{"at_us", f.atUs}, {"what", f.what}});
  j["first_findings"] = first;
  return j;
}

nlohmann::ordered_json tickLogJson(const std::vector<TickRecord>& ticks) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const TickRecord& t : ticks) {
    nlohmann::ordered_json j;
    j["at_us"] = t.atUs;
    j["end_us"] = t.endUs;
    if (t.portEvent) {
      j["port_event"] = t.portEventAction;
      j["port_event_us"] = t.portEventUs;
      // Measured to the end of the notification, before the console drew: an event at 1500000 and
      // a tick ending at 2040000 give 540000.
      j["port_event_to_picture_us"] = t.endUs - t.portEventUs;
      j["tick_after_port_event"] = t.tickAfterPortEvent;
    }
    j["children_before"] = ChildrenJson(t.before);
    j["children_after"] = ChildrenJson(t.after);
    j["gop"] = t.gop;
    j["gop_handle_before"] = t.gopHandleBefore;
    j["gop_handle_after"] = t.gopHandleAfter;
    nlohmann::ordered_json connects = nlohmann::ordered_json::array();
    for (const TickRecord::Connect& c : t.connects)
      connects.push_back({{"handle", c.handle}, {"recursive", c.recursive}, {"by", c.reinstall ? "reinstall" : "driver"}});
    j["connect_controller"] = connects;
    j["protocol_changes"] = t.protocolChanges;
    // Written for every tick, even without a console run; "ran" tells whether the other values
    // mean anything.
    nlohmann::ordered_json console;
    console["rebound"] = t.consoleRebound;
    console["ran"] = t.console.ran;
    console["gop_handle"] = t.console.gopHandle;
    console["mode"] = t.console.mode;
    console["width"] = t.console.width;
    console["height"] = t.console.height;
    console["set_mode"] = statusName(t.console.setModeStatus);
    if (t.console.edidActive) {
      // "0x", four digits and the terminator take 7 bytes, which holds for a 16-bit product code.
      char product[8];
      std::snprintf(product, sizeof product, "0x%04X", t.console.edidActiveProduct);
      console["edid_active_product"] = product;
    }
    j["console"] = console;
    nlohmann::ordered_json shows = nlohmann::ordered_json::array();
    for (const auto& [port, picture] : t.shows) shows.push_back({{"port", port}, {"console_picture", picture}});
    j["shows"] = shows;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace gopsim
