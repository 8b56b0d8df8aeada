/*
 * Builds a random but repeatable hot-plug scenario, runs it in the simulator and judges the
 * outcome. soakScenario takes the default scenario, gives each of three ports a list of displays
 * and scripts plugs, unplugs and replaces until the requested time is used up. runSoak passes that
 * through a temporary file, because runScenario takes a path, and condenses the RunRecord into a
 * SoakResult that soakSummary renders as text. The seed decides every random choice, so the same
 * options replay the same events as long as the display lists stay unchanged.
 */
#include "tools/gopsim/soak.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "sim/machine/scenario_values.h"

namespace gopsim {

namespace {

using json = nlohmann::json;

// Real monitors (files in the real-EDID directory) by the connector that
// takes them.
json Monitor(const char* kind, const char* file) {
  return json{{"kind", kind}, {"name", std::string(kind) + " monitor " + file}, {"edid", {{"file", file}}}};
}
// Every DP monitor gets the same link capabilities, so the entries built here differ only in their
// EDID file and name.
json DpMonitor(const char* file) {
  json m = Monitor("dp", file);
  m["dp"] = {{"revision", "0x12"}, {"max_link_rate", "0x14"}, {"max_lanes", 4}};
  return m;
}
json WithScdc(json m) {
  m["scdc"] = {{"sink_version", 1}};
  return m;
}
// The monitor keeps its own kind, hdmi, although it is listed for the DP connector; the dual_mode
// entry describes the adaptor between them.
json BehindAdaptor(json m) {
  m["dual_mode"] = {{"type", 2}, {"max_tmds_mhz", 300}};
  return m;
}

// Left out because they are dark whenever they are the shown display:
// 404-pkb-dig13-noext-1440x900.bin and 405-lgd-dig14-undef-1920x1080.bin as
// DVI monitors and 425-rtk-odd-badcsum-1366x768.bin as an HDMI monitor on
// port 1. Their native pixel clocks (106.5, 144 and 85.5 MHz) have no port
// PLL row on variant 1, so the mode set runs the built-in 640x480 (800x525
// total at 25.18 MHz), which a monitor that does not advertise it refuses
// ("the display does not offer 640x480").
json HdmiConnectorMonitors() {
  // An entry's position is the display index the events refer to, so adding, removing or
  // reordering entries changes what a given seed plays.
  return json::array({Monitor("hdmi", "417-gbt-hdmi-1920x1080.bin"), Monitor("hdmi", "418-onn-hdmi-1920x1080.bin"),
                      Monitor("hdmi", "419-chr-hdmi-iface-1920x1080.bin"),
                      WithScdc(Monitor("hdmi", "420-hmx-hdmi2-3840x2160.bin")),
                      WithScdc(Monitor("hdmi", "421-llm-hdmi2-1920x1080.bin")),
                      WithScdc(Monitor("hdmi", "422-sky-hdmi2-3840x2160.bin")),
                      Monitor("hdmi", "428-tsb-panel-13-1280x720.bin"), Monitor("dvi", "409-dmo-dvi-1680x1050.bin")});
}

json DpConnectorMonitors() {
  return json::array({DpMonitor("406-ele-dp-1920x1080.bin"), DpMonitor("407-mkg-dp-3440x1440.bin"),
                      DpMonitor("408-qni-dp-2560x1440.bin"), DpMonitor("403-enc-did-ext-3840x2160.bin"),
                      DpMonitor("415-gbt-ext2-2560x1440.bin"), DpMonitor("416-sam-ext3-3840x1080.bin"),
                      DpMonitor("423-del-highres-3840x1600.bin"), DpMonitor("424-sam-highres-3840x1200.bin"),
                      DpMonitor("426-lhc-odd-ext-copy-of-base-2560x1440.bin"),
                      DpMonitor("427-boe-odd-ver10-2880x1920.bin"),
                      BehindAdaptor(Monitor("hdmi", "418-onn-hdmi-1920x1080.bin"))});
}

// A deterministic stream of choices (the same on every standard library).
class Choices {
 public:
  explicit Choices(uint64_t seed) : rng_(seed) {}
  // A plain modulo, because the standard fixes the output of mt19937_64 but not that of its
  // distributions. The bias is negligible for ranges this small. n must not be 0.
  uint64_t below(uint64_t n) { return rng_() % n; }
  // Both ends are included: between(50000, 1500000) picks one of 1450001 values. lo must not
  // exceed hi.
  uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }

 private:
  std::mt19937_64 rng_;
};

constexpr uint64_t kFirstEventUs = 1300000;
constexpr uint64_t kMinSpacingUs = 200000, kMaxSpacingUs = 15000000;
// A swap holds the line low for 50 ms (a switch box) up to 1.5 s (by hand):
// some gaps fall between two ticks, some span one.
constexpr uint64_t kMinGapUs = 50000, kMaxGapUs = 1500000;

}  // namespace

