// The display engine's I2C bus controller (0xC5100..0xC510F).
//
//   0xC5100 select   4..0 pin pair of the bus to drive (0: none); the rest is
//                    stored
//   0xC5104 command  31 controller reset (abort, bus recovered with STOP)
//                    30 and 29 together with 25: start a transfer
//                    27 STOP at the end; 26 send the index byte (15..8)
//                    after the address byte (7..0, bit 0 = read)
//                    24..16 byte count
//   0xC5108 status   15 in use: a read that finds it clear returns it clear
//                    and takes the controller (later reads see it set);
//                    writing 1 releases it
//                    13 bus error (a target held the clock past the
//                    controller's bus time-out); 10 no acknowledge
//                    11 data register ready (read) / emptied (write)
//                    9 transfer active (until finished or reset)
//   0xC510C data     four bytes per ready handshake, first byte in 7..0
//
// A read transfer with the index bit writes the index, then reads through a
// repeated START. A write transfer takes its first four bytes from the data
// register as it stands when the command is written, later groups after
// each "emptied" handshake. A transfer without STOP leaves the bus in its
// transaction, so the next transfer on it begins with a repeated START
// (selecting another pin pair in between does not touch the wires).
//
// The controller runs in virtual time at the standard-mode bus speed
// (100 kbit/s, 10 us per bit): the address phase (START and nine bits), the
// index byte, the repeated START with the read address, every group of data
// bytes (nine bits a byte) and the STOP each take their bit times on the
// wires, and each step (address phase result, a group ready or emptied, the
// end of the transfer) becomes visible when its time has passed. A target
// that stalls holds the clock until the controller's clock-stretch time-out
// (25 ms) sets bit 13. The controller sits on the engine's slow register
// path: every access to its registers takes `accessUs` (1 us) of virtual
// time, as an uncached MMIO access does, so a driver's pure read loop is
// bounded in time as well as in reads.
//
// Faults: a target that NACKs or is absent sets bit 10; a target that
// stalls sets bit 13 (or, with setStallDetection(false), leaves the
// transfer hanging with neither ready nor error); holdInUse() makes another
// agent own the controller for a number of status reads.
//
// Misuse is reported (misuse(), and the active firmware's diagnostics): a
// transfer started without taking the controller through the in-use bit,
// and a data register read before the controller signalled ready (or a
// write while it was not waiting for data).
//
// Reports read state through the accessors: an unlogged read of the status
// register (RegisterBus::inspect32) would take the controller like any read.
#pragma once
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"
#include "sim/sinks/i2c_bus.h"

namespace sim {

class I2cControllerModel : public RegisterModel {
 public:
  static constexpr uint32_t kSelect = 0xC5100;
  static constexpr uint32_t kCommand = 0xC5104;
  static constexpr uint32_t kStatus = 0xC5108;
  static constexpr uint32_t kData = 0xC510C;

  static constexpr uint32_t kPinPairMask = 0x1F;

  static constexpr uint32_t kCmdReset = 1u << 31;
  static constexpr uint32_t kCmdStartA = 1u << 30;
  static constexpr uint32_t kCmdStartB = 1u << 29;
  static constexpr uint32_t kCmdStop = 1u << 27;
  static constexpr uint32_t kCmdIndex = 1u << 26;
  static constexpr uint32_t kCmdCycle = 1u << 25;
  static constexpr uint32_t kCmdCountShift = 16;
  static constexpr uint32_t kCmdCountMask = 0x1FFu << 16;

  static constexpr uint32_t kStInUse = 1u << 15;
  static constexpr uint32_t kStBusError = 1u << 13;
  static constexpr uint32_t kStReady = 1u << 11;
  static constexpr uint32_t kStNack = 1u << 10;
  static constexpr uint32_t kStActive = 1u << 9;

  static constexpr unsigned kForever = std::numeric_limits<unsigned>::max();

  static constexpr uint64_t kBitUs = 10;                  // standard mode, 100 kbit/s
  static constexpr uint64_t kByteUs = 9 * kBitUs;         // eight bits and the acknowledge
  static constexpr uint64_t kStretchTimeoutUs = 25000;    // clock held low this long: bus error
  static constexpr uint64_t kDefaultAccessUs = 1;

  explicit I2cControllerModel(VirtualClock& clock) : clock_(&clock) {}

  void mapOn(RegisterBus& bus) { bus.map(kSelect, kData + 4, this); }
  // `bus` (not owned) is wired to pin pair `pinPair` (1..31); nullptr detaches.
  void attach(unsigned pinPair, DdcBus* bus);

  void setAccessUs(uint64_t us) { access_us_ = us; }
  void setStallDetection(bool reportsError) { stall_detection_ = reportsError; }
  void holdInUse(unsigned statusReads) { other_agent_reads_ = statusReads; }

  struct Transfer {
    enum Outcome : uint8_t { Running, Ok, Nack, BusError, Aborted };
    uint64_t time_us = 0;
    unsigned pin_pair = 0;
    uint8_t address_byte = 0;
    bool use_index = false;
    uint8_t index = 0;
    unsigned count = 0;
    bool stop = false;
    bool owned = true;  // the controller was taken through the in-use bit
    std::vector<uint8_t> bytes;  // read or written data bytes
    Outcome outcome = Running;
    bool hung = false;  // stalled with stall detection off
    bool read() const { return address_byte & 1; }
    std::string describe() const;
  };
  const std::vector<Transfer>& log() const { return log_; }
  void clearLog() { log_.clear(); }

  bool inUse() const { return in_use_; }
  uint32_t selectValue() const { return select_; }
  uint32_t statusValue() const { return status_ | (in_use_ ? kStInUse : 0); }
  uint64_t ignoredCommands() const { return ignored_commands_; }
  uint64_t dataAccessesNotReady() const { return data_not_ready_; }
  const std::vector<std::string>& misuse() const { return misuse_; }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

 private:
  enum class Step : uint8_t { SetNack, SetBusError, SetReady, Finish };
  struct Pending {
    Step step;
    uint64_t due_us;
  };
  // `step` becomes visible `wireUs` after the step scheduled before it (or
  // after now, when nothing is pending).
  void schedule(Step step, uint64_t wireUs);
  void access();
  void reportMisuse(const std::string& what);
  void advance();
  void apply(Step step);
  void startTransfer(uint32_t command);
  void reset();
  // The bytes of a group are on the wires `leadUs` (earlier phases of the
  // transfer) plus nine bit times a byte after now.
  void fetchReadGroup(uint64_t leadUs);
  void sendWriteGroup(uint32_t word, uint64_t leadUs);
  void failed(I2cAck ack, uint64_t wireUs);
  Transfer* current();

  std::map<unsigned, DdcBus*> buses_;
  uint32_t select_ = 0;
  uint32_t command_ = 0;
  uint32_t status_ = 0;  // bits other than in-use
  uint32_t data_ = 0;
  bool in_use_ = false;
  unsigned other_agent_reads_ = 0;
  VirtualClock* clock_;
  uint64_t access_us_ = kDefaultAccessUs;
  bool stall_detection_ = true;

  // The running transfer.
  bool running_ = false;
  DdcBus* bus_ = nullptr;
  unsigned remaining_ = 0;
  bool awaiting_data_ = false;  // write: emptied, waiting for the next word
  std::deque<Pending> pending_;

  std::vector<Transfer> log_;
  uint64_t ignored_commands_ = 0;
  uint64_t data_not_ready_ = 0;
  std::vector<std::string> misuse_;
};

}  // namespace sim
