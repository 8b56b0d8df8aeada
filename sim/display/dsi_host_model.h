// The controller's two MIPI DSI ports (8 at 0x6B000, 9 at 0x6B800) as far as
// command mode goes: the command FIFO (16 header entries, 64 payload words)
// that drains one packet at a time onto the link, the link shutdown
// handshake, the port enable, and the DSI transcoders (0x7B008, 0x7B808).
//
// Every packet leaving the FIFO is put on the wire as the MIPI DSI standard
// frames it (data identifier, word count or data, ECC; a long packet's
// payload and its CRC-16 checksum) and decoded again by a receiver that
// checks the ECC and the checksum, so the log holds what a panel got. A long
// packet header with too few payload words queued, a payload write into a
// full FIFO and a header write into a full FIFO are misuse and are reported
// as hardware diagnostics. The ports' other registers hold what was written.
//
// Scenario section "dsi": {"stalled": false, "packet_us": 20}. A stalled
// link never drains the FIFO.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;

namespace dsi {
constexpr uint32_t kPortBase[2] = {0x6B000, 0x6B800};
constexpr uint32_t kPortSpan = 0x800;
constexpr uint32_t kFifoStatus = 0x0D0;
constexpr uint32_t kLinkControl = 0x0D8;
constexpr uint32_t kIoControl = 0x094;
constexpr uint32_t kHeader = 0x100;
constexpr uint32_t kPayload = 0x104;
constexpr uint32_t kPortStatus = 0x030;
constexpr uint32_t kPortControl = 0x400;
constexpr uint32_t kTranscoder[2] = {0x7B008, 0x7B808};
constexpr unsigned kHeaderEntries = 16;
constexpr unsigned kPayloadWords = 64;
// 0x45454: DSI I/O power state bits of ports 8 and 9 (shared with ports 0, 1).
constexpr uint32_t kIoPowerControl = 0x45454;
constexpr uint32_t kIoPowerState[2] = {1u << 0, 1u << 2};
}  // namespace dsi

// The MIPI DSI ECC over a 24-bit packet header (bytes b0, b1, b2 in the
// order they are sent), and the receiver's syndrome: 0 for a good header.
uint8_t DsiEcc(uint32_t header24);
// CRC-16 of a long packet's payload (polynomial x^16 + x^12 + x^5 + 1,
// least significant bit first, initial value 0xFFFF).
uint16_t DsiChecksum(const uint8_t* data, size_t length);
// Corrects a single-bit error in `header24` given its received ECC; returns
// false when the error cannot be corrected (two or more bits).
bool DsiCorrectHeader(uint32_t* header24, uint8_t ecc);

struct DsiPacketRecord {
  uint64_t queued_us;  // when its header was written
  uint64_t time_us;    // when it left the FIFO
  unsigned port;     // 8 or 9
  uint8_t dataType;
  uint8_t virtualChannel;
  bool longPacket;
  bool lowPower;  // sent without the mode flag (header bit 30)
  std::vector<uint8_t> payload;  // short packets: the two data bytes
  uint8_t ecc;
  uint16_t checksum;  // long packets
  bool eccValid;
  bool checksumValid;
  bool ioPowered;  // the port's DSI I/O was enabled and powered
};

class DsiHostModel : public RegisterModel {
 public:
  explicit DsiHostModel(RegisterBus& bus) : bus_(bus) {}
  static DsiHostModel& attach(Machine& machine);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  const std::vector<DsiPacketRecord>& packets() {
    drain();
    return sent_;
  }
  void setStalled(bool stalled) { stalled_ = stalled; }
  void setPacketTimeUs(uint64_t us) { packetUs_ = us; }
  bool ioEnabled(unsigned port) const { return (ports_[port - 8].io & 1u) != 0; }
  bool shutdownRequested(unsigned port) const { return (ports_[port - 8].link & 1u) != 0; }

 private:
  struct Queued {
    uint32_t header;
    std::vector<uint32_t> words;
    uint64_t queued_us;
  };
  struct Port {
    std::deque<uint32_t> payload;  // words not yet claimed by a header
    std::deque<Queued> headers;
    uint64_t nextDone = 0;  // when the head of the queue leaves
    uint32_t link = 0, io = 0, control = 0, transcoder = 0;
  };
  void drain();
  void send(unsigned index, const Queued& q, uint64_t at);
  void writeHeader(unsigned index, uint32_t value);

  RegisterBus& bus_;
  std::array<Port, 2> ports_{};
  std::vector<DsiPacketRecord> sent_;
  std::map<uint32_t, uint32_t> other_;  // registers without behaviour here: plain storage
  bool stalled_ = false;
  uint64_t packetUs_ = 20;
};

}  // namespace sim
