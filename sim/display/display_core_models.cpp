/*
 * Creates the power domain, data buffer, display firmware and core clock models, puts them on the
 * machine's bus and connects them. Each model is added with one address range, and its other
 * registers are then mapped under the same name. The core clock is finally given access to the
 * firmware's granted power level. The machine takes ownership of the models, so the returned
 * struct holds plain pointers, which displayCoreModels can look up again by name.
 */
#include "sim/display/display_core_models.h"

#include <memory>

#include "sim/display/core_clock_model.h"
#include "sim/display/data_buffer_model.h"
#include "sim/display/display_firmware_model.h"
#include "sim/display/power_domains_model.h"
#include "sim/machine/machine.h"

namespace sim {

namespace {

// Model must be constructible from the machine's clock and have a configure method taking JSON.
// The name serves as both model name and scenario section, and the handler refers to the model
// itself, so the model must outlive it.
template <typename Model>
Model* attach(Machine& machine, const char* name, uint32_t begin, uint32_t end) {
  auto& model =
      static_cast<Model&>(machine.addModel(name, std::make_unique<Model>(machine.clock()), begin, end));
  machine.registerSection(name, [&model](const nlohmann::json& s, const ScenarioContext&) { model.configure(s); });
  return &model;
}

}  // namespace

DisplayCoreModels addDisplayCoreModels(Machine& machine) {
  DisplayCoreModels m{};
  m.powerDomains = attach<PowerDomainsModel>(machine, kPowerDomainsName, PowerDomainsModel::kControl,
                                             PowerDomainsModel::kControl + 4);
  machine.mapModel(kPowerDomainsName, PowerDomainsModel::kStatus, PowerDomainsModel::kStatus + 4);

  m.dataBuffer =
      attach<DataBufferModel>(machine, kDataBufferName, DataBufferModel::kBank[0], DataBufferModel::kBank[0] + 4);
  machine.mapModel(kDataBufferName, DataBufferModel::kBank[1], DataBufferModel::kBank[1] + 4);

  // One range runs from the command register through the second data register, so whatever lies
  // between them also reaches this model.
  m.firmware = attach<DisplayFirmwareModel>(machine, kDisplayFirmwareName, DisplayFirmwareModel::kCommand,
                                            DisplayFirmwareModel::kData1 + 4);
  machine.mapModel(kDisplayFirmwareName, DisplayFirmwareModel::kStatus, DisplayFirmwareModel::kStatus + 4);
  machine.mapModel(kDisplayFirmwareName, DisplayFirmwareModel::kPresence, DisplayFirmwareModel::kPresence + 4);

  m.coreClock = attach<CoreClockModel>(machine, kCoreClockName, CoreClockModel::kControl, CoreClockModel::kControl + 4);
  machine.mapModel(kCoreClockName, CoreClockModel::kWaveform, CoreClockModel::kWaveform + 4);
  machine.mapModel(kCoreClockName, CoreClockModel::kPll, CoreClockModel::kPll + 4);
  machine.mapModel(kCoreClockName, CoreClockModel::kRefStrap, CoreClockModel::kRefStrap + 4);
  machine.mapModel(kCoreClockName, CoreClockModel::kPeripheralStrap, CoreClockModel::kPeripheralStrap + 4);

  m.powerDomains->setDiagnostics(&machine.bus());
  // The callback below captures this copy of the pointer, not m, which is a local that is gone
  // after the return. The level is thus asked for when the PLL is programmed, not fixed here.
  DisplayFirmwareModel* firmware = m.firmware;
  m.coreClock->setPowerLevelSource([firmware] { return firmware->grantedPowerLevel(); }, &machine.bus());
  return m;
}

DisplayCoreModels displayCoreModels(const Machine& machine) {
  // The initializers are positional, so their order must follow the struct's field order.
  return DisplayCoreModels{machine.model<PowerDomainsModel>(kPowerDomainsName),
                           machine.model<DataBufferModel>(kDataBufferName),
                           machine.model<DisplayFirmwareModel>(kDisplayFirmwareName),
                           machine.model<CoreClockModel>(kCoreClockName)};
}

}  // namespace sim
