/*
 * Answers the two sequencer ports through handlers given to the host bridge, keeping a selected
 * index over 256 registers and logging each access.
 */
#include "sim/pci/vga_sequencer.h"

#include "sim/machine/host_bridge.h"

namespace sim {

void VgaSequencer::installPorts(HostBridge& bridge) {
  // The handlers capture this, so the sequencer must outlive their use by the bridge.
  bridge.addPorts(kVgaSequencerIndexPort, kVgaSequencerDataPort,
                  PortHandler{[this](uint16_t port, unsigned width) { return read(port, width); },
                              [this](uint16_t port, unsigned width, uint32_t value) { write(port, width, value); }});
}

uint32_t VgaSequencer::read(uint16_t port, unsigned width) {
  uint32_t value;
  // Unsupported widths read as all ones.
  if (width != 1 && !(width == 2 && port == kVgaSequencerIndexPort)) {
    value = width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  } else if (port == kVgaSequencerIndexPort) {
    value = index_;
    // With index 0x01 and register value 0x20, a 16-bit read returns 0x2001.
    if (width == 2) value |= uint32_t(regs_[index_]) << 8;
  } else {
    value = regs_[index_];
  }
  log_.push_back(PortAccess{clock_.now(), PortAccess::Read, uint8_t(width), port, value});
  return value;
}

void VgaSequencer::write(uint16_t port, unsigned width, uint32_t value) {
  // Logged before decoding, so writes that are then ignored appear too.
  log_.push_back(PortAccess{clock_.now(), PortAccess::Write, uint8_t(width), port, value});
  if (port == kVgaSequencerIndexPort && (width == 1 || width == 2)) {
    index_ = uint8_t(value);
    if (width == 2) regs_[index_] = uint8_t(value >> 8);
  } else if (port == kVgaSequencerDataPort && width == 1) {
    regs_[index_] = uint8_t(value);
  }
}

}  // namespace sim
