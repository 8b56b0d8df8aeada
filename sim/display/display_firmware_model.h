// The display power-management firmware as the driver sees it: its status
// register (0x373C68: state in bits 1:0, failure flag bit 8, changing at
// scenario times), the display presence fuse (0x10100C bit 9), and the
// mailbox (command 0x138124 with the busy bit 31, data 0x138128/0x13812C).
// Writing a command with bit 31 set latches both data words; the firmware
// answers after a delay by replacing the data words and clearing busy.
//
// Commands answered:
//   0x7E ready query   data 0 bit 0 set once the ready time has passed
//   0x06 latency query data 0 = latency word [request data 0] (0 past the end)
//   0x23 final query   completes
//   0x07 power level   data 0 bit 0 set (granted) unless refused; a granted
//                      message sets the display supply to the level in its
//                      data 0 bits 1:0 (the core clock hardware asks for it)
// Any other command completes with zero data.
//
// Scenario section "display_firmware" (all optional):
//   { "status": "0x2",                         // at reset
//     "status_changes": [{"at_us": 50000, "value": "0x1"}],
//     "present": true,                         // presence fuse bit 9
//     "reply_delay_us": 20,
//     "ready_at_us": 0,  "never_ready": false,
//     "memory_latency_words": ["0x0A0B0C04", "0x11223344"],
//     "refuse_power_levels": false | true | N, // N: the first N requests
//     "power_level_at_reset": 0,               // the level granted before the driver ran
//     "stuck_busy": false,                     // busy reads set from reset
//     "hang_on_commands": ["0x23"],            // busy never clears after these
//     "hang_from_message": 12 }                // nor after the 13th message on
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class DisplayFirmwareModel : public RegisterModel {
 public:
  static constexpr uint32_t kStatus = 0x373C68;
  static constexpr uint32_t kPresence = 0x10100C;
  static constexpr uint32_t kPresentBit = 1u << 9;
  static constexpr uint32_t kCommand = 0x138124;
  static constexpr uint32_t kData0 = 0x138128;
  static constexpr uint32_t kData1 = 0x13812C;
  static constexpr uint32_t kBusy = 1u << 31;

  static constexpr uint32_t kCmdLatency = 0x06;
  static constexpr uint32_t kCmdPowerLevel = 0x07;
  static constexpr uint32_t kCmdFinal = 0x23;
  static constexpr uint32_t kCmdReady = 0x7E;
  static constexpr uint32_t kPowerLevelMask = 0x3;

  struct Message {
    uint64_t sent_us;
    uint32_t command;
    uint32_t data0, data1;  // as sent
    bool answered = false;
    uint32_t reply0 = 0, reply1 = 0;
  };

  explicit DisplayFirmwareModel(VirtualClock& clock) : clock_(clock) {}

  void configure(const nlohmann::json& section);
  void setStatus(uint32_t value) { status_ = value; }
  void addStatusChange(uint64_t at_us, uint32_t value) { status_changes_.push_back({at_us, value, false}); }
  void setPresent(bool present) { present_ = present; }
  void setReplyDelay(uint64_t us) { reply_delay_us_ = us; }
  void setReadyAt(std::optional<uint64_t> at_us) { ready_at_us_ = at_us; }
  void setLatencyWords(std::vector<uint32_t> words) { latency_words_ = std::move(words); }
  // The memory latency (us) the firmware reports in the low byte of latency
  // word 0; 0 when it reports none.
  uint32_t reportedMemoryLatencyUs() const { return latency_words_.empty() ? 0 : latency_words_[0] & 0xFF; }
  // UINT64_MAX refuses every request.
  void setRefusePowerLevels(uint64_t count) { refuse_remaining_ = count; }
  void setStuckBusy(bool stuck) { stuck_busy_ = stuck; }
  void addHangCommand(uint32_t command) { hang_commands_.insert(command); }
  // Messages from this index on (0-based) are never answered.
  void setHangFromMessage(uint64_t index) { hang_from_message_ = index; }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  bool busy();
  uint32_t grantedPowerLevel() {
    settle();
    return granted_level_;
  }
  const std::vector<Message>& messages();
  // Data words of the power level messages (command 7), in order.
  std::vector<uint32_t> powerLevelWords();

 private:
  void settle();
  void answer(Message& m);

  VirtualClock& clock_;
  uint32_t status_ = 0x2;
  struct StatusChange {
    uint64_t at_us;
    uint32_t value;
    bool seen = false;  // a read has returned it (the wait for it is on the timeline)
  };
  std::vector<StatusChange> status_changes_;
  bool present_ = true;
  uint32_t presence_other_ = 0;
  uint64_t reply_delay_us_ = 20;
  std::optional<uint64_t> ready_at_us_ = 0;
  std::vector<uint32_t> latency_words_;
  uint64_t refuse_remaining_ = 0;
  uint32_t granted_level_ = 0;
  bool stuck_busy_ = false;
  std::set<uint32_t> hang_commands_;
  uint64_t hang_from_message_ = UINT64_MAX;

  uint32_t command_ = 0;
  uint32_t data0_ = 0, data1_ = 0;
  bool busy_ = false;
  bool hung_ = false;
  uint64_t due_us_ = 0;
  std::vector<Message> messages_;
};

}  // namespace sim
