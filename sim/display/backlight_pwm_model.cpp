/*
 * Decodes bus accesses to two identical PWM register blocks and turns the stored values into the
 * fraction of time an output is high. Reads and writes both go through locate, which splits an
 * offset into a generator index and a register offset within its block. The share is worked out on
 * demand from the same stored registers, so they may be written in any order.
 */
#include "sim/display/backlight_pwm_model.h"

#include <algorithm>
#include <memory>

#include "sim/machine/machine.h"

namespace sim {

BacklightPwmModel& BacklightPwmModel::attach(Machine& machine) {
  auto& model = static_cast<BacklightPwmModel&>(machine.addModel(
      "backlight_pwm", std::make_unique<BacklightPwmModel>(), pwm::kBase[0], pwm::kBase[0] + pwm::kBlockBytes));
  // The second block joins the model already added for the first, so both calls must use the same
  // name.
  machine.mapModel("backlight_pwm", pwm::kBase[1], pwm::kBase[1] + pwm::kBlockBytes);
  return model;
}

bool BacklightPwmModel::locate(uint32_t offset, unsigned* index, uint32_t* reg) {
  for (unsigned i = 0; i < pwm::kGenerators; ++i) {
    if (offset >= pwm::kBase[i] && offset < pwm::kBase[i] + pwm::kBlockBytes) {
      *index = i;
      *reg = offset - pwm::kBase[i];
      return true;
    }
  }
  return false;
}

uint32_t BacklightPwmModel::read32(uint32_t offset) {
  unsigned i = 0;
  uint32_t reg = 0;
  if (!locate(offset, &i, &reg)) return 0;
  switch (reg) {
    case pwm::kControl: return gen_[i].control;
    case pwm::kPeriod: return gen_[i].period;
    case pwm::kDuty: return gen_[i].duty;
  }
  return 0;
}

void BacklightPwmModel::write32(uint32_t offset, uint32_t value) {
  unsigned i = 0;
  uint32_t reg = 0;
  if (!locate(offset, &i, &reg)) return;
  switch (reg) {
    case pwm::kControl: gen_[i].control = value; break;
    case pwm::kPeriod: gen_[i].period = value; break;
    case pwm::kDuty: gen_[i].duty = value; break;
  }
}

double BacklightPwmModel::lineHigh(unsigned index) const {
  const Generator& g = gen_[index];
  // A stopped generator gives 0 even with its invert bit set; the period test also guards the
  // division below.
  if (!enabled(index) || g.period == 0) return 0.0;
  // Clamping keeps the share within 0..1: with period 200, duty 50 gives 0.25 (0.75 inverted) and
  // duty 300 gives 1.0.
  const double high = double(std::min(g.duty, g.period)) / double(g.period);
  return inverted(index) ? 1.0 - high : high;
}

}  // namespace sim
