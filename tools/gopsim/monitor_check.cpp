/*
 * Tries one EDID on a list of connectors by writing a temporary scenario for each, running it and
 * condensing the run's report into one flat JSON line. The list comes from a fixed table or from
 * the children of a board file. ScenarioFor rewrites the connector's base scenario around the
 * EDID, and Line reads the finished report back. The text form is rendered from those same JSON
 * lines, so a key added in Line shows up there only once monitorCheckText prints it too.
 */
#include "tools/gopsim/monitor_check.h"

#include <unistd.h>

#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "sim/machine/scenario_values.h"
#include "sim/sinks/edid_builder.h"
#include "sim/sinks/hdmi_sink_rules.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/run.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A connector to try: the scenario whose machine carries it, the port, and
// how the monitor is attached there.
struct Connector {
  std::string label;
  fs::path scenario;  // base scenario (its first attached display is replaced)
  std::string kind;   // "hdmi", "dp", "edp"
  int port = 0;
  std::string dpRate;  // DisplayPort sinks: maximum link rate code ("" keeps the scenario's)
  fs::path board;      // "" keeps the scenario's
};

// Turns an unreadable file and a parse error alike into sim::ScenarioError, the one exception type
// main catches around the monitor check.
Json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw sim::ScenarioError("cannot read " + file.string());
  try {
    return Json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw sim::ScenarioError(file.string() + ": " + e.what());
  }
}

// The rewritten scenario is saved in the temporary directory, so paths relative to the base
// scenario's folder would no longer resolve from there. weakly_canonical also accepts a path that
// does not exist.
fs::path Absolute(const fs::path& base, const std::string& relative) {
  const fs::path p(relative);
  return p.is_absolute() ? p : fs::weakly_canonical(base / p);
}

// The scenario of one connector with the EDID as its monitor.
Json ScenarioFor(const Connector& c, const fs::path& edid, const std::vector<uint8_t>& bytes) {
  Json doc = ReadJson(c.scenario);
  const fs::path dir = c.scenario.parent_path();
  doc["name"] = "monitor check: " + c.label;
  doc.erase("expect");
  doc.erase("description");
  if (doc.contains("rom")) {
    Json& rom = doc["rom"];
    // A board given by the caller is resolved against the working directory, whereas the paths
    // inside the scenario are resolved against the scenario's own folder.
    if (!c.board.empty()) rom["board"] = fs::absolute(c.board).string();
    else if (rom.contains("board") && rom["board"].is_string()) rom["board"] = Absolute(dir, rom["board"]).string();
    if (rom.contains("key") && rom["key"].is_string()) rom["key"] = Absolute(dir, rom["key"]).string();
  }
  // The first attached display serves as a template: fields not overwritten below keep the base
  // scenario's values. It is copied, so replacing doc["ports"] later does not affect it.
  Json display = Json::object();
  if (doc.contains("ports") && doc["ports"].contains("attach") && !doc["ports"]["attach"].empty()) {
    const Json& first = doc["ports"]["attach"][0];
    if (first.contains("display") && first["display"].is_object()) display = first["display"];
  }
  const bool hdmiSink = sim::edidHasHdmiVsdb(bytes);
  std::string kind = c.kind;
  if (kind == "hdmi" && !hdmiSink) kind = "dvi";  // a DVI monitor on an HDMI connector
  display["kind"] = kind;
  display["name"] = edid.filename().string();
  display["edid"] = {{"file", fs::absolute(edid).string()}};
  display.erase("displayid");
  if (kind == "hdmi" || kind == "dvi") {
    display.erase("dp");
    display["scdc"] = true;  // answered; the driver asks only a sink whose EDID announces it
  } else {
    // Reached for both "dp" and "edp". Without a dpRate the base display's link limits stay as
    // they are.
    if (!display.contains("dp")) display["dp"] = Json::object();
    if (!c.dpRate.empty()) {
      display["dp"]["max_link_rate"] = c.dpRate;
      display["dp"]["max_lanes"] = 4;
      display["dp"].erase("extended");
    }
  }
  // Replaces the whole ports object, so no other display stays attached and Line can take the
  // first reported display as the monitor under test.
  doc["ports"] = {{"attach", Json::array({{{"port", c.port}, {"kind", kind},
                                           {"display", display}}})}};
  // Drops the base scenario's scripted events; what remains is a single advance of 100 ms.
  doc["events"] = Json::array({{{"advance_us", 100000}}});
  return doc;
}

