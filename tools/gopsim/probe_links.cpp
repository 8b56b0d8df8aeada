// Probe "links" (after the scripted events): per DisplayPort and eDP display,
// every link training its sink took part in, as the sink saw it (link rate
// and lanes, equalization pattern, how it ended, lane-set writes, the drive
// each lane arrived with at the end, virtual time), and the link it is
// trained at now (null when none).
#include "sim/machine/display_hookup.h"
#include "tools/gopsim/probes.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

Json Attempt(const sim::DpLinkTraining::Attempt& a) {
  Json drive = Json::array();
  for (uint32_t lane = 0; lane < a.lanes && lane < 4; ++lane)
    drive.push_back({{"voltage_swing", a.final_drive[lane].swing}, {"pre_emphasis", a.final_drive[lane].pre_emphasis}});
  return {{"symbol_clock_khz", a.symbol_khz},
          {"lanes", a.lanes},
          {"handshake", !a.fast},
          {"equalization_pattern", a.pattern},
          {"outcome", a.outcome.empty() ? "unfinished" : a.outcome},
          {"lane_set_writes", a.lane_set_writes},
          {"final_drive", drive},
          {"time_us", a.end_us >= a.start_us ? a.end_us - a.start_us : 0}};
}

}  // namespace

void probeLinks(ProbeContext& context, Json& section) {
  section = Json::array();
  for (const sim::DisplayHookup::Hooked& h : context.controller.displays().displays()) {
    sim::DpSink* sink = h.display ? h.display->dpSink() : nullptr;
    if (sink == nullptr) continue;
    Json attempts = Json::array();
    for (const auto& a : sink->training().attempts()) attempts.push_back(Attempt(a));
    Json e = {{"port", h.port}, {"display", h.display->name()}, {"attempts", attempts}};
    const auto link = sink->training().trained();
    e["link"] = link ? Json{{"symbol_clock_khz", link->symbol_khz}, {"lanes", link->lanes}} : Json(nullptr);
    section.push_back(e);
  }
}

}  // namespace gopsim
