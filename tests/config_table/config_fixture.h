// The rig's machine with the display controller, its handle (PCI I/O with
// the option ROM) in the firmware, and the driver state as Start leaves it
// before the table load; development keys and board files.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "include/driver_state.h"
#include "sim/rom/board_table.h"
#include "sim/rom/option_rom.h"
#include "support/driver_rig.h"

namespace configtest {

inline std::string KeyPath(int n) {
  return std::string(GOP_SOURCE_DIR) + "/keys/dev/dev_key" + std::to_string(n) + ".pem";
}
inline const sim::rom::SigningKey& DevKey(int n) {
  static sim::rom::SigningKey keys[3] = {sim::rom::SigningKey::FromPemFile(KeyPath(1)),
                                         sim::rom::SigningKey::FromPemFile(KeyPath(2)),
                                         sim::rom::SigningKey::FromPemFile(KeyPath(3))};
  return keys[n - 1];
}
inline nlohmann::json Board(const std::string& name) {
  return sim::rom::ReadBoardFile(std::string(GOP_SOURCE_DIR) + "/scenarios/boards/" + name + ".json");
}

class ConfigFixture : public support::RigTest {
 protected:
  ConfigFixture() { build(nlohmann::json::object()); }

  // Rebuilds the machine from a scenario and points the driver at it as
  // Start leaves it before the table load (variant 1, registers mapped,
  // the controller accepted by Supported).
  void build(const nlohmann::json& scenario) {
    support::RigTest::build({support::Hardware::kController, scenario});
    controller_ = rig().installController();
    gDriver.core.PlatformVariant = 1;
    gDriver.lifecycle.SupportedController = controller_;
  }

  void setRom(const sim::rom::Bytes& rom) {
    rom_ = rom;
    machine().setOptionRom(rom_);
  }

  size_t liveBuffers() const { return liveBlocks(); }
  EFI_HANDLE controllerHandle() const { return controller_; }

 private:
  EFI_HANDLE controller_ = nullptr;
  sim::rom::Bytes rom_;
};

}  // namespace configtest
