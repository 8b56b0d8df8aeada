/*
 * Checked readers that turn JSON values into C++ values or throw DisplayConfigError. Each takes
 * the field's name in `what` and puts it at the front of the message, so callers pass a full path
 * to the field. hexBytes() builds on text(); object() and array() only check the type and hand
 * back the same value.
 */
#include "sim/sinks/json_fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sim::json_fields {

// Floating-point values and booleans are refused, not converted. The `max` check comes last and
// covers all accepted forms.
uint64_t number(const nlohmann::json& value, const std::string& what, uint64_t max) {
  uint64_t v = 0;
  // Tested first because is_number_integer() is also true for unsigned values, and those above
  // INT64_MAX would not survive the signed read below.
  if (value.is_number_unsigned()) {
    v = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) throw DisplayConfigError(what + ": negative number");
    v = uint64_t(value.get<int64_t>());
  } else if (value.is_string()) {
    const std::string s = value.get<std::string>();
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // from_chars does not accept a 0x prefix, so it is skipped: "0x1F" is parsed as "1F" and gives
    // 31.
    const char* begin = s.data() + (hex ? 2 : 0);
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(begin, end, v, hex ? 16 : 10);
    // The end check rejects trailing text such as "12ab", where parsing stops after 12. Values
    // beyond 64 bits fail through ec.
    if (ec != std::errc() || ptr != end || begin == end) throw DisplayConfigError(what + ": not a number: " + s);
  } else {
    throw DisplayConfigError(what + ": expected a number");
  }
  if (v > max) throw DisplayConfigError(what + ": " + std::to_string(v) + " exceeds " + std::to_string(max));
  return v;
}

bool boolean(const nlohmann::json& value, const std::string& what) {
  if (!value.is_boolean()) throw DisplayConfigError(what + ": expected true or false");
  return value.get<bool>();
}

std::string text(const nlohmann::json& value, const std::string& what) {
  if (!value.is_string()) throw DisplayConfigError(what + ": expected a string");
  return value.get<std::string>();
}

std::vector<uint8_t> hexBytes(const nlohmann::json& value, const std::string& what) {
  std::string s = text(value, what);
  // Whitespace goes before the length check, so digits may be grouped or wrapped freely. The
  // unsigned char parameter matters, as isspace is undefined for negative values.
  s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
  if (s.size() % 2) throw DisplayConfigError(what + ": odd number of hex digits");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    uint8_t b = 0;
    auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + i + 2, b, 16);
    // "4G" parses as 4 without an error, so only the end position exposes the bad second digit.
    if (ec != std::errc() || ptr != s.data() + i + 2) throw DisplayConfigError(what + ": bad hex digits");
    out.push_back(b);
  }
  return out;
}

// Only unknown keys are caught, and the first one throws; a missing key is left to the caller.
void checkKeys(const nlohmann::json& object, const std::string& what, std::initializer_list<const char*> allowed) {
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; })) {
      throw DisplayConfigError(what + ": unknown field \"" + key + "\"");
    }
  }
}

// Returns a reference to the argument, so the result must not outlive the value passed in.
const nlohmann::json& object(const nlohmann::json& value, const std::string& what) {
  if (!value.is_object()) throw DisplayConfigError(what + ": expected an object");
  return value;
}

const nlohmann::json& array(const nlohmann::json& value, const std::string& what) {
  if (!value.is_array()) throw DisplayConfigError(what + ": expected an array");
  return value;
}

}  // namespace sim::json_fields
