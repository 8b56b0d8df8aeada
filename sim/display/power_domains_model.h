// The display power domains. Register 0x45404 holds one request bit (odd)
// and one state bit (the even bit below it) per domain; register 0x42000
// holds a status bit per domain. A request makes the state follow after some
// microseconds and the status after that; dropping the request drops both.
// Bits of either register that belong to no domain are storage.
//
// The domains hang on each other: 1 and 2 are fed through 0, 3 through both
// 1 and 2, 4 through 3, 5 through 0. A domain comes up only while the
// domains it hangs on are up (a request made earlier waits for them), and a
// domain stays up while a domain fed through it is up. Either misuse is a
// hardware diagnostic. The other blocks' gating on these domains is declared
// with the blocks (power_supplies.h).
//
// Scenario section "power_domains" (all optional):
//   { "state_delay_us": 14, "status_delay_us": 12, "off_delay_us": 8,
//     "on_at_reset": [0],      // domains already up at reset
//     "never_on": [2],         // the state never follows the request
//     "no_status": [3] }       // the state follows, the status never
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class PowerDomainsModel : public RegisterModel {
 public:
  static constexpr uint32_t kControl = 0x45404;
  static constexpr uint32_t kStatus = 0x42000;
  static constexpr unsigned kDomains = 6;
  // Bit numbers per domain: request in kControl (state is request - 1) and
  // status in kStatus.
  static constexpr std::array<unsigned, kDomains> kRequestBit = {1, 3, 11, 13, 15, 17};
  static constexpr std::array<unsigned, kDomains> kStatusBit = {26, 25, 21, 20, 19, 18};
  // Domains each domain is fed through, as a mask of domain numbers.
  static constexpr std::array<uint32_t, kDomains> kFedThrough = {0, 1u << 0, 1u << 0, (1u << 1) | (1u << 2),
                                                                 1u << 3, 1u << 0};

  explicit PowerDomainsModel(VirtualClock& clock) : clock_(clock) {}
  // Where misuse is reported (none: not reported).
  void setDiagnostics(RegisterBus* bus) { diagnostics_ = bus; }

  void configure(const nlohmann::json& section);
  void setOnAtReset(unsigned domain);
  void setNeverOn(unsigned domain) { domains_.at(domain).never_on = true; }
  void setNoStatus(unsigned domain) { domains_.at(domain).no_status = true; }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  bool requested(unsigned domain) const { return domains_.at(domain).requested; }
  bool powered(unsigned domain);    // state bit
  bool statusUp(unsigned domain);   // status bit

 private:
  struct Domain {
    bool requested = false;
    bool state = false;
    bool status = false;
    uint64_t changed_us = 0;
    uint64_t state_since_us = 0;
    bool never_on = false;
    bool no_status = false;
  };
  void settle();
  bool feedsUp(unsigned domain) const;
  bool feedingUp(unsigned domain) const;
  void diagnose(const std::string& message);

  VirtualClock& clock_;
  RegisterBus* diagnostics_ = nullptr;
  // Realistic well timings: each step well inside the 20 µs a driver gives
  // it, both together beyond one such wait.
  uint64_t state_delay_us_ = 14;
  uint64_t status_delay_us_ = 12;
  uint64_t off_delay_us_ = 8;
  std::array<Domain, kDomains> domains_{};
  uint32_t control_other_ = 0;
  uint32_t status_other_ = 0;
};

}  // namespace sim