json soakScenario(const SoakOptions& options) {
  const std::filesystem::path base = options.scenarios / "default.json";
  json doc = sim::scenarioJsonFile(base, "soak: scenario");
  const std::string dir = std::filesystem::absolute(options.scenarios).string() + "/";
  doc["name"] = "hotplug_soak";
  doc["description"] = "The default board idling " + std::to_string(options.seconds) +
                       " s with random plugs, unplugs and replaces (seed " + std::to_string(options.seed) + ")";
  // The expectations belong to the base scenario, whose ports and events are both replaced below.
  doc.erase("expect");
  // The base names these files relative to its own folder, while the finished document is run from
  // the temporary directory, so the paths are made absolute.
  doc["rom"]["board"] = dir + doc["rom"]["board"].get<std::string>();
  doc["rom"]["key"] = dir + doc["rom"]["key"].get<std::string>();
  doc["hotplug"] = {{"detect_enabled", {0, 1, 2}}, {"events_enabled", {0, 1, 2}}};

  // The index here is the port number, as it is in kinds, present and current; their orders must
  // agree.
  const json lists[3] = {json::array({dir + "displays/edp_built_panel.json"}), HdmiConnectorMonitors(),
                         DpConnectorMonitors()};
  const char* kinds[3] = {"edp", "hdmi", "dp"};
  json attach = json::array();
  for (int port = 0; port < 3; ++port) attach.push_back({{"port", port}, {"kind", kinds[port]}, {"displays", lists[port]}});

  Choices choose(options.seed);
  // The generator's own picture of the connectors, starting with display 0 on each. It has to
  // follow every event below, so that a plug only goes to an empty port and an unplug or replace
  // to an occupied one.
  bool present[3] = {true, true, true};
  size_t current[3] = {0, 0, 0};
  json events = json::array();
  const uint64_t end = options.seconds * 1000000;
  // The step is taken at the bottom of the loop, since it depends on the event chosen. A duration
  // of 1 s ends before the first event at 1.3 s and yields no events.
  for (uint64_t at = kFirstEventUs; at < end;) {
    // Gives 1 or 2; port 0, the built-in panel, stays attached throughout.
    const int port = 1 + int(choose.below(2));
    const size_t count = lists[port].size();
    json e{{"at_us", at}, {"port", port}};
    uint64_t busyUntil = at;
    if (!present[port]) {
      current[port] = choose.below(count);
      e["action"] = "plug";
      e["display"] = current[port];
      present[port] = true;
    } else if (count > 1 && choose.below(2) == 0) {
      // Moves on by 1 to count - 1 places, so a replace never picks the display already there.
      // With 8 displays, number 6 current and a draw of 3, (6 + 1 + 3) % 8 gives 2. The count > 1
      // test above also keeps below() from dividing by zero.
      current[port] = (current[port] + 1 + choose.below(count - 1)) % count;
      const uint64_t gap = choose.between(kMinGapUs, kMaxGapUs);
      e["action"] = "replace";
      e["display"] = current[port];
      e["gap_us"] = gap;
      busyUntil = at + gap;
    } else {
      e["action"] = "unplug";
      present[port] = false;
    }
    events.push_back(std::move(e));
    // Spacing runs from the end of a swap's gap, whichever port comes next, so no event lands
    // while a replaced display is still missing.
    at = busyUntil + choose.between(kMinSpacingUs, kMaxSpacingUs);
  }
  doc["ports"] = {{"attach", attach}, {"events", events}};
  // One advance covers the whole duration; the port events fall due at their own times within it.
  doc["events"] = json::array({{{"advance_us", end}}});
  return doc;
}

SoakResult runSoak(const SoakOptions& options) {
  SoakResult result;
  const json doc = soakScenario(options);
  for (const json& e : doc["ports"]["events"]) {
    ++result.events;
    const std::string action = e["action"];
    result.plugs += action == "plug";
    result.unplugs += action == "unplug";
    result.replaces += action == "replace";
  }
  // The process id and seed keep concurrent soaks apart. Within one process, only one soak per
  // seed may run at a time.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("gopsim-soak-" + std::to_string(getpid()) + "-" + std::to_string(options.seed) + ".json");
  {
    // The enclosing block closes the stream, which flushes the document to disk before runScenario
    // reads it.
    std::ofstream out(file);
    if (!out) throw sim::ScenarioError("soak: cannot write " + file.string());
    out << doc.dump(1) << "\n";
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    result.run = runScenario(file);
  } catch (...) {
    // The temporary file is removed on failure too, and the exception goes on to the caller
    // unchanged.
    std::filesystem::remove(file);
    throw;
  }
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove(file);

  const nlohmann::ordered_json& ticks = result.run.probed["hotplug_ticks"];
  result.notifications = ticks.value("timer_notifications", uint64_t(0));
  result.changedTicks = ticks.contains("ticks") ? ticks["ticks"].size() : 0;
  result.checks = ticks.contains("checks") ? ticks["checks"] : nlohmann::ordered_json::object();
  // A missing findings count reads as 1, so a run whose checks reported nothing cannot pass.
  result.clean = result.run.connect == EFI_SUCCESS && result.checks.value("findings", uint64_t(1)) == 0 &&
                 result.run.leaks.empty() && result.run.pool.liveBlocks == 0 && result.run.diagnostics.empty();
  return result;
}

std::string soakSummary(const SoakResult& r) {
  std::ostringstream out;
  out << "soak: " << r.events << " events (" << r.plugs << " plugs, " << r.unplugs << " unplugs, " << r.replaces
      << " replaces), " << r.notifications << " ticks, " << r.changedTicks << " changed something\n";
  // Virtual time is cut to whole seconds, so 59900000 us prints as 59; wall time keeps its
  // fraction.
  out << "soak: virtual " << r.run.timeUs / 1000000 << " s, wall " << r.wallSeconds << " s\n";
  out << "soak: checks " << r.checks.dump() << "\n";
  out << "soak: after unload " << r.run.pool.liveBlocks << " live blocks, " << r.run.leaks.size() << " leaks, "
      << r.run.diagnostics.size() << " diagnostics\n";
  for (const std::string& d : r.run.diagnostics) out << "soak: diagnostic " << d << "\n";
  out << "soak: " << (r.clean ? "clean" : "FOUND FAULTS") << "\n";
  return out.str();
}

}  // namespace gopsim
