// Reading display descriptions: numbers are JSON integers or strings in
// decimal or "0x" hex; unknown keys are errors. Failures throw
// DisplayConfigError naming the field.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class DisplayConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json_fields {
uint64_t number(const nlohmann::json& value, const std::string& what, uint64_t max = UINT64_MAX);
bool boolean(const nlohmann::json& value, const std::string& what);
std::string text(const nlohmann::json& value, const std::string& what);
std::vector<uint8_t> hexBytes(const nlohmann::json& value, const std::string& what);
void checkKeys(const nlohmann::json& object, const std::string& what, std::initializer_list<const char*> allowed);
const nlohmann::json& object(const nlohmann::json& value, const std::string& what);
const nlohmann::json& array(const nlohmann::json& value, const std::string& what);
}  // namespace json_fields

}  // namespace sim
