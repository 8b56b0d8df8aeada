// What the firmware sees the driver's timer notifications do: after each
// notification the child handles of the controller are compared with those
// before it; a notification that changed them (or connected a controller) is
// logged with the children before and after, whether the Graphics Output
// Protocol interface stayed on its handle, the ConnectController calls it
// made, and the console's redraw on the GOP it is bound to (the same one if
// it is still installed, else the one it finds anew) with what each display
// shows then.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/display/controller.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"
#include "tools/gopsim/console.h"

namespace gopsim {

struct ChildView {
  uint64_t handle = 0;  // serial
  std::string adr;      // the _ADR node of its device path, hex
  bool gop = false;
  uint32_t width = 0, height = 0;  // the GOP's current mode
};

struct TickRecord {
  uint64_t atUs = 0, endUs = 0;
  // The latest plug or unplug of the scenario before the tick, if any.
  bool portEvent = false;
  uint64_t portEventUs = 0;
  uint64_t tickAfterPortEvent = 0;  // 1: the first timer notification after it
  std::vector<ChildView> before, after;
  // "kept" (same interface on the same handle), "replaced", "removed",
  // "added" or "none".
  std::string gop;
  uint64_t gopHandleBefore = 0, gopHandleAfter = 0;
  std::vector<std::pair<uint64_t, bool>> connects;  // handle serial, recursive
  uint64_t protocolChanges = 0;  // interfaces installed, uninstalled or reinstalled
  ConsoleRecord console;
  bool consoleRebound = false;  // its GOP was gone; it looked for one again
  std::vector<std::pair<int, bool>> shows;  // per display with a signal: the console's picture
};

class TickLog {
 public:
  TickLog(sim::Firmware& firmware, sim::Machine& machine, sim::DisplayController& controller, EFI_HANDLE controllerHandle,
          const ConsoleRecord& console);
  ~TickLog();
  const std::vector<TickRecord>& ticks() const { return ticks_; }
  uint64_t notifications() const { return notifications_; }

 private:
  struct State {
    std::vector<ChildView> children;
    EFI_HANDLE gopHandle = nullptr;
    void* gop = nullptr;
    std::vector<std::pair<int, bool>> signals;  // per display: port, signal
  };
  State observe() const;
  void afterNotification(uint64_t startUs);

  sim::Firmware& firmware_;
  sim::Machine& machine_;
  sim::DisplayController& controller_;
  EFI_HANDLE controllerHandle_;
  State last_;
  EFI_HANDLE consoleHandle_ = nullptr;
  void* consoleGop_ = nullptr;
  int64_t consoleMode_ = -1;
  std::vector<TickRecord> ticks_;
  uint64_t notifications_ = 0;
  std::vector<uint64_t> notificationStarts_;
  size_t connectSeen_ = 0;
  uint64_t protocolChangesSeen_ = 0;
  bool inside_ = false;
};

nlohmann::ordered_json tickLogJson(const std::vector<TickRecord>& ticks);

}  // namespace gopsim
