/*
 * Runs one scenario from loading the driver to unloading it, on a simulated firmware and machine,
 * and gathers the outcome in a RunRecord. runScenario takes the driver through its stages in boot
 * order: entry, connect, console, scripted events, the other children, stop and unload.
 * RunAllocations wraps the stages to count pool allocation attempts and refuse a chosen one, while
 * snapshots and probes run between them, before a later stage removes what they read. The driver's
 * state is global and is reset at both ends, so two runs must not overlap in one process.
 */
#include "tools/gopsim/run.h"

#include <fstream>

#include "driver/driver_entry.h"
#include "sim/display/controller.h"
#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"
#include "sim/scanout/scanout.h"
#include "tools/gopsim/console.h"
#include "tools/gopsim/driver_view.h"
#include "tools/gopsim/edid_override.h"
#include "tools/gopsim/probe_support.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/scenario_events.h"
#include "tools/gopsim/start_steps.h"
#include "tools/gopsim/tick_log.h"

namespace gopsim {

namespace {

EFI_GUID kComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
EFI_GUID kDriverVersionNameGuid = DRIVER_VERSION_NAME_PROTOCOL_GUID;
EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
// A writable array, because the UEFI name protocols take the language as a pointer to non-const
// CHAR8.
CHAR8 kEnUs[] = "en-US";

// Null gives an empty string. Each 16-bit unit is encoded by itself: 0x00B5 becomes the bytes C2
// B5, and 0x2013 becomes E2 80 93.
std::string Utf8(const CHAR16* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) {
    char16_t c = *s;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Needs only the loaded image, so it can run before any controller is connected. A protocol that
// is not found leaves its status and text in `d` as they were.
void SnapshotNames(sim::Firmware& fw, EFI_HANDLE image, DriverSnapshot& d) {
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(fw.findProtocol(image, kComponentName2Guid));
  CHAR16* text = nullptr;
  if (names != nullptr) {
    d.nameStatus = names->GetDriverName(names, kEnUs, &text);
    // `text` is shared by the calls below, so it is read only after a successful one; after a
    // failure it may still hold the previous string.
    if (!EFI_ERROR(d.nameStatus)) d.name = Utf8(text);
  }
  auto* version = static_cast<DRIVER_VERSION_NAME_PROTOCOL*>(fw.findProtocol(image, kDriverVersionNameGuid));
  if (version != nullptr) {
    d.versionStatus = version->GetDriverVersion(version, kEnUs, &text);
    if (!EFI_ERROR(d.versionStatus)) d.version = Utf8(text);
  }
  auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(fw.findProtocol(image, kDriverBindingGuid));
  d.bindingFound = binding != nullptr;
  if (binding != nullptr) d.bindingVersion = binding->Version;
}

void SnapshotControllerName(sim::Firmware& fw, EFI_HANDLE image, EFI_HANDLE controller, DriverSnapshot& d) {
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(fw.findProtocol(image, kComponentName2Guid));
  if (names == nullptr) return;
  CHAR16* text = nullptr;
  // The null child handle asks for the name of the controller itself rather than of one of its
  // children.
  d.controllerNameStatus = names->GetControllerName(names, controller, nullptr, kEnUs, &text);
  if (!EFI_ERROR(d.controllerNameStatus)) d.controllerName = Utf8(text);
}

// Copies values out of the driver's global state, so it has to run before that state is reset at
// the end of the run.
void SnapshotStart(sim::Firmware& fw, EFI_HANDLE image, EFI_HANDLE controller, StartSnapshot& s) {
  // A controller can have several agents; the |= keeps a match whatever the order they are listed
  // in.
  for (EFI_HANDLE agent : fw.driversOf(controller)) s.claimed |= agent == image;
  s.supportedAccepted = driver_view::Lifecycle().SupportedController == controller;
  s.lastStep = driver_view::Start().LastStep;
  s.status = driver_view::Start().Status;
  s.platformVariant = driver_view::Core().PlatformVariant;
  s.mmioBase = driver_view::Core().MmioBase;
  s.relaxedHardwareMode = driver_view::Lifecycle().RelaxedHardwareMode != FALSE;
  const GraphicsMemoryLayout& g = driver_view::Core().GraphicsMemory;
  s.apertureBase = g.ApertureBase;
  s.apertureSizeMiB = g.ApertureSizeMiB;
  s.framebufferSizeMiB = g.FramebufferSizeMiB;
  s.framebufferGfxAddress = g.FramebufferGfxAddress;
  s.framebufferDeviceAddress = g.FramebufferDeviceAddress;
  s.framebufferCpuAddress = g.FramebufferCpuAddress;
}

// Handles are recorded as serial numbers, so a snapshot can still be read and compared after the
// handles themselves are gone. `image` is only compared here, which lets the same function run
// after unload.
std::vector<HandleSnapshot> SnapshotHandles(sim::Firmware& fw, EFI_HANDLE image, EFI_HANDLE controller) {
  std::vector<HandleSnapshot> out;
  for (EFI_HANDLE h : fw.handles()) {
    HandleSnapshot hs;
    hs.serial = fw.handleSerial(h);
    hs.role = h == image ? "image" : h == controller ? "controller" : "";
    for (const sim::ProtocolRecord& p : fw.protocols(h)) {
      ProtocolSnapshot ps;
      ps.name = fw.guidName(p.guid);
      for (const sim::OpenRecord& o : p.opens) {
        ps.opens.push_back(OpenSnapshot{fw.handleSerial(o.agent), fw.handleSerial(o.controller), o.attributes,
                                        o.openCount});
      }
      hs.protocols.push_back(std::move(ps));
    }
    out.push_back(std::move(hs));
  }
  return out;
}

// A probe only reads: one that drove a register or took pool memory (the
// driver's code at work) is reported as misuse.
void RunProbes(Phase phase, ProbeContext& context, RunRecord& r) {
  for (const Probe& p : probes()) {
    if (p.phase != phase) continue;
    const uint64_t accesses = context.machine.bus().accessCount();
    const uint64_t allocations = context.firmware.poolStatistics().totalAllocations;
    // Created as an object so that a probe that writes nothing leaves an empty section instead of
    // null.
    nlohmann::ordered_json section = nlohmann::ordered_json::object();
    p.run(context, section);
    r.probed[p.section] = std::move(section);
    const uint64_t drove = context.machine.bus().accessCount() - accesses;
    const uint64_t took = context.firmware.poolStatistics().totalAllocations - allocations;
    // Misuse becomes a diagnostic and the run goes on. The diagnostics are collected at the end of
    // the run, so the message reaches the report.
    if (drove != 0 || took != 0)
      context.firmware.reportDiagnostic("gopsim: the " + std::string(p.section) + " section made " +
                                        std::to_string(drove) + " register accesses and " + std::to_string(took) +
                                        " pool allocations");
  }
}

EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kGraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

// The last node of a device path before its end node (bounded walk).
EFI_DEVICE_PATH_PROTOCOL* LastNode(EFI_DEVICE_PATH_PROTOCOL* path) {
  EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
  // Gives nullptr for a null path or one that holds only an end node. The limit of 64 nodes ends
  // the walk on a path without an end node.
  for (int i = 0; path != nullptr && i < 64 && path->Type != END_DEVICE_PATH_TYPE; ++i) {
    // The length is stored as two bytes, low byte first: 0x08, 0x00 means 8. It includes the
    // 4-byte node header, so a smaller value cannot be a node, and a zero would keep the walk on
    // the same spot.
    const uint16_t length = uint16_t(path->Length[0] | path->Length[1] << 8);
    if (length < 4) break;
    last = path;
    path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(path) + length);
  }
  return last;
}

// The firmware shows each child that does not carry the GOP in turn, by
// connecting the controller with the child's _ADR node, and the console
// draws on it.
// With `outDir`, what each lit display shows in round k goes to
// round-<k>-display-<port>.png.
std::vector<ConsoleRound> ShowOtherChildren(sim::Firmware& firmware, sim::Machine& machine,
                                            sim::DisplayController& controller, EFI_HANDLE controllerHandle,
                                            const std::filesystem::path& outDir) {
  // The children are collected before the first connect, because each connect below can change the
  // open records and which child carries the GOP.
  std::vector<EFI_HANDLE> children;
  // A child opens PCI I/O on its parent with the BY_CHILD_CONTROLLER attribute, and such a record
  // names the child handle in its controller field.
  for (const sim::OpenRecord& o : firmware.openInformation(controllerHandle, kPciIoGuid))
    if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && firmware.findProtocol(o.controller, kGraphicsOutputGuid) == nullptr)
      children.push_back(o.controller);
  std::vector<ConsoleRound> rounds;
  for (EFI_HANDLE child : children) {
    auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(firmware.findProtocol(child, kDevicePathGuid));
    EFI_DEVICE_PATH_PROTOCOL* adr = LastNode(path);
    // A child without a usable path gets no round. Round numbers therefore count the rounds kept,
    // not the children found.
    if (adr == nullptr) continue;
    // The remaining path is the _ADR node followed by an end node.
    const uint16_t length = uint16_t(adr->Length[0] | adr->Length[1] << 8);
    // A copy is needed because the end node must directly follow the _ADR node. An 8-byte node
    // gives a 12-byte path. The vector has to outlive the connect call, which reads from its
    // storage.
    std::vector<uint8_t> remaining(reinterpret_cast<uint8_t*>(adr), reinterpret_cast<uint8_t*>(adr) + length);
    remaining.insert(remaining.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    ConsoleRound round;
    round.child = firmware.handleSerial(child);
    round.connect = firmware.connectController(controllerHandle, nullptr,
                                               reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(remaining.data()), false);
    // The order matters: the connect selects the child, the console then draws on it, and only
    // after that does the scan-out below show the new picture.
    round.console = runConsole(firmware);
    round.shownChild = ShownChildModes(firmware);
    for (const sim::DisplaySignal& s : sim::scanOut(machine, controller)) {
      if (!s.signal) continue;
      // Two empty pictures would compare equal, so an empty one is ruled out explicitly.
      round.shows.emplace_back(s.port, s.picture.rgb == round.console.drawn.rgb && !s.picture.rgb.empty());
      round.signals[s.port] = SignalBrief(s);
      if (outDir.empty()) continue;
      // The round is not in the list yet, hence size() + 1: the first round is 1, matching the
      // numbering in the summary, where 0 stands for the console after Start.
      const std::string name = "round-" + std::to_string(rounds.size() + 1) + "-display-" + std::to_string(s.port) + ".png";
      const auto error = WritePng(s.picture, outDir, name);
      round.pngs[s.port] = error ? "not written: " + *error : name;
    }
    // What the console drew is compared; the round keeps only the verdict.
    round.console.drawn = {};
    rounds.push_back(std::move(round));
  }
  return rounds;
}

// Counts the run's pool allocation attempts phase by phase and refuses the
// nth of them (RunOptions::failRunAllocation) in the phase it falls in.
// Probes run between phases, so what they allocate is neither counted nor
// refused.
class RunAllocations {
 public:
  // A `failNth` of 0 refuses nothing, because a phase is armed only while `failNth` is greater
  // than the attempts counted so far.
  RunAllocations(sim::Firmware& firmware, uint64_t failNth, RunRecord& r) : firmware_(firmware), failNth_(failNth), r_(r) {}

