/*
 * Plays the firmware's side of a mailbox and its status and presence registers on virtual time. A
 * command write with the busy bit set records a message and a due time; the next access at or
 * after that time runs settle(), which calls answer() to put the reply into the data registers.
 * One message at most is outstanding, because commands written while busy are dropped. A hung
 * message therefore blocks the mailbox for good.
 */
#include "sim/display/display_firmware_model.h"

#include <algorithm>
#include <cstdio>

#include "sim/machine/scenario_values.h"

namespace sim {

void DisplayFirmwareModel::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, "display_firmware",
                    {"status", "status_changes", "present", "reply_delay_us", "ready_at_us", "never_ready",
                     "memory_latency_words", "refuse_power_levels", "stuck_busy", "hang_on_commands", "hang_from_message",
                     "power_level_at_reset"});
  if (s.contains("status")) status_ = static_cast<uint32_t>(scenarioUint(s["status"], "status", UINT32_MAX));
  if (s.contains("status_changes")) {
    if (!s["status_changes"].is_array()) throw ScenarioError("status_changes: expected an array");
    for (const auto& c : s["status_changes"]) {
      scenarioCheckKeys(c, "status_changes[]", {"at_us", "value"});
      if (!c.contains("at_us") || !c.contains("value")) throw ScenarioError("status_changes[]: needs at_us and value");
      addStatusChange(scenarioUint(c["at_us"], "at_us"),
                      static_cast<uint32_t>(scenarioUint(c["value"], "value", UINT32_MAX)));
    }
  }
  if (s.contains("present")) present_ = scenarioBool(s["present"], "present");
  if (s.contains("reply_delay_us")) reply_delay_us_ = scenarioUint(s["reply_delay_us"], "reply_delay_us");
  if (s.contains("ready_at_us")) ready_at_us_ = scenarioUint(s["ready_at_us"], "ready_at_us");
  // Handled after ready_at_us so that never_ready wins when a scenario gives both; with no time
  // set, the ready query keeps answering 0.
  if (s.contains("never_ready") && scenarioBool(s["never_ready"], "never_ready")) ready_at_us_.reset();
  if (s.contains("memory_latency_words")) {
    if (!s["memory_latency_words"].is_array()) throw ScenarioError("memory_latency_words: expected an array");
    latency_words_.clear();
    for (const auto& w : s["memory_latency_words"])
      latency_words_.push_back(static_cast<uint32_t>(scenarioUint(w, "memory_latency_words", UINT32_MAX)));
  }
  if (s.contains("refuse_power_levels")) {
    const auto& r = s["refuse_power_levels"];
    // UINT64_MAX stands for refusing without end and is not counted down; a number N refuses the
    // next N requests.
    refuse_remaining_ = r.is_boolean() ? (r.get<bool>() ? UINT64_MAX : 0) : scenarioUint(r, "refuse_power_levels");
  }
  if (s.contains("power_level_at_reset"))
    granted_level_ = static_cast<uint32_t>(scenarioUint(s["power_level_at_reset"], "power_level_at_reset", 3));
  if (s.contains("stuck_busy")) stuck_busy_ = scenarioBool(s["stuck_busy"], "stuck_busy");
  if (s.contains("hang_on_commands")) {
    if (!s["hang_on_commands"].is_array()) throw ScenarioError("hang_on_commands: expected an array");
    for (const auto& c : s["hang_on_commands"])
      addHangCommand(static_cast<uint32_t>(scenarioUint(c, "hang_on_commands", 0x7FFFFFFF)));
  }
  if (s.contains("hang_from_message")) hang_from_message_ = scenarioUint(s["hang_from_message"], "hang_from_message");
  // read32 lets the last due entry win, so entries must be in time order. The stable sort keeps
  // the listed order for equal times, so the later listed one wins.
  std::stable_sort(status_changes_.begin(), status_changes_.end(),
                   [](const StatusChange& a, const StatusChange& b) { return a.at_us < b.at_us; });
}

