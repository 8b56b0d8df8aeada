// The five port PLLs. PLL s (1..5) is enabled by register 0x46010, 0x46014,
// 0x46018, 0x4601C or 0x46030 (bit 31 request, bit 30 lock, read-only) and
// driven by the block of port s-1 at 0x168000 + 0x1000 x (s-1), whose
// register +0x4 bit 31 powers it. It locks a while after both are set and
// drops lock a while after either is cleared. Rewriting a divider of a
// running PLL (post divider or reference stage in +0x4, fraction +0xC,
// feedback integer or reference path +0x1C) drops the lock at once; it
// locks again at the new frequency after the lock time.
//
// Frequency plan of a block: the oscillator runs at step x (feedback integer
// +0x1C bits 11:0 + fraction +0xC bits 15:0 / 65536), the output at that
// divided by 2 ^ (+0x4 bits 7:5). The step comes from the reference path,
// chosen by +0x1C bits 14:12 and +0x4 bits 25:24; a path the PHY does not
// have produces no output. +0x14 bit 31 turns on down-spread. The output is the
// link symbol clock (DisplayPort) or the TMDS character clock (HDMI) in kHz.
//
// Scenario section "display_pll" (all optional):
//   { "lock_delay_us": 120, "unlock_delay_us": 30,
//     "never_locks": [1, 3],          // selectors that never lock
//     "never_unlocks": [2],           // selectors whose lock never drops
//     "on_at_reset": [4],             // requested, powered and locked at reset
//     "stops_locking_at_us": {"2": 500000} }  // a request made from then on never
//                                     // locks (a reference that failed while running)
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;

class DisplayPllModel : public RegisterModel {
 public:
  static constexpr uint32_t kPllCount = 5;
  static constexpr std::array<uint32_t, kPllCount> kEnable = {0x46010, 0x46014, 0x46018, 0x4601C, 0x46030};
  static constexpr uint32_t kEnableRequest = 1u << 31;
  static constexpr uint32_t kEnableLocked = 1u << 30;
  static constexpr uint32_t kBlockBase = 0x168000;
  static constexpr uint32_t kBlockStride = 0x1000;
  static constexpr uint32_t kBlockLowEnd = 0x20;  // +0x0 .. +0x1C
  static constexpr uint32_t kBlockHigh = 0x188;
  static constexpr uint32_t kPowerRequest = 1u << 31;

  explicit DisplayPllModel(VirtualClock& clock) : clock_(clock) {}
  static DisplayPllModel& attach(Machine& machine);

  void configure(const nlohmann::json& section);
  void setNeverLocks(uint32_t selector, bool never);
  void setNeverUnlocks(uint32_t selector, bool never);
  // Selector 1..5.
  void setOnAtReset(uint32_t selector);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  // Selector 1..5.
  bool requested(uint32_t selector) const;
  bool locked(uint32_t selector);
  bool spreadEnabled(uint32_t selector) const;
  // Output in kHz (fractional); 0 while not locked or on an unknown path.
  double frequencyKHz(uint32_t selector);
  // Called after every write (a transcoder clocked by a PLL checks that it
  // was not switched off under it).
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  struct Pll {
    uint32_t enable = 0;
    std::array<uint32_t, 8> regs{};  // +0x0 .. +0x1C, index offset / 4
    uint32_t reg188 = 0;
    bool locked = false;
    uint64_t changed_us = 0;
    bool on() const { return (enable & kEnableRequest) && (regs[1] & kPowerRequest); }
  };
  void settle(uint32_t index);
  void touch(uint32_t index, bool wasOn);
  // Step frequency of the reference path; 0 when there is none.
  static double stepKHz(uint32_t path, uint32_t stage);

  VirtualClock& clock_;
  std::array<Pll, kPllCount> plls_{};
  std::set<uint32_t> never_locks_, never_unlocks_;
  std::map<uint32_t, uint64_t> stops_locking_at_us_;  // selector -> time from which a request never locks
  uint64_t lock_delay_us_ = 120;
  uint64_t unlock_delay_us_ = 30;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace sim
