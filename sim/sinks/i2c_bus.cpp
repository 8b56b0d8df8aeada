/*
 * Runs I2C transactions against attached device objects and logs each step. start() picks the
 * target, writeByte() and readByte() reach it only if the direction matches, and stop() ends the
 * transaction. A 10-bit write target is settled only by the writeByte() that follows start(). Once
 * start() has seen a stall, later calls are answered without reaching a device until stop().
 */
#include "sim/sinks/i2c_bus.h"

namespace sim {

namespace {
// First byte of a 10-bit address: 11110 A9 A8 R/W.
constexpr uint8_t kTenBitPrefixMask = 0xF8;
constexpr uint8_t kTenBitPrefix = 0xF0;
}  // namespace

// The bus stores the bare pointer and never deletes it, so a device must outlive its attachment.
// Attaching to an occupied address replaces the earlier device.
void DdcBus::attach(uint8_t address7, I2cDevice* device) { devices_[address7 & 0x7F] = device; }

void DdcBus::attachTenBit(uint16_t address10, I2cDevice* device) { ten_bit_[address10 & 0x3FF] = device; }

void DdcBus::detach(uint8_t address7) { devices_.erase(address7 & 0x7F); }

I2cDevice* DdcBus::device(uint8_t address7) const {
  auto it = devices_.find(address7 & 0x7F);
  return it == devices_.end() ? nullptr : it->second;
}

void DdcBus::injectFault(uint8_t address7, Fault fault, unsigned times, unsigned after) {
  if (times == 0) {
    faults_.erase(address7);
  } else {
    faults_[address7 & 0x7F] = FaultState{fault, times, after};
  }
}

// Passes are used up before faults. With times 2 and after 1, the first address phase goes
// through, the next two fail, and the entry is then erased. A kForever count is never decremented.
std::optional<DdcBus::Fault> DdcBus::takeFault(uint8_t address7) {
  auto it = faults_.find(address7);
  if (it == faults_.end()) return std::nullopt;
  if (it->second.passes > 0) {
    --it->second.passes;
    return std::nullopt;
  }
  Fault f = it->second.fault;
  if (it->second.remaining != kForever && --it->second.remaining == 0) faults_.erase(it);
  return f;
}

void DdcBus::record(I2cBusEvent::Kind kind, uint8_t byte, I2cAck ack) { log_.push_back(I2cBusEvent{kind, byte, ack}); }

I2cAck DdcBus::start(uint8_t addressByte) {
  // Logged before open_ changes, because open_ tells START from repeated START. The Ack is a
  // placeholder until the answer is known.
  record(open_ ? I2cBusEvent::RepeatedStart : I2cBusEvent::Start, addressByte, I2cAck::Ack);
  open_ = true;
  // Dropping the old target first means that after a NACKed address, writes are NACKed and reads
  // give 0xFF.
  current_ = nullptr;
  ten_bit_high_.reset();
  I2cAck ack = I2cAck::Nack;
  if (stalled_) {
    ack = I2cAck::Stall;
  } else if ((addressByte & kTenBitPrefixMask) == kTenBitPrefix) {
    // Address 0x150 is sent as 0xF2, then 0x50: the prefix carries the high bits, here 1. Bytes
    // 0xF0 to 0xF7 all come this way, so injected faults do not apply to them.
    const uint8_t high = (addressByte >> 1) & 0x3;
    if ((addressByte & 1) == 0) {
      // Write form: the low address byte follows; acknowledge the prefix
      // when any 10-bit device shares the high bits.
      for (const auto& [addr, dev] : ten_bit_) {
        if ((addr >> 8) == high) ack = I2cAck::Ack;
      }
      if (ack == I2cAck::Ack) ten_bit_high_ = high;
    } else if (last_ten_bit_ && (*last_ten_bit_ >> 8) == high) {
      // Read form after a repeated START: reaches the device addressed last.
      current_ = ten_bit_.at(*last_ten_bit_);
      current_read_ = true;
      ack = current_->start(true);
    }
  } else {
    const uint8_t address7 = addressByte >> 1;
    const bool read = addressByte & 1;
    // Checked before the device lookup, so a fault also counts down and answers at an address with
    // no device.
    if (auto fault = takeFault(address7)) {
      ack = *fault == Fault::Nack ? I2cAck::Nack : I2cAck::Stall;
    } else if (I2cDevice* dev = device(address7)) {
      ack = dev->start(read);
      if (ack == I2cAck::Ack) {
        current_ = dev;
        current_read_ = read;
      }
    }
  }
  if (ack == I2cAck::Stall) stalled_ = true;
  log_.back().ack = ack;
  return ack;
}

I2cAck DdcBus::writeByte(uint8_t byte) {
  I2cAck ack = I2cAck::Nack;
  if (stalled_) {
    ack = I2cAck::Stall;
  } else if (ten_bit_high_) {
    const uint16_t address10 = uint16_t(*ten_bit_high_ << 8) | byte;
    // The prefix is good for one byte; whatever the outcome, the next write is treated as data.
    ten_bit_high_.reset();
    auto it = ten_bit_.find(address10);
    if (it != ten_bit_.end()) {
      ack = it->second->start(false);
      if (ack == I2cAck::Ack) {
        current_ = it->second;
        current_read_ = false;
        last_ten_bit_ = address10;
      }
    }
  } else if (current_ && !current_read_) {
    ack = current_->write(byte);
  }
  record(I2cBusEvent::Write, byte, ack);
  return ack;
}

uint8_t DdcBus::readByte(bool masterAcks) {
  uint8_t value = 0xFF;
  if (!stalled_ && current_ && current_read_) value = current_->read(masterAcks);
  record(I2cBusEvent::Read, value, masterAcks ? I2cAck::Ack : I2cAck::Nack);
  return value;
}

void DdcBus::stop() {
  record(I2cBusEvent::Stop, 0, I2cAck::Ack);
  for (const auto& [addr, dev] : devices_) dev->stop();
  for (const auto& [addr, dev] : ten_bit_) dev->stop();
  open_ = false;
  stalled_ = false;
  current_ = nullptr;
  ten_bit_high_.reset();
  // The 10-bit read form therefore works only within the transaction that wrote the full address.
  last_ten_bit_.reset();
}

}  // namespace sim
