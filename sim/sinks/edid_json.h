// EDID and DisplayID descriptions in scenario JSON (schema in README.md).
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine/scenario_values.h"
#include "sim/sinks/displayid_builder.h"
#include "sim/sinks/edid_builder.h"
#include "sim/sinks/video_timing.h"

namespace sim {

// Display descriptions are part of a scenario and read with its readers:
// numbers as JSON integers or decimal/"0x" strings, unknown keys are errors,
// and every failure names the field.
using DisplayConfigError = ScenarioError;

// A "file" found neither beside the description nor in the real-EDID
// directory, while that directory does not exist: the scenario needs the
// real EDIDs, which are kept outside the repository.
class RealEdidDirMissing : public DisplayConfigError {
 public:
  using DisplayConfigError::DisplayConfigError;
};

// Where "file" paths are looked up: first relative to `base_dir` (the
// scenario's directory), then in `edid_dir` (the real EDIDs, a directory
// outside the repository). resolve() throws RealEdidDirMissing for a file in
// neither place when `edid_dir` does not exist.
struct EdidSources {
  std::filesystem::path base_dir;
  std::filesystem::path edid_dir;
  std::filesystem::path resolve(const std::string& file) const;
};

VideoTiming videoTimingFromJson(const nlohmann::json& j, const std::string& what);
std::vector<uint8_t> ctaExtensionFromJson(const nlohmann::json& j, const std::string& what);
DisplayIdBuilder displayIdFromJson(const nlohmann::json& j, const std::string& what);
EdidBuilder edidBuilderFromJson(const nlohmann::json& j, const std::string& what);

// {"file": ...} | {"hex": ...} | {"build": {...}}; `displayId` selects the
// standalone DisplayID form of "build".
std::vector<uint8_t> identificationFromJson(const nlohmann::json& j, const EdidSources& sources, bool displayId,
                                            const std::string& what);

}  // namespace sim
