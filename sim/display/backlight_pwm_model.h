// The controller's two backlight PWM generators (0xC8250 and 0xC8350:
// control, period, duty). Control bit 31 runs the generator, bit 29 inverts
// its output; period and duty are in peripheral reference clock cycles (the
// duty is the high time). The model exposes the share of each period the
// output line is high, from which a panel's brightness follows.
#pragma once
#include <array>
#include <cstdint>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;

namespace pwm {
constexpr unsigned kGenerators = 2;
constexpr uint32_t kBase[kGenerators] = {0xC8250, 0xC8350};
constexpr uint32_t kControl = 0x0;
constexpr uint32_t kPeriod = 0x4;
constexpr uint32_t kDuty = 0x8;
constexpr uint32_t kBlockBytes = 0xC;
constexpr uint32_t kControlEnable = 1u << 31;
constexpr uint32_t kControlInvert = 1u << 29;
}  // namespace pwm

class BacklightPwmModel : public RegisterModel {
 public:
  static BacklightPwmModel& attach(Machine& machine);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  bool enabled(unsigned index) const { return (gen_[index].control & pwm::kControlEnable) != 0; }
  bool inverted(unsigned index) const { return (gen_[index].control & pwm::kControlInvert) != 0; }
  uint32_t period(unsigned index) const { return gen_[index].period; }
  uint32_t duty(unsigned index) const { return gen_[index].duty; }
  // Share of each period the output line is high, 0..1, inversion applied:
  // 0 while stopped or with no period; a duty beyond the period is high for
  // the whole period. A panel whose backlight input is active high shows
  // this share of its full brightness, an active-low one the rest.
  double lineHigh(unsigned index) const;

 private:
  struct Generator {
    uint32_t control = 0, period = 0, duty = 0;
  };
  static bool locate(uint32_t offset, unsigned* index, uint32_t* reg);
  std::array<Generator, pwm::kGenerators> gen_{};
};

}  // namespace sim
