// The rig's machine with the display controller, its handle (PCI I/O with
// the option ROM) in the firmware, and the driver state as Start leaves it
// before the table load; development keys and board files.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sim/rom/board_table.h"
#include "sim/rom/option_rom.h"
#include "state/driver_state.h"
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

// A minimal PE file of `size` bytes (at least 0x200): MZ, the PE signature
// at 0x40, the file header's machine and the optional header's magic and
// subsystem.
inline sim::rom::Bytes MinimalPe(uint16_t machine, uint16_t magic, uint16_t subsystem, size_t size = 0x200) {
  sim::rom::Bytes pe(size < 0x200 ? 0x200 : size, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    pe[at] = uint8_t(v);
    pe[at + 1] = uint8_t(v >> 8);
  };
  pe[0] = 'M';
  pe[1] = 'Z';
  put16(0x3C, 0x40);
  pe[0x40] = 'P';
  pe[0x41] = 'E';
  put16(0x44, machine);
  put16(0x58, magic);
  put16(0x58 + 68, subsystem);
  return pe;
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
