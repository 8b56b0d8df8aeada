/*
 * Plays the receiving end of an AUX channel on top of a sparse byte map and a DDC bus. Each
 * request enters through handle(), which checks power, the busy period and the request size, takes
 * at most one injected fault, and then calls the native or the I2C handler. Native writes are
 * limited to the writable ranges and then passed to link training and the observers, while setup
 * through setDpcd skips both steps. The I2C handler keeps the open transaction's address and
 * direction between requests, so their order decides when the bus sees a START or a STOP.
 */
#include "sim/sinks/dp_sink.h"

#include <algorithm>

namespace sim {

DpSink::DpSink(DdcBus* ddc) : ddc_(ddc) {
  // Writable DPCD: link configuration, device service IRQ vector, test
  // response, source-specific field, set power, event status indicators,
  // repeater mode.
  addWritableRange(0x100, 0x200);
  // The ranges leave out 0x200 and 0x202, so a two-byte write at 0x201 stores one byte and is
  // NACKed with a count of 1.
  addWritableRange(0x201, 0x202);
  addWritableRange(0x260, 0x261);
  addWritableRange(0x270, 0x271);
  addWritableRange(0x300, 0x400);
  addWritableRange(dpcd::kSetPower, dpcd::kSetPower + 1);
  addWritableRange(0x2003, 0x2006);
  addWritableRange(dpcd::kLttprMode, dpcd::kLttprMode + 1);
  setDpcd(dpcd::kSetPower, 0x01);
}

// Optional blocks are written only when set; an absent one leaves whatever the map already holds.
void DpSink::applyCapabilities(const DpCapabilities& c) {
  setDpcd(dpcd::kRevision, c.revision);
  setDpcd(dpcd::kMaxLinkRate, c.max_link_rate);
  // With the default capabilities this is 0x04 | 0x40 | 0x80 = 0xC4.
  setDpcd(dpcd::kMaxLaneCount, uint8_t((c.max_lanes & 0x1F) | (c.tps3 ? dpcd::kTps3Supported : 0) |
                                       (c.enhanced_framing ? dpcd::kEnhancedFraming : 0)));
  setDpcd(dpcd::kMaxDownspread,
          uint8_t((c.downspread ? dpcd::kDownspread : 0) | (c.tps4 ? dpcd::kTps4Supported : 0)));
  setDpcd(dpcd::kDownstreamPortPresent, c.branch ? 0x01 : 0x00);
  setDpcd(dpcd::kMainLinkCoding, 0x01);  // 8b/10b
  setDpcd(dpcd::kTrainingAuxInterval,
          uint8_t((c.training_interval & 0x7F) | (c.extended ? dpcd::kExtendedCapsPresent : 0)));
  setDpcd(dpcd::kMstmCap, c.mst ? 0x01 : 0x00);
  setDpcd(dpcd::kSinkCount, uint8_t(c.sink_count & 0x3F));
  setDpcd(dpcd::kSinkCountEsi, uint8_t(c.sink_count & 0x3F));
  // The copy reads the map, so it must follow the base fields above and precede its three
  // overrides. The copied training interval byte still has the presence bit set, and the last
  // override clears it.
  if (c.extended) {
    // The extended field mirrors 0x000..0x00F with its own revision and rate.
    for (uint32_t i = 0; i < 0x10; ++i) setDpcd(dpcd::kExtendedCaps + i, dpcd(i));
    setDpcd(dpcd::kExtendedCaps + dpcd::kRevision, c.extended->revision);
    setDpcd(dpcd::kExtendedCaps + dpcd::kMaxLinkRate, c.extended->max_link_rate);
    setDpcd(dpcd::kExtendedCaps + dpcd::kTrainingAuxInterval, uint8_t(c.training_interval & 0x7F));
  }
  if (c.lttpr) {
    setDpcd(dpcd::kLttprRevision, c.lttpr->revision);
    setDpcd(dpcd::kLttprMaxLinkRate, c.lttpr->max_link_rate);
    // One bit stands for the count: 1 gives 0x80, 3 gives 0x20, 8 gives 0x01. A count outside 1..8
    // is stored as 0.
    const uint8_t count = c.lttpr->count >= 1 && c.lttpr->count <= 8 ? uint8_t(0x80 >> (c.lttpr->count - 1)) : 0;
    setDpcd(dpcd::kLttprCount, count);
    setDpcd(dpcd::kLttprMode, 0x55);  // transparent after reset
    setDpcd(dpcd::kLttprMaxLanes, c.lttpr->max_lanes);
  }
  if (c.edp_revision) {
    setDpcd(dpcd::kEdpRevision, *c.edp_revision);
    addWritableRange(0x720, 0x800);  // eDP display control and backlight
  }
}

// Uses find so that reading an unset address does not add an entry to the map.
uint8_t DpSink::dpcd(uint32_t address) const {
  auto it = dpcd_.find(address);
  return it == dpcd_.end() ? 0 : it->second;
}

std::vector<uint8_t> DpSink::dpcd(uint32_t address, size_t length) const {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = dpcd(uint32_t(address + i));
  return out;
}

// The address wraps at 20 bits, so 0x100000 lands on 0x00000.
void DpSink::setDpcd(uint32_t address, uint8_t value) { dpcd_[address & (dpcd::kAddressSpace - 1)] = value; }

void DpSink::setDpcd(uint32_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) setDpcd(uint32_t(address + i), bytes[i]);
}

