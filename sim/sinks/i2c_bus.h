// The DDC wires of a display as an I2C bus: devices listen on 7-bit (or
// 10-bit) addresses, a master drives START / repeated START, bytes and STOP.
// Both the display engine's I2C controller model and a DisplayPort sink's
// I2C-over-AUX bridge drive a display's bus through this interface.
//
// Fault injection: an address can NACK or stall (the device holds SCL low, so
// the byte never completes) for a number of address phases. A stalled bus
// stays stuck until the master gives up with a STOP.
#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace sim {

enum class I2cAck : uint8_t { Ack, Nack, Stall };

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // A START or repeated START addressed this device; `read` is the R/W bit.
  virtual I2cAck start(bool read) = 0;
  // A byte the master sends in a write phase; the device ACKs or NACKs it.
  virtual I2cAck write(uint8_t byte) = 0;
  // A byte the device drives in a read phase. `masterAcks` is false for the
  // byte the master NACKs (the last one before a STOP or repeated START).
  virtual uint8_t read(bool masterAcks) = 0;
  // A STOP condition; every device on the bus sees it.
  virtual void stop() {}
};

struct I2cBusEvent {
  enum Kind : uint8_t { Start, RepeatedStart, Write, Read, Stop };
  Kind kind;
  uint8_t byte;  // address byte (Start kinds), data byte (Write/Read)
  I2cAck ack;    // device's answer (Start/Write); master's ACK for Read
};

class DdcBus {
 public:
  static constexpr unsigned kForever = std::numeric_limits<unsigned>::max();
  enum class Fault : uint8_t { Nack, Stall };

  // 7-bit addresses 0x00..0x7F; a device on a 10-bit address 0x000..0x3FF
  // is addressed with the 11110xx prefix byte followed by the low byte.
  void attach(uint8_t address7, I2cDevice* device);
  void attachTenBit(uint16_t address10, I2cDevice* device);
  void detach(uint8_t address7);
  I2cDevice* device(uint8_t address7) const;

  // After `after` address phases to `address7` that pass, the next `times`
  // answer `fault` instead of reaching the device (kForever: until cleared).
  void injectFault(uint8_t address7, Fault fault, unsigned times, unsigned after = 0);
  void clearFaults() { faults_.clear(); }

  // Master side. `start` sends START (or repeated START while a transaction
  // is open) and the address byte (bit 0 = read).
  I2cAck start(uint8_t addressByte);
  I2cAck writeByte(uint8_t byte);
  // Reads one byte; an idle or unaddressed bus reads 0xFF (pulled up).
  uint8_t readByte(bool masterAcks);
  void stop();

  bool inTransaction() const { return open_; }
  bool stalled() const { return stalled_; }

  const std::vector<I2cBusEvent>& log() const { return log_; }
  void clearLog() { log_.clear(); }

 private:
  struct FaultState {
    Fault fault;
    unsigned remaining;
    unsigned passes;  // address phases still let through first
  };
  std::optional<Fault> takeFault(uint8_t address7);
  void record(I2cBusEvent::Kind kind, uint8_t byte, I2cAck ack);

  std::map<uint8_t, I2cDevice*> devices_;
  std::map<uint16_t, I2cDevice*> ten_bit_;
  std::map<uint8_t, FaultState> faults_;
  I2cDevice* current_ = nullptr;  // addressed device of the open transaction
  bool current_read_ = false;
  bool open_ = false;
  bool stalled_ = false;
  // 10-bit addressing: the prefix byte was sent, the low byte completes it.
  std::optional<uint8_t> ten_bit_high_;
  std::optional<uint16_t> last_ten_bit_;  // for the repeated-START read form
  std::vector<I2cBusEvent> log_;
};

}  // namespace sim
