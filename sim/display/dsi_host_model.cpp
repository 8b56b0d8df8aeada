/*
 * Models two DSI ports that queue command packets and log what a receiver would decode. Payload
 * words wait in a port's queue until a header write claims them through writeHeader; drain then
 * hands each packet whose time has come to send, which frames it, decodes it and appends a record.
 * Draining happens only on register accesses and on reading the log, yet records carry the
 * computed departure time. Misuse of the queue goes to the bus as a diagnostic and the write is
 * dropped.
 */
#include "sim/display/dsi_host_model.h"

#include <memory>
#include <sstream>

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

namespace {

// Which parity bits each header bit feeds (MIPI DSI ECC, a Hamming code
// with an odd-weight column per bit, so single errors are corrected and
// double errors detected).
constexpr uint8_t kEccColumn[24] = {0x07, 0x0B, 0x0D, 0x0E, 0x13, 0x15, 0x16, 0x19, 0x1A, 0x1C, 0x23, 0x25,
                                    0x26, 0x29, 0x2A, 0x2C, 0x31, 0x32, 0x34, 0x38, 0x1F, 0x2F, 0x37, 0x3B};

constexpr uint32_t kHeaderLong = 1u << 31;
constexpr uint32_t kHeaderLowPower = 1u << 30;

}  // namespace

// XORs the columns of the set bits, so flipping one header bit changes the result by exactly that
// bit's column. For the header 0x001105, bits 0, 2, 8 and 12 give 0x07 ^ 0x0D ^ 0x1A ^ 0x26 =
// 0x36.
uint8_t DsiEcc(uint32_t header24) {
  uint8_t ecc = 0;
  for (unsigned bit = 0; bit < 24; ++bit)
    if (header24 & (1u << bit)) ecc ^= kEccColumn[bit];
  return ecc;
}

bool DsiCorrectHeader(uint32_t* header24, uint8_t ecc) {
  // Only six bits carry parity, so the top two of the received byte are ignored.
  const uint8_t syndrome = uint8_t((DsiEcc(*header24) ^ ecc) & 0x3F);
  if (syndrome == 0) return true;
  // A power of two cannot be a header bit's column, as each column has at least three bits set;
  // the header itself is intact.
  if ((syndrome & (syndrome - 1)) == 0) return true;  // a parity bit flipped
  for (unsigned bit = 0; bit < 24; ++bit) {
    // A syndrome of 0x0D, for example, names bit 2, which is flipped back. Without a match the
    // header is left as received.
    if (kEccColumn[bit] == syndrome) {
      *header24 ^= 1u << bit;
      return true;
    }
  }
  return false;
}

uint16_t DsiChecksum(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // 0x8408 is the polynomial 0x1021 with its bits reversed, as the register shifts right. There
    // is no final inversion, and an empty payload yields 0xFFFF.
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
  }
  return crc;
}

DsiHostModel& DsiHostModel::attach(Machine& machine) {
  // The two port blocks are adjacent, so one range covers both; the transcoders lie elsewhere and
  // are mapped singly.
  auto& model = static_cast<DsiHostModel&>(machine.addModel("dsi_host", std::make_unique<DsiHostModel>(machine.bus()),
                                                            dsi::kPortBase[0], dsi::kPortBase[1] + dsi::kPortSpan));
  machine.mapModel("dsi_host", dsi::kTranscoder[0], dsi::kTranscoder[0] + 4);
  machine.mapModel("dsi_host", dsi::kTranscoder[1], dsi::kTranscoder[1] + 4);
  machine.registerSection("dsi", [&model](const nlohmann::json& s, const ScenarioContext&) {
    scenarioCheckKeys(s, "dsi", {"stalled", "packet_us"});
    model.setStalled(s.value("stalled", false));
    model.setPacketTimeUs(scenarioUint(s.value("packet_us", nlohmann::json(20)), "packet_us", 1000000));
  });
  return model;
}

void DsiHostModel::drain() {
  if (stalled_) return;
  const uint64_t now = bus_.clock().now();
  for (unsigned i = 0; i < 2; ++i) {
    Port& p = ports_[i];
    // Departure times build on each other, not on the current time. With 20 us per packet, two
    // headers written at 100 leave at 120 and 140, even if the next access comes at 200.
    while (!p.headers.empty() && p.nextDone <= now) {
      send(i, p.headers.front(), p.nextDone);
      p.headers.pop_front();
      if (!p.headers.empty()) p.nextDone += packetUs_;
    }
  }
}

void DsiHostModel::send(unsigned index, const Queued& q, uint64_t at) {
  // What goes on the wire.
  const uint32_t header24 = q.header & 0xFFFFFF;
  const bool isLong = (q.header & kHeaderLong) != 0;
  std::vector<uint8_t> payload;
  if (isLong) {
    const uint32_t count = (header24 >> 8) & 0xFFFF;
    // Bytes leave each word lowest first. A count of 5 takes four bytes from the first word and
    // the low byte of the second; the rest of that word is not sent.
    for (uint32_t n = 0; n < count; ++n) payload.push_back(uint8_t(q.words[n / 4] >> (8 * (n % 4))));
  }
  // The ECC covers the 24 bits on the wire; the flags in bits 31 and 30 are instructions to the
  // controller.
  const uint8_t ecc = DsiEcc(header24);
  const uint16_t checksum = isLong ? DsiChecksum(payload.data(), payload.size()) : 0;

  // What the receiver makes of it.
  uint32_t received = header24;
  DsiPacketRecord r;
  r.queued_us = q.queued_us;
  r.time_us = at;
  r.port = 8 + index;
  r.eccValid = DsiCorrectHeader(&received, ecc);
  r.dataType = uint8_t(received & 0x3F);
  r.virtualChannel = uint8_t((received >> 6) & 0x3);
  r.longPacket = isLong;
  r.lowPower = (q.header & kHeaderLowPower) != 0;
  r.payload = isLong ? payload : std::vector<uint8_t>{uint8_t(received >> 8), uint8_t(received >> 16)};
  r.ecc = ecc;
  r.checksum = checksum;
  r.checksumValid = !isLong || DsiChecksum(r.payload.data(), r.payload.size()) == checksum;
  r.ioPowered = (ports_[index].io & 1u) != 0 && (bus_.inspect32(dsi::kIoPowerControl) & dsi::kIoPowerState[index]) != 0;
  sent_.push_back(std::move(r));
}

