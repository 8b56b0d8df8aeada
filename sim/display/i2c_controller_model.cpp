#include "sim/display/i2c_controller_model.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {
constexpr uint32_t kStartBits =
    I2cControllerModel::kCmdStartA | I2cControllerModel::kCmdStartB | I2cControllerModel::kCmdCycle;
}

void I2cControllerModel::attach(unsigned pinPair, DdcBus* bus) {
  if (bus) {
    buses_[pinPair & kPinPairMask] = bus;
  } else {
    buses_.erase(pinPair & kPinPairMask);
  }
}

I2cControllerModel::Transfer* I2cControllerModel::current() {
  return running_ && !log_.empty() ? &log_.back() : nullptr;
}

void I2cControllerModel::schedule(Step step) {
  if (latency_ == 0 && pending_.empty()) {
    apply(step);
  } else {
    pending_.push_back(Pending{step, std::max(latency_, 1u)});
  }
}

void I2cControllerModel::advance() {
  if (pending_.empty()) return;
  if (--pending_.front().countdown > 0) return;
  const Step step = pending_.front().step;
  pending_.pop_front();
  apply(step);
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
      if (!log_.empty()) log_.back().outcome = Transfer::Ok;
      break;
  }
}

uint32_t I2cControllerModel::read32(uint32_t offset) {
  switch (offset) {
    case kSelect:
      return select_;
    case kCommand:
      return command_;
    case kStatus: {
      advance();
      uint32_t value = status_;
      if (other_agent_reads_ > 0) {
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
        return data_;
      }
      const uint32_t value = data_;
      status_ &= ~kStReady;
      if (remaining_ > 0) {
        fetchReadGroup();
      } else {
        schedule(Step::Finish);
      }
      return value;
    }
    default:
      return 0;
  }
}

void I2cControllerModel::write32(uint32_t offset, uint32_t value) {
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
      data_ = value;
      Transfer* t = current();
      if (t && !t->read()) {
        if (awaiting_data_ && (status_ & kStReady)) {
          status_ &= ~kStReady;
          awaiting_data_ = false;
          sendWriteGroup(value);
        } else {
          ++data_not_ready_;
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
  t.pin_pair = select_ & kPinPairMask;
  t.address_byte = uint8_t(command);
  t.use_index = command & kCmdIndex;
  t.index = uint8_t(command >> 8);
  t.count = (command & kCmdCountMask) >> kCmdCountShift;
  t.stop = command & kCmdStop;
  t.owned = in_use_;
  log_.push_back(std::move(t));
  const Transfer& cur = log_.back();

  auto it = buses_.find(cur.pin_pair);
  bus_ = cur.pin_pair != 0 && it != buses_.end() ? it->second : nullptr;
  status_ = kStActive;
  running_ = true;
  awaiting_data_ = false;
  pending_.clear();
  remaining_ = cur.count;
  if (!bus_) return failed(I2cAck::Nack);  // nothing on the wires answers

  const bool read = cur.read();
  I2cAck ack = bus_->start(cur.use_index ? uint8_t(cur.address_byte & ~1u) : cur.address_byte);
  if (ack == I2cAck::Ack && cur.use_index) {
    ack = bus_->writeByte(cur.index);
    if (ack == I2cAck::Ack && read) ack = bus_->start(cur.address_byte);
  }
  if (ack != I2cAck::Ack) return failed(ack);
  if (remaining_ == 0) return schedule(Step::Finish);
  if (read) {
    fetchReadGroup();
  } else {
    sendWriteGroup(data_);
  }
}

void I2cControllerModel::fetchReadGroup() {
  const unsigned n = std::min(4u, remaining_);
  uint32_t word = 0;
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t b = bus_->readByte(remaining_ - i > 1);
    word |= uint32_t(b) << (8 * i);
    log_.back().bytes.push_back(b);
  }
  remaining_ -= n;
  data_ = word;
  schedule(Step::SetReady);
}

void I2cControllerModel::sendWriteGroup(uint32_t word) {
  const unsigned n = std::min(4u, remaining_);
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t b = uint8_t(word >> (8 * i));
    const I2cAck ack = bus_->writeByte(b);
    if (ack != I2cAck::Ack) return failed(ack);
    log_.back().bytes.push_back(b);
  }
  remaining_ -= n;
  schedule(Step::SetReady);
  if (remaining_ == 0) {
    schedule(Step::Finish);
  } else {
    awaiting_data_ = true;
  }
}

void I2cControllerModel::failed(I2cAck ack) {
  Transfer& t = log_.back();
  if (ack == I2cAck::Nack) {
    if (bus_) bus_->stop();  // a master ends the transaction after a NACK
    t.outcome = Transfer::Nack;
    schedule(Step::SetNack);
  } else if (stall_detection_) {
    t.outcome = Transfer::BusError;
    schedule(Step::SetBusError);
  } else {
    t.hung = true;
  }
}

std::string I2cControllerModel::Transfer::describe() const {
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
