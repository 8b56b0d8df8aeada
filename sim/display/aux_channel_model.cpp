/*
 * Simulates the AUX channel registers on virtual time. A control write with the busy bit makes
 * send() work out the whole exchange with the sink at once, including its finish time, but the
 * outcome stays hidden in the log. Register reads and writes first call settle(), which publishes
 * the result once the clock has reached that time. Until then the channel reads as busy and drops
 * writes.
 */
#include "sim/display/aux_channel_model.h"

#include <algorithm>
#include <cstdio>

#include "sim/sinks/dp_sink.h"

namespace sim {

namespace {
constexpr uint32_t kStatusBits = AuxChannelModel::kDone | AuxChannelModel::kTimeoutError |
                                 AuxChannelModel::kReceiveError;
constexpr uint32_t kTimeoutsUs[4] = {400, 600, 800, 1600};

// Wire time of one frame, used for requests and replies alike.
uint32_t frameUs(size_t bytes) {
  return AuxChannelModel::kFrameOverheadUs + AuxChannelModel::kByteUs * uint32_t(bytes);
}
}  // namespace

// The index is the position of the channel's register block, which follows neither the order of
// the codes nor that of the ports: 0x40 is channel 0 and 0x30 is channel 7.
std::optional<unsigned> AuxChannelModel::channelForCode(uint8_t code) {
  static constexpr uint8_t kCodes[kChannels] = {0x40, 0x10, 0x20, 0x60, 0x70, 0x80, 0x90, 0x30};
  for (unsigned i = 0; i < kChannels; ++i) {
    if (kCodes[i] == code) return i;
  }
  return std::nullopt;
}

void AuxChannelModel::mapOn(RegisterBus& bus) {
  for (unsigned i = 0; i < kChannels; ++i) {
    bus.map(controlOffset(i), controlOffset(i) + 4 * (1 + kDataRegisters), this);
  }
}

// The sink is not owned and must outlive its use here; null leaves the channel without one. An
// out-of-range channel throws.
void AuxChannelModel::attach(unsigned channel, DpSink* sink) { channels_.at(channel).sink = sink; }

void AuxChannelModel::setPowerQuery(unsigned channel, std::function<bool()> powered) {
  channels_.at(channel).powered = std::move(powered);
}

uint32_t AuxChannelModel::timeoutUs(uint32_t control) {
  return kTimeoutsUs[(control & kTimeoutSelectMask) >> kTimeoutSelectShift];
}

bool AuxChannelModel::locate(uint32_t offset, unsigned* channel, unsigned* reg) const {
  // Without this test the unsigned subtraction would wrap for lower offsets.
  if (offset < kFirstControl) return false;
  const uint32_t rel = offset - kFirstControl;
  *channel = rel / kChannelStride;
  const uint32_t within = rel % kChannelStride;
  *reg = within / 4;
  return *channel < kChannels && within % 4 == 0 && *reg <= kDataRegisters;
}

uint32_t AuxChannelModel::read32(uint32_t offset) {
  unsigned c, reg;
  if (!locate(offset, &c, &reg)) return 0;
  Channel& ch = channels_[c];
  settle(ch);
  return reg == 0 ? ch.control : ch.data[reg - 1];
}

void AuxChannelModel::write32(uint32_t offset, uint32_t value) {
  unsigned c, reg;
  if (!locate(offset, &c, &reg)) return;
  Channel& ch = channels_[c];
  settle(ch);
  // Both control and data writes are dropped during a transfer, so a channel has at most one
  // transaction pending. settle() relies on this when it takes the last log entry.
  if (ch.in_flight) {
    ++ch.ignored_writes;
    return;
  }
  if (reg != 0) {
    ch.data[reg - 1] = value;
    return;
  }
  // Status bits are cleared by writing 1 to them. With kDone and kTimeoutError set, writing only
  // kDone leaves kTimeoutError standing.
  const uint32_t kept = ch.control & kStatusBits & ~(value & kStatusBits);
  ch.control = (value & ~(kBusy | kStatusBits)) | kept;
  if (value & kBusy) send(ch);
}

void AuxChannelModel::send(Channel& ch) {
  Transaction t;
  t.sent_us = clock_.now();
  t.control = ch.control | kBusy;
  const size_t size = (ch.control & kSizeMask) >> kSizeShift;
  for (size_t i = 0; i < std::min<size_t>(size, aux::kMaxMessage); ++i) {
    // Bytes are packed from the top of each word: byte 0 is bits 31-24 of word 0, byte 5 is bits
    // 23-16 of word 1.
    t.request.push_back(uint8_t(ch.data[i / 4] >> (24 - 8 * (i % 4))));
  }
  const uint32_t timeout = timeoutUs(ch.control);
  const uint32_t request_us = frameUs(t.request.size());
  std::optional<AuxReply> reply;
  // The order matters, as later conditions use what earlier ones established, and the sink sees
  // only a decoded request on a powered channel. A reply that arrives too late is discarded,
  // though the sink has already acted on the request. One that takes exactly the time-out still
  // counts.
  if (size == 0 || size > aux::kMaxMessage) {
    t.silence = Transaction::Malformed;
  } else if (ch.powered && !ch.powered()) {
    t.silence = Transaction::ChannelUnpowered;
  } else if (!ch.sink) {
    t.silence = Transaction::NoSink;
  } else if (!(t.decoded = decodeAuxRequest(t.request))) {
    t.silence = Transaction::Malformed;
  } else if (!(reply = ch.sink->handle(*t.decoded, t.sent_us))) {
    t.silence = Transaction::SinkSilent;
  } else if (ch.sink->replyDelay() + frameUs(reply->bytes.size()) > timeout) {
    t.silence = Transaction::SinkSilent;  // the reply came after the engine gave up
  }
  if (t.silence == Transaction::None) {
    t.reply = reply->bytes;
    t.outcome = reply->corrupted || t.reply.size() > aux::kMaxMessage ? Transaction::ReceiveError
                                                                       : Transaction::Replied;
    t.done_us = t.sent_us + request_us + ch.sink->replyDelay() + frameUs(t.reply.size());
  } else {
    t.outcome = Transaction::TimedOut;
    t.done_us = t.sent_us + request_us + timeout;
  }
  ch.control |= kBusy;
  ch.in_flight = true;
  ch.complete_us = t.done_us;
  // Tested first so that the strings are not built when the span would not be kept.
  if (clock_.timeline().recording()) {
    const std::string what = t.decoded ? t.decoded->describe() : std::string("undecodable request");
    clock_.timeline().wait("aux engine " + std::to_string(&ch - channels_.data()),
                           "AUX " + what + (t.outcome == Transaction::TimedOut ? " (time-out)" : ""), t.sent_us,
                           t.done_us);
  }
  ch.log.push_back(std::move(t));
}

void AuxChannelModel::settle(Channel& ch) {
  if (!ch.in_flight || clock_.now() < ch.complete_us) return;
  ch.in_flight = false;
  const Transaction& t = ch.log.back();
  // The size field is emptied here and refilled with the reply length, so it reads 0 after a
  // time-out.
  uint32_t control = (ch.control & ~(kBusy | kSizeMask)) | kDone;
  if (t.outcome == Transaction::TimedOut) {
    control |= kTimeoutError;
  } else {
    const size_t n = std::min<size_t>(t.reply.size(), aux::kMaxMessage);
    for (size_t i = 0; i < n; ++i) {
      const unsigned shift = 24 - 8 * (i % 4);
      uint32_t& word = ch.data[i / 4];
      // Replaces only the bytes received. A one-byte reply 0xAB over 0x11223344 leaves 0xAB223344.
      word = (word & ~(0xFFu << shift)) | (uint32_t(t.reply[i]) << shift);
    }
    control |= uint32_t(n) << kSizeShift;
    if (t.outcome == Transaction::ReceiveError) control |= kReceiveError;
  }
  ch.control = control;
}

// Shows the first reply byte and the number of bytes after it: a reply of 0x00 0x12 prints as
// "reply 0x00 +1".
std::string AuxChannelModel::Transaction::describe() const {
  std::string out = decoded ? decoded->describe() : "undecodable request";
  char buf[64];
  switch (outcome) {
    case Replied:
    case ReceiveError:
      std::snprintf(buf, sizeof buf, " -> reply 0x%02X +%zu%s", reply.empty() ? 0 : reply[0],
                    reply.empty() ? 0 : reply.size() - 1, outcome == ReceiveError ? " (receive error)" : "");
      break;
    default:
      std::snprintf(buf, sizeof buf, " -> time-out");
  }
  return out + buf;
}

}  // namespace sim
