// What the firmware sees the driver's timer notifications do: after each
// notification the child handles of the controller are compared with those
// before it; a notification that changed them (or connected a controller) is
// logged with the children before and after, whether the Graphics Output
// Protocol interface stayed on its handle, the ConnectController calls it
// made, and the console's redraw on the GOP it is bound to (the same one if
// it is still installed, else the one it finds anew) with what each display
// shows then.
//
// After every notification (changed or not) it also checks what must hold
// for a firmware whatever was plugged: at most one Graphics Output Protocol
// on the system; the pool's live blocks the same as after the last
// notification that began and ended with the same displays plugged and left
// the same children (nothing leaks across re-enumerations); no new firmware
// or hardware diagnostics; and after a change that no plug or unplug
// overlapped: every display with a signal showing the console's picture
// (through the scaler, the picture the pipe scales), a display whose EDID is
// the GOP handle's EDID Active among them, with any display plugged a
// console that could draw and a display that shows it, and no signal while
// no GOP is installed. Findings are listed in checks(). A notification
// after which the children, the GOP, the plugged displays and the protocols
// are unchanged and which connected nothing leaves the displays as they
// were: their scan-out is skipped.
#pragma once
#include <cstdint>
#include <map>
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
  uint32_t mode = 0;               // the GOP's current mode number
  uint32_t width = 0, height = 0;  // and its resolution
};

struct TickRecord {
  uint64_t atUs = 0, endUs = 0;
  // The latest plug or unplug of the scenario before the tick, if any.
  bool portEvent = false;
  uint64_t portEventUs = 0;
  std::string portEventAction;  // "plug", "unplug", or "replace" (its plug, or its unplug within the gap)
  uint64_t tickAfterPortEvent = 0;  // 1: the first timer notification after it
  std::vector<ChildView> before, after;
  // "kept" (same interface on the same handle), "replaced", "removed",
  // "added" or "none".
  std::string gop;
  uint64_t gopHandleBefore = 0, gopHandleAfter = 0;
  struct Connect {
    uint64_t handle = 0;  // serial
    bool recursive = false;
    bool reinstall = false;  // the firmware's, after a ReinstallProtocolInterface
  };
  std::vector<Connect> connects;
  uint64_t protocolChanges = 0;  // interfaces installed, uninstalled or reinstalled
  ConsoleRecord console;  // its picture is dropped once compared
  // Its GOP was gone, or the tick connected the controller (a console is
  // started anew then): it looked for a GOP again and set its mode.
  bool consoleRebound = false;
  std::vector<std::pair<int, bool>> shows;  // per display with a signal: the console's picture
};

class TickLog {
 public:
  TickLog(sim::Firmware& firmware, sim::Machine& machine, sim::DisplayController& controller, EFI_HANDLE controllerHandle,
          const ConsoleRecord& console);
  ~TickLog();
  const std::vector<TickRecord>& ticks() const { return ticks_; }
  uint64_t notifications() const { return notifications_; }

  struct Finding {
    uint64_t atUs = 0;
    std::string what;
  };
  struct Checks {
    uint64_t maxGopHandles = 0;
    uint64_t liveBlocksMin = UINT64_MAX, liveBlocksMax = 0;
    uint64_t steadyStates = 0;  // distinct plug-and-children states seen
    uint64_t picturesChecked = 0;
    uint64_t findings = 0;
    std::vector<Finding> first;  // the first kMaxFindings
  };
  static constexpr size_t kMaxFindings = 100;
  const Checks& checks() const { return checks_; }

 private:
  struct State {
    std::vector<ChildView> children;
    EFI_HANDLE gopHandle = nullptr;
    void* gop = nullptr;
    std::string plugs;  // which display each connector has (plugState) when observed
    std::vector<std::pair<int, bool>> signals;  // per display: port, signal
  };
  // The signals need a scan-out of every display: only when asked.
  State observe(bool signals) const;
  std::vector<std::pair<int, bool>> signals() const;
  void afterNotification(uint64_t startUs);
  void check(uint64_t atUs, const State& now, const TickRecord* changed);
  void find(uint64_t atUs, std::string what);
  // Which display each connector has at `atUs`.
  std::string plugState(uint64_t atUs) const;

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
  Checks checks_;
  std::map<std::string, uint64_t> steadyLiveBlocks_;
  size_t diagnosticsSeen_ = 0;
};

nlohmann::ordered_json tickLogJson(const std::vector<TickRecord>& ticks);
nlohmann::ordered_json tickChecksJson(const TickLog::Checks& checks);

}  // namespace gopsim
