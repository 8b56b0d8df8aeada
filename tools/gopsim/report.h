// The gopsim report: one JSON document built section by section (each
// section is one function in its own file; later capabilities add a line to
// the section list), printed as JSON or as indented text.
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

// "0x..." text of a number, as the report shows addresses and codes.
std::string hex(uint64_t value, int digits = 0);

}  // namespace gopsim
