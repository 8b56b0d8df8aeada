// The gopsim report: one JSON document built section by section (each
// section is one function in its own file; later capabilities add a line to
// the section list), printed as JSON or as a text report.
//
// Key style: gopsim's own keys are snake_case ("start_ended",
// "pixel_clock_khz"). Names that are the driver's or the hardware's own keep
// their spelling, so that a reader finds them in the code and the register
// descriptions: the fields of the driver's records (PortRecord, DisplayTiming,
// DetectionRecord members such as "PixelClockKHz", "AuxChannel") and named
// register fields.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "tools/gopsim/run.h"

namespace gopsim {

// Keys keep the order the sections give them.
using Json = nlohmann::ordered_json;

Json buildReport(const RunRecord& run);
std::string renderText(const Json& report);

// Section builders.
Json reportScenario(const RunRecord& run);
Json reportDriver(const RunRecord& run);
Json reportConnect(const RunRecord& run);
Json reportHardware(const RunRecord& run);
Json reportEvents(const RunRecord& run);
Json reportHandles(const RunRecord& run);
Json reportPool(const RunRecord& run);
Json reportTime(const RunRecord& run);
Json reportRegisterAccesses(const RunRecord& run);
Json reportDiagnostics(const RunRecord& run);

// The "summary" section, first in the report, from the sections below it
// (report_summary.cpp); and the same as the short table the text form opens
// with.
Json reportSummary(const Json& report);
std::string renderSummaryTable(const Json& summary);

// The version of the report's layout: a reader checks it before relying on
// keys. 2: the summary section, refresh rates, one key style.
inline constexpr int kReportSchemaVersion = 2;

// "0x..." text of a number, as the report shows addresses and codes.
std::string hex(uint64_t value, int digits = 0);

}  // namespace gopsim
