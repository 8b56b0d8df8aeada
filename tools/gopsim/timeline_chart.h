// The boot as a chart of virtual-time spans, one row per lane: the driver
// (Start's steps, the console's SetMode, the Stall calls), core and power,
// then each port with the waits its PLL, AUX channel, DDC wires, panel
// power sequencer and sink imposed, and the mode sets that ran on it.
// Built from what the firmware and the hardware models recorded
// (sim/common/timeline.h) and from when Start's steps ended
// (start_steps.h); nothing here asks the driver.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/common/timeline.h"
#include "tools/gopsim/start_steps.h"

namespace gopsim {

struct ChartSpan {
  enum Kind : uint8_t {
    Step,     // one of Start's steps
    Call,     // Start as the firmware called it, the console's SetMode
    Stall,    // the driver waiting in Stall
    Wait,     // a wait the hardware makes necessary
    Activity, // what a model saw going on (a link training)
    ModeSet   // a mode set's programming on one port
  };
  Kind kind = Wait;
  std::string row;
  std::string cause;
  uint64_t fromUs = 0;
  uint64_t toUs = 0;
  uint64_t duration() const { return toUs - fromUs; }
};

const char* chartKindName(ChartSpan::Kind kind);

struct ChartInput {
  const sim::Timeline* timeline = nullptr;
  const std::vector<StepEnd>* stepEnds = nullptr;
  // Renames a model's lane to the row it belongs to ("aux engine 2" ->
  // "port 1"); lanes without an entry keep their name, "core" is
  // "core/power".
  std::map<std::string, std::string> laneRows;
  // The console's SetMode call, when it made one (from < to or a call at all).
  bool setModeCalled = false;
  std::string setModeCause;
  uint64_t setModeFromUs = 0, setModeToUs = 0;
};

struct BootChart {
  bool started = false;  // the firmware called Start
  uint64_t startFromUs = 0, startToUs = 0;
  std::vector<std::string> rows;  // in display order
  std::vector<ChartSpan> spans;   // every span, rows as above
  // Inside Start: the union of the hardware's waits, and of the Stalls.
  uint64_t hardwareWaitInStartUs = 0;
  uint64_t stallInStartUs = 0;
  uint64_t endUs = 0;  // the last time any span reaches
  uint64_t dropped = 0;
  bool truncated = false;  // the timeline reached its span limit
};

inline constexpr const char* kDriverRow = "driver";
inline constexpr const char* kCoreRow = "core/power";

BootChart buildBootChart(const ChartInput& input);

// The first Start the firmware called: false when it called none.
bool findStartCall(const sim::Timeline& timeline, uint64_t* fromUs, uint64_t* toUs);

// Total length of the union of the intervals, clipped to [from, to).
uint64_t unionLength(std::vector<std::pair<uint64_t, uint64_t>> intervals, uint64_t from, uint64_t to);

// The `count` longest Wait and Stall spans, longest first (ties: earlier
// first). A Stall's cause names the hardware wait it overlaps most, or the
// step it sits in.
std::vector<ChartSpan> longestWaits(const BootChart& chart, size_t count);

// The chart as a standalone SVG document.
std::string bootChartSvg(const BootChart& chart, const std::string& title);

}  // namespace gopsim
