// Runs the driver's own ROM search, container verification and table loader
// over a ROM file's bytes and reports what they find, as JSON.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace romtool {

struct InspectOptions {
  // As if register 0x9120 bit 2 were set (else clear), on a controller
  // generation that has it; variants without it use the table unverified.
  bool strict = false;
  bool allPanels = false;   // dump every panel index, not only the selected ones
};

// The first structural problem of a ROM that stops the image walk, or "".
std::string DescribeRomProblem(const std::vector<uint8_t>& rom);

// Verification report: images found, key chosen, the failing check, and
// what the driver does with the table ("table_used", "driver_outcome").
nlohmann::ordered_json VerifyRom(const std::vector<uint8_t>& rom, const InspectOptions& options);
// Decoded container header, table header, blocks and child entries.
nlohmann::ordered_json DumpRom(const std::vector<uint8_t>& rom, const InspectOptions& options);

// Human-readable form of a report.
std::string FormatReport(const nlohmann::ordered_json& report);

}  // namespace romtool