void DpSink::addWritableRange(uint32_t begin, uint32_t end) { writable_.emplace_back(begin, end); }

bool DpSink::writable(uint32_t address) const {
  return std::any_of(writable_.begin(), writable_.end(),
                     [&](const auto& r) { return address >= r.first && address < r.second; });
}

// Faults are tried in the order they were injected and the first whose filters all pass is used.
// It stays queued until its `times` matching requests are spent.
std::optional<AuxFault> DpSink::takeFault(const AuxRequest& r) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->match == AuxFault::Native && !r.native()) continue;
    if (it->match == AuxFault::I2c && r.native()) continue;
    if (it->address && *it->address != r.address) continue;
    if (it->read && *it->read != r.read()) continue;
    // Copied first, because erasing the entry invalidates the iterator.
    AuxFault f = *it;
    if (--it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// The order of the checks matters: an unpowered sink does not start the busy period, and a
// deferred or oversize request does not use up a fault.
std::optional<AuxReply> DpSink::handle(const AuxRequest& r, uint64_t now_us) {
  if (!answering()) return std::nullopt;
  if (!first_request_us_) first_request_us_ = now_us;
  // With a busy time of 1000 and a first request at 5000, a request at 5999 is deferred and one at
  // 6000 is handled.
  if (now_us - *first_request_us_ < busy_for_us_) return AuxReply{{aux::kDefer}};
  if (!r.address_only && r.length > aux::kMaxData) {
    ++oversize_requests_;
    return AuxReply{{aux::kNack}};
  }
  const std::optional<AuxFault> fault = takeFault(r);
  if (fault) {
    switch (fault->kind) {
      case AuxFault::NoReply:
        return std::nullopt;
      case AuxFault::Empty:
        return AuxReply{};
      case AuxFault::NativeDefer:
        return AuxReply{{aux::kDefer}};
      case AuxFault::I2cDefer:
        // A native request has no I2C reply code, so it gets the native defer; I2cNack below falls
        // back in the same way.
        return AuxReply{{r.native() ? aux::kDefer : aux::kI2cDefer}};
      case AuxFault::NativeNack:
        if (r.native() && !r.read()) {
          // The refused write still stores its leading bytes, so link training and observers see
          // them as they would after a real partial write.
          const unsigned m = std::min<unsigned>(fault->bytes, r.length);
          storeNative(r.address, std::span(r.data).first(m));
          return AuxReply{{aux::kNack, uint8_t(m)}};
        }
        return AuxReply{{aux::kNack}};
      case AuxFault::I2cNack:
        if (r.native()) return AuxReply{{aux::kNack}};
        if (!r.read() && fault->bytes) return AuxReply{{aux::kI2cNack, uint8_t(fault->bytes)}};
        return AuxReply{{aux::kI2cNack}};
      // ReceiveError, Partial and Long still need the request carried out, so they go on to the
      // handlers below.
      default:
        break;
    }
  }
  const AuxFault* f = fault ? &*fault : nullptr;
  AuxReply reply = r.native() ? handleNative(r, f) : handleI2c(r, f);
  if (f && f->kind == AuxFault::ReceiveError) reply.corrupted = true;
  return reply;
}

// Stores the leading run of writable bytes and returns its length. Link training and then the
// observers are called once, after the whole run is in the map, and not at all when nothing was
// stored.
unsigned DpSink::storeNative(uint32_t address, std::span<const uint8_t> bytes) {
  unsigned written = 0;
  while (written < bytes.size() && writable(address + written)) {
    setDpcd(address + written, bytes[written]);
    ++written;
  }
  if (written) {
    training_.afterWrite(address, bytes.first(written));
    for (auto& o : observers_) o(address, bytes.first(written));
  }
  return written;
}

AuxReply DpSink::handleNative(const AuxRequest& r, const AuxFault* f) {
  // One byte at 0xFFFFF sums to exactly 0x100000 and passes; two bytes there do not.
  if (r.address + r.length > dpcd::kAddressSpace) return AuxReply{{aux::kNack}};
  if (r.read()) {
    // Must come before the bytes are fetched, so that any status training updates in the map shows
    // up in this reply.
    training_.beforeRead(r.address, r.length);
    unsigned n = r.length;
    if (f && f->kind == AuxFault::Partial) n = std::min(n, f->bytes);
    // The extra bytes can run past the end of the address space, which is why the loop masks each
    // address.
    if (f && f->kind == AuxFault::Long) n += f->bytes;
    AuxReply reply{{aux::kAck}};
    for (unsigned i = 0; i < n; ++i) reply.bytes.push_back(dpcd((r.address + i) & (dpcd::kAddressSpace - 1)));
    return reply;
  }
  if (f && f->kind == AuxFault::Partial) {
    const unsigned m = storeNative(r.address, std::span(r.data).first(std::min<unsigned>(f->bytes, r.length)));
    return AuxReply{{aux::kNack, uint8_t(m)}};
  }
  const unsigned written = storeNative(r.address, r.data);
  if (written < r.data.size()) return AuxReply{{aux::kNack, uint8_t(written)}};
  AuxReply reply{{aux::kAck}};
  // The 1 is the ACK byte already in the reply; the padding follows it.
  if (f && f->kind == AuxFault::Long) reply.bytes.resize(1 + f->bytes, 0);
  return reply;
}

// Needs a non-null bus, which handleI2c checks first. Address 0x50 goes out as 0xA1 for a read and
// 0xA0 for a write. The transaction is recorded as open only after an ACK.
bool DpSink::i2cStart(uint8_t address7, bool read, I2cAck* ack) {
  *ack = ddc_->start(uint8_t(address7 << 1 | (read ? 1 : 0)));
  if (*ack != I2cAck::Ack) {
    i2cStop();
    return false;
  }
  i2c_open_ = true;
  i2c_address_ = address7;
  i2c_read_ = read;
  return true;
}

void DpSink::i2cStop() {
  // The bus is asked as well because a failed first START can leave it in a transaction while
  // i2c_open_ is still false.
  if (ddc_ && (i2c_open_ || ddc_->inTransaction())) ddc_->stop();
  i2c_open_ = false;
}

AuxReply DpSink::handleI2c(const AuxRequest& r, const AuxFault* f) {
  const uint8_t op = r.command & 0x3;
  if (op == 0x3) return AuxReply{{aux::kNack}};  // reserved command
  const uint8_t address7 = r.address & 0x7F;
  const bool read = op == aux::kI2cRead;
  // A stall wins over the count: it replies with a bare defer even when some bytes were already
  // taken.
  auto failed = [&](I2cAck ack, unsigned written) {
    if (ack == I2cAck::Stall) return AuxReply{{aux::kI2cDefer}};
    if (written) return AuxReply{{aux::kI2cNack, uint8_t(written)}};
    return AuxReply{{aux::kI2cNack}};
  };
  if (op == aux::kI2cWriteStatus) {
    // No write is ever left pending, so the status is always "done".
    if (!r.mot()) i2cStop();
    return AuxReply{{aux::kAck}};
  }
  if (!ddc_) return AuxReply{{aux::kI2cNack}};
  // A register read shows the cases: a write to 0x50 with MOT starts, a read from 0x50 changes
  // direction and restarts, and further reads continue without a START.
  const bool needStart = !i2c_open_ || i2c_address_ != address7 || i2c_read_ != read;
  I2cAck ack = I2cAck::Ack;
  if (r.address_only) {
    if (!r.mot()) {
      i2cStop();
      return AuxReply{{aux::kAck}};
    }
    if (needStart && !i2cStart(address7, read, &ack)) return failed(ack, 0);
    return AuxReply{{aux::kAck}};
  }
  if (needStart && !i2cStart(address7, read, &ack)) return failed(ack, 0);
  const bool partial = f && f->kind == AuxFault::Partial;
  const unsigned n = partial ? std::min(r.length, f->bytes) : r.length;
  AuxReply reply{{aux::kAck}};
  if (read) {
    // The flag is false only for the last byte of a request without MOT, so a 16-byte read ending
    // the transaction passes true 15 times, then false.
    for (unsigned i = 0; i < n; ++i) reply.bytes.push_back(ddc_->readByte(r.mot() || i + 1 < n));
  } else {
    for (unsigned i = 0; i < n; ++i) {
      ack = ddc_->writeByte(r.data[i]);
      if (ack != I2cAck::Ack) {
        // Closing here makes the next request begin with a fresh START; i is the number of bytes
        // accepted before the refused one.
        i2cStop();
        return failed(ack, i);
      }
    }
    if (partial) reply.bytes.push_back(uint8_t(n));
  }
  if (!r.mot()) i2cStop();
  // Padding is added after the STOP and is not read from the bus, so the device's read position
  // does not move.
  if (f && f->kind == AuxFault::Long) reply.bytes.insert(reply.bytes.end(), f->bytes, 0x00);
  return reply;
}

}  // namespace sim
