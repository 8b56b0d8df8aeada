// One gopsim run: the machine a scenario describes, the driver loaded through
// its entry point, ConnectController, the scripted events, DisconnectController
// and UnloadImage, with what the report needs captured at the moment it is
// true (names while the driver is loaded, handles while it is bound, pool
// accounting after unload).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware.h"
#include "uefi/uefi.h"

namespace gopsim {

struct OpenSnapshot {
  uint64_t agent = 0;       // handle serial
  uint64_t controller = 0;  // handle serial
  uint32_t attributes = 0;
  uint32_t openCount = 0;
};
struct ProtocolSnapshot {
  std::string name;
  std::vector<OpenSnapshot> opens;
};
struct HandleSnapshot {
  uint64_t serial = 0;
  std::string role;  // "image", "controller" or ""
  std::vector<ProtocolSnapshot> protocols;
};

struct DriverSnapshot {
  std::string name, version, controllerName;
  EFI_STATUS nameStatus = EFI_NOT_STARTED, versionStatus = EFI_NOT_STARTED, controllerNameStatus = EFI_NOT_STARTED;
  uint32_t bindingVersion = 0;
  bool bindingFound = false;
};

struct StartSnapshot {
  bool claimed = false;  // the driver holds the controller BY_DRIVER after connect
  bool supportedAccepted = false;
  uint32_t lastStep = 0;
  EFI_STATUS status = EFI_SUCCESS;
  uint32_t platformVariant = 0;
  uint64_t mmioBase = 0;
  bool relaxedHardwareMode = false;
  uint64_t apertureBase = 0;
  uint32_t apertureSizeMiB = 0, framebufferSizeMiB = 0, framebufferGfxAddress = 0;
  uint64_t framebufferDeviceAddress = 0, framebufferCpuAddress = 0;
  // Which allocation of the connect (counted from 1, as
  // RunOptions::failConnectAllocation counts) holds the hot-plug poll's
  // context; 0 when the driver runs no poll.
  uint64_t pollContextAllocation = 0;
};

struct EventRecord {
  std::string description;
  uint64_t atUs = 0;
  // Pool allocations the firmware refused while the event ran (the driver's
  // code it called, and timers that fired).
  uint64_t allocationsRefused = 0;
  // Events that call the driver (event_calls.h): the call's status and the
  // timer notifications that ran from its start to its return.
  bool call = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  uint64_t notifications = 0;
  // A successful set_mode: each display's first frame after it returned
  // ({"port": N, ...firstFrameJson}); null otherwise.
  nlohmann::ordered_json firstFrame = nullptr;
};

struct RunRecord {
  std::filesystem::path scenario;
  std::string scenarioName;
  EFI_STATUS entry = EFI_NOT_STARTED, connect = EFI_NOT_STARTED, disconnect = EFI_NOT_STARTED,
             unload = EFI_NOT_STARTED;
  // UnloadImage once more after a failed one (EFI_NOT_STARTED when unload
  // succeeded).
  EFI_STATUS unloadRetry = EFI_NOT_STARTED;
  // Ports whose display still has a signal after unload.
  std::vector<int> litAfterUnload;
  DriverSnapshot driver;
  StartSnapshot start;
  std::vector<EventRecord> events;
  std::vector<HandleSnapshot> handles;  // while bound, after the events
  std::vector<HandleSnapshot> handlesAfterUnload;
  sim::PoolStatistics pool;
  std::vector<sim::PoolBlock> leaks;
  std::vector<std::string> diagnostics;
  uint64_t timeUs = 0;
  uint64_t registerAccesses = 0;
  // Pool allocations the controller's connect and the console's SetMode made.
  uint64_t connectAllocations = 0;
  uint64_t setModeAllocations = 0;
  uint64_t refusedAllocations = 0;
  // Pool allocation attempts of the whole run, entry point through unload,
  // per phase in run order: "entry", "connect", "console" (finding the GOP,
  // QueryMode), "set_mode" (the console's SetMode), "events" (the scripted
  // events with the hot-plug ticks and console redraws they let run),
  // "console_rounds", "stop", "unload". Allocations the probes make are not
  // counted.
  std::vector<std::pair<std::string, uint64_t>> allocationPhases;
  uint64_t runAllocations = 0;
  // The phase RunOptions::failRunAllocation's refusal fell in ("" when the
  // run made fewer allocations); in "events", the index of the event.
  std::string refusedPhase;
  size_t refusedEvent = 0;
  // Files of the output folder that could not be written ("path: reason").
  std::vector<std::string> unwrittenFiles;
  // Sections written by the probes (tools/gopsim/probes.h), in probe order.
  nlohmann::ordered_json probed = nlohmann::ordered_json::object();
};

// Fault injection for tests: the nth pool allocation (counted from 1) of the
// controller's connect, of the console's SetMode, or of the whole run as
// RunRecord::allocationPhases counts it, is refused (0: none).
struct RunOptions {
  uint64_t failConnectAllocation = 0;
  uint64_t failSetModeAllocation = 0;
  uint64_t failRunAllocation = 0;
  // The mode the console sets; -1: the native one.
  int64_t consoleMode = -1;
  // Virtual time the firmware idles after the scripted events (timers fire),
  // listed as one more event: a hot-plug tick cut short by the last event
  // gets the tick that does it again.
  uint64_t idleAfterEventsUs = 0;
};

// Runs the scenario file; with `outDir` the probes write their files there
// (the pictures the displays show). Throws sim::ScenarioError for a bad
// scenario.
RunRecord runScenario(const std::filesystem::path& scenario, const std::filesystem::path& outDir = {},
                      const RunOptions& options = {});

}  // namespace gopsim
