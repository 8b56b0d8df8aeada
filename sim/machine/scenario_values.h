// Reading values out of scenario JSON (machine sections, model sections and
// the display descriptions they attach). Numbers may be JSON integers or
// strings, decimal or "0x"-prefixed hex (register offsets and values read
// best in hex). Every failure is a ScenarioError naming the field.
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses "123", "0x7B" (either case) or an unsigned JSON integer; throws
// ScenarioError("<what>: ...") when it is not a number or exceeds `max`.
uint64_t scenarioUint(const nlohmann::json& value, const std::string& what, uint64_t max = UINT64_MAX);
uint64_t scenarioUintText(const std::string& text, const std::string& what, uint64_t max = UINT64_MAX);
bool scenarioBool(const nlohmann::json& value, const std::string& what);
std::string scenarioText(const nlohmann::json& value, const std::string& what);

// A string of hex digit pairs; white space, and any character in
// `separators`, may stand between the digits.
std::vector<uint8_t> scenarioHexBytes(const nlohmann::json& value, const std::string& what,
                                      std::string_view separators = {});

// The most virtual time a scenario may name in one field (an event's time,
// an advance, a duration), and the most gopsim may run: seven days.
inline constexpr uint64_t kMaxScenarioTimeUs = 7ull * 24 * 3600 * 1000000;

// Reads and parses a JSON file of at most 16 MiB (sim/common/bounded_file.h);
// throws ScenarioError("<what> <path>: <reason>") on one line that never
// quotes the file's bytes beyond printable ASCII.
nlohmann::json scenarioJsonFile(const std::filesystem::path& path, const std::string& what);

// Return `value` when it is an object / an array.
const nlohmann::json& scenarioObject(const nlohmann::json& value, const std::string& what);
const nlohmann::json& scenarioArray(const nlohmann::json& value, const std::string& what);

// Throws ScenarioError when `object` has a key not in `allowed` (catches
// misspelt fields, which would otherwise be silently ignored).
void scenarioCheckKeys(const nlohmann::json& object, const std::string& what,
                       std::initializer_list<const char*> allowed);

}  // namespace sim
