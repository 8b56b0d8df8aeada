// Probe "timeline" (after connect and the console's first picture): where
// the boot's virtual time went. Start's steps as the firmware saw them end,
// the waits the hardware models imposed (power domains, data buffer, core
// and port PLLs, power wells, mailbox, panel power sequencing, AUX and DDC
// transfers, link-training read intervals) per lane, the Stall calls, the
// mode sets on each port, the ten longest waits, and how Start's virtual
// time compares with the union of the hardware's waits inside it. With an
// output directory, DIR/timeline.svg draws the same.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "sim/machine/display_hookup.h"
#include "tools/gopsim/console.h"
#include "tools/gopsim/driver_view.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/status_names.h"
#include "tools/gopsim/timeline_chart.h"

namespace gopsim {

namespace {

// Spans that come by the hundred are counted per row rather than listed.
const char* SummaryGroup(const ChartSpan& s) {
  if (s.kind == ChartSpan::Stall) return "Stall";
  if (s.cause.rfind("AUX ", 0) == 0) return "AUX transactions";
  if (s.cause.rfind("DDC ", 0) == 0) return "DDC transfers";
  if (s.cause.rfind("mailbox ", 0) == 0) return "mailbox replies";
  return nullptr;
}

nlohmann::ordered_json SpanJson(const ChartSpan& s) {
  return {{"kind", chartKindName(s.kind)}, {"cause", s.cause}, {"from_us", s.fromUs}, {"to_us", s.toUs},
          {"duration_us", s.duration()}};
}

// The board's wiring, as the machine has it: which port each AUX engine, DDC
// pin pair and panel power sequencer serves.
std::map<std::string, std::string> LaneRows(sim::DisplayHookup& hookup) {
  std::map<std::string, std::string> rows;
  std::vector<int> edpPorts;
  for (const sim::DisplayHookup::Hooked& h : hookup.displays()) {
    const std::string port = "port " + std::to_string(h.port);
    if (h.auxEngine) rows["aux engine " + std::to_string(*h.auxEngine)] = port;
    if (h.ddcPin) rows["ddc pin " + std::to_string(*h.ddcPin)] = port;
    if (h.display && h.display->kind() == sim::Display::Kind::Edp) edpPorts.push_back(h.port);
  }
  std::sort(edpPorts.begin(), edpPorts.end());
  for (size_t n = 0; n < edpPorts.size(); ++n)
    rows["panel power " + std::to_string(n)] = "port " + std::to_string(edpPorts[n]);
  return rows;
}

}  // namespace

void probeTimeline(ProbeContext& context, nlohmann::ordered_json& section) {
  ChartInput input;
  input.timeline = &context.firmware.clock().timeline();
  // The step Start ended with, seen when it returned, in case no Stall came
  // after it.
  std::vector<StepEnd> ends;
  if (context.steps != nullptr) ends = context.steps->ends();
  const StartProgress& progress = driver_view::Start();
  input.stepEnds = &ends;
  input.laneRows = LaneRows(context.controller.displays());
  if (context.console != nullptr && context.console->setModeStatus != EFI_NOT_STARTED) {
    input.setModeCalled = true;
    input.setModeCause = "console SetMode " + std::to_string(context.console->mode) + ": " +
                         statusName(context.console->setModeStatus);
    input.setModeFromUs = context.console->setModeStartUs;
    input.setModeToUs = context.console->setModeEndUs;
  }
  uint64_t startFrom = 0, startTo = 0;
  if (findStartCall(*input.timeline, &startFrom, &startTo) &&
      (ends.empty() || ends.back().step != progress.LastStep || ends.back().status != progress.Status))
    ends.push_back(StepEnd{progress.LastStep, progress.Status, startTo});
  const BootChart chart = buildBootChart(input);

  nlohmann::ordered_json start = {{"called", chart.started}};
  if (chart.started) {
    start["from_us"] = chart.startFromUs;
    start["to_us"] = chart.startToUs;
    start["virtual_time_us"] = chart.startToUs - chart.startFromUs;
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const ChartSpan& s : chart.spans)
      if (s.kind == ChartSpan::Step)
        steps.push_back({{"step", s.cause}, {"from_us", s.fromUs}, {"to_us", s.toUs}, {"duration_us", s.duration()}});
    start["steps"] = std::move(steps);
  }
  section["start"] = std::move(start);
  section["hardware_waits_in_start_us"] = chart.hardwareWaitInStartUs;
  section["stalls_in_start_us"] = chart.stallInStartUs;
  // Start's virtual time over the time the hardware made it wait (the union
  // of the models' request-to-ready intervals inside Start).
  if (chart.started && chart.hardwareWaitInStartUs > 0)
    section["start_to_hardware_waits"] =
        std::round(double(chart.startToUs - chart.startFromUs) / double(chart.hardwareWaitInStartUs) * 1000) / 1000;
  else
    section["start_to_hardware_waits"] = nullptr;

  nlohmann::ordered_json lanes = nlohmann::ordered_json::array();
  for (const std::string& row : chart.rows) {
    nlohmann::ordered_json spans = nlohmann::ordered_json::array();
    std::map<std::string, std::pair<uint64_t, uint64_t>> groups;  // count, total
    for (const ChartSpan& s : chart.spans) {
      if (s.row != row || (row == kDriverRow && s.kind == ChartSpan::Step)) continue;
      if (const char* group = SummaryGroup(s)) {
        auto& g = groups[group];
        ++g.first;
        g.second += s.duration();
        continue;
      }
      spans.push_back(SpanJson(s));
    }
    nlohmann::ordered_json lane = {{"row", row}, {"spans", std::move(spans)}};
    for (const auto& [group, g] : groups) lane["counted"][group] = {{"count", g.first}, {"total_us", g.second}};
    lanes.push_back(std::move(lane));
  }
  section["lanes"] = std::move(lanes);

  nlohmann::ordered_json longest = nlohmann::ordered_json::array();
  for (const ChartSpan& s : longestWaits(chart, 10)) {
    nlohmann::ordered_json w = SpanJson(s);
    w["row"] = s.row;
    longest.push_back(std::move(w));
  }
  section["longest_waits"] = std::move(longest);
  if (chart.truncated) section["truncated"] = {{"spans_kept", sim::Timeline::kMaxSpans}, {"dropped_at_least", chart.dropped}};

  if (!context.outDir.empty()) {
    std::ofstream out(context.outDir / "timeline.svg", std::ios::binary);
    out << bootChartSvg(chart, "Boot timeline (virtual time)");
    section["svg"] = out ? "timeline.svg" : "could not be written";
  }
}

}  // namespace gopsim
