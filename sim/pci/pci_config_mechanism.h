// PCI configuration mechanism #1: the address register at I/O port 0xCF8
// (enable bit 31, bus 23:16, device 15:11, function 10:8, register 7:2) and
// the data window at 0xCFC..0xCFF, where a byte or word access reaches
// register + (port & 3). Only functions attached here answer; any other
// address, or a data access with the enable bit clear, reads all ones.
#pragma once
#include <cstdint>
#include <vector>

namespace sim {

class PciFunction;
class HostBridge;

constexpr uint16_t kPciConfigAddressPort = 0xCF8;
constexpr uint16_t kPciConfigDataPort = 0xCFC;

class PciConfigMechanism {
 public:
  static constexpr uint32_t kEnable = 0x80000000u;

  void attach(PciFunction* function) { functions_.push_back(function); }
  // A function on another PCI segment is not reached through these ports.
  void detach(PciFunction* function) { std::erase(functions_, function); }
  // Installs the port handlers for 0xCF8..0xCFF on `bridge`.
  void installPorts(HostBridge& bridge);

  uint32_t read(uint16_t port, unsigned width);
  void write(uint16_t port, unsigned width, uint32_t value);

  uint32_t address() const { return address_; }
  // Data-port accesses that reached no function (absent device or enable
  // bit clear).
  uint64_t unclaimedAccesses() const { return unclaimed_; }

 private:
  PciFunction* target() const;

  std::vector<PciFunction*> functions_;
  uint32_t address_ = 0;
  uint64_t unclaimed_ = 0;
};

}  // namespace sim
