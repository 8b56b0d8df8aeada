// The display engine's eight AUX channel engines. Each has a control
// register and five data registers (control + 4 .. + 20) holding a message
// of up to 20 bytes, most significant byte first (message byte 0 in bits
// 31..24 of the first data register).
//
// Control register:
//   31     send / busy: writing 1 sends the message; reads 1 while in flight
//   30     done (write 1 to clear)
//   28     time-out error (write 1 to clear)
//   27..26 reply time-out select: 0..3 wait 400, 600, 800, 1600 us
//   25     receive error (write 1 to clear)
//   24..20 message size: bytes to send; after completion the bytes
//          received, reply header included (0 after a time-out)
//   11, 4..0 stored and logged (path select, sync pulse count)
// Writes while busy are ignored (counted in ignoredWrites()).
//
// On send the engine decodes the request as DisplayPort AUX syntax and hands
// it to the attached sink. The wire runs at 1 Mbit/s: a frame of n bytes
// takes 40 + 8n us (pre-charge, sync, stop). The reply appears when the
// request frame, the sink's reply delay and the reply frame have passed, or
// the time-out when the sink stays silent (no sink, unpowered channel or
// sink, a request the sink cannot parse, an injected loss). Completion is
// applied lazily when a register of the channel is accessed. A reply longer
// than 20 bytes is cut to 20 with the receive-error bit set. After a
// time-out the data registers keep what they held; after a reply the bytes
// past the reply keep their old content too.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"
#include "sim/sinks/aux_message.h"

namespace sim {

class DpSink;

class AuxChannelModel : public RegisterModel {
 public:
  static constexpr unsigned kChannels = 8;
  static constexpr uint32_t kFirstControl = 0x64010;
  static constexpr uint32_t kChannelStride = 0x100;
  static constexpr uint32_t kDataRegisters = 5;

  static constexpr uint32_t kBusy = 1u << 31;
  static constexpr uint32_t kDone = 1u << 30;
  static constexpr uint32_t kTimeoutError = 1u << 28;
  static constexpr uint32_t kTimeoutSelectShift = 26;
  static constexpr uint32_t kTimeoutSelectMask = 3u << 26;
  static constexpr uint32_t kReceiveError = 1u << 25;
  static constexpr uint32_t kSizeShift = 20;
  static constexpr uint32_t kSizeMask = 0x1Fu << 20;
  static constexpr uint32_t kPathSelect = 1u << 11;

  static constexpr uint32_t kFrameOverheadUs = 40;
  static constexpr uint32_t kByteUs = 8;

  static constexpr uint32_t controlOffset(unsigned channel) { return kFirstControl + channel * kChannelStride; }
  // The channel engine a configuration-table AUX channel code is wired to.
  static std::optional<unsigned> channelForCode(uint8_t code);

  explicit AuxChannelModel(VirtualClock& clock) : clock_(clock) {}

  // Claims the six registers of every channel on `bus`.
  void mapOn(RegisterBus& bus);
  // `sink` (not owned) answers on `channel` (0..7); nullptr detaches.
  void attach(unsigned channel, DpSink* sink);
  DpSink* sink(unsigned channel) const { return channels_.at(channel).sink; }
  // Optional power gate (the channel's AUX power well): an unpowered channel
  // sends nothing and times out.
  void setPowerQuery(unsigned channel, std::function<bool()> powered);

  struct Transaction {
    enum Outcome : uint8_t { Replied, TimedOut, ReceiveError };
    enum Silence : uint8_t { None, NoSink, ChannelUnpowered, SinkSilent, Malformed };
    uint64_t sent_us = 0;
    uint64_t done_us = 0;
    uint32_t control = 0;           // control value that started it
    std::vector<uint8_t> request;   // bytes sent
    std::optional<AuxRequest> decoded;
    std::vector<uint8_t> reply;     // bytes received (header first)
    Outcome outcome = TimedOut;
    Silence silence = None;         // why nothing came back
    std::string describe() const;
  };
  const std::vector<Transaction>& log(unsigned channel) const { return channels_.at(channel).log; }
  void clearLog(unsigned channel) { channels_.at(channel).log.clear(); }
  uint64_t ignoredWrites(unsigned channel) const { return channels_.at(channel).ignored_writes; }
  // Control register value without settling or logging (reports).
  uint32_t controlValue(unsigned channel) const { return channels_.at(channel).control; }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

 private:
  struct Channel {
    DpSink* sink = nullptr;
    std::function<bool()> powered;
    uint32_t control = 0;
    std::array<uint32_t, kDataRegisters> data{};
    bool in_flight = false;
    uint64_t complete_us = 0;
    std::vector<Transaction> log;
    uint64_t ignored_writes = 0;
  };
  bool locate(uint32_t offset, unsigned* channel, unsigned* reg) const;
  void settle(Channel& ch);
  void send(Channel& ch);
  static uint32_t timeoutUs(uint32_t control);

  VirtualClock& clock_;
  std::array<Channel, kChannels> channels_;
};

}  // namespace sim
