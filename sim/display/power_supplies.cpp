/*
 * Builds named on/off tests that look up a power model in the machine on each call, so the machine
 * must outlive each supply made here.
 */
#include "sim/display/power_supplies.h"

#include <string>

#include "sim/display/aux_power_model.h"
#include "sim/display/display_core_models.h"
#include "sim/display/power_domains_model.h"
#include "sim/machine/machine.h"

namespace sim {

PowerSupply powerDomain(Machine& machine, unsigned domain) {
  return PowerSupply{"power domain " + std::to_string(domain), [&machine, domain] {
                       auto* domains = machine.model<PowerDomainsModel>(kPowerDomainsName);
                       return domains == nullptr || domains->powered(domain);
                     }};
}

PowerSupply portPower(Machine& machine, unsigned port) {
  return PowerSupply{"port " + std::to_string(port) + " power", [&machine, port] {
                       auto* wells = machine.model<PortPowerModel>("port_power");
                       // The port check runs before the table index, so port 8 and above reads as
                       // always on and never indexes kPortRequestBit.
                       return wells == nullptr || port >= 8 || wells->powered(PortPowerModel::kPortRequestBit[port]);
                     }};
}

}  // namespace sim
