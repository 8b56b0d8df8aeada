// The board's PCI-attached I2C host controllers that panel command
// sequences write through: each one a PCI function of its own (serial bus
// controller) with two 4 KiB memory BARs that firmware may leave
// unassigned, and at BAR0 a master-mode I2C controller: control (0x00),
// target (0x04, bit 12 for 10-bit addresses), data/command (0x10, bit 9 stop
// after the byte), clock counts (0x14..0x20), interrupt mask (0x30), raw
// interrupt status (0x34: bit 6 transmit abort, bit 4 transmit FIFO empty),
// thresholds (0x38, 0x3C), clear-on-read 0x40 and 0x54, enable (0x6C) and
// its status (0x9C), status (0x70: bit 1 room in the transmit FIFO), hold
// time (0x7C), abort source (0x80), and the private registers 0x204, 0x240,
// 0x244. A transfer ends at the byte with the stop bit; a target that does
// not answer aborts it.
//
// Misuse is reported as a hardware diagnostic: a byte written while the
// controller is disabled, the target or control changed while enabled, a
// register access while memory decoding is off.
//
// Scenario section "panel_i2c": {"hosts": [{"bus": 0, "device": 21,
// "function": 0, "targets": ["0x2C"]}]}.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "sim/common/virtual_clock.h"
#include "sim/pci/pci_function.h"

namespace sim {

class Machine;
class RegisterBus;

struct PanelI2cTransfer {
  uint64_t time_us;
  uint16_t target;
  bool tenBit;
  std::vector<uint8_t> bytes;  // register byte, then data
  bool acknowledged;
};

class PanelI2cHost {
 public:
  PanelI2cHost(VirtualClock& clock, RegisterBus& diagnostics, uint8_t bus, uint8_t device, uint8_t function,
               std::set<uint16_t> targets);
  PciFunction& pci() { return pci_; }
  bool decodes(uint64_t address) const;
  uint32_t read32(uint64_t address);
  void write32(uint64_t address, uint32_t value);
  const std::vector<PanelI2cTransfer>& transfers() const { return transfers_; }
  uint32_t privateRegister(uint32_t offset) const;

 private:
  uint32_t& reg(uint32_t offset);
  VirtualClock& clock_;
  RegisterBus& diag_;
  PciFunction pci_;
  std::set<uint16_t> targets_;
  std::vector<std::pair<uint32_t, uint32_t>> regs_;
  std::vector<uint8_t> pending_;
  uint32_t raw_ = 0;
  std::vector<PanelI2cTransfer> transfers_;
};

// Adds the "panel_i2c" scenario section to `machine`; the hosts it creates
// answer on the PCI configuration mechanism and the memory bus.
class PanelI2cHosts {
 public:
  static std::unique_ptr<PanelI2cHosts> attach(Machine& machine);
  PanelI2cHost* host(size_t index) { return index < hosts_.size() ? hosts_[index].get() : nullptr; }
  void add(Machine& machine, uint8_t bus, uint8_t device, uint8_t function, std::set<uint16_t> targets);

 private:
  std::vector<std::unique_ptr<PanelI2cHost>> hosts_;
};

}  // namespace sim
