/*
 * Models a set of display PLLs that gain and lose lock some virtual time after their registers
 * change, and works out the frequency each one produces. Registers are stored as written; settle()
 * brings the lock state up to date on access, from the time of the last change. A write restarts
 * that time when it turns a PLL on or off or alters its dividers, then calls the listeners. Public
 * calls name a PLL by a selector counted from 1, while settle() and touch() take an index from 0.
 */
#include "sim/display/display_pll_model.h"

#include <memory>

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

namespace {
constexpr uint32_t kFeedbackIntegerMask = 0xFFF;
// These masks are right-aligned: a field is shifted down first and masked afterwards.
constexpr uint32_t kPathShift = 12, kPathMask = 0x7;
constexpr uint32_t kStageShift = 24, kStageMask = 0x3;
constexpr uint32_t kPostDividerShift = 5, kPostDividerMask = 0x7;
constexpr uint32_t kFractionMask = 0xFFFF;
constexpr uint32_t kSpreadEnable = 1u << 31;
constexpr const char* kName = "display_pll";
}  // namespace

DisplayPllModel& DisplayPllModel::attach(Machine& machine) {
  auto& model =
      static_cast<DisplayPllModel&>(machine.addModel(kName, std::make_unique<DisplayPllModel>(machine.clock()),
                                                     kEnable[0], kEnable[3] + 4));
  // The range above ends just past kEnable[3], so the fifth enable register needs its own mapping.
  // Each PLL's block is likewise mapped as two windows, leaving the gap between them unclaimed by
  // this model.
  machine.mapModel(kName, kEnable[4], kEnable[4] + 4);
  for (uint32_t i = 0; i < kPllCount; ++i) {
    const uint32_t base = kBlockBase + kBlockStride * i;
    machine.mapModel(kName, base, base + kBlockLowEnd);
    machine.mapModel(kName, base + kBlockHigh, base + kBlockHigh + 4);
  }
  machine.registerSection(kName, [&model](const nlohmann::json& s, const ScenarioContext&) { model.configure(s); });
  return model;
}

void DisplayPllModel::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, kName,
                    {"lock_delay_us", "unlock_delay_us", "never_locks", "never_unlocks", "on_at_reset", "stops_locking_at_us"});
  if (s.contains("stops_locking_at_us")) {
    const auto& m = s["stops_locking_at_us"];
    if (!m.is_object()) throw ScenarioError("stops_locking_at_us: an object of selector: time");
    for (const auto& [key, value] : m.items()) {
      const uint32_t selector = uint32_t(scenarioUintText(key, "stops_locking_at_us", kPllCount));
      if (selector == 0) throw ScenarioError("stops_locking_at_us: selectors are 1..5");
      stops_locking_at_us_[selector] = scenarioUint(value, "stops_locking_at_us." + key);
    }
  }
  if (s.contains("lock_delay_us")) lock_delay_us_ = scenarioUint(s["lock_delay_us"], "lock_delay_us");
  if (s.contains("unlock_delay_us")) unlock_delay_us_ = scenarioUint(s["unlock_delay_us"], "unlock_delay_us");
  for (const char* key : {"never_locks", "never_unlocks", "on_at_reset"}) {
    if (!s.contains(key)) continue;
    if (!s[key].is_array()) throw ScenarioError(std::string(key) + ": not an array of selectors");
    for (const auto& v : s[key]) {
      const uint32_t selector = uint32_t(scenarioUint(v, key, kPllCount));
      // Selectors count from 1, so 0 must be rejected here: setOnAtReset indexes the array with
      // selector - 1.
      if (selector == 0) throw ScenarioError(std::string(key) + ": selectors are 1..5");
      if (std::string(key) == "never_locks") setNeverLocks(selector, true);
      else if (std::string(key) == "never_unlocks") setNeverUnlocks(selector, true);
      else setOnAtReset(selector);
    }
  }
}

void DisplayPllModel::setNeverLocks(uint32_t selector, bool never) {
  if (never) never_locks_.insert(selector);
  else never_locks_.erase(selector);
}

// Locks the PLL at once, with no delay and no wait on the timeline. The selector must be 1 to 5,
// as it indexes the array directly.
void DisplayPllModel::setOnAtReset(uint32_t selector) {
  Pll& p = plls_[selector - 1];
  p.enable |= kEnableRequest;
  p.regs[1] |= kPowerRequest;
  p.locked = true;
  p.changed_us = clock_.now();
}

void DisplayPllModel::setNeverUnlocks(uint32_t selector, bool never) {
  if (never) never_unlocks_.insert(selector);
  else never_unlocks_.erase(selector);
}

void DisplayPllModel::settle(uint32_t index) {
  Pll& p = plls_[index];
  const uint64_t now = clock_.now();
  if (p.on()) {
    const auto stop = stops_locking_at_us_.find(index + 1);
    // What counts is when the attempt began, not when lock falls due. With a stop time of 1000 and
    // a lock delay of 5, a PLL turned on at 998 still locks at 1003, while one turned on at 1000
    // stays unlocked. A PLL already locked keeps its lock.
    const bool failed = stop != stops_locking_at_us_.end() && p.changed_us >= stop->second;
    if (!p.locked && !never_locks_.count(index + 1) && !failed && now >= p.changed_us + lock_delay_us_) {
      p.locked = true;
      clock_.timeline().wait("port " + std::to_string(index), "PLL " + std::to_string(index + 1) + " lock",
                             p.changed_us, p.changed_us + lock_delay_us_);
    }
  } else if (p.locked && !never_unlocks_.count(index + 1) && now >= p.changed_us + unlock_delay_us_) {
    p.locked = false;
    clock_.timeline().wait("port " + std::to_string(index), "PLL " + std::to_string(index + 1) + " unlock",
                           p.changed_us, p.changed_us + unlock_delay_us_);
  }
}

