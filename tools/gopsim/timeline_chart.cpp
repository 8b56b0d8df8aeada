/*
 * Builds the spans and totals of a boot chart from the firmware's timeline, the recorded step ends
 * and the console's SetMode call. Timeline spans go in first, since the mode set spans are derived
 * from the port waits and activities already in the chart; rows, end time and totals are then
 * computed from the finished list. longestWaits works on such a chart afterwards and gives each
 * stall it returns a cause, found by overlap with waits and steps.
 */
#include "tools/gopsim/timeline_chart.h"

#include <algorithm>
#include <cstdio>

#include "state/lifecycle_state.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

ChartSpan::Kind KindOf(sim::TimelineSpan::Kind kind) {
  switch (kind) {
    case sim::TimelineSpan::Wait: return ChartSpan::Wait;
    case sim::TimelineSpan::Stall: return ChartSpan::Stall;
    case sim::TimelineSpan::Call: return ChartSpan::Call;
    case sim::TimelineSpan::Activity: return ChartSpan::Activity;
  }
  return ChartSpan::Wait;
}

// "port 10" after "port 9": the number decides.
bool RowBefore(const std::string& a, const std::string& b) {
  // The driver row comes first, then the core, then the ports, then all other rows by name.
  auto rank = [](const std::string& r) { return r == kDriverRow ? 0 : r == kCoreRow ? 1 : r.rfind("port ", 0) == 0 ? 2 : 3; };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (rank(a) == 2) {
    // Whatever follows "port " must begin with a number, as std::stoul throws otherwise.
    const unsigned long na = std::stoul(a.substr(5)), nb = std::stoul(b.substr(5));
    if (na != nb) return na < nb;
  }
  return a < b;
}

// A mode set's programming on each port: from the first to the last wait or
// activity of the port inside the window.
void AddModeSets(BootChart& chart, uint64_t from, uint64_t to, const std::string& what) {
  // Collected here first, because appending to chart.spans while looping over it would invalidate
  // the iteration. The map also yields one span per port, in row name order.
  std::map<std::string, std::pair<uint64_t, uint64_t>> ports;
  for (const ChartSpan& s : chart.spans) {
    if ((s.kind != ChartSpan::Wait && s.kind != ChartSpan::Activity) || s.row.rfind("port ", 0) != 0) continue;
    // The start alone decides: a span that begins inside the window counts with its full length
    // even if it ends after it, and one that begins exactly at the window's end does not count.
    if (s.fromUs < from || s.fromUs >= to) continue;
    auto [it, fresh] = ports.try_emplace(s.row, s.fromUs, s.toUs);
    if (!fresh) {
      it->second.first = std::min(it->second.first, s.fromUs);
      it->second.second = std::max(it->second.second, s.toUs);
    }
  }
  for (const auto& [row, span] : ports)
    chart.spans.push_back(ChartSpan{ChartSpan::ModeSet, row, "mode set (" + what + ")", span.first, span.second});
}

}  // namespace

const char* chartKindName(ChartSpan::Kind kind) {
  switch (kind) {
    case ChartSpan::Step: return "step";
    case ChartSpan::Call: return "call";
    case ChartSpan::Stall: return "stall";
    case ChartSpan::Wait: return "wait";
    case ChartSpan::Activity: return "activity";
    case ChartSpan::ModeSet: return "mode_set";
  }
  return "unknown";
}

// Time inside the window covered by at least one interval; overlaps count once. For 0-5, 3-8 and
// 10-12 in the window 2-11, clamping gives 2-5, 3-8 and 10-11, which add 3, 3 and 1, so 7. An
// interval outside the window shrinks to zero length and adds nothing. from must not exceed to.
uint64_t unionLength(std::vector<std::pair<uint64_t, uint64_t>> intervals, uint64_t from, uint64_t to) {
  for (auto& [a, b] : intervals) {
    a = std::clamp(a, from, to);
    b = std::clamp(b, from, to);
  }
  std::sort(intervals.begin(), intervals.end());
  uint64_t total = 0, reach = from;
  for (const auto& [a, b] : intervals) {
    const uint64_t begin = std::max(a, reach);
    if (b > begin) {
      total += b - begin;
      reach = b;
    }
  }
  return total;
}

// Takes the first call whose cause is "Start"; without one the outputs are left untouched.
bool findStartCall(const sim::Timeline& timeline, uint64_t* fromUs, uint64_t* toUs) {
  for (const sim::TimelineSpan& s : timeline.spans()) {
    if (s.kind != sim::TimelineSpan::Call || s.cause != "Start") continue;
    *fromUs = s.startUs;
    *toUs = s.endUs;
    return true;
  }
  return false;
}