  template <typename Body>
  void phase(const char* name, Body&& body) {
    // The firmware's own counter also includes attempts made between phases, so it can run ahead
    // of counted_. Only the difference across the body is added to the count.
    const uint64_t before = firmware_.allocationAttempts();
    const bool armed = failNth_ > counted_ && r_.refusedPhase.empty();
    // The fault is set relative to this phase. With failNth_ 25 and 10 attempts in "entry",
    // "entry" arms attempt 25 and does not reach it; "connect" then arms attempt 15 of its own,
    // and if it makes at least 15 it is recorded as the refused phase. Later phases are no longer
    // armed.
    if (armed) firmware_.failAllocation(failNth_ - counted_);
    body();
    const uint64_t made = firmware_.allocationAttempts() - before;
    if (armed) {
      // Cleared even when it was not reached, so that a probe running before the next phase cannot
      // trip over it.
      firmware_.clearAllocationFaults();
      if (failNth_ - counted_ <= made) {
        r_.refusedPhase = name;
        // Kept in the firmware's numbering, which is the one splitLast gets its range in.
        refusedAttempt_ = before + (failNth_ - counted_);
      }
    }
    counted_ += made;
    r_.allocationPhases.emplace_back(name, made);
    r_.runAllocations = counted_;
  }

  // Splits `count` attempts off the last phase as a phase of their own,
  // `name`, listed after it: those after the firmware's attempt `first`.
  void splitLast(const char* name, uint64_t first, uint64_t count) {
    // Has to be called directly after the phase it splits, before another phase is appended.
    // `count` must not exceed that phase's attempts, since the subtraction is unsigned. The
    // running total stays the same because attempts only move from one entry to another.
    if (r_.allocationPhases.empty()) return;
    r_.allocationPhases.back().second -= count;
    r_.allocationPhases.emplace_back(name, count);
    // The split phase is now second to last. The range excludes `first` and includes its end: with
    // `first` 110 and `count` 5, attempts 111 to 115 belong to the new phase, so a refusal at 113
    // is moved to it and one at 110 stays.
    if (r_.refusedPhase == r_.allocationPhases[r_.allocationPhases.size() - 2].first && refusedAttempt_ > first &&
        refusedAttempt_ <= first + count)
      r_.refusedPhase = name;
  }

