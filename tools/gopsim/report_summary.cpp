// Section "summary", first in the report: what a reader asks first, taken
// from the sections below it. Start's outcome and the step it ended at; per
// attached display its port and kind, whether it has a signal after Start
// and the scripted events (or else the first console round that lit it, or
// the reason it stayed dark), its mode as W×H@Hz, its DisplayPort link or
// TMDS character rate, and whether it showed the console's picture and in
// which round (0: the console after Start); what unload left in the pool and
// the diagnostics.
#include <cstdio>

#include "tools/gopsim/report.h"

namespace gopsim {

namespace {

const Json& At(const Json& j, const Json::json_pointer& p) {
  static const Json kNull;
  return j.contains(p) ? j.at(p) : kNull;
}

std::string ModeText(const Json& width, const Json& height, const Json& refresh) {
  char text[64];
  std::snprintf(text, sizeof text, "%llux%llu@%.2fHz", (unsigned long long)width.get<uint64_t>(),
                (unsigned long long)height.get<uint64_t>(), refresh.get<double>());
  return text;
}

// The mode, link or TMDS rate of a lit display into `row`, from a scanout
// entry (timing object) or a round's brief (width/height at the top).
void PutSignal(const Json& from, Json& row) {
  const Json& timing = from.contains("timing") ? from["timing"] : from;
  const Json& width = timing.contains("h_active") ? timing["h_active"] : timing.value("width", Json());
  const Json& height = timing.contains("v_active") ? timing["v_active"] : timing.value("height", Json());
  if (width.is_number() && height.is_number() && timing.contains("refresh_hz"))
    row["mode"] = ModeText(width, height, timing["refresh_hz"]);
  if (from.contains("link")) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu x %.2f Gbit/s", (unsigned long long)from["link"]["lanes"].get<uint64_t>(),
                  from["link"]["symbol_clock_khz"].get<double>() * 10 / 1e6);
    row["link"] = text;
  }
  const Json& tmds = from.contains("tmds") ? from["tmds"].value("character_rate_khz", Json())
                                           : from.value("tmds_character_rate_khz", Json());
  if (tmds.is_number()) {
    char text[64];
    std::snprintf(text, sizeof text, "TMDS %.2f MHz", tmds.get<double>() / 1000);
    row["link"] = text;
  }
}

}  // namespace

Json reportSummary(const Json& report) {
  Json s = Json::object();
  s["start"] = {{"connect", At(report, "/connect/connect"_json_pointer)},
                {"status", At(report, "/connect/start_ended/status"_json_pointer)},
                {"step", At(report, "/connect/start_ended/step"_json_pointer)},
                {"step_name", At(report, "/connect/start_ended/name"_json_pointer)}};
  Json rows = Json::array();
  const Json& scanout = At(report, "/scanout/displays"_json_pointer);
  const Json& consoleDisplays = At(report, "/console/displays"_json_pointer);
  const Json& rounds = At(report, "/console_rounds/rounds"_json_pointer);
  const Json& displays = At(report, "/displays_after_events/displays"_json_pointer);
  for (const Json& d : scanout.is_array() ? scanout : Json::array()) {
    const int port = d.value("port", -1);
    Json row{{"port", port}};
    for (const Json& known : displays.is_array() ? displays : Json::array())
      if (known.value("port", -2) == port) {
        row["kind"] = known.value("kind", "");
        break;
      }
    row["name"] = d.value("display", "");
    // Which round first showed the console's picture on it (0: after Start).
    Json shownIn = nullptr;
    for (const Json& c : consoleDisplays.is_array() ? consoleDisplays : Json::array())
      if (c.value("port", -2) == port && c.value("shows_drawn_picture", false)) shownIn = 0;
    const Json* litInRound = nullptr;
    size_t litRound = 0;
    for (size_t k = 0; rounds.is_array() && k < rounds.size(); ++k) {
      if (!rounds[k].contains("displays_with_signal")) continue;
      for (const Json& lit : rounds[k]["displays_with_signal"]) {
        if (lit.value("port", -2) != port) continue;
        if (litInRound == nullptr) {
          litInRound = &lit;
          litRound = k + 1;
        }
        if (shownIn.is_null() && lit.value("shows_drawn_picture", false)) shownIn = k + 1;
      }
    }
    if (d.value("signal", false)) {
      row["lit"] = "after Start";
      PutSignal(d, row);
    } else if (litInRound != nullptr) {
      row["lit"] = "in round " + std::to_string(litRound);
      row["dark_after_start"] = d.value("reason", "");
      PutSignal(*litInRound, row);
    } else {
      row["lit"] = "dark";
      row["reason"] = d.value("reason", "");
    }
    row["console_picture"] = !shownIn.is_null();
    row["console_picture_round"] = shownIn;
    rows.push_back(std::move(row));
  }
  s["displays"] = std::move(rows);
  s["pool_blocks_left"] = At(report, "/pool/live_blocks"_json_pointer);
  s["pool_bytes_left"] = At(report, "/pool/live_bytes"_json_pointer);
  const Json& diagnostics = At(report, "/diagnostics"_json_pointer);
  s["diagnostics"] = diagnostics.is_array() ? diagnostics.size() : 0;
  return s;
}

std::string renderSummaryTable(const Json& summary) {
  std::string out;
  char line[512];
  const Json& start = summary["start"];
  auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  std::snprintf(line, sizeof line, "Start: %s at step %s (%s); ConnectController %s\n", text(start["status"]).c_str(),
                text(start["step"]).c_str(), text(start["step_name"]).c_str(), text(start["connect"]).c_str());
  out += line;
  std::snprintf(line, sizeof line, "%-4s  %-4s  %-12s  %-18s  %-18s  %s\n", "port", "kind", "lit", "mode",
                "link", "console picture / why dark");
  out += line;
  for (const Json& r : summary["displays"]) {
    std::string picture;
    if (r["console_picture"].get<bool>()) {
      const uint64_t round = r["console_picture_round"].get<uint64_t>();
      picture = round == 0 ? "shown after Start" : "shown in round " + std::to_string(round);
    } else {
      picture = r.contains("reason") ? "dark: " + r["reason"].get<std::string>() : "not shown";
    }
    std::snprintf(line, sizeof line, "%-4d  %-4s  %-12s  %-18s  %-18s  %s\n", r["port"].get<int>(),
                  r.value("kind", "").c_str(), r["lit"].get<std::string>().c_str(), r.value("mode", "-").c_str(),
                  r.value("link", "-").c_str(), picture.c_str());
    out += line;
  }
  std::snprintf(line, sizeof line, "After unload: %s pool blocks (%s bytes) left; %s diagnostics\n",
                text(summary["pool_blocks_left"]).c_str(), text(summary["pool_bytes_left"]).c_str(),
                text(summary["diagnostics"]).c_str());
  out += line;
  return out;
}

}  // namespace gopsim