// The two DisplayPort entries share a scenario and differ only in the rate code, which counts
// units of 0.27 Gbit/s: 0x0A is 10 x 0.27 = 2.7, 0x14 is 20 x 0.27 = 5.4.
std::vector<Connector> ReferenceConnectors(const fs::path& scenarios) {
  return {
      {"HDMI 1.4 (297 MHz)", scenarios / "modeset_hdmi.json", "hdmi", 1, "", {}},
      {"HDMI 2.0 (600 MHz)", scenarios / "modeset_hdmi2_4k.json", "hdmi", 1, "", {}},
      {"DisplayPort 2.7 Gbit/s x 4", scenarios / "modeset_dp.json", "dp", 1, "0x0A", {}},
      {"DisplayPort 5.4 Gbit/s x 4", scenarios / "modeset_dp.json", "dp", 1, "0x14", {}},
      {"eDP", scenarios / "modeset_edp_no_dsc.json", "edp", 0, "", {}},
  };
}

// Every connector of a board: HDMI/DVI children on the HDMI machine, DP
// children on the DisplayPort one, eDP on the panel one.
std::vector<Connector> BoardConnectors(const fs::path& board, const fs::path& scenarios) {
  const Json b = ReadJson(board);
  std::vector<Connector> out;
  if (!b.contains("children") || !b["children"].is_array()) throw sim::ScenarioError(board.string() + ": no children");
  for (const Json& child : b["children"]) {
    const std::string type = child.value("type", "");
    const int port = child.value("port", 0);
    // A DVI child also gets kind "hdmi" here; ScenarioFor decides between HDMI and DVI from the
    // EDID. Children of a type not matched in this chain are skipped, so a board without a
    // matching child yields an empty list.
    if (type == "hdmi_dvi" || type == "dvi")
      out.push_back({fmt::format("{} port {}", type, port), scenarios / "modeset_hdmi.json", "hdmi", port, "", board});
    else if (type == "dp" || type == "dp_dvi" || type == "dp_hdmi")
      out.push_back({fmt::format("{} port {}", type, port), scenarios / "modeset_dp.json", "dp", port, "", board});
    else if (type == "edp")
      out.push_back({fmt::format("eDP port {}", port), scenarios / "modeset_edp_no_dsc.json", "edp", port, "", board});
  }
  return out;
}

// Returns a pointer into j, valid only while j lives unchanged, or null when the entry does not
// exist.
const Json* Find(const Json& j, const std::string& pointer) {
  const Json::json_pointer p(pointer);
  return j.contains(p) ? &j.at(p) : nullptr;
}

