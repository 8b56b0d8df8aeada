/*
 * Gives port I/O access to PCI configuration space: a dword written to 0xCF8 selects a function
 * and register, and accesses to the data window are passed to that function. The selection stays
 * in address_ until the next such write, so several data accesses can share it. Attached functions
 * are held by plain pointer and must outlive their use here.
 */
#include "sim/pci/pci_config_mechanism.h"

#include "sim/machine/host_bridge.h"
#include "sim/pci/pci_function.h"

namespace sim {

namespace {
// Width 4 is split off because shifting a 32-bit value by 32 is undefined.
uint32_t allOnes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (width * 8)) - 1); }
}  // namespace

void PciConfigMechanism::installPorts(HostBridge& bridge) {
  bridge.addPorts(kPciConfigAddressPort, kPciConfigDataPort + 3,
                  PortHandler{[this](uint16_t port, unsigned width) { return read(port, width); },
                              [this](uint16_t port, unsigned width, uint32_t value) { write(port, width, value); }});
}

PciFunction* PciConfigMechanism::target() const {
  if ((address_ & kEnable) == 0) return nullptr;
  // For example, 0x8000A810 selects bus 0, device 21, function 0; its low byte names register
  // 0x10.
  const uint32_t bus = (address_ >> 16) & 0xFF, device = (address_ >> 11) & 0x1F, function = (address_ >> 8) & 0x7;
  for (PciFunction* f : functions_) {
    if (f->bus() == bus && f->device() == device && f->function() == function) return f;
  }
  return nullptr;
}

uint32_t PciConfigMechanism::read(uint16_t port, unsigned width) {
  if (port >= kPciConfigAddressPort && port < kPciConfigDataPort) {
    // Only a full dword access at 0xCF8 reaches the address register.
    return (port == kPciConfigAddressPort && width == 4) ? address_ : allOnes(width);
  }
  PciFunction* f = target();
  const unsigned lane = port - kPciConfigDataPort;
  // An access may not run past the window: two bytes at 0xCFE fit (2 + 2), four do not (2 + 4).
  // Such an access counts as unclaimed too.
  if (f == nullptr || lane + width > 4) {
    ++unclaimed_;
    return allOnes(width);
  }
  return f->configRead((address_ & 0xFC) + lane, width);
}

void PciConfigMechanism::write(uint16_t port, unsigned width, uint32_t value) {
  if (port >= kPciConfigAddressPort && port < kPciConfigDataPort) {
    if (port == kPciConfigAddressPort && width == 4) address_ = value;
    return;
  }
  PciFunction* f = target();
  const unsigned lane = port - kPciConfigDataPort;
  if (f == nullptr || lane + width > 4) {
    ++unclaimed_;
    return;
  }
  f->configWrite((address_ & 0xFC) + lane, width, value);
}

}  // namespace sim
