/*
 * Simulates power domains that come up and go down some time after they are requested or released,
 * and that depend on one another. State is worked out on demand: reads, writes and queries first
 * call settle, which derives from the clock what has happened since. Both registers are assembled
 * from the domains' flags and the stored other bits. Requests made in the wrong order are
 * diagnosed but still recorded.
 */
#include "sim/display/power_domains_model.h"

#include "sim/machine/scenario_values.h"

namespace sim {

namespace {

// A shift of -1 gives the state bits, each of which sits just below its request bit, so no request
// bit may be bit 0.
constexpr uint32_t maskOf(const std::array<unsigned, PowerDomainsModel::kDomains>& bits, int shift = 0) {
  uint32_t mask = 0;
  for (unsigned b : bits) mask |= 1u << (b + shift);
  return mask;
}

constexpr uint32_t kRequestMask = maskOf(PowerDomainsModel::kRequestBit);
constexpr uint32_t kStateMask = maskOf(PowerDomainsModel::kRequestBit, -1);
constexpr uint32_t kStatusMask = maskOf(PowerDomainsModel::kStatusBit);

unsigned domainNumber(const nlohmann::json& v, const std::string& what) {
  return static_cast<unsigned>(scenarioUint(v, what, PowerDomainsModel::kDomains - 1));
}

template <typename F>
void forEachDomain(const nlohmann::json& list, const std::string& what, F f) {
  // Checked first because a range-for over a bare JSON number would visit it as if it were a
  // one-element list.
  if (!list.is_array()) throw ScenarioError(what + ": expected an array of domain numbers");
  for (const auto& v : list) f(domainNumber(v, what));
}

}  // namespace

void PowerDomainsModel::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, "power_domains",
                    {"state_delay_us", "status_delay_us", "off_delay_us", "on_at_reset", "never_on", "no_status"});
  if (s.contains("state_delay_us")) state_delay_us_ = scenarioUint(s["state_delay_us"], "state_delay_us");
  if (s.contains("status_delay_us")) status_delay_us_ = scenarioUint(s["status_delay_us"], "status_delay_us");
  if (s.contains("off_delay_us")) off_delay_us_ = scenarioUint(s["off_delay_us"], "off_delay_us");
  if (s.contains("on_at_reset")) forEachDomain(s["on_at_reset"], "on_at_reset", [&](unsigned d) { setOnAtReset(d); });
  if (s.contains("never_on")) forEachDomain(s["never_on"], "never_on", [&](unsigned d) { setNeverOn(d); });
  if (s.contains("no_status")) forEachDomain(s["no_status"], "no_status", [&](unsigned d) { setNoStatus(d); });
}

// A domain up at reset has the domains it is fed through up as well.
void PowerDomainsModel::setOnAtReset(unsigned domain) {
  Domain& d = domains_.at(domain);
  // The flags are set before the recursion below, whose test for a domain still down then skips
  // this one.
  d.requested = d.state = d.status = true;
  d.changed_us = d.state_since_us = clock_.now();
  for (unsigned i = 0; i < kDomains; ++i)
    if ((kFedThrough[domain] >> i & 1) && !domains_[i].state) setOnAtReset(i);
}

// Whether every domain `domain` is fed through is up.
bool PowerDomainsModel::feedsUp(unsigned domain) const {
  for (unsigned i = 0; i < kDomains; ++i)
    if ((kFedThrough[domain] >> i & 1) && !domains_[i].state) return false;
  return true;
}

// Whether a domain fed through `domain` is up.
bool PowerDomainsModel::feedingUp(unsigned domain) const {
  // Reads the same table the other way round from feedsUp: bit `domain` in the entry of every
  // other domain.
  for (unsigned i = 0; i < kDomains; ++i)
    if ((kFedThrough[i] >> domain & 1) && domains_[i].state) return true;
  return false;
}

void PowerDomainsModel::diagnose(const std::string& message) {
  if (diagnostics_ != nullptr) diagnostics_->diagnose(message);
}

void PowerDomainsModel::settle() {
  const uint64_t now = clock_.now();
  // Domains in feeding order, so a chain settles in one pass.
  for (unsigned i : {0u, 1u, 2u, 5u, 3u, 4u}) {
    Domain& d = domains_[i];
    if (d.requested) {
      // The wait for a feeding domain starts when it is up.
      if (!d.state && !feedsUp(i)) {
        // Each pass moves the start on while a feeding domain is down, so time spent waiting for
        // it does not count towards the delay.
        d.changed_us = now;
        continue;
      }
      if (!d.state && !d.never_on && now >= d.changed_us + state_delay_us_) {
        d.state = true;
        // Dated when due, not when noticed. With delays of 10 and 20 us and a request at 1000, a
        // pass at 1100 sets the state as of 1010 and the status as of 1030.
        d.state_since_us = d.changed_us + state_delay_us_;
      }
      if (d.state && !d.status && !d.no_status && now >= d.state_since_us + status_delay_us_) {
        d.status = true;
        clock_.timeline().wait("core", "power domain " + std::to_string(i) + " up",
                               d.state_since_us > state_delay_us_ ? d.state_since_us - state_delay_us_ : 0,
                               d.state_since_us + status_delay_us_);
      }
    } else {
      // A released domain holds while one fed through it is up. The delay still counts from the
      // release, so it may already be over when that domain falls.
      if (d.state && !feedingUp(i) && now >= d.changed_us + off_delay_us_) {
        d.state = false;
        clock_.timeline().wait("core", "power domain " + std::to_string(i) + " off", d.changed_us,
                               d.changed_us + off_delay_us_);
      }
      if (!d.state) d.status = false;
    }
  }
}

bool PowerDomainsModel::powered(unsigned domain) {
  settle();
  return domains_.at(domain).state;
}

bool PowerDomainsModel::statusUp(unsigned domain) {
  settle();
  return domains_.at(domain).status;
}

uint32_t PowerDomainsModel::read32(uint32_t offset) {
  settle();
  uint32_t value = offset == kControl ? control_other_ : status_other_;
  for (unsigned i = 0; i < kDomains; ++i) {
    const Domain& d = domains_[i];
    if (offset == kControl) {
      if (d.requested) value |= 1u << kRequestBit[i];
      if (d.state) value |= 1u << (kRequestBit[i] - 1);
    } else if (d.status) {
      value |= 1u << kStatusBit[i];
    }
  }
  return value;
}

void PowerDomainsModel::write32(uint32_t offset, uint32_t value) {
  // Changes due before this write must happen under the old requests.
  settle();
  if (offset == kStatus) {
    status_other_ = value & ~kStatusMask;  // status bits are read-only
    return;
  }
  control_other_ = value & ~(kRequestMask | kStateMask);  // state bits are read-only
  for (unsigned i = 0; i < kDomains; ++i) {
    const bool request = (value >> kRequestBit[i]) & 1;
    Domain& d = domains_[i];
    // Rewriting an unchanged request must not restart a delay that is already running.
    if (d.requested == request) continue;
    d.requested = request;
    d.changed_us = clock_.now();
    // The check looks at the state, not the request, so asking for a domain and its feeding domain
    // in one write is reported too. settle then holds the domain back until the feed is up.
    if (request && !d.state && !feedsUp(i))
      diagnose("power domain " + std::to_string(i) + " requested before the domains it is fed through are up");
    if (!request && d.state && feedingUp(i))
      diagnose("power domain " + std::to_string(i) + " released while a domain fed through it is up");
  }
}

}  // namespace sim
