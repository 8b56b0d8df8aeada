#include "sim/machine/scenario_values.h"

#include <cctype>
#include <charconv>

namespace sim {

uint64_t scenarioUintText(const std::string& text, const std::string& what, uint64_t max) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    throw ScenarioError(what + ": \"" + text + "\" is not a number");
  if (value > max) throw ScenarioError(what + ": " + text + " exceeds " + std::to_string(max));
  return value;
}

uint64_t scenarioUint(const nlohmann::json& value, const std::string& what, uint64_t max) {
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > max) throw ScenarioError(what + ": " + std::to_string(v) + " exceeds " + std::to_string(max));
    return v;
  }
  if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v < 0) throw ScenarioError(what + ": must not be negative");
    if (uint64_t(v) > max) throw ScenarioError(what + ": " + std::to_string(v) + " exceeds " + std::to_string(max));
    return uint64_t(v);
  }
  if (value.is_string()) return scenarioUintText(value.get<std::string>(), what, max);
  throw ScenarioError(what + ": expected an unsigned number or a numeric string");
}

bool scenarioBool(const nlohmann::json& value, const std::string& what) {
  if (!value.is_boolean()) throw ScenarioError(what + ": expected true or false");
  return value.get<bool>();
}

void scenarioCheckKeys(const nlohmann::json& object, const std::string& what,
                       std::initializer_list<const char*> allowed) {
  if (!object.is_object()) throw ScenarioError(what + ": expected an object");
  for (const auto& [key, unused] : object.items()) {
    bool known = false;
    for (const char* a : allowed) known = known || key == a;
    if (!known) throw ScenarioError(what + ": unknown field \"" + key + "\"");
  }
}

}  // namespace sim
