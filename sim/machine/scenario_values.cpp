/*
 * Turns JSON values into checked C++ values, and reports a value of the wrong type or form by
 * throwing ScenarioError, prefixed with the caller's `what`. Numbers take one of two paths: JSON
 * integers are range-checked directly, while strings go through the text parser. Hex byte strings
 * are first read as text, and the key check first requires an object. The functions share no state
 * and can be called in any order.
 */
#include "sim/machine/scenario_values.h"

#include "sim/common/bounded_file.h"

#include <cctype>
#include <charconv>

namespace sim {

uint64_t scenarioUintText(const std::string& text, const std::string& what, uint64_t max) {
  std::string_view digits = text;
  int base = 10;
  // A bare "0x" is too short to count as a prefix, so it stays decimal and is rejected when
  // parsing stops at the x. With "0x7B" the digits left are "7B", giving 7 * 16 + 11 = 123.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Requiring `end` to reach the last character rejects trailing text such as "12ab". A number too
  // big for 64 bits also fails here, through `ec`, before `max` is compared.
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
  // is_number_integer() is also true for unsigned values, so the unsigned test must come first: a
  // value above INT64_MAX would turn negative in this branch.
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

std::string scenarioText(const nlohmann::json& value, const std::string& what) {
  if (!value.is_string()) throw ScenarioError(what + ": expected a string");
  return value.get<std::string>();
}

std::vector<uint8_t> scenarioHexBytes(const nlohmann::json& value, const std::string& what,
                                      std::string_view separators) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair until its partner arrives; -1 means none is waiting. For "2C",
  // 2 is kept, then 2 << 4 | 12 gives 0x2C.
  int high = -1;
  for (char c : scenarioText(value, what)) {
    // Skipping leaves `high` alone, so a separator may even split a pair. The cast matters because
    // isspace is undefined for negative char values.
    if (std::isspace(static_cast<unsigned char>(c)) || separators.find(c) != std::string_view::npos) continue;
    const int nibble = (c >= '0' && c <= '9')   ? c - '0'
                       : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                       : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
    if (nibble < 0) throw ScenarioError(what + ": bad hex digit '" + c + "'");
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(uint8_t(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0) throw ScenarioError(what + ": odd number of hex digits");
  return bytes;
}

// The result refers to the argument itself, so it must not outlive that value.
const nlohmann::json& scenarioObject(const nlohmann::json& value, const std::string& what) {
  if (!value.is_object()) throw ScenarioError(what + ": expected an object");
  return value;
}

const nlohmann::json& scenarioArray(const nlohmann::json& value, const std::string& what) {
  if (!value.is_array()) throw ScenarioError(what + ": expected an array");
  return value;
}

void scenarioCheckKeys(const nlohmann::json& object, const std::string& what,
                       std::initializer_list<const char*> allowed) {
  for (const auto& [key, unused] : scenarioObject(object, what).items()) {
    bool known = false;
    for (const char* a : allowed) known = known || key == a;
    if (!known) throw ScenarioError(what + ": unknown field \"" + key + "\"");
  }
}

nlohmann::json scenarioJsonFile(const std::filesystem::path& path, const std::string& what) {
  std::string text, error;
  if (!ReadBoundedText(path, kJsonFileLimit, what, text, error)) throw ScenarioError(what + " " + error);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw ScenarioError(what + " " + path.string() + ": not valid JSON (" + PrintableText(e.what()) + ")");
  }
}

}  // namespace sim
