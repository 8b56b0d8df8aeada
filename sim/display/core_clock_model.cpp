/*
 * Models the core PLL's locking and works out the core clock from the reference strap, PLL ratio,
 * divider and waveform. Lock changes are applied lazily by settle(), which register accesses,
 * pllLocked() and frequencyKHz() call first. A write that enables the PLL or changes its ratio
 * while enabled restarts the lock delay and, if a granted power level can be queried, checks that
 * it suffices. A refused setting stays unlocked until another such change.
 */
#include "sim/display/core_clock_model.h"

#include <bit>
#include <string>

#include "sim/machine/scenario_values.h"

namespace sim {

namespace {
constexpr uint32_t kStrapShift = 29;
constexpr uint32_t kStrapMask = 7u << kStrapShift;
constexpr uint32_t kPeripheralStrapBit = 1u << 8;
}  // namespace

// Keys are applied in the order below, whatever their order in the scenario. Values go straight
// into the fields, bypassing write32 and its power level check.
void CoreClockModel::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, "core_clock",
                    {"reference_khz", "strap", "peripheral_strap_24mhz", "control", "waveform", "pll",
                     "lock_delay_us", "unlock_delay_us", "never_locks"});
  if (s.contains("reference_khz"))
    setReferenceKHz(static_cast<uint32_t>(scenarioUint(s["reference_khz"], "reference_khz", UINT32_MAX)));
  if (s.contains("strap")) setStrap(static_cast<uint32_t>(scenarioUint(s["strap"], "strap", 7)));
  if (s.contains("peripheral_strap_24mhz"))
    peripheral_24mhz_ = scenarioBool(s["peripheral_strap_24mhz"], "peripheral_strap_24mhz");
  if (s.contains("control")) control_ = static_cast<uint32_t>(scenarioUint(s["control"], "control", UINT32_MAX));
  if (s.contains("waveform")) waveform_ = static_cast<uint32_t>(scenarioUint(s["waveform"], "waveform", UINT32_MAX));
  if (s.contains("pll")) {
    const auto& p = s["pll"];
    scenarioCheckKeys(p, "pll", {"enabled", "ratio"});
    const uint32_t ratio = p.contains("ratio") ? static_cast<uint32_t>(scenarioUint(p["ratio"], "pll.ratio", 0xFF)) : 0;
    // A ratio without "enabled" is stored with the enable bit clear, ready for a driver to find.
    if (p.contains("enabled") && scenarioBool(p["enabled"], "pll.enabled")) setPllAtReset(ratio);
    else pll_ = ratio;
  }
  if (s.contains("lock_delay_us")) lock_delay_us_ = scenarioUint(s["lock_delay_us"], "lock_delay_us");
  if (s.contains("unlock_delay_us")) unlock_delay_us_ = scenarioUint(s["unlock_delay_us"], "unlock_delay_us");
  if (s.contains("never_locks")) never_locks_ = scenarioBool(s["never_locks"], "never_locks");
}

void CoreClockModel::setReferenceKHz(uint32_t khz) {
  switch (khz) {
    case 24000: strap_ = 0; break;
    case 19200: strap_ = 1; break;
    case 38400: strap_ = 2; break;
    default: throw ScenarioError("reference_khz: not 24000, 19200 or 38400");
  }
}

// The PLL starts out locked, with no delay and no power level check. This holds even with
// never_locks, which only stops settle() from setting the lock.
void CoreClockModel::setPllAtReset(uint32_t ratio) {
  pll_ = kPllEnable | (ratio & 0xFF);
  locked_ = true;
  changed_us_ = clock_.now();
}

uint32_t CoreClockModel::referenceKHz() const {
  switch (strap_) {
    case 0: return 24000;
    case 1: return 19200;
    case 2: return 38400;
    // Other strap codes give no reference, which makes the frequency 0 and the needed power level
    // 0.
    default: return 0;
  }
}

uint32_t CoreClockModel::neededPowerLevel(uint32_t ratio) const {
  // The limits are inclusive. At 38400 kHz, ratio 16 gives 614400 and level 0, while ratio 34
  // gives 1305600 and level 3.
  const uint64_t vcoKHz = uint64_t(referenceKHz()) * ratio;
  if (vcoKHz <= 700000) return 0;
  if (vcoKHz <= 900000) return 1;
  if (vcoKHz <= 1150000) return 2;
  return 3;
}

