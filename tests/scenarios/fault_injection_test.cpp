// The fault-injection table: each row is a fault a real machine meets,
// injected into a gopsim run (scenarios/faults), with what the firmware must
// see and what each display must show. Every row ends in an error reported
// to the caller or a picture on every display that can show one, never in
// success with a dark display, and leaves nothing behind after unload.
//
// Display expectations: "console" (the display shows the console's picture
// after ConnectController, pixel for pixel), "lit" (it has a signal after
// the scripted events), "dark" (no signal after the scripted events).
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scenarios/scenario_files.h"
#include "support/real_edids.h"
#include "tools/gopsim/status_names.h"

namespace scenariotest {
namespace {

using nlohmann::json;

struct CallExpectation {
  size_t event;        // index into the scripted events
  const char* status;  // the call's status
  bool tickInside;     // the hot-plug timer came due inside the call (a notification ran before it returned)
};

struct FaultRow {
  const char* name;
  const char* scenario;  // stem under scenarios/faults
  const char* fault;
  const char* injected;
  const char* connect;   // ConnectController's status ("" when the entry point fails)
  const char* entry;     // the entry point's status
  std::vector<CallExpectation> calls;
  std::map<int, const char*> displays;  // port -> console | lit | dark
  std::vector<std::pair<const char*, json>> report;  // further report values by JSON pointer
  // The hot-plug poll's context allocation is refused in the connect.
  bool refusePollContext = false;
  // The tick checks may find that the console cannot draw (the row's display
  // is broken and the driver said so).
  bool consoleMayNotDraw = false;
};

const FaultRow kRows[] = {
    {"UntrainablePanel", "untrainable_panel", "an eDP panel whose link trains at no rate beside working monitors",
     "panel link training (sink never recovers the clock)", "EFI_SUCCESS", "EFI_SUCCESS", {},
     {{0, "dark"}, {1, "console"}},
     {{"/console/set_mode/status", "EFI_SUCCESS"}}},
    {"UntrainablePanelRateLimit", "untrainable_panel_rate_limit",
     "an untrainable eDP panel whose rate table lists a rate above the board's maximum",
     "panel link training; board eDP maximum 2.7 Gbit/s", "EFI_SUCCESS", "EFI_SUCCESS", {},
     {{0, "dark"}, {1, "console"}},
     {{"/links/training/0/attempts/0/symbol_clock_khz", 162000},
      {"/links/training/0/attempts/1/symbol_clock_khz", 270000},
      {"/links/training/0/attempts/2", "<absent>"}}},
    {"CloneHalfFails", "clone_half_fails", "the DisplayPort half of a clone pair cannot train",
     "DisplayPort link training of the clone's second output", "EFI_SUCCESS", "EFI_SUCCESS", {},
     {{0, "console"}},
     {{"/console_rounds/rounds/3/shown_child/pair_mask", "0x0048"},
      {"/console_rounds/rounds/3/set_mode/status", "EFI_SUCCESS"},
      {"/console_rounds/rounds/3/displays_with_signal/0/port", 0},
      {"/console_rounds/rounds/3/displays_with_signal/0/shows_drawn_picture", true}}},
    {"ReplaceWithUntrainable", "replace_untrainable", "the only monitor replaced by one that cannot train",
     "hot-plug tick's mode set on the new monitor", "EFI_SUCCESS", "EFI_SUCCESS", {},
     {{2, "dark"}},
     {{"/hotplug_ticks/ticks/0/gop", "removed"}, {"/hotplug_ticks/checks/max_gop_handles", 1}}},
    {"ReplaceWithNoTiming", "replace_no_timing",
     "the only monitor replaced by one whose display data offers no timing its link carries",
     "hot-plug tick's timing choice for the new monitor (DisplayID timing above the link's limit)", "EFI_SUCCESS",
     "EFI_SUCCESS", {}, {{1, "lit"}},
     {{"/hotplug_ticks/ticks/0/gop", "kept"},
      {"/hotplug_ticks/ticks/0/children_after/0/mode/width", 640},
      {"/hotplug_ticks/ticks/0/children_after/0/mode/height", 480},
      {"/hotplug_ticks/ticks/0/shows/0/console_picture", true}}},
    {"TickInSetMode", "tick_in_set_mode", "the hot-plug tick due inside SetMode after an unplug",
     "timer interrupt at SetMode's first wait", "EFI_SUCCESS", "EFI_SUCCESS", {{1, "EFI_SUCCESS", true}},
     {{0, "lit"}}, {}},
    {"TickInDisconnectChild", "tick_in_disconnect_child",
     "the hot-plug tick due inside DisconnectController of the shown child",
     "timer interrupt at the child's Stop's first wait", "EFI_SUCCESS", "EFI_SUCCESS", {{1, "EFI_SUCCESS", true}},
     // The tick held off until the Stop returned finds the unplug, rebuilds
     // the children and shows the panel again on a new GOP.
     {{0, "lit"}},
     {{"/hotplug_ticks/ticks/0/gop", "replaced"}, {"/hotplug_ticks/ticks/0/shows/0/console_picture", true}}},
    {"TickInSetBrightness", "tick_in_set_brightness", "the hot-plug tick due inside SetBrightness",
     "timer interrupt at the brightness AUX transfer's first wait", "EFI_SUCCESS", "EFI_SUCCESS",
     {{1, "EFI_SUCCESS", true}}, {{0, "lit"}}, {}},
    {"TickInAuxRead", "tick_in_aux_read", "the hot-plug tick due inside the AUX access protocol's ReadDpcd",
     "timer interrupt at the AUX transfer's first wait", "EFI_SUCCESS", "EFI_SUCCESS", {{1, "EFI_SUCCESS", true}},
     {{0, "lit"}}, {}},
    {"DscEnableFails", "dsc_enable_fails", "compression that cannot be set up (24 bpp) on the only panel",
     "the panel's DSC capabilities", "EFI_NOT_FOUND", "EFI_SUCCESS", {}, {{0, "dark"}},
     {{"/connect/start_ended/status", "EFI_DEVICE_ERROR"}, {"/pci_function/driver_opens", json::array()}}},
    {"BrightnessAuxFails", "brightness_aux_fails", "the panel NACKs its brightness register",
     "AUX write of DPCD 0x722", "EFI_SUCCESS", "EFI_SUCCESS", {{1, "EFI_DEVICE_ERROR", false}},
     {{0, "console"}}, {}},
    {"SetModeRetry", "set_mode_retry", "SetMode fails (port PLL stops locking) and is tried again",
     "port PLL 2 lock from 3 s on", "EFI_SUCCESS", "EFI_SUCCESS",
     {{1, "EFI_DEVICE_ERROR", false}, {2, "EFI_DEVICE_ERROR", false}}, {{1, "dark"}}, {}, false, true},
    {"SetModeOutOfMemory", "set_mode_out_of_memory", "SetMode's mode lookup refused pool memory",
     "the pool allocation SetMode makes", "EFI_SUCCESS", "EFI_SUCCESS", {{2, "EFI_OUT_OF_RESOURCES", false}},
     {{0, "console"}}, {}},
    {"EntryInstallFails", "entry_install_fails", "the firmware refuses the entry point's fourth protocol install",
     "InstallMultipleProtocolInterfaces in the entry point", "", "EFI_OUT_OF_RESOURCES", {}, {}, {}},
    {"PollSetupRefused", "poll_setup_refused", "the hot-plug poll's context allocation is refused",
     "pool allocation in Start", "EFI_NOT_FOUND", "EFI_SUCCESS", {}, {{0, "dark"}, {1, "dark"}, {2, "dark"}},
     {{"/connect/start_ended/status", "EFI_OUT_OF_RESOURCES"}, {"/pci_function/driver_opens", json::array()}},
     true},
    {"GopHeldAtDisconnect", "gop_held_disconnect",
     "a consumer holds the shown child's GOP while the firmware disconnects the child",
     "BY_DRIVER open of the GOP by a driver whose Stop refuses", "EFI_SUCCESS", "EFI_SUCCESS",
     {{1, "EFI_SUCCESS", false}, {2, "EFI_ACCESS_DENIED", false}, {3, "EFI_SUCCESS", false}}, {{0, "lit"}},
     {{"/connect/disconnect", "EFI_SUCCESS"}, {"/scanout_after_stop/displays/0/signal", false}}},
    {"PanelLost", "panel_lost", "the shown panel's connection lost while the only monitor is unplugged",
     "port 0 and port 2 unplug events", "EFI_SUCCESS", "EFI_SUCCESS", {}, {},
     {{"/hotplug_ticks/ticks/0/gop", "removed"}, {"/hotplug_ticks/ticks/0/children_after", json::array()}}},
    {"PciSegment1", "pci_segment_1", "the controller on PCI segment 1",
     "configuration space reachable only through the controller's PCI I/O", "EFI_SUCCESS", "EFI_SUCCESS", {},
     {{0, "console"}}, {{"/pci_function/memory_decode", true}}},
    {"EdidOverrideHotPlug", "edid_override_hot_plug",
     "a platform EDID override with only the hot-plug attribute", "EFI_EDID_OVERRIDE_PROTOCOL GetEdid attributes 0x2",
     "EFI_SUCCESS", "EFI_SUCCESS", {}, {{0, "console"}}, {{"/console/edid_active/product", "0x1921"}}},
    // The switch-off that a port buffer stops at its idle wait leaves what
    // the buffer still draws on (port power, PLL) on, and nothing else: the
    // model reports anything switched off under the hung buffer as a
    // diagnostic, and hardware_after_stop lists what stays on.
    {"PortBufferHangsOnce", "port_buffer_hangs_once",
     "the port buffer of a monitor replaced on the same port hangs in its first power-down",
     "port buffer 2 idle status at the tick's switch-off", "EFI_SUCCESS", "EFI_SUCCESS", {}, {{2, "lit"}},
     {{"/hotplug_ticks/ticks/0/gop", "kept"},
      {"/hotplug_ticks/ticks/0/shows/0/console_picture", true},
      {"/hardware_after_stop/after_stop", json::array()}}},
    {"PortBufferNeverIdles", "port_buffer_never_idle",
     "the shown DisplayPort monitor unplugged while its port buffer never goes idle after a power-down",
     "port buffer 1 idle status at every switch-off", "EFI_SUCCESS", "EFI_SUCCESS", {}, {{3, "lit"}},
     {{"/hotplug_ticks/ticks/0/shows/0/port", 3},
      {"/hotplug_ticks/ticks/0/shows/0/console_picture", true},
      {"/hardware_after_stop/after_stop", json::array({"port buffer 1 not idle", "PLL 2", "port 1 power"})}}},
    {"PortBufferHangsBeforeRetry", "port_buffer_hangs_in_retry",
     "the only monitor's link fails at its first rate and its port buffer hangs in the power-down before the retry",
     "port buffer 1 idle status in the enable's undo", "EFI_NOT_FOUND", "EFI_SUCCESS", {}, {{1, "dark"}},
     {{"/connect/start_ended/status", "EFI_DEVICE_ERROR"},
      {"/links/training/0/attempts/1", "<absent>"},
      {"/hardware_after_stop/after_stop",
       json::array({"clock select of transcoder 0", "port buffer 1 not idle", "PLL 2", "port 1 power"})}}},
    {"ShortSignedLength", "short_signed_length",
     "a table byte past a signed length that stops inside the table, strict verification",
     "option ROM configuration image", "EFI_NOT_FOUND", "EFI_SUCCESS", {}, {},
     {{"/connect/start_ended/step", 8}, {"/connect/start_ended/status", "EFI_SECURITY_VIOLATION"}}},
};


const json* DisplayAt(const json& list, int port) {
  for (const json& d : list)
    if (d.value("port", -1) == port) return &d;
  return nullptr;
}

class FaultInjection : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultInjection, EndsInAnErrorOrAPictureAndLeavesNothingBehind) {
  const FaultRow& row = GetParam();
  const std::filesystem::path file = ScenarioDir() / "faults" / (std::string(row.scenario) + ".json");
  gopsim::RunOptions options;
  if (row.refusePollContext) {
    const gopsim::RunRecord clean = gopsim::runScenario(file);
    ASSERT_NE(clean.start.pollContextAllocation, 0u) << "the clean run has no poll";
    options.failConnectAllocation = clean.start.pollContextAllocation;
  }
  gopsim::RunRecord run;
  try {
    WITH_REAL_EDIDS_IF_NAMED(run = gopsim::runScenario(file, {}, options));
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  const json r = Report(run);

  // What the firmware sees.
  EXPECT_EQ(gopsim::statusName(run.entry), row.entry);
  if (*row.connect != '\0') {
    EXPECT_EQ(At(r, "/connect/connect"), row.connect);
  }
  std::string seen = "entry " + gopsim::statusName(run.entry);
  if (!EFI_ERROR(run.entry)) seen += ", connect " + At(r, "/connect/connect").get<std::string>();
  for (const CallExpectation& c : row.calls) {
    ASSERT_LT(c.event, run.events.size());
    const gopsim::EventRecord& e = run.events[c.event];
    ASSERT_TRUE(e.call) << e.description;
    EXPECT_EQ(gopsim::statusName(e.status), c.status) << e.description;
    if (c.tickInside) {
      EXPECT_GE(e.notifications, 1u) << "no tick came due inside: " << e.description;
    }
    seen += "; " + e.description;
  }
  for (const auto& [pointer, value] : row.report) EXPECT_EQ(At(r, pointer), value) << pointer;

  // What each display shows.
  std::string shows;
  const auto displaysOf = [&r](const char* section) {
    return r.contains(section) && r.at(section).is_object() ? r.at(section).value("displays", json::array())
                                                            : json::array();
  };
  const json consoleDisplays = displaysOf("console");
  const json scanoutDisplays = displaysOf("scanout");
  for (const auto& [port, expected] : row.displays) {
    const std::string want = expected;
    const json* console = DisplayAt(consoleDisplays, port);
    const json* scanout = DisplayAt(scanoutDisplays, port);
    ASSERT_NE(scanout, nullptr) << "no display on port " << port;
    const bool signal = scanout->value("signal", false);
    if (want == "console")
      EXPECT_TRUE(console != nullptr && console->value("shows_drawn_picture", false)) << "port " << port;
    else if (want == "lit")
      EXPECT_TRUE(signal) << "port " << port << ": " << scanout->dump();
    else
      EXPECT_FALSE(signal) << "port " << port;
    shows += " " + std::to_string(port) + ":" + (signal ? "signal" : "dark");
  }
  // Never success with a dark display: when every status succeeded, a
  // display is lit or no transcoder drives its port.
  bool allSucceeded = !EFI_ERROR(run.entry) && !EFI_ERROR(run.connect);
  for (const gopsim::EventRecord& e : run.events) allSucceeded = allSucceeded && (!e.call || !EFI_ERROR(e.status));
  if (allSucceeded) {
    for (const json& d : scanoutDisplays)
      EXPECT_TRUE(d.value("signal", false) || d.value("reason", "").rfind("no transcoder drives port", 0) == 0)
          << d.dump();
  }

  // Nothing left behind.
  EXPECT_EQ(run.pool.liveBlocks, 0u);
  EXPECT_TRUE(run.leaks.empty()) << At(r, "/pool").dump();
  EXPECT_EQ(run.pool.freeErrors, 0u);
  EXPECT_TRUE(run.diagnostics.empty()) << At(r, "/diagnostics").dump();
  EXPECT_TRUE(run.litAfterUnload.empty());
  for (const gopsim::HandleSnapshot& h : run.handlesAfterUnload)
    for (const gopsim::ProtocolSnapshot& p : h.protocols) EXPECT_NE(p.name, "DriverBinding");
  if (r.contains("hotplug_ticks") && r.at("hotplug_ticks").contains("checks")) {
    const json& checks = r.at("hotplug_ticks").at("checks");
    if (row.consoleMayNotDraw) {
      for (const json& f : checks["first_findings"])
        EXPECT_NE(f["what"].get<std::string>().find("console could not draw"), std::string::npos) << f.dump();
    } else {
      EXPECT_EQ(checks["findings"], 0) << checks.dump();
    }
  }
  std::cout << "| " << row.fault << " | " << row.injected << " | " << seen << " |" << shows << " |\n";
}

std::string RowName(const testing::TestParamInfo<FaultRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjection, testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace scenariotest