void DisplayFirmwareModel::answer(Message& m) {
  uint32_t reply0 = 0;
  switch (m.command) {
    case kCmdReady:
      reply0 = ready_at_us_ && clock_.now() >= *ready_at_us_ ? 1 : 0;
      break;
    case kCmdLatency:
      reply0 = m.data0 < latency_words_.size() ? latency_words_[m.data0] : 0;
      break;
    case kCmdPowerLevel:
      // A refusal leaves the reply 0 and the granted level as it was. With a count of 2, two
      // requests get 0 and the third gets 1 and takes effect.
      if (refuse_remaining_ > 0) {
        if (refuse_remaining_ != UINT64_MAX) --refuse_remaining_;
      } else {
        reply0 = 1;
        granted_level_ = m.data0 & kPowerLevelMask;
      }
      break;
    default:
      break;
  }
  m.answered = true;
  // The reply overwrites the registers the request was sent in, while the message keeps its own
  // copy of the data as sent, which powerLevelWords() relies on.
  m.reply0 = data0_ = reply0;
  m.reply1 = data1_ = 0;
}

void DisplayFirmwareModel::settle() {
  if (busy_ && !hung_ && clock_.now() >= due_us_) {
    busy_ = false;
    // The pending message is the last one, since write32 adds none while busy_ is set.
    answer(messages_.back());
    if (!clock_.timeline().recording()) return;
    char command[16];
    std::snprintf(command, sizeof command, "0x%X", messages_.back().command);
    clock_.timeline().wait("core", std::string("mailbox command ") + command + " reply", messages_.back().sent_us,
                           due_us_);
  }
}

bool DisplayFirmwareModel::busy() {
  settle();
  return busy_ || stuck_busy_;
}

const std::vector<DisplayFirmwareModel::Message>& DisplayFirmwareModel::messages() {
  settle();
  return messages_;
}

std::vector<uint32_t> DisplayFirmwareModel::powerLevelWords() {
  std::vector<uint32_t> words;
  for (const Message& m : messages())
    if (m.command == kCmdPowerLevel) words.push_back(m.data0);
  return words;
}

uint32_t DisplayFirmwareModel::read32(uint32_t offset) {
  settle();
  switch (offset) {
    case kStatus: {
      uint32_t value = status_;
      for (StatusChange& c : status_changes_) {
        // The loop does not stop at a match: with changes at 20 and 50, a first read at 60 passes
        // through both, logs each on the timeline and returns the second.
        if (clock_.now() < c.at_us) continue;
        value = c.value;
        if (!c.seen) {
          c.seen = true;
          char text[16];
          std::snprintf(text, sizeof text, "0x%X", c.value);
          clock_.timeline().wait("core", std::string("display firmware status ") + text + " (from reset)", 0, c.at_us);
        }
      }
      return value;
    }
    case kPresence:
      return presence_other_ | (present_ ? kPresentBit : 0);
    case kCommand:
      return command_ | (busy_ || stuck_busy_ ? kBusy : 0);
    case kData0:
      return data0_;
    case kData1:
      return data1_;
    default:
      return 0;
  }
}

void DisplayFirmwareModel::write32(uint32_t offset, uint32_t value) {
  // Delivers a reply that is already due, so that this write finds the mailbox free.
  settle();
  switch (offset) {
    case kPresence:
      presence_other_ = value & ~kPresentBit;  // the fuse is read-only
      break;
    case kCommand:
      // A command written while the firmware is busy is lost.
      if (busy_ || stuck_busy_) break;
      command_ = value & ~kBusy;
      if (value & kBusy) {
        messages_.push_back(Message{clock_.now(), command_, data0_, data1_});
        busy_ = true;
        // The message is already in the list, so its 0-based index is size - 1: with a limit of
        // 12, the 13th message gives 13 > 12 and hangs.
        hung_ = hang_commands_.count(command_) != 0 || messages_.size() > hang_from_message_;
        due_us_ = clock_.now() + reply_delay_us_;
      }
      break;
    case kData0:
      if (!busy_) data0_ = value;
      break;
    case kData1:
      if (!busy_) data1_ = value;
      break;
    default:
      break;  // the status register is read-only
  }
}

}  // namespace sim
