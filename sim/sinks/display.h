// What is plugged into a connector: the kind of display, the identification
// it serves on its DDC wires (EDID or a standalone DisplayID) through the
// E-DDC memory at 0x50 / segment pointer at 0x30, optional SCDC (0x54) and
// dual-mode adaptor (0x40) registers, and for DisplayPort and eDP a DpSink
// whose I2C-over-AUX reaches the same DDC bus.
//
// Wiring to the controller: AuxChannelModel::attach(channel, display.dpSink())
// and I2cControllerModel::attach(pinPair, &display.ddc()).
//
// The JSON description is documented in sim/sinks/README.md.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/sinks/ddc_devices.h"
#include "sim/sinks/dp_sink.h"
#include "sim/sinks/edid_json.h"
#include "sim/sinks/i2c_bus.h"
#include "sim/sinks/protocol_converter.h"

namespace sim {

class Display {
 public:
  enum class Kind { Edp, Dp, Hdmi, Dvi, Dsi };
  static std::optional<Kind> kindByName(const std::string& name);
  static const char* kindName(Kind kind);

  explicit Display(Kind kind);
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Throws DisplayConfigError with the failing field named.
  static std::unique_ptr<Display> fromJson(const nlohmann::json& description, const EdidSources& sources);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // What the memory at 0x50 serves (EDID or standalone DisplayID); empty
  // bytes remove the memory (0x50 then NACKs).
  void setIdentification(std::vector<uint8_t> bytes, bool withSegmentPointer = true);
  const std::vector<uint8_t>& identification() const { return eeprom_.data(); }
  bool hasIdentification() const { return !eeprom_.data().empty(); }

  DdcBus& ddc() { return ddc_; }
  EddcEeprom& eeprom() { return eeprom_; }
  const EddcEeprom& eeprom() const { return eeprom_; }

  RegisterFileDevice& enableScdc(const ScdcConfig& config = {});
  RegisterFileDevice* scdc() { return scdc_.get(); }
  RegisterFileDevice& enableDualModeAdaptor(const DualModeAdaptorConfig& config = {});
  RegisterFileDevice* dualModeAdaptor() { return dual_mode_.get(); }

  // DP and eDP displays only (nullptr otherwise).
  DpSink* dpSink() { return dp_.get(); }
  // A DisplayPort-to-HDMI protocol converter in front of the sink (nullptr: none).
  ProtocolConverter* converter() { return converter_.get(); }

 private:
  void configureDp(const nlohmann::json& j);

  Kind kind_;
  std::string name_;
  DdcBus ddc_;
  EddcEeprom eeprom_;
  std::unique_ptr<RegisterFileDevice> scdc_;
  std::unique_ptr<RegisterFileDevice> dual_mode_;
  std::unique_ptr<DpSink> dp_;
  std::unique_ptr<ProtocolConverter> converter_;
};

AuxFault auxFaultFromJson(const nlohmann::json& j, const std::string& what);

}  // namespace sim