void DisplayPllModel::touch(uint32_t index, bool wasOn) {
  Pll& p = plls_[index];
  // A write that leaves the on state alone keeps the time here, so it does not put off a pending
  // lock or unlock.
  if (p.on() != wasOn) p.changed_us = clock_.now();
}

uint32_t DisplayPllModel::read32(uint32_t offset) {
  for (uint32_t i = 0; i < kPllCount; ++i) {
    settle(i);
    Pll& p = plls_[i];
    // The lock bit is built from the model's own state, whatever software wrote to it.
    if (offset == kEnable[i]) return (p.enable & ~kEnableLocked) | (p.locked ? kEnableLocked : 0);
    const uint32_t base = kBlockBase + kBlockStride * i;
    if (offset >= base && offset < base + kBlockLowEnd) return p.regs[(offset - base) / 4];
    if (offset == base + kBlockHigh) return p.reg188;
  }
  return 0;
}

void DisplayPllModel::write32(uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < kPllCount; ++i) {
    // A transition already due must finish under the old settings, before the store below changes
    // what settle() would judge.
    settle(i);
    Pll& p = plls_[i];
    const bool wasOn = p.on();
    const uint32_t base = kBlockBase + kBlockStride * i;
    if (offset == kEnable[i]) p.enable = value & ~kEnableLocked;
    else if (offset >= base && offset < base + kBlockLowEnd) {
      const uint32_t index = (offset - base) / 4;
      const uint32_t old = p.regs[index];
      p.regs[index] = value;
      // A new divider or reference path loses lock: the loop settles on
      // the new frequency within the lock time.
      const uint32_t dividers = index == 1 ? (kPostDividerMask << kPostDividerShift) | (kStageMask << kStageShift)
                                : index == 3 ? kFractionMask
                                : index == 7 ? kFeedbackIntegerMask | (kPathMask << kPathShift)
                                             : 0;
      // Only a real change in these fields counts: rewriting the same value, or changing other
      // bits of the register, keeps the lock. Both on checks are needed because a write that
      // switches the PLL on or off is timed by touch() instead.
      if (p.on() && wasOn && ((old ^ value) & dividers) != 0) {
        p.locked = false;
        p.changed_us = clock_.now();
      }
    } else if (offset == base + kBlockHigh) p.reg188 = value;
    else continue;
    touch(i, wasOn);
    // Called last, once registers and change time agree, so a listener can query the new state.
    // This happens on every write that reaches a PLL register, even one that changes nothing.
    for (auto& l : listeners_) l();
    return;
  }
}

// Looks at the request bit alone, so it can be true while the PLL is still waiting for lock.
bool DisplayPllModel::requested(uint32_t selector) const {
  return selector >= 1 && selector <= kPllCount && (plls_[selector - 1].enable & kEnableRequest) != 0;
}

bool DisplayPllModel::locked(uint32_t selector) {
  if (selector < 1 || selector > kPllCount) return false;
  settle(selector - 1);
  return plls_[selector - 1].locked;
}

bool DisplayPllModel::spreadEnabled(uint32_t selector) const {
  return selector >= 1 && selector <= kPllCount && (plls_[selector - 1].regs[0x14 / 4] & kSpreadEnable) != 0;
}

// Reference paths of the PHY, each characterised by the step its feedback
// ratio multiplies: path 2 / stage 2 and path 1 / stage 2 are the link-clock
// paths (the second for ports reached through the alternate AUX routing),
// path 1 / stage 3 the TMDS path.
double DisplayPllModel::stepKHz(uint32_t path, uint32_t stage) {
  // Each divisor is a ratio in units of 1/65536: 226 + 39321/65536 is about 226.6, so the step is
  // 648000 / 226.6, about 2859.7 kHz. The other two steps come to about 2126.3 and 6875 kHz.
  if (path == 2 && stage == 2) return 648000.0 * 65536 / (226 * 65536 + 39321);
  if (path == 1 && stage == 2) return 648000.0 * 65536 / (304 * 65536 + 49152);
  if (path == 1 && stage == 3) return 594000.0 * 65536 / (86 * 65536 + 26214);
  return 0;
}

double DisplayPllModel::frequencyKHz(uint32_t selector) {
  if (!locked(selector)) return 0;
  const Pll& p = plls_[selector - 1];
  const uint32_t r4 = p.regs[1], rC = p.regs[3], r1C = p.regs[7];
  const double step = stepKHz((r1C >> kPathShift) & kPathMask, (r4 >> kStageShift) & kStageMask);
  if (step == 0) return 0;
  // The ratio is a 12-bit integer plus a 16-bit fraction, and the post divider field is a power of
  // two. With r1C = 0x20E2, rC = 0x9999 and r4 = 0x02000040, the path and stage are 2 and 2, the
  // ratio is about 226.6, and 648000 kHz divided by 4 gives 162000 kHz.
  const double ratio = (r1C & kFeedbackIntegerMask) + double(rC & kFractionMask) / 65536;
  return step * ratio / double(1u << ((r4 >> kPostDividerShift) & kPostDividerMask));
}

}  // namespace sim