BootChart buildBootChart(const ChartInput& in) {
  BootChart chart;
  // A lane with no entry in laneRows becomes a row under its own name, so its spans are not lost.
  auto rowOf = [&in](const std::string& lane) -> std::string {
    if (lane == "core") return kCoreRow;
    if (lane == "firmware") return kDriverRow;
    auto it = in.laneRows.find(lane);
    return it == in.laneRows.end() ? lane : it->second;
  };
  if (in.timeline != nullptr) {
    chart.dropped = in.timeline->dropped();
    chart.truncated = in.timeline->full();
    chart.started = findStartCall(*in.timeline, &chart.startFromUs, &chart.startToUs);
    for (const sim::TimelineSpan& s : in.timeline->spans()) {
      chart.spans.push_back(ChartSpan{KindOf(s.kind), rowOf(s.lane), s.cause, s.startUs, s.endUs});
    }
  }
  if (chart.started && in.stepEnds != nullptr) {
    // Each step span begins where the one before it ended, so the spans follow each other without
    // gaps from the start of the call.
    uint64_t previous = chart.startFromUs;
    uint32_t previousStep = 0;
    uint64_t childrenFrom = 0, childrenTo = 0;
    bool children = false;
    for (const StepEnd& e : *in.stepEnds) {
      if (e.atUs < chart.startFromUs || e.atUs > chart.startToUs || e.step == 0) continue;
      // Steps that took no virtual time end together; the one seen names
      // the run of them (display unavailable is a way out, not a step
      // before display configuration).
      uint32_t first = previousStep + 1;
      if (first == kStartDisplayUnavailable && e.step == kStartConfigureDisplays) first = kStartConfigureDisplays;
      std::string cause = first < e.step ? std::string(startStepName(first)) + " to " + startStepName(e.step)
                                         : startStepName(e.step);
      if (EFI_ERROR(e.status)) cause += " (" + statusName(e.status) + ")";
      chart.spans.push_back(ChartSpan{ChartSpan::Step, kDriverRow, cause, previous, e.atUs});
      if (e.step == kStartChildren) {
        children = true;
        childrenFrom = previous;
        childrenTo = e.atUs;
      }
      previous = e.atUs;
      previousStep = e.step;
    }
    if (children) AddModeSets(chart, childrenFrom, childrenTo, "Start's shown child");
  }
  // Does not depend on Start having been found; this window comes from the caller's own times.
  if (in.setModeCalled) {
    chart.spans.push_back(ChartSpan{ChartSpan::Call, kDriverRow, in.setModeCause, in.setModeFromUs, in.setModeToUs});
    AddModeSets(chart, in.setModeFromUs, in.setModeToUs, "console SetMode");
  }

  // Gathered as intervals and not summed, because waits on different ports can run at the same
  // time.
  std::vector<std::pair<uint64_t, uint64_t>> waits, stalls;
  for (const ChartSpan& s : chart.spans) {
    chart.endUs = std::max(chart.endUs, s.toUs);
    if (std::find(chart.rows.begin(), chart.rows.end(), s.row) == chart.rows.end()) chart.rows.push_back(s.row);
    if (s.kind == ChartSpan::Wait) waits.emplace_back(s.fromUs, s.toUs);
    if (s.kind == ChartSpan::Stall) stalls.emplace_back(s.fromUs, s.toUs);
  }
  // The driver row exists even in an empty chart.
  if (std::find(chart.rows.begin(), chart.rows.end(), kDriverRow) == chart.rows.end()) chart.rows.push_back(kDriverRow);
  std::sort(chart.rows.begin(), chart.rows.end(), RowBefore);
  if (chart.started) {
    chart.hardwareWaitInStartUs = unionLength(waits, chart.startFromUs, chart.startToUs);
    chart.stallInStartUs = unionLength(stalls, chart.startFromUs, chart.startToUs);
  }
  return chart;
}

std::vector<ChartSpan> longestWaits(const BootChart& chart, size_t count) {
  std::vector<ChartSpan> waits;
  for (const ChartSpan& s : chart.spans)
    if (s.kind == ChartSpan::Wait || s.kind == ChartSpan::Stall) waits.push_back(s);
  // Longest first, and the earlier one first among equals.
  std::stable_sort(waits.begin(), waits.end(), [](const ChartSpan& a, const ChartSpan& b) {
    if (a.duration() != b.duration()) return a.duration() > b.duration();
    return a.fromUs < b.fromUs;
  });
  if (waits.size() > count) waits.resize(count);
  // Only the stalls that made the table need a cause.
  for (ChartSpan& w : waits) {
    if (w.kind != ChartSpan::Stall) continue;
    const ChartSpan* best = nullptr;
    const ChartSpan* step = nullptr;
    uint64_t bestOverlap = 0;
    for (const ChartSpan& h : chart.spans) {
      // The end is exclusive, so a stall that begins where two steps meet belongs to the later
      // one, and a step of zero length never matches.
      if (h.kind == ChartSpan::Step && h.fromUs <= w.fromUs && w.fromUs < h.toUs) step = &h;
      if (h.kind != ChartSpan::Wait) continue;
      const uint64_t a = std::max(h.fromUs, w.fromUs), b = std::min(h.toUs, w.toUs);
      // Only the single wait with the largest overlap counts; overlaps are not added up, and the
      // first of equals stays.
      if (b > a && b - a > bestOverlap) {
        bestOverlap = b - a;
        best = &h;
      }
    }
    // A stall that mostly outlasts every hardware wait is the driver's own
    // delay.
    const std::string where = step != nullptr ? " in step " + step->cause : "";
    // At least half of the stall must be covered: for a stall of 100, an overlap of 60 names the
    // wait (120 >= 100), while 40 does not (80 < 100).
    w.cause = best != nullptr && 2 * bestOverlap >= w.duration() ? "Stall while " + best->cause
                                                                  : "Stall" + where + ", mostly past every hardware wait";
  }
  return waits;
}

}  // namespace gopsim