 private:
  sim::Firmware& firmware_;
  const uint64_t failNth_;
  RunRecord& r_;
  // Attempts made in the phases finished so far, without those of the probes.
  uint64_t counted_ = 0;
  uint64_t refusedAttempt_ = 0;  // the firmware's sequence number of the refused attempt
};

// Ports whose display has a signal.
std::vector<int> LitPorts(sim::Machine& machine, sim::DisplayController& controller) {
  std::vector<int> ports;
  for (const sim::DisplaySignal& s : sim::scanOut(machine, controller))
    if (s.signal) ports.push_back(s.port);
  return ports;
}

}  // namespace

// Throws sim::ScenarioError when the EDID override or the controller cannot be installed. A
// failing driver does not throw; its statuses are recorded and the run continues to the closing
// snapshots.
RunRecord runScenario(const std::filesystem::path& scenario, const std::filesystem::path& outDir,
                      const RunOptions& options) {
  RunRecord r;
  r.scenario = scenario;
  const nlohmann::json document = sim::scenarioJsonFile(scenario, "scenario");
  if (document.contains("name") && document["name"].is_string()) r.scenarioName = document["name"];

  // Also done at the end, but a run that left by an exception never got that far.
  ResetDriverState();
  TakeUnwritten();
  // Each of these objects is built on ones declared above it, so the declaration order also
  // ensures that they are destroyed before what they use.
  sim::VirtualClock clock;
  sim::Firmware firmware(clock);
  sim::Machine machine(clock);
  sim::DisplayController controller(machine);
  std::vector<ScriptedEvent> script;
  // The section handlers store into locals of this function and must be registered before
  // configure() is given the document.
  machine.registerSection("events",
                          [&script](const nlohmann::json& s, const sim::ScenarioContext&) { script = parseEvents(s); });
  // "firmware": {"fail_protocol_install": N}: the firmware refuses the Nth
  // protocol interface the driver installs, counted from its entry point
  // (one per pair of InstallMultipleProtocolInterfaces), with
  // EFI_OUT_OF_RESOURCES.
  uint64_t failProtocolInstall = 0;
  machine.registerSection("firmware", [&failProtocolInstall](const nlohmann::json& s, const sim::ScenarioContext&) {
    sim::scenarioCheckKeys(s, "firmware", {"fail_protocol_install"});
    if (s.contains("fail_protocol_install"))
      failProtocolInstall = sim::scenarioUint(s["fail_protocol_install"], "firmware.fail_protocol_install");
  });
  EdidOverride edidOverride;
  machine.registerSection("edid_override", [&edidOverride](const nlohmann::json& s, const sim::ScenarioContext& c) {
    edidOverride.configure(s, c);
  });
  machine.configure(document, scenario.parent_path());
  // Comes after configure(), which supplies the override's contents, and before the driver is
  // loaded, so that it is in place when the driver starts.
  if (EFI_ERROR(edidOverride.install(firmware))) throw sim::ScenarioError("edid_override: cannot be installed");

  EFI_STATUS status = EFI_SUCCESS;
  EFI_HANDLE controllerHandle = machine.installController(firmware.bootServices(), &status);
  if (controllerHandle == nullptr) throw sim::ScenarioError("the controller could not be installed");

  EFI_HANDLE image = nullptr;
  RunAllocations allocations(firmware, options.failRunAllocation, r);
  // The firmware installs the image's Loaded Image protocol before the entry point runs.
  if (failProtocolInstall != 0) firmware.failProtocolInstall(failProtocolInstall + 1);
  allocations.phase("entry", [&] { r.entry = firmware.loadDriver(DisplayDriverEntryPoint, &image); });
  firmware.failProtocolInstall(0);
  // When the entry point fails, no later driver stage or probe runs, but handles, pool,
  // diagnostics and time are still recorded below.
  if (!EFI_ERROR(r.entry)) {
    SnapshotNames(firmware, image, r.driver);
    // The pointers for console, rounds, ticks and steps start out null and are set as each stage
    // produces its data, so a probe must check those it uses.
    ProbeContext context{firmware, machine, controller, image, controllerHandle, outDir};
    // The boot's timeline: from the connect to the console's first picture.
    StartStepWatch steps(clock);
    context.steps = &steps;
    // Recording stops right after the console phase, which keeps events and later stages out of
    // the timeline the probe draws.
    clock.timeline().setRecording(true);
    const uint64_t attemptsBeforeConnect = firmware.allocationAttempts();
    allocations.phase("connect", [&] {
      const uint64_t beforeConnect = firmware.poolStatistics().totalAllocations;
      // This count begins at the connect itself, unlike failRunAllocation, which counts from the
      // entry point on.
      if (options.failConnectAllocation != 0) firmware.failAllocation(options.failConnectAllocation);
      r.connect = firmware.connectController(controllerHandle, nullptr, nullptr, true);
      firmware.clearAllocationFaults();
      r.connectAllocations = firmware.poolStatistics().totalAllocations - beforeConnect;
    });
    ConsoleRecord console;
    // Scans out anew at each call, so whoever holds it sees the displays as they are at that
    // moment.
    const ScreenObserver screen = [&] { return sim::scanOut(machine, controller, false); };
    allocations.phase("console",
                      [&] { console = runConsole(firmware, options.failSetModeAllocation, options.consoleMode, screen); });
    // The SetMode attempts happened inside the console phase and are listed separately, directly
    // after it.
    allocations.splitLast("set_mode", console.setModeAttemptsBefore, console.setModeAttempts);
    clock.timeline().setRecording(false);
    r.setModeAllocations = console.setModeAllocations;
    context.console = &console;
    SnapshotStart(firmware, image, controllerHandle, r.start);
    // Finds the live block that holds the driver's hot-plug context and turns its sequence number
    // into one relative to the connect: with 40 attempts before and sequence 52, the result is 12.
    // The field stays untouched when no such block exists.
    for (const sim::PoolBlock& b : firmware.leakReport())
      if (b.address == gDriver.lifecycle.HotPlugContext && b.sequence > attemptsBeforeConnect)
        r.start.pollContextAllocation = b.sequence - attemptsBeforeConnect;
    SnapshotControllerName(firmware, image, controllerHandle, r.driver);
    RunProbes(Phase::AfterConnect, context, r);
    {
      // Lives only for the events and the probes that follow them.
      TickLog ticks(firmware, machine, controller, controllerHandle, console);
      context.ticks = &ticks;
      if (options.idleAfterEventsUs != 0)
        {
        ScriptedEvent idle;
        idle.us = options.idleAfterEventsUs;
        // The idle time is appended as a last event, so what the driver allocates in timer
        // notifications during it counts towards the "events" phase.
        script.push_back(idle);
      }
      allocations.phase("events", [&] { runEvents(script, firmware, r.events, controllerHandle, screen); });
      RunProbes(Phase::AfterEvents, context, r);
      // Cleared before `ticks` goes out of scope, as the context is used again by the probes after
      // Stop.
      context.ticks = nullptr;
    }
    std::vector<ConsoleRound> rounds;
    // Needs the children, so it must come before the disconnect. It also changes which child is
    // shown, so it must come after the probes that report the state left by the events.
    allocations.phase("console_rounds", [&] { rounds = ShowOtherChildren(firmware, machine, controller, controllerHandle, outDir); });
    context.rounds = &rounds;
    // Taken while the driver is still bound, so its protocols and open records are visible; the
    // second snapshot after unload shows what remains.
    r.handles = SnapshotHandles(firmware, image, controllerHandle);
    allocations.phase("stop", [&] { r.disconnect = firmware.disconnectController(controllerHandle, image, nullptr); });
    RunProbes(Phase::AfterStop, context, r);
    allocations.phase("unload", [&] { r.unload = firmware.unloadImage(image); });
    // Unload failing for want of memory leaves the image loaded; the
    // firmware's user tries again.
    if (EFI_ERROR(r.unload)) r.unloadRetry = firmware.unloadImage(image);
  }
  r.litAfterUnload = LitPorts(machine, controller);
  // The check matters when the entry point failed and no probe ran: indexing would otherwise
  // create a section holding only this value.
  if (r.probed.contains("hardware_after_stop"))
    r.probed["hardware_after_stop"]["after_unload"] = HardwareStillOn(machine, controller);
  // Names the event that met the refused allocation: the first one with a nonzero refusal count.
  // The loop does nothing when the refusal fell in another phase or never happened.
  for (size_t i = 0; r.refusedPhase == "events" && i < r.events.size(); ++i) {
    if (r.events[i].allocationsRefused == 0) continue;
    r.refusedEvent = i;
    break;
  }
  r.handlesAfterUnload = SnapshotHandles(firmware, image, controllerHandle);
  r.pool = firmware.poolStatistics();
  r.refusedAllocations = r.pool.failedAllocations;
  r.leaks = firmware.leakReport();
  r.diagnostics = firmware.diagnostics();
  // Machine messages are added after the firmware's, with a prefix that tells the two sources
  // apart.
  for (const std::string& d : machine.bus().diagnostics()) r.diagnostics.push_back("hardware: " + d);
  r.timeUs = clock.now();
  r.registerAccesses = machine.bus().accessCount();
  r.unwrittenFiles = TakeUnwritten();
  ResetDriverState();
  return r;
}

}  // namespace gopsim
