#include "tools/gopsim/tick_log.h"

#include "sim/scanout/scanout.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

bool SameChildren(const std::vector<ChildView>& a, const std::vector<ChildView>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].handle != b[i].handle || a[i].gop != b[i].gop) return false;
  return true;
}

nlohmann::ordered_json ChildrenJson(const std::vector<ChildView>& children) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ChildView& c : children) out.push_back({{"handle", c.handle}, {"gop", c.gop}});
  return out;
}

}  // namespace

TickLog::TickLog(sim::Firmware& firmware, sim::Machine& machine, sim::DisplayController& controller,
                 EFI_HANDLE controllerHandle, const ConsoleRecord& console)
    : firmware_(firmware), machine_(machine), controller_(controller), controllerHandle_(controllerHandle) {
  last_ = observe();
  connectSeen_ = firmware_.connectCalls().size();
  if (console.gopHandle != 0 && last_.gopHandle != nullptr && firmware_.handleSerial(last_.gopHandle) == console.gopHandle) {
    consoleHandle_ = last_.gopHandle;
    consoleGop_ = last_.gop;
  }
  firmware_.setNotificationObserver([this](EFI_EVENT, uint64_t startUs) { afterNotification(startUs); });
}

TickLog::~TickLog() { firmware_.setNotificationObserver(nullptr); }

TickLog::State TickLog::observe() const {
  State s;
  for (const sim::OpenRecord& o : firmware_.openInformation(controllerHandle_, kPciIoGuid)) {
    if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    void* gop = firmware_.findProtocol(o.controller, kGopGuid);
    s.children.push_back(ChildView{firmware_.handleSerial(o.controller), gop != nullptr});
    if (gop != nullptr && s.gopHandle == nullptr) {
      s.gopHandle = o.controller;
      s.gop = gop;
    }
  }
  return s;
}

void TickLog::afterNotification(uint64_t startUs) {
  // The console's own drawing may run notifications (none today); they are
  // not ticks of the driver's.
  if (inside_) return;
  ++notifications_;
  const size_t connectsBefore = connectSeen_;
  const std::vector<sim::Firmware::ConnectCall>& calls = firmware_.connectCalls();
  connectSeen_ = calls.size();
  State now = observe();
  const bool connected = connectsBefore != calls.size();
  if (SameChildren(now.children, last_.children) && now.gop == last_.gop && !connected) return;

  inside_ = true;
  TickRecord t;
  t.atUs = startUs;
  t.endUs = firmware_.clock().now();
  t.before = last_.children;
  t.after = now.children;
  t.gopHandleBefore = last_.gopHandle != nullptr ? firmware_.handleSerial(last_.gopHandle) : 0;
  t.gopHandleAfter = now.gopHandle != nullptr ? firmware_.handleSerial(now.gopHandle) : 0;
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
    t.consoleRebound = consoleHandle_ != nullptr;
    consoleHandle_ = nullptr;
    consoleGop_ = nullptr;
  }
  for (const sim::DisplaySignal& s : sim::scanOut(machine_, controller_))
    if (s.signal) t.shows.emplace_back(s.port, !t.console.drawn.rgb.empty() && s.picture.rgb == t.console.drawn.rgb);
  connectSeen_ = firmware_.connectCalls().size();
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
    j["children_before"] = ChildrenJson(t.before);
    j["children_after"] = ChildrenJson(t.after);
    j["gop"] = t.gop;
    j["gop_handle_before"] = t.gopHandleBefore;
    j["gop_handle_after"] = t.gopHandleAfter;
    nlohmann::ordered_json connects = nlohmann::ordered_json::array();
    for (const auto& [handle, recursive] : t.connects) connects.push_back({{"handle", handle}, {"recursive", recursive}});
    j["connect_controller"] = connects;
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
