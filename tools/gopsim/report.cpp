/*
 * Assembles the report from a table of section builders plus the sections the probes left in the
 * run record, and renders the finished document as text. The summary is computed from the other
 * sections, so buildReport collects those first and then composes the final document with the
 * summary ahead of them. renderText works on that document alone and needs no run record.
 */
#include "tools/gopsim/report.h"

#include <cstdio>
#include <sstream>

namespace gopsim {

namespace {

struct Section {
  const char* key;
  Json (*build)(const RunRecord&);
};

// In report order.
constexpr Section kSections[] = {
    {"scenario", reportScenario},
    {"driver", reportDriver},
    {"connect", reportConnect},
    {"hardware", reportHardware},
    {"events", reportEvents},
    {"handles", reportHandles},
    {"pool", reportPool},
    {"register_accesses", reportRegisterAccesses},
    {"time_us", reportTime},
    {"diagnostics", reportDiagnostics},
};

// One line per value, "path value", the path's parts joined by dots and
// list items numbered ("displays[0].port 0"): a plain text report, greppable
// line by line.
void Render(std::ostringstream& out, const Json& value, const std::string& path) {
  // Empty objects and arrays fail both tests and reach the last branch, which prints them as
  // "(none)" instead of dropping them.
  if (value.is_object() && !value.empty()) {
    for (const auto& [key, item] : value.items()) Render(out, item, path.empty() ? key : path + "." + key);
  } else if (value.is_array() && !value.empty()) {
    for (size_t i = 0; i < value.size(); ++i) Render(out, value[i], path + "[" + std::to_string(i) + "]");
  } else {
    const std::string text = value.is_string() ? value.get<std::string>()
                             : value.is_structured() ? std::string("(none)")
                                                     : value.dump();
    out << "  " << path << " = " << text << "\n";
  }
}

}  // namespace

// `digits` is a minimum width, so longer values are not cut: hex(0x1F, 8) gives "0x0000001F" and
// hex(0x1F) gives "0x1F".
std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, (unsigned long long)value);
  return text;
}

Json buildReport(const RunRecord& run) {
  Json details = Json::object();
  for (const Section& s : kSections) {
    details[s.key] = s.build(run);
    // Capability sections follow the hardware section.
    if (std::string(s.key) == "hardware") {
      // A probe section sharing its key with a table entry further down would be overwritten when
      // that entry is built.
      for (const auto& [key, value] : run.probed.items()) details[key] = value;
    }
  }
  // The summary has to be taken here, before the loop below moves the values out of `details`.
  Json report{{"schema_version", kReportSchemaVersion}, {"summary", reportSummary(details)}};
  for (auto& [key, value] : details.items()) report[key] = std::move(value);
  return report;
}

std::string renderText(const Json& report) {
  std::ostringstream out;
  out << "gopsim report (text form; --json gives the same as JSON, schema version " << kReportSchemaVersion
      << ")\n\n";
  if (report.contains("summary")) out << renderSummaryTable(report["summary"]) << "\n";
  for (const auto& [key, value] : report.items()) {
    if (key == "summary" || key == "schema_version") continue;
    out << "[" << key << "]\n";
    Render(out, value, "");
  }
  return out.str();
}

}  // namespace gopsim
