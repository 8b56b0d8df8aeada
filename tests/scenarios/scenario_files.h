// The top-level scenario files of the source tree, and helpers to read a
// gopsim run the way the scenario tests compare it.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/gopsim/report.h"
#include "tools/gopsim/run.h"

namespace scenariotest {

inline std::filesystem::path ScenarioDir() { return std::filesystem::path(GOP_SOURCE_DIR) / "scenarios"; }
inline std::filesystem::path ScenarioFile(const std::string& stem) { return ScenarioDir() / (stem + ".json"); }

// Stems of scenarios/*.json, sorted.
inline std::vector<std::string> ScenarioStems() {
  std::vector<std::string> stems;
  for (const auto& entry : std::filesystem::directory_iterator(ScenarioDir())) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") stems.push_back(entry.path().stem().string());
  }
  std::sort(stems.begin(), stems.end());
  return stems;
}

inline nlohmann::json ReadJson(const std::filesystem::path& file) { return nlohmann::json::parse(std::ifstream(file)); }

// The report as plain JSON (key order does not matter when comparing).
inline nlohmann::json Report(const gopsim::RunRecord& run) { return nlohmann::json::parse(gopsim::buildReport(run).dump()); }

inline nlohmann::json At(const nlohmann::json& report, const std::string& pointer) {
  const nlohmann::json::json_pointer p(pointer);
  return report.contains(p) ? report.at(p) : nlohmann::json("<absent>");
}

}  // namespace scenariotest
