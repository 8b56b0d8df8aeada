// A console as firmware runs one after ConnectController: it finds the
// Graphics Output Protocol (LocateHandleBuffer, OpenProtocol), sets the
// native mode and draws a test picture through Blt: vertical bars (video
// fill), an image (buffer to video) and a scroll (video to video). It keeps
// its own copy of what it drew, so the report can compare each display's
// picture with it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware.h"
#include "sim/scanout/png_image.h"
#include "sim/scanout/scanout.h"

namespace gopsim {

struct ConsoleRecord {
  bool ran = false;
  size_t gopHandles = 0;
  uint64_t gopHandle = 0;  // serial of the handle drawn on
  uint32_t maxMode = 0;
  uint32_t mode = 0;
  uint32_t width = 0, height = 0;
  EFI_STATUS locateStatus = EFI_NOT_STARTED;
  EFI_STATUS setModeStatus = EFI_NOT_STARTED;
  std::vector<std::pair<std::string, EFI_STATUS>> blts;
  uint64_t setModeAllocations = 0;  // pool allocations SetMode made
  // The firmware's allocation attempt count before SetMode, and the
  // attempts SetMode made (refused ones too).
  uint64_t setModeAttemptsBefore = 0, setModeAttempts = 0;
  uint64_t setModeStartUs = 0, setModeEndUs = 0;  // virtual time around the SetMode call
  // EFI_EDID_ACTIVE_PROTOCOL of the handle drawn on: its size and the
  // EDID's product code (bytes 10 and 11).
  bool edidActive = false;
  uint32_t edidActiveSize = 0;
  uint32_t edidActiveProduct = 0;
  sim::Picture drawn;  // what the console drew, RGB
  // What each display showed at the instant a successful SetMode returned
  // (the frame then on the screen, pictures dropped): the console's first
  // view of the mode it set. Empty when SetMode was not called, failed, or
  // no observer was given.
  std::vector<sim::DisplaySignal> firstFrame;
};

// What the displays show now, as the console's observer of the screen.
using ScreenObserver = std::function<std::vector<sim::DisplaySignal>()>;

// A display's first frame after a SetMode as the report gives it: no signal
// and why, or whether the plane was on, the surface and size it scanned, and
// "shows": "programmed state" when every double-buffered register the frame
// read had latched what the driver wrote, else "previous state" with the
// registers still waiting ("awaiting_latch").
nlohmann::ordered_json firstFrameJson(const sim::DisplaySignal& frame);

// One more round of the console on another child: the firmware connects the
// controller with that child's _ADR node as remaining device path, which
// makes it the shown child, and the console draws again.
struct ConsoleRound {
  uint64_t child = 0;  // handle serial
  EFI_STATUS connect = EFI_NOT_STARTED;
  ConsoleRecord console;
  std::vector<std::pair<int, bool>> shows;  // per display with a signal: the drawn picture, pixel for pixel
  std::map<int, std::string> pngs;          // per display with a signal: the PNG written of it (--out), or the error
  std::map<int, nlohmann::ordered_json> signals;  // per display with a signal: its mode and link (SignalBrief)
  nlohmann::ordered_json shownChild;  // the driver's shown child afterwards (ShownChildModes)
};

// `failSetModeAllocation`: the nth pool allocation of SetMode is refused (0:
// none); `mode`: the mode to set instead of the native one (-1); `screen`
// tells what the displays show when SetMode has returned (firstFrame).
ConsoleRecord runConsole(sim::Firmware& firmware, uint64_t failSetModeAllocation = 0, int64_t mode = -1,
                         const ScreenObserver& screen = {});

// The console bound to the GOP on `handle` draws its picture again in the
// mode the GOP is in (no SetMode: setModeStatus stays EFI_NOT_STARTED).
ConsoleRecord redrawConsole(sim::Firmware& firmware, EFI_HANDLE handle);

}  // namespace gopsim
