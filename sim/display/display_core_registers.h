// The display core's registers that no model of this simulator gives
// behaviour to: plain storage whose values tests judge. They are named here,
// in the simulator's own map, so that a driver writing the wrong offset
// leaves these untouched and the test reading them fails.
#pragma once
#include <array>
#include <cstdint>

namespace sim::core_regs {

// Written by bring-up before the first power domain.
constexpr uint32_t kClockGateControl = 0x46408;  // bit 4 set by bring-up
constexpr uint32_t kClockGateBit = 1u << 4;
constexpr uint32_t kEventMask = 0x4421C;          // all ones: every event masked
constexpr uint32_t kCoreEnable = 0x46538;         // bit 31 set by bring-up
constexpr uint32_t kCoreEnableBit = 1u << 31;
constexpr uint32_t kDisplayControl = 0xC2000;     // variant 5: bits 15, 23..26
// Held (bit 29) while an eDP panel powers up.
constexpr uint32_t kPanelPowerHold = 0xC2020;
constexpr uint32_t kPanelPowerHoldBit = 1u << 29;

// Peripheral reference clock description: bits 25:16 MHz, 13:11 fraction
// numerator, 29:26 denominator - 1.
constexpr uint32_t kPeripheralRefClock = 0xC6204;
constexpr uint32_t kPeripheralRefClockFields = 0x3FFF3800;

// The derived timer ticks at core clock x numerator / denominator (bits
// 23:0 each) while bit 31 of the numerator is set.
constexpr uint32_t kDerivedTimerNumerator = 0x65EA0;
constexpr uint32_t kDerivedTimerDenominator = 0x65EA4;
constexpr uint32_t kDerivedTimerValue = 0x00FFFFFF;
constexpr uint32_t kDerivedTimerEnable = 1u << 31;

// Data buffer tuning, programmed identically after the banks.
constexpr std::array<uint32_t, 3> kDataBufferTuning = {0x45038, 0x45048, 0x4504C};

// Left for the next owner by shutdown: the port buffers' shutdown bit and
// the port PHYs' enables.
constexpr std::array<uint32_t, 4> kPortBufferShutdown = {0x64C00, 0x64C04, 0x64C08, 0x64C0C};
constexpr uint32_t kPortBufferShutdownBit = 1u << 23;
constexpr std::array<uint32_t, 4> kPhyControl = {0x162100, 0x6C100, 0x160100, 0x161100};
constexpr uint32_t kPhyEnable = 1u << 31;

}  // namespace sim::core_regs
