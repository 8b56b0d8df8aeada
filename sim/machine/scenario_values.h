// Reading values out of scenario JSON. Numbers may be JSON integers or
// strings, decimal or "0x"-prefixed hex (register offsets and values read
// best in hex). Every failure is a ScenarioError naming the field.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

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

// Throws ScenarioError when `object` has a key not in `allowed` (catches
// misspelt fields, which would otherwise be silently ignored).
void scenarioCheckKeys(const nlohmann::json& object, const std::string& what,
                       std::initializer_list<const char*> allowed);

}  // namespace sim
