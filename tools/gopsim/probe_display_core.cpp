// Probes "display_core" (after Start) and "display_core_after_stop": the
// power domains, data buffer banks and core clock as the simulated hardware
// has them, beside what the driver recorded. The models are read directly,
// so probing adds nothing to the register-access log.
#include "sim/display/core_clock_model.h"
#include "sim/display/data_buffer_model.h"
#include "sim/display/display_core_models.h"
#include "sim/display/display_firmware_model.h"
#include "sim/display/power_domains_model.h"
#include "tools/gopsim/driver_view.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/report.h"

namespace gopsim {

namespace {

using Json = nlohmann::ordered_json;

// Domains whose state and status bits are both up.
Json DomainsOn(sim::PowerDomainsModel& m) {
  Json on = Json::array();
  for (unsigned d = 0; d < sim::PowerDomainsModel::kDomains; ++d) {
    if (m.powered(d) && m.statusUp(d)) on.push_back(d);
  }
  return on;
}

Json Domains(sim::PowerDomainsModel& m) {
  Json list = Json::array();
  for (unsigned d = 0; d < sim::PowerDomainsModel::kDomains; ++d) {
    list.push_back({{"domain", d}, {"requested", m.requested(d)}, {"state", m.powered(d)}, {"status", m.statusUp(d)}});
  }
  return list;
}

Json Banks(sim::DataBufferModel& m) {
  Json list = Json::array();
  for (unsigned b = 0; b < sim::DataBufferModel::kBank.size(); ++b) {
    list.push_back({{"bank", b}, {"requested", m.requested(b)}, {"powered", m.powered(b)}});
  }
  return list;
}

Json CorePll(sim::CoreClockModel& m) {
  return {{"enabled", m.pllEnabled()}, {"locked", m.pllLocked()}, {"ratio", m.pllRatio()}};
}

// The clock the hardware produces, in kHz and as the driver's MHz key (the
// integer part).
Json SimulatedClock(sim::CoreClockModel& m) {
  const uint64_t khz = m.frequencyKHz();
  return {{"reference_khz", m.referenceKHz()}, {"control_code", m.controlCode()}, {"frequency_khz", khz},
          {"frequency_mhz", khz / 1000}};
}

bool Attached(const sim::DisplayCoreModels& m, Json& s) {
  if (m.powerDomains != nullptr && m.dataBuffer != nullptr && m.coreClock != nullptr && m.firmware != nullptr) {
    return true;
  }
  s["error"] = "the display core models are not attached to this machine";
  return false;
}

}  // namespace

void probeDisplayCore(ProbeContext& context, Json& s) {
  const sim::DisplayCoreModels m = sim::displayCoreModels(context.machine);
  if (!Attached(m, s)) return;
  const CoreClockState& clock = driver_view::Core().Clock;
  s["display_unavailable"] = driver_view::Lifecycle().DisplayUnavailable != FALSE;
  s["power_domains_on"] = DomainsOn(*m.powerDomains);
  s["power_domains"] = Domains(*m.powerDomains);
  s["data_buffer"] = Banks(*m.dataBuffer);
  s["core_pll"] = CorePll(*m.coreClock);
  s["core_clock_simulated"] = SimulatedClock(*m.coreClock);
  s["core_clock_driver"] = {{"current_core_clock_mhz", clock.CurrentCoreClockMHz},
                            {"boot_core_clock_mhz", clock.BootCoreClockMHz}};
  s["memory_latency_word"] = hex(clock.MemoryLatencyWord, 8);
  s["power_level_messages"] = m.firmware->powerLevelWords().size();
}

void probeDisplayCoreAfterStop(ProbeContext& context, Json& s) {
  const sim::DisplayCoreModels m = sim::displayCoreModels(context.machine);
  if (!Attached(m, s)) return;
  s["power_domains_on"] = DomainsOn(*m.powerDomains);
  s["power_domains_requested"] = Json::array();
  for (unsigned d = 0; d < sim::PowerDomainsModel::kDomains; ++d) {
    if (m.powerDomains->requested(d)) s["power_domains_requested"].push_back(d);
  }
  s["data_buffer"] = Banks(*m.dataBuffer);
  s["core_pll"] = CorePll(*m.coreClock);
  s["core_clock_simulated"] = SimulatedClock(*m.coreClock);
  s["current_core_clock_mhz"] = driver_view::Core().Clock.CurrentCoreClockMHz;
}

}  // namespace gopsim
