/*
 * Runs register-driven I2C transfers against the attached bus objects in virtual time. Bytes move
 * on the bus object at once, while the status bits that report them wait in pending_ until their
 * wire time has passed. Every register access first spends its access time and applies the steps
 * that are due, then acts on the register. A driver takes the controller by reading status, writes
 * the command, then alternates waiting for ready with data accesses; after a NACK or bus error
 * only a reset lets another transfer start.
 */
#include "sim/display/i2c_controller_model.h"

#include <algorithm>
#include <cstdio>

#include "sim/firmware/firmware.h"

namespace sim {

namespace {
constexpr uint32_t kStartBits =
    I2cControllerModel::kCmdStartA | I2cControllerModel::kCmdStartB | I2cControllerModel::kCmdCycle;
}

// bus_ keeps the pointer looked up when a transfer started, and reset() may still use it, so a
// detached bus must stay alive until then.
void I2cControllerModel::attach(unsigned pinPair, DdcBus* bus) {
  if (bus) {
    buses_[pinPair & kPinPairMask] = bus;
  } else {
    buses_.erase(pinPair & kPinPairMask);
  }
}

// Null when idle or when clearLog() emptied the log mid-transfer, so callers must check. A failed
// transfer stays current until reset, because running_ stays set.
I2cControllerModel::Transfer* I2cControllerModel::current() {
  return running_ && !log_.empty() ? &log_.back() : nullptr;
}

void I2cControllerModel::schedule(Step step, uint64_t wireUs) {
  // Steps chain from the last queued one, which keeps the queue in due order for advance(). After
  // a final write group of two bytes, ready comes 180 us after the lead time and Finish 10 us
  // after ready.
  const uint64_t from = pending_.empty() ? clock_->now() : pending_.back().due_us;
  pending_.push_back(Pending{step, from + wireUs});
  if (const Transfer* t = current(); t != nullptr && clock_->timeline().recording())
    clock_->timeline().waitContinued("ddc pin " + std::to_string(t->pin_pair), "DDC transfer", from, from + wireUs);
  advance();
}

void I2cControllerModel::advance() {
  while (!pending_.empty() && pending_.front().due_us <= clock_->now()) {
    const Step step = pending_.front().step;
    pending_.pop_front();
    apply(step);
  }
}

void I2cControllerModel::access() {
  if (access_us_ != 0) clock_->advance(access_us_);
  advance();
}

void I2cControllerModel::reportMisuse(const std::string& what) {
  std::string message = "I2C controller: " + what;
  if (!log_.empty()) message += " (" + log_.back().describe() + ")";
  misuse_.push_back(message);
  if (Firmware* firmware = Firmware::active()) firmware->reportDiagnostic(message);
}

void I2cControllerModel::apply(Step step) {
  switch (step) {
    case Step::SetNack:
      status_ |= kStNack;
      break;
    case Step::SetBusError:
      status_ |= kStBusError;
      break;
    case Step::SetReady:
      status_ |= kStReady;
      break;
    case Step::Finish:
      if ((command_ & kCmdStop) && bus_) bus_->stop();
      status_ &= ~kStActive;
      running_ = false;
      // Finish is queued only on paths without an error, so this never overwrites Nack or
      // BusError.
      if (!log_.empty()) log_.back().outcome = Transfer::Ok;
      break;
  }
}

uint32_t I2cControllerModel::read32(uint32_t offset) {
  access();
  switch (offset) {
    case kSelect:
      return select_;
    case kCommand:
      return command_;
    case kStatus: {
      uint32_t value = status_;
      if (other_agent_reads_ > 0) {
        // A count of kForever is never decremented. While the other agent holds the controller, a
        // read does not take it.
        if (other_agent_reads_ != kForever) --other_agent_reads_;
        value |= kStInUse;
      } else if (in_use_) {
        value |= kStInUse;
      } else {
        in_use_ = true;  // this read takes the controller
      }
      return value;
    }
    case kData: {
      Transfer* t = current();
      if (!t || !t->read() || !(status_ & kStReady)) {
        ++data_not_ready_;
        reportMisuse("data register read before the controller signalled ready");
        return data_;
      }
      const uint32_t value = data_;
      status_ &= ~kStReady;
      // Reading the word is what fetches the next group; after the last word it ends the transfer,
      // so an unread word keeps the transfer active.
      if (remaining_ > 0) {
        fetchReadGroup(0);
      } else {
        schedule(Step::Finish, kBitUs);
      }
      return value;
    }
    default:
      return 0;
  }
}

void I2cControllerModel::write32(uint32_t offset, uint32_t value) {
  access();
  switch (offset) {
    case kSelect:
      select_ = value;
      break;
    case kCommand:
      command_ = value;
      if (value & kCmdReset) {
        reset();
      } else if ((value & kStartBits) == kStartBits) {
        startTransfer(value);
      } else if (value & kStartBits) {
        ++ignored_commands_;  // incomplete start bits start nothing
      }
      break;
    case kStatus:
      if (value & kStInUse) in_use_ = false;
      break;
    case kData: {
      // Stored even when idle, because a write transfer takes its first group from here.
      data_ = value;
      Transfer* t = current();
      if (t && !t->read()) {
        if (awaiting_data_ && (status_ & kStReady)) {
          status_ &= ~kStReady;
          awaiting_data_ = false;
          sendWriteGroup(value, 0);
        } else {
          ++data_not_ready_;
          reportMisuse("data register written while the controller was not waiting for data");
        }
      }
      break;
    }
    default:
      break;
  }
}

void I2cControllerModel::reset() {
  if (bus_ && (bus_->inTransaction() || bus_->stalled())) bus_->stop();
  // An outcome already decided, such as Nack, is kept. The in-use bit is not touched, so the
  // driver still owns the controller after a reset.
  if (Transfer* t = current()) t->outcome = t->outcome == Transfer::Running ? Transfer::Aborted : t->outcome;
  pending_.clear();
  running_ = false;
  awaiting_data_ = false;
  remaining_ = 0;
  status_ = 0;
}

void I2cControllerModel::startTransfer(uint32_t command) {
  if (running_ || (status_ & (kStNack | kStBusError))) {
    ++ignored_commands_;
    return;
  }
  Transfer t;
  t.time_us = clock_->now();
  t.pin_pair = select_ & kPinPairMask;
  t.address_byte = uint8_t(command);
  t.use_index = command & kCmdIndex;
  t.index = uint8_t(command >> 8);
  t.count = (command & kCmdCountMask) >> kCmdCountShift;
  t.stop = command & kCmdStop;
  t.owned = in_use_;
  log_.push_back(std::move(t));
  const Transfer& cur = log_.back();
  if (!cur.owned) reportMisuse("transfer started without taking the controller (in-use bit)");

  auto it = buses_.find(cur.pin_pair);
  bus_ = cur.pin_pair != 0 && it != buses_.end() ? it->second : nullptr;
  status_ = kStActive;
  running_ = true;
  awaiting_data_ = false;
  pending_.clear();
  remaining_ = cur.count;
  // START and the address byte with its acknowledge.
  uint64_t wire = kBitUs + kByteUs;
  if (!bus_) return failed(I2cAck::Nack, wire);  // nothing on the wires answers

  const bool read = cur.read();
  // An index must be written first, so the read bit is cleared: 0xA1 goes out as 0xA0, then the
  // index, then 0xA1.
  I2cAck ack = bus_->start(cur.use_index ? uint8_t(cur.address_byte & ~1u) : cur.address_byte);
  if (ack == I2cAck::Ack && cur.use_index) {
    wire += kByteUs;
    ack = bus_->writeByte(cur.index);
    if (ack == I2cAck::Ack && read) {
      wire += kBitUs + kByteUs;  // repeated START and the read address
      ack = bus_->start(cur.address_byte);
    }
  }
  if (ack != I2cAck::Ack) return failed(ack, wire);
  if (remaining_ == 0) return schedule(Step::Finish, wire + kBitUs);
  if (read) {
    fetchReadGroup(wire);
  } else {
    sendWriteGroup(data_, wire);
  }
}

void I2cControllerModel::fetchReadGroup(uint64_t leadUs) {
  const unsigned n = std::min(4u, remaining_);
  uint32_t word = 0;
  for (unsigned i = 0; i < n; ++i) {
    // The argument is false only for the last byte of the whole transfer, not of each group, since
    // an I2C master withholds the acknowledge there.
    const uint8_t b = bus_->readByte(remaining_ - i > 1);
    word |= uint32_t(b) << (8 * i);
    log_.back().bytes.push_back(b);
  }
  remaining_ -= n;
  data_ = word;
  schedule(Step::SetReady, leadUs + n * kByteUs);
}

void I2cControllerModel::sendWriteGroup(uint32_t word, uint64_t leadUs) {
  const unsigned n = std::min(4u, remaining_);
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t b = uint8_t(word >> (8 * i));
    const I2cAck ack = bus_->writeByte(b);
    // Only acknowledged bytes are logged, but the refused byte's wire time still counts.
    if (ack != I2cAck::Ack) return failed(ack, leadUs + (i + 1) * kByteUs);
    log_.back().bytes.push_back(b);
  }
  remaining_ -= n;
  schedule(Step::SetReady, leadUs + n * kByteUs);
  if (remaining_ == 0) {
    schedule(Step::Finish, kBitUs);
  } else {
    awaiting_data_ = true;
  }
}

