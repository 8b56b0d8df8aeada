/*
 * Builds the report from a finished RunRecord and lays it out as indented text. Each builder in
 * kSections reads the record on its own, and the probes' sections are slotted in behind the
 * hardware section. The JSON type keeps insertion order, so the order of the table is the order
 * the reader sees.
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

// Recurses one level per nesting, two spaces each: {"a":{"b":1}} at indent 1 gives "a:" after two
// spaces and "b: 1" after four. Strings print without quotes, other scalars as JSON.
void Render(std::ostringstream& out, const Json& value, int indent) {
  const std::string pad(indent * 2, ' ');
  auto scalar = [](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (item.is_structured() && !item.empty()) {
        out << pad << key << ":\n";
        Render(out, item, indent + 1);
      } else {
        out << pad << key << ": " << (item.is_structured() ? std::string("(none)") : scalar(item)) << "\n";
      }
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (item.is_structured()) {
        out << pad << "-\n";
        Render(out, item, indent + 1);
      } else {
        out << pad << "- " << scalar(item) << "\n";
      }
    }
  } else {
    out << pad << scalar(value) << "\n";
  }
}

}  // namespace

// digits is a minimum, padded with zeros: hex(0x1F, 8) is 0x0000001F and hex(0x1F) is 0x1F. A full
// 64-bit value takes 18 characters plus the terminator, which fits the buffer.
std::string hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, (unsigned long long)value);
  return text;
}

Json buildReport(const RunRecord& run) {
  Json report = Json::object();
  for (const Section& s : kSections) {
    report[s.key] = s.build(run);
    // Capability sections follow the hardware section.
    if (std::string(s.key) == "hardware") {
      // Probe sections become top-level keys, so one named like a section built earlier would
      // replace its value.
      for (const auto& [key, value] : run.probed.items()) report[key] = value;
    }
  }
  return report;
}

std::string renderText(const Json& report) {
  std::ostringstream out;
  for (const auto& [key, value] : report.items()) {
    if (value.is_structured() && !value.empty()) {
      out << key << ":\n";
      Render(out, value, 1);
    } else {
      out << key << ": " << (value.is_structured() ? std::string("(none)") : value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
    }
  }
  return out.str();
}

}  // namespace gopsim