Json Line(const Connector& c, const Json& report) {
  Json line = {{"connector", c.label}};
  const Json* displays = Find(report, "/scanout/displays");
  const Json* shown = displays && !displays->empty() ? &(*displays)[0] : nullptr;
  const bool lit = shown && shown->value("signal", false);
  line["lit"] = lit;
  // Written for a dark display too, since the console may have set a mode that never reached the
  // screen.
  if (const Json* m = Find(report, "/console/set_mode"))
    line["mode"] = fmt::format("{}x{}", m->value("width", 0), m->value("height", 0));
  if (shown && lit) {
    const Json& t = (*shown)["timing"];
    // Totals are active + front porch + sync + back porch. For example 1920 + 88 + 44 + 148 = 2200
    // by 1080 + 4 + 5 + 36 = 1125; at 148500 kHz that gives 148500000 / (2200 x 1125) = 60.00 Hz.
    const uint32_t hTotal = t["h_active"].get<uint32_t>() + t["h_front"].get<uint32_t>() + t["h_sync"].get<uint32_t>() +
                            t["h_back"].get<uint32_t>();
    const uint32_t vTotal = t["v_active"].get<uint32_t>() + t["v_front"].get<uint32_t>() + t["v_sync"].get<uint32_t>() +
                            t["v_back"].get<uint32_t>();
    const double khz = (*shown)["pixel_clock_khz"].get<double>();
    // For an interlaced timing only the printed height is doubled (540 active lines print as
    // 1080i); the rate still uses the undoubled total.
    line["timing"] = fmt::format("{}x{}{} {:.2f} Hz ({}x{} total, {:.2f} MHz)", t["h_active"].get<uint32_t>(),
                                 t["v_active"].get<uint32_t>() * (t["interlaced"].get<bool>() ? 2 : 1),
                                 t["interlaced"].get<bool>() ? "i" : "", khz * 1000 / (double(hTotal) * vTotal), hTotal,
                                 vTotal, khz / 1000);
    line["timing_from"] = shown->value("accepted_as", "");
    // A symbol carries 10 bits on the wire, so a 270000 kHz symbol clock divided by 100000 prints
    // as 2.7 Gbit/s.
    if (shown->contains("link"))
      line["link"] = fmt::format("{} lanes x {:g} Gbit/s", (*shown)["link"]["lanes"].get<uint32_t>(),
                                 (*shown)["link"]["symbol_clock_khz"].get<uint32_t>() / 100000.0);
    else if (shown->contains("tmds"))
      line["link"] = fmt::format("TMDS {:.2f} Mcsc{}", (*shown)["tmds"]["character_rate_khz"].get<double>() / 1000,
                                 (*shown)["tmds"]["scrambled"].get<bool>() ? " scrambled" : "");
  } else if (shown) {
    line["reason"] = shown->value("reason", "");
  } else {
    line["reason"] = "the display is not attached";
  }
  if (!lit) {
    const Json* status = Find(report, "/console/set_mode/status");
    if (status && status->is_string() && *status != "EFI_SUCCESS") line["set_mode"] = *status;
    // With no GOP handle there is no console output at all, so this replaces whatever reason was
    // set above.
    const Json* handles = Find(report, "/console/gop_handles");
    if (handles && handles->is_number() && handles->get<int>() == 0) line["reason"] = "no console output (no GOP)";
  }
  return line;
}

}  // namespace

Json monitorCheck(const fs::path& edid, const fs::path& board, const fs::path& scenarios) {
  const sim::EdidFile file = sim::loadEdidFile(edid);
  if (!file.error.empty()) throw sim::ScenarioError(edid.string() + ": " + file.error);
  const std::vector<Connector> connectors = board.empty() ? ReferenceConnectors(scenarios) : BoardConnectors(board, scenarios);
  Json lines = Json::array();
  for (const Connector& c : connectors) {
    // The process id keeps concurrent runs apart, and lines.size() is the connector's index
    // because each pass appends exactly one line.
    const fs::path temp = fs::temp_directory_path() / fmt::format("gopsim-monitor-{}-{}.json", getpid(), lines.size());
    {
      // The inner scope closes and flushes the stream before runScenario opens the file.
      std::ofstream out(temp);
      if (!out) throw sim::ScenarioError("cannot write " + temp.string());
      out << ScenarioFor(c, edid, file.bytes).dump(1) << "\n";
    }
    RunRecord run;
    try {
      run = runScenario(temp);
    } catch (...) {
      // Removes the file on failure as well, then rethrows the original exception so that its type
      // still reaches the caller.
      fs::remove(temp);
      throw;
    }
    fs::remove(temp);
    Json line = {{"edid", edid.filename().string()}};
    line.update(Line(c, buildReport(run)));
    lines.push_back(std::move(line));
  }
  return lines;
}

// Optional parts are printed only when their key exists, so a dark connector may end in a SetMode
// status and a reason where a lit one shows timing and link.
std::string monitorCheckText(const Json& lines) {
  std::ostringstream out;
  for (const Json& l : lines) {
    out << l.value("edid", "") << " | " << l.value("connector", "") << " | " << (l.value("lit", false) ? "lit" : "dark");
    if (l.contains("mode")) out << " | mode " << l["mode"].get<std::string>();
    if (l.contains("timing")) out << " | " << l["timing"].get<std::string>() << " from " << l.value("timing_from", "");
    if (l.contains("link")) out << " | " << l["link"].get<std::string>();
    if (l.contains("set_mode")) out << " | SetMode " << l["set_mode"].get<std::string>();
    if (l.contains("reason")) out << " | " << l["reason"].get<std::string>();
    out << "\n";
  }
  return out.str();
}

}  // namespace gopsim