void DsiHostModel::writeHeader(unsigned index, uint32_t value) {
  Port& p = ports_[index];
  std::ostringstream where;
  where << "DSI port " << 8 + index << ": ";
  if (p.headers.size() >= dsi::kHeaderEntries) {
    bus_.diagnose(where.str() + "packet header written into a full command FIFO (lost)");
    return;
  }
  Queued q{value, {}, bus_.clock().now()};
  if (value & kHeaderLong) {
    const uint32_t count = (value >> 8) & 0xFFFF;
    // Rounds up to whole words: 5 bytes need 2 words, and 0 bytes need none.
    const size_t words = (count + 3) / 4;
    if (p.payload.size() < words) {
      where << "long packet of " << count << " bytes with " << p.payload.size() << " payload words queued (lost)";
      bus_.diagnose(where.str());
      // Drops the words queued so far, so that they do not become the start of the next long
      // packet. As the FIFO holds 64 words, a packet of more than 256 bytes ends up here too.
      p.payload.clear();
      return;
    }
    for (size_t w = 0; w < words; ++w) {
      q.words.push_back(p.payload.front());
      p.payload.pop_front();
    }
  }
  // An idle link starts timing now. With packets already queued, the head's time must stay, or
  // each new header would delay it.
  if (p.headers.empty()) p.nextDone = bus_.clock().now() + packetUs_;
  p.headers.push_back(std::move(q));
}

uint32_t DsiHostModel::read32(uint32_t offset) {
  drain();
  for (unsigned i = 0; i < 2; ++i) {
    if (offset == dsi::kTranscoder[i]) {
      // The transcoder runs while enabled.
      const uint32_t t = ports_[i].transcoder;
      // Bit 30 reports running and simply mirrors the enable in bit 31; write32 discards what is
      // written to it.
      return (t & ~(1u << 30)) | ((t >> 1) & (1u << 30));
    }
  }
  // Correct only after the transcoder check above, since those offsets are also beyond the second
  // port's base.
  const unsigned i = offset >= dsi::kPortBase[1] ? 1 : 0;
  const Port& p = ports_[i];
  switch (offset - dsi::kPortBase[i]) {
    case dsi::kFifoStatus: {
      size_t words = p.payload.size();
      // Words claimed by a queued header still occupy the FIFO until the packet leaves. An empty
      // port reads 0x1040 (16 headers, 64 words free); with one 5-byte long packet queued it reads
      // 0x0F3E.
      for (const Queued& q : p.headers) words += q.words.size();
      const uint32_t headersFree = uint32_t(dsi::kHeaderEntries - p.headers.size());
      const uint32_t wordsFree = words >= dsi::kPayloadWords ? 0 : uint32_t(dsi::kPayloadWords - words);
      return (headersFree << 8) | wordsFree;
    }
    case dsi::kLinkControl: {
      uint32_t v = p.link & 1u;
      if (v) v |= 1u << 16;                        // shut down once requested
      if (!p.headers.empty()) v |= 1u << 17;       // busy while packets are queued
      return v;
    }
    case dsi::kIoControl: return p.io;
    case dsi::kPortControl: return p.control;
    case dsi::kPortStatus: return (p.control >> 31) << 20;  // busy while enabled
    default: {
      auto it = other_.find(offset);
      return it == other_.end() ? 0 : it->second;
    }
  }
}

void DsiHostModel::write32(uint32_t offset, uint32_t value) {
  // Packets already due must leave before the write takes effect, so that they free their FIFO
  // space and are logged with the old I/O enable.
  drain();
  for (unsigned i = 0; i < 2; ++i) {
    if (offset == dsi::kTranscoder[i]) {
      ports_[i].transcoder = value & ~(1u << 30);
      return;
    }
  }
  const unsigned i = offset >= dsi::kPortBase[1] ? 1 : 0;
  Port& p = ports_[i];
  switch (offset - dsi::kPortBase[i]) {
    case dsi::kHeader: writeHeader(i, value); break;
    case dsi::kPayload: {
      size_t words = p.payload.size();
      for (const Queued& q : p.headers) words += q.words.size();
      if (words >= dsi::kPayloadWords) {
        bus_.diagnose("DSI port " + std::to_string(8 + i) + ": payload word written into a full command FIFO (lost)");
        return;
      }
      p.payload.push_back(value);
      break;
    }
    case dsi::kLinkControl: p.link = value & 1u; break;
    case dsi::kIoControl: p.io = value; break;
    case dsi::kPortControl: p.control = value; break;
    // Writes to the two status registers land here as well, but read32 computes those, so the
    // stored values do not show.
    default: other_[offset] = value; break;
  }
}

}  // namespace sim
