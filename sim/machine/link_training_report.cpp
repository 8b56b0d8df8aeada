/*
 * Turns the training history recorded by each hooked display's DisplayPort sink into a JSON array,
 * skipping displays that have no such sink.
 */
#include "sim/machine/link_training_report.h"

#include "sim/machine/display_hookup.h"
#include "sim/sinks/display.h"
#include "sim/sinks/dp_sink.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

Json Attempt(const DpLinkTraining::Attempt& a) {
  Json drive = Json::array();
  // Stops at four entries whatever a.lanes says, so final_drive can be shorter than the reported
  // lane count.
  for (uint32_t lane = 0; lane < a.lanes && lane < 4; ++lane)
    drive.push_back({{"voltage_swing", a.final_drive[lane].swing}, {"pre_emphasis", a.final_drive[lane].pre_emphasis}});
  // An attempt whose end lies before its start reports time_us 0 instead of a difference below
  // zero.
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

Json linkTrainingReport(const DisplayHookup& displays) {
  Json out = Json::array();
  for (const DisplayHookup::Hooked& h : displays.displays()) {
    // A non-null sink implies a non-null h.display, which the entry built below relies on when it
    // asks for the name.
    DpSink* sink = h.display ? h.display->dpSink() : nullptr;
    if (sink == nullptr) continue;
    Json attempts = Json::array();
    for (const auto& a : sink->training().attempts()) attempts.push_back(Attempt(a));
    Json e = {{"port", h.port}, {"display", h.display->name()}, {"attempts", attempts}};
    const auto link = sink->training().trained();
    e["link"] = link ? Json{{"symbol_clock_khz", link->symbol_khz}, {"lanes", link->lanes}} : Json(nullptr);
    out.push_back(e);
  }
  return out;
}

}  // namespace sim
