// Legacy VGA sequencer: index port 0x3C4 and data port 0x3C5 in front of
// 256 byte registers (SR01 bit 5 is "screen off"). A 16-bit write to 0x3C4
// sets the index from the low byte and writes the high byte as data, as
// legacy code does with one OUT. Every access is logged with virtual time.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "sim/common/virtual_clock.h"

namespace sim {

class HostBridge;

constexpr uint16_t kVgaSequencerIndexPort = 0x3C4;
constexpr uint16_t kVgaSequencerDataPort = 0x3C5;
constexpr uint8_t kVgaSrClockingMode = 0x01;
constexpr uint8_t kVgaSrClockingScreenOff = 1u << 5;

struct PortAccess {
  enum Kind : uint8_t { Read, Write };
  uint64_t time_us;
  Kind kind;
  uint8_t width;
  uint16_t port;
  uint32_t value;
};

class VgaSequencer {
 public:
  explicit VgaSequencer(VirtualClock& clock) : clock_(clock) {}

  void installPorts(HostBridge& bridge);
  uint32_t read(uint16_t port, unsigned width);
  void write(uint16_t port, unsigned width, uint32_t value);

  uint8_t index() const { return index_; }
  uint8_t reg(uint8_t index) const { return regs_[index]; }
  void setReg(uint8_t index, uint8_t value) { regs_[index] = value; }
  const std::vector<PortAccess>& log() const { return log_; }

 private:
  VirtualClock& clock_;
  uint8_t index_ = 0;
  std::array<uint8_t, 256> regs_{};
  std::vector<PortAccess> log_;
};

}  // namespace sim
