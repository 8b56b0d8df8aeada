/*
 * Simulates power requests to the two data buffer banks against virtual time. Nothing runs in the
 * background: a write records the request and when it changed, and settle() later brings the
 * bank's state up to date. Register reads, writes and powered() go through settle() first, so a
 * caller sees the state due at the current clock.
 */
#include "sim/display/data_buffer_model.h"

#include "sim/machine/scenario_values.h"

namespace sim {

void DataBufferModel::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, "data_buffer", {"on_delay_us", "off_delay_us", "on_at_reset", "never_on", "never_off"});
  if (s.contains("on_delay_us")) on_delay_us_ = scenarioUint(s["on_delay_us"], "on_delay_us");
  if (s.contains("off_delay_us")) off_delay_us_ = scenarioUint(s["off_delay_us"], "off_delay_us");
  auto banks = [&](const char* key, auto apply) {
    if (!s.contains(key)) return;
    if (!s[key].is_array()) throw ScenarioError(std::string(key) + ": expected an array of bank numbers");
    for (const auto& v : s[key]) apply(static_cast<unsigned>(scenarioUint(v, key, 1)));
  };
  banks("on_at_reset", [&](unsigned b) { setOnAtReset(b); });
  banks("never_on", [&](unsigned b) { setNeverOn(b); });
  banks("never_off", [&](unsigned b) { setNeverOff(b); });
}

void DataBufferModel::setOnAtReset(unsigned bank) {
  Bank& b = banks_.at(bank);
  // Setting both flags alike leaves settle() nothing to finish, so the bank starts on with no
  // delay and no wait on the timeline.
  b.requested = b.powered = true;
  b.changed_us = clock_.now();
}

void DataBufferModel::settle() {
  const uint64_t now = clock_.now();
  for (Bank& b : banks_) {
    if (b.requested == b.powered) continue;
    auto bank = [&] { return "data buffer bank " + std::to_string(&b - banks_.data()); };
    if (b.requested && !b.never_on && now >= b.changed_us + on_delay_us_) {
      b.powered = true;
      clock_.timeline().wait("core", bank() + " on", b.changed_us, b.changed_us + on_delay_us_);
    }
    if (!b.requested && !b.never_off && now >= b.changed_us + off_delay_us_) {
      b.powered = false;
      clock_.timeline().wait("core", bank() + " off", b.changed_us, b.changed_us + off_delay_us_);
    }
  }
}

bool DataBufferModel::powered(unsigned bank) {
  settle();
  return banks_.at(bank).powered;
}

uint32_t DataBufferModel::read32(uint32_t offset) {
  settle();
  const Bank& b = bankAt(offset);
  return b.other | (b.requested ? kRequest : 0) | (b.powered ? kState : 0);
}

void DataBufferModel::write32(uint32_t offset, uint32_t value) {
  // A transition already due must finish under the old request, before changed_us is overwritten
  // below.
  settle();
  Bank& b = bankAt(offset);
  b.other = value & ~(kRequest | kState);
  const bool request = (value & kRequest) != 0;
  // Repeating the current request must not restart the delay: with 4 us, a request at 100 repeated
  // at 102 still powers the bank at 104.
  if (request != b.requested) {
    b.requested = request;
    b.changed_us = clock_.now();
  }
}

}  // namespace sim