// Sets the outcome in the log at once, while the driver sees the error bit only after the wire
// time.
void I2cControllerModel::failed(I2cAck ack, uint64_t wireUs) {
  Transfer& t = log_.back();
  if (ack == I2cAck::Nack) {
    if (bus_) bus_->stop();  // a master ends the transaction after a NACK
    t.outcome = Transfer::Nack;
    schedule(Step::SetNack, wireUs);
  } else if (stall_detection_) {
    t.outcome = Transfer::BusError;
    schedule(Step::SetBusError, wireUs + kStretchTimeoutUs);
  } else {
    // No step is queued, so the active bit stays set until a reset.
    t.hung = true;
  }
}

std::string I2cControllerModel::Transfer::describe() const {
  // Indexed by Outcome, so the order must match that enum.
  static const char* kOutcome[] = {"running", "ok", "nack", "bus error", "aborted"};
  char index_text[16] = "";
  if (use_index) std::snprintf(index_text, sizeof index_text, " index 0x%02X", index);
  char buf[128];
  std::snprintf(buf, sizeof buf, "pin pair %u addr 0x%02X%s %s %u bytes%s -> %s%s", pin_pair, address_byte,
                index_text, read() ? "read" : "write", count, stop ? " stop" : "", kOutcome[outcome],
                hung ? " (hung)" : "");
  return buf;
}

}  // namespace sim
