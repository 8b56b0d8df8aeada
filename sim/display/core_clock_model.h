// The display core clock hardware: the reference clock strap (0x51004 bits
// 31:29: 0 = 24 MHz, 1 = 19.2 MHz, 2 = 38.4 MHz), the peripheral reference
// strap (0xC2014 bit 8: 24 MHz, else 19.2 MHz), the core PLL (0x46070: ratio
// bits 7:0, enable bit 31, lock bit 30 a few microseconds after enable,
// dropping on disable or a ratio change), the core clock control (0x46000:
// code bits 10:0, divider select bits 23:22 = PLL / 2, 3, 4) and the
// waveform gate (0x46008: bit 31 enables the 16-slot pattern in bits 15:0,
// which passes set-slots/16 of the pulses). The derived timer registers are
// plain storage elsewhere. From these the model computes the clock the core
// actually runs at.
//
// The core PLL's oscillator needs the display's supply at a power level the
// power-management firmware has granted (see display_firmware_model.h): up
// to 700 MHz level 0, up to 900 MHz level 1, up to 1150 MHz level 2, above
// that level 3. A PLL enabled at a rate the granted level does not allow is
// refused: it never locks, and the refusal is a hardware diagnostic.
//
// Scenario section "core_clock" (all optional):
//   { "reference_khz": 38400,          // or "strap": 0..7 for the raw field
//     "peripheral_strap_24mhz": false,
//     "control": "0x...",  "waveform": "0x...",   // values at reset
//     "pll": { "enabled": true, "ratio": 34 },    // at reset (then locked)
//     "lock_delay_us": 5, "unlock_delay_us": 2, "never_locks": false }
#pragma once
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class CoreClockModel : public RegisterModel {
 public:
  static constexpr uint32_t kRefStrap = 0x51004;
  static constexpr uint32_t kPeripheralStrap = 0xC2014;
  static constexpr uint32_t kControl = 0x46000;
  static constexpr uint32_t kWaveform = 0x46008;
  static constexpr uint32_t kPll = 0x46070;
  static constexpr uint32_t kPllEnable = 1u << 31;
  static constexpr uint32_t kPllLocked = 1u << 30;

  explicit CoreClockModel(VirtualClock& clock) : clock_(clock) {}
  // The power level the firmware has granted, and where refusals are
  // reported; without them every rate is allowed.
  void setPowerLevelSource(std::function<uint32_t()> granted, RegisterBus* diagnostics) {
    granted_level_ = std::move(granted);
    diagnostics_ = diagnostics;
  }
  // Power level the oscillator needs at `ratio` from the reference.
  uint32_t neededPowerLevel(uint32_t ratio) const;
  bool refused() const { return refused_; }

  void configure(const nlohmann::json& section);
  // 24000, 19200 or 38400; anything else throws.
  void setReferenceKHz(uint32_t khz);
  void setStrap(uint32_t strap) { strap_ = strap & 7; }
  void setPeripheralStrap24MHz(bool on) { peripheral_24mhz_ = on; }
  void setControl(uint32_t value) { control_ = value; }
  void setWaveform(uint32_t value) { waveform_ = value; }
  // PLL enabled and locked at reset.
  void setPllAtReset(uint32_t ratio);
  void setNeverLocks(bool never) { never_locks_ = never; }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  // 0 for a strap that names no reference.
  uint32_t referenceKHz() const;
  bool pllEnabled() const { return (pll_ & kPllEnable) != 0; }
  bool pllLocked();
  uint32_t pllRatio() const { return pll_ & 0xFF; }
  uint32_t controlCode() const { return control_ & 0x7FF; }
  // The core clock the hardware produces, in kHz; 0 while the PLL is not
  // locked or the divider select is invalid.
  uint64_t frequencyKHz();

 private:
  void settle();

  VirtualClock& clock_;
  uint32_t strap_ = 2;
  uint32_t strap_other_ = 0;
  bool peripheral_24mhz_ = false;
  uint32_t peripheral_other_ = 0;
  uint32_t control_ = 0;
  uint32_t waveform_ = 0;
  uint32_t pll_ = 0;
  bool locked_ = false;
  uint64_t changed_us_ = 0;
  uint64_t lock_delay_us_ = 5;
  uint64_t unlock_delay_us_ = 2;
  bool never_locks_ = false;
  std::function<uint32_t()> granted_level_;
  RegisterBus* diagnostics_ = nullptr;
  bool refused_ = false;
};

}  // namespace sim
