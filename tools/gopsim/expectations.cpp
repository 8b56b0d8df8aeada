/*
 * Decides whether a run went as it should and returns a line of text for each thing that did not.
 * UnmetExpectations first applies checks that need no "expect" section, such as no leaks, no
 * diagnostics and a bounded virtual time, and then those the scenario states itself. Many values
 * are looked up in the finished report by JSON pointer, so renaming a report key changes what is
 * checked here. Failed checks pile up in an Unmet and do not stop the rest; a malformed
 * expectation throws.
 */
#include "tools/gopsim/expectations.h"

#include <set>

#include "sim/machine/scenario_values.h"

namespace gopsim {

namespace {

using nlohmann::json;

const std::set<std::string> kImageProtocols = {"DriverBinding", "ComponentName2", "DriverString",
                                               "DriverVersionName"};

// Adds up the advance_us of the events, so 1000000 and 500000 give 1500000. Entries that are not
// unsigned numbers are passed over, not reported.
uint64_t ScriptedTimeUs(const json& scenario) {
  uint64_t us = 0;
  if (scenario.contains("events") && scenario["events"].is_array()) {
    for (const auto& e : scenario["events"])
      if (e.is_object() && e.contains("advance_us") && e["advance_us"].is_number_unsigned())
        us += e["advance_us"].get<uint64_t>();
  }
  return us;
}

class Unmet {
 public:
  // JSON equality compares numbers by value and arrays in order; both sides are dumped so the line
  // can be read alone.
  void equal(const std::string& what, const json& got, const json& expected) {
    if (got != expected) lines_.push_back(what + ": expected " + expected.dump() + ", got " + got.dump());
  }
  void check(bool holds, const std::string& what) {
    if (!holds) lines_.push_back(what);
  }
  // Callable only on an expiring object, as it moves the lines out; hence std::move(u).lines() at
  // the returns.
  std::vector<std::string> lines() && { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace

json ReportValueAt(const json& report, const std::string& pointer) {
  try {
    const json::json_pointer p(pointer);
    // A missing value comes back as the text "<absent>" and not as an error, so comparing it with
    // an expected value yields an ordinary unmet line. A null in the report still counts as
    // present.
    return report.contains(p) ? report.at(p) : json("<absent>");
  } catch (const json::exception&) {
    throw sim::ScenarioError("expect: \"" + pointer + "\" is not a JSON pointer");
  }
}

std::vector<std::string> UnmetExpectations(const json& scenario, const RunRecord& run, const json& report) {
  Unmet u;
  u.check(run.entry == EFI_SUCCESS, "the driver's entry point failed");
  u.check(run.unload == EFI_SUCCESS, "UnloadImage failed");
  u.check(run.pool.liveBlocks == 0 && run.pool.liveBytes == 0 && run.leaks.empty(),
          "pool blocks left after unload: " + report.value("pool", json::object()).dump());
  u.check(run.pool.freeErrors == 0, "pool frees of blocks not allocated: " + std::to_string(run.pool.freeErrors));
  u.check(run.diagnostics.empty(), "diagnostics: " + report.value("diagnostics", json::array()).dump());
  u.equal("/pci_function_after_stop/stray_mmio_accesses",
          ReportValueAt(report, "/pci_function_after_stop/stray_mmio_accesses"), 0);
  // Stop switches off whatever the driver switched on. A Start that failed
  // in bring-up, or an enable that failed half-way, does not undo its
  // earlier steps; such a scenario states in "report" which blocks it
  // leaves on.
  const bool statesBlocksLeftOn = scenario.contains("expect") && scenario["expect"].contains("report") &&
                                  scenario["expect"]["report"].contains("/hardware_after_stop/after_stop");
  // The exemption drops both checks. The after_stop value is then compared in the "report" loop
  // below, while after_unload is compared only if the scenario names it too.
  if (!statesBlocksLeftOn) {
    u.equal("/hardware_after_stop/after_stop", ReportValueAt(report, "/hardware_after_stop/after_stop"), json::array());
    u.equal("/hardware_after_stop/after_unload", ReportValueAt(report, "/hardware_after_stop/after_unload"),
            json::array());
  }
  // What the firmware checks after each hot-plug tick (one GOP, steady pool,
  // the console's picture on the GOP's displays).
  if (report.contains("hotplug_ticks") && report["hotplug_ticks"].contains("checks"))
    u.equal("/hotplug_ticks/checks/findings", ReportValueAt(report, "/hotplug_ticks/checks/findings"), 0);
  // A successful SetMode returns with the mode on the screen: the frame then
  // showing already scans what the driver programmed.
  const json displays = ReportValueAt(report, "/scanout/displays");
  // Without a display list the lookup gives the "<absent>" text, which the is_array test turns
  // into an empty loop.
  for (const json& d : displays.is_array() ? displays : json::array()) {
    if (!d.contains("first_frame") || d["first_frame"].value("shows", "") != "previous state") continue;
    u.check(false, "the first frame on port " + d.value("port", json()).dump() +
                       " after SetMode returned showed the previous state: " + d["first_frame"].dump());
  }
  const json events = ReportValueAt(report, "/events");
  // Goes by index because the message names the event's position; an absent list ends the loop at
  // once.
  for (size_t i = 0; events.is_array() && i < events.size(); ++i) {
    const json& e = events[i];
    if (!e.contains("first_frame") || !e["first_frame"].is_array()) continue;
    for (const json& f : e["first_frame"])
      u.check(f.value("shows", "") != "previous state",
              "the first frame on port " + f.value("port", json()).dump() + " after event " + std::to_string(i) + " (" +
                  e.value("event", "") + ") showed the previous state: " + f.dump());
  }
  for (const HandleSnapshot& h : run.handlesAfterUnload)
    for (const ProtocolSnapshot& p : h.protocols)
      u.check(kImageProtocols.count(p.name) == 0, p.name + " still installed after Unload");
  // The script's own waiting is added to the driver's allowance, so a long scenario does not fail
  // for its length.
  const uint64_t longest = ScriptedTimeUs(scenario) + kLongestDriverTimeUs;
  u.check(run.timeUs <= longest, "virtual time " + std::to_string(run.timeUs) + " us, more than the " +
                                     std::to_string(longest) + " us the scripted events and the driver may take");

  if (!scenario.contains("expect")) return std::move(u).lines();
  const json& e = scenario["expect"];
  try {
    sim::scenarioCheckKeys(e, "expect", {"connect", "start", "start_time_us", "report", "absent"});
    if (e.contains("connect")) u.equal("expect.connect", ReportValueAt(report, "/connect/connect"), e["connect"]);
    if (e.contains("start")) {
      if (e["start"].contains("step"))
        u.equal("expect.start.step", ReportValueAt(report, "/connect/start_ended/step"), e["start"]["step"]);
      if (e["start"].contains("status"))
        u.equal("expect.start.status", ReportValueAt(report, "/connect/start_ended/status"), e["start"]["status"]);
    }
    if (e.contains("start_time_us")) {
      const json at = ReportValueAt(report, "/pci_function/time_us");
      // A missing bound leaves that side open, and both bounds are inclusive: with min 1000 alone,
      // 1000 passes and 999 does not.
      const uint64_t min = sim::scenarioUint(e["start_time_us"].value("min", json(0)), "expect.start_time_us.min");
      const uint64_t max =
          sim::scenarioUint(e["start_time_us"].value("max", json(UINT64_MAX)), "expect.start_time_us.max");
      // The type test comes first, so an absent time is reported as unmet and get is not called on
      // text.
      u.check(at.is_number_unsigned() && at.get<uint64_t>() >= min && at.get<uint64_t>() <= max,
              "expect.start_time_us: Start returned at " + at.dump() + " us, outside " + std::to_string(min) +
                  ".." + std::to_string(max));
    }
    if (e.contains("report")) {
      for (const auto& [pointer, value] : sim::scenarioObject(e["report"], "expect.report").items())
        u.equal("expect.report " + pointer, ReportValueAt(report, pointer), value);
    }
    if (e.contains("absent")) {
      for (const auto& pointer : sim::scenarioArray(e["absent"], "expect.absent")) {
        const std::string p = sim::scenarioText(pointer, "expect.absent[]");
        u.check(ReportValueAt(report, p) == json("<absent>"),
                "expect.absent " + p + ": present, " + ReportValueAt(report, p).dump());
      }
    }
  } catch (const json::exception& ex) {
    // A section of the wrong shape, such as start_time_us given as a number, makes the JSON
    // library throw; it surfaces as a scenario error.
    throw sim::ScenarioError(std::string("expect: ") + ex.what());
  }
  return std::move(u).lines();
}

}  // namespace gopsim
