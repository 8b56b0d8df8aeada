// Attaches the display core models (power domains, data buffer, display
// firmware with its mailbox, core clock) to a machine, each with its
// scenario section of the same name.
#pragma once

namespace sim {

class Machine;
class PowerDomainsModel;
class DataBufferModel;
class DisplayFirmwareModel;
class CoreClockModel;

struct DisplayCoreModels {
  PowerDomainsModel* powerDomains;
  DataBufferModel* dataBuffer;
  DisplayFirmwareModel* firmware;
  CoreClockModel* coreClock;
};

// Model and section names.
inline constexpr const char* kPowerDomainsName = "power_domains";
inline constexpr const char* kDataBufferName = "data_buffer";
inline constexpr const char* kDisplayFirmwareName = "display_firmware";
inline constexpr const char* kCoreClockName = "core_clock";

DisplayCoreModels addDisplayCoreModels(Machine& machine);
// The models of a machine they were added to (nullptr members otherwise).
DisplayCoreModels displayCoreModels(const Machine& machine);

}  // namespace sim