void CoreClockModel::settle() {
  const uint64_t now = clock_.now();
  if (pllEnabled()) {
    if (!locked_ && !never_locks_ && !refused_ && now >= changed_us_ + lock_delay_us_) {
      locked_ = true;
      clock_.timeline().wait("core", "core PLL lock", changed_us_, changed_us_ + lock_delay_us_);
    }
  } else if (locked_ && now >= changed_us_ + unlock_delay_us_) {
    // After a disable the lock stays set until the unlock delay has passed, so a driver polling it
    // sees it drop late.
    locked_ = false;
    clock_.timeline().wait("core", "core PLL unlock", changed_us_, changed_us_ + unlock_delay_us_);
  }
}

bool CoreClockModel::pllLocked() {
  settle();
  return locked_;
}

uint64_t CoreClockModel::frequencyKHz() {
  settle();
  // Both tests are needed: while the PLL is unlocking, locked_ is still true but there is no
  // clock.
  if (!locked_ || !pllEnabled()) return 0;
  const uint32_t select = (control_ >> 22) & 3;
  if (select == 3) return 0;
  // Selects 0, 1 and 2 divide by 2, 3 and 4. Reference 38400 with ratio 34 and select 0 gives
  // 652800 kHz; a waveform with bit 31 and 8 of its low 16 bits set halves that to 326400.
  uint64_t khz = uint64_t(referenceKHz()) * pllRatio() / (select + 2);
  if (waveform_ & (1u << 31)) khz = khz * std::popcount(waveform_ & 0xFFFFu) / 16;
  return khz;
}

uint32_t CoreClockModel::read32(uint32_t offset) {
  settle();
  switch (offset) {
    case kRefStrap: return strap_other_ | (strap_ << kStrapShift);
    case kPeripheralStrap: return peripheral_other_ | (peripheral_24mhz_ ? kPeripheralStrapBit : 0);
    case kControl: return control_;
    case kWaveform: return waveform_;
    case kPll: return (pll_ & ~kPllLocked) | (locked_ ? kPllLocked : 0);
    default: return 0;
  }
}

void CoreClockModel::write32(uint32_t offset, uint32_t value) {
  // A lock or unlock already due is recorded under the old setting before the write replaces it.
  settle();
  switch (offset) {
    case kRefStrap: strap_other_ = value & ~kStrapMask; break;  // the strap is read-only
    case kPeripheralStrap: peripheral_other_ = value & ~kPeripheralStrapBit; break;
    case kControl: control_ = value; break;
    case kWaveform: waveform_ = value; break;
    case kPll: {
      const uint32_t next = value & ~kPllLocked;
      const bool enable_changed = (next ^ pll_) & kPllEnable;
      const bool ratio_changed = ((next ^ pll_) & 0xFF) != 0;
      // A ratio change with the PLL off does not count, so it cannot restart a running unlock
      // delay. Rewriting an unchanged setting has no effect on the lock either.
      if (enable_changed || (ratio_changed && (next & kPllEnable))) {
        changed_us_ = clock_.now();
        if (next & kPllEnable) locked_ = false;  // relocks from the new setting
        refused_ = false;
        // The level is checked only at this moment. If the firmware grants more later, a refused
        // PLL still needs a new ratio or an off and on cycle.
        if ((next & kPllEnable) && granted_level_) {
          const uint32_t needed = neededPowerLevel(next & 0xFF), granted = granted_level_();
          if (needed > granted) {
            refused_ = true;
            if (diagnostics_ != nullptr)
              diagnostics_->diagnose("core PLL enabled at ratio " + std::to_string(next & 0xFF) +
                                     " needs power level " + std::to_string(needed) + ", the firmware granted " +
                                     std::to_string(granted));
          }
        }
      }
      // Stored even when refused, so the enable bit reads back as set while the lock bit stays
      // clear.
      pll_ = next;
      break;
    }
    default: break;
  }
}

}  // namespace sim
