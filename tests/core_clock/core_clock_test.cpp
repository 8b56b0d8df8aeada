// The core clock sequences against the simulated clock hardware: what the
// hardware ends up producing must be the frequency the driver records.
#include <gtest/gtest.h>

#include <string>

#include "bringup/core_machine.h"
#include "sim/display/display_core_registers.h"
#include "core/core_clock.h"
#include "core/display_core.h"
#include "core/core_clock_tables.h"
#include "core/mailbox.h"
#include "core/power_level.h"

namespace {

using coretest::CoreMachine;
using nlohmann::json;

// The core clock hardware sits in power domain 0, which the core bring-up
// sequence powers before it sets the clock: up here from reset.
json Domain0Up(json s) {
  // Assigning a braced list makes a one-element JSON array and replaces any list the scenario
  // already had here; other power domain settings stay.
  s["power_domains"]["on_at_reset"] = {0};
  return s;
}

// The reference and the code are written over `extra`, so they win over the same keys there, while
// its other `core_clock` settings survive. `code` is the frequency code the driver finds in the
// control register at boot: 382 stands for 192 MHz, since 2 x (192 - 1) = 382.
json ClockScenario(uint32_t refKHz, uint32_t code, json extra = json::object()) {
  json s = Domain0Up(extra);
  s["core_clock"]["reference_khz"] = refKHz;
  s["core_clock"]["control"] = code;
  return s;
}

// `keptCode` equals `bootCode` when the boot code names a row for the machine's reference.
// Otherwise the driver picks the highest clock for that reference, 652 from 19.2 MHz or 648 from
// 24 MHz, and the kept code is that row's. `keyMHz` is the whole-MHz part of the frequency, so
// 652.8 MHz has key 652.
struct InitCase {
  const char* name;
  uint32_t variant, refKHz, bootCode;
  uint32_t keyMHz, keptCode;
  uint32_t postChangeWord;
};

class CoreClockInitTest : public testing::TestWithParam<InitCase> {};

// The driver's record and the simulated hardware are checked separately, because a wrong ratio or
// divider could leave the record right while the machine runs at another frequency.
TEST_P(CoreClockInitTest, HardwareRunsTheRecordedClock) {
  const InitCase& c = GetParam();
  CoreMachine m(c.variant, ClockScenario(c.refKHz, c.bootCode));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);

  const CoreClockState& clock = gDriver.core.Clock;
  EXPECT_EQ(clock.CurrentCoreClockMHz, c.keyMHz);
  EXPECT_EQ(clock.BootCoreClockMHz, c.keyMHz);
  EXPECT_TRUE(m.coreClock().pllLocked());
  EXPECT_EQ(m.simulatedCoreClockKey(), c.keyMHz) << "simulated " << m.coreClock().frequencyKHz() << " kHz";
  // An unknown boot code must not survive here: code 100 on variant 3 ends as 1304, the code of
  // the clock that was started instead.
  EXPECT_EQ(m.reg(kBootCoreClockCode) & kCoreClockCodeMask, c.keptCode);
  EXPECT_EQ((m.reg(kCoreClockControl) >> 19) & 7, 7u);
  // The derived timer divides 2.5 x the real frequency by 60.
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerDenominator) & sim::core_regs::kDerivedTimerValue, m.coreClock().frequencyKHz() * 25 / 10000);
  // The whole register is compared, so this covers the enable bit as well as the 60. The failing
  // paths further down leave that bit clear.
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerNumerator), sim::core_regs::kDerivedTimerEnable | 60u);

  // Derived from the simulated frequency rather than from the key, which has lost the fraction:
  // 652,800 kHz gives 653 and 326,400 kHz gives 327.
  const uint32_t roundedUp = uint32_t((m.coreClock().frequencyKHz() + 999) / 1000);
  // The request before the change asks for level 3 whatever the target clock. Comparing the
  // complete list also fixes the order and the count: one request, then one notification.
  const uint32_t preChange = c.variant == 1 ? 0x08000003u | (roundedUp << 16) : 3u;
  EXPECT_EQ(m.firmware().powerLevelWords(), (std::vector<uint32_t>{preChange, c.postChangeWord}));
}

// Post-change words: variant 1 announces bit 27 | rounded MHz << 16 | level;
// variants 2 and 3 send the level of the running frequency; variant 4 always 3.
INSTANTIATE_TEST_SUITE_P(
    CoreClock, CoreClockInitTest,
    testing::Values(InitCase{"Variant1At326DividesByFour", 1, 38400, 651, 326, 651, 0x08000000u | (327u << 16) | 3},
                    InitCase{"Variant1At652", 1, 38400, 1304, 652, 1304, 0x08000000u | (653u << 16) | 3},
                    InitCase{"Variant2At172DividesByThree", 2, 19200, 344, 172, 344, 0},
                    InitCase{"Variant3At176From24MHz", 3, 24000, 350, 176, 350, 0},
                    InitCase{"Variant4At179From38MHz", 4, 38400, 356, 179, 356, 3},
                    InitCase{"Variant2At552From24MHz", 2, 24000, 1102, 552, 1102, 2},
                    InitCase{"Variant3UnknownCodeRunsHighest", 3, 19200, 100, 652, 1304, 3},
                    InitCase{"Variant4UnknownCodeAt24MHzRuns648", 4, 24000, 100, 648, 1294, 3},
                    InitCase{"Variant2CodeOfAnotherReference", 2, 24000, 344, 648, 1294, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// `coreClock` replaces the whole `core_clock` scenario object, so a setting a case leaves out
// keeps the machine's default.
struct RefusedInitCase {
  const char* name;
  uint32_t variant;
  json coreClock;
};

class CoreClockInitRefusedTest : public testing::TestWithParam<RefusedInitCase> {};

TEST_P(CoreClockInitRefusedTest, FailsBeforeTouchingTheClock) {
  const RefusedInitCase& c = GetParam();
  // The preset value is 60 with bit 31, the timer's enable, set. The later check for exactly 60
  // therefore shows that the driver cleared the enable and did not put it back on the failing
  // path.
  json s = Domain0Up({{"core_clock", c.coreClock}, {"registers", {{"0x65EA0", "0x8000003C"}}}});
  CoreMachine m(c.variant, s);
  EXPECT_EQ(CoreClockInit(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(m.writesTo(kCorePll).empty());
  EXPECT_TRUE(m.writesTo(kCoreClockControl).empty());
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerNumerator), 60u) << "the timer stays disabled";
  // The refusal comes before any mailbox traffic, so the firmware is not left holding a raised
  // level for a change that never happens.
  EXPECT_TRUE(m.firmware().powerLevelWords().empty());
}

// Variant 1 is refused with both of the slower references, and the strap case fails because no
// reference frequency can be derived from the strap value.
INSTANTIATE_TEST_SUITE_P(CoreClock, CoreClockInitRefusedTest,
                         testing::Values(RefusedInitCase{"Variant1From19MHz", 1, {{"reference_khz", 19200u}}},
                                         RefusedInitCase{"Variant1From24MHz", 1, {{"reference_khz", 24000u}}},
                                         RefusedInitCase{"UnknownStrap", 2, {{"strap", 5u}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Variant 5 has no clock or PLL ratio rows, yet this is found out later than a bad reference: the
// level 3 request has already gone out when the PLL step fails. The single word shows that no
// notification follows a failed change.
TEST(CoreClock, VariantFiveStopsAtThePllAfterTheRequest) {
  CoreMachine m(5, ClockScenario(38400, 1304));
  EXPECT_EQ(CoreClockInit(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(m.writesTo(kCorePll).empty());
  EXPECT_EQ(m.firmware().powerLevelWords(), std::vector<uint32_t>{3});
}

TEST(CoreClock, RunningPllIsStoppedBeforeTheRequestAndReprogrammed) {
  json s = ClockScenario(19200, 382);
  // A ratio of 68 on 19.2 MHz is 1,305.6 MHz, far from the 384 MHz PLL that the boot code for 192
  // MHz needs, so the driver cannot keep the PLL as it finds it.
  s["core_clock"]["pll"] = {{"enabled", true}, {"ratio", 68u}};
  CoreMachine m(2, s);
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);

  const auto pll = m.writesTo(kCorePll);
  // An assertion rather than an expectation, since the three entries are indexed below.
  ASSERT_EQ(pll.size(), 3u);
  EXPECT_EQ(pll[0].value & kCorePllEnable, 0u) << "first the running PLL is disabled";
  // The mask takes in the enable bit, so equality with 20 proves both the ratio and that the PLL
  // is still off. 19.2 MHz x 20 / 2 gives the 192 MHz clock.
  EXPECT_EQ(pll[1].value & (kCorePllEnable | kCorePllRatioMask), 20u) << "new ratio with the enable off";
  EXPECT_NE(pll[2].value & kCorePllEnable, 0u);
  const auto& request = m.firmware().messages().at(0);
  // The power level request must fall between stopping the old PLL and writing the new ratio. The
  // comparisons are strict, so simulated time has to advance between these steps.
  EXPECT_GT(request.sent_us, pll[0].time_us);
  EXPECT_LT(request.sent_us, pll[1].time_us);
  EXPECT_EQ(m.simulatedCoreClockKey(), 192u);
}

TEST(CoreClock, PllThatNeverLocksFailsWithinItsBudget) {
  json s = ClockScenario(19200, 382);
  s["core_clock"]["never_locks"] = true;
  CoreMachine m(2, s);
  EXPECT_EQ(CoreClockInit(), EFI_DEVICE_ERROR);
  const auto pll = m.writesTo(kCorePll);
  ASSERT_FALSE(pll.empty());
  // Measured from the last PLL write, so time spent on the request and on earlier steps does not
  // count against the lock budget.
  EXPECT_LE(m.now() - pll.back().time_us, kCorePllLockBudgetUs);
  // With no lock the divider stays unprogrammed, and the derived timer below stays off because the
  // clock it would be set for does not run.
  EXPECT_TRUE(m.writesTo(kCoreClockControl).empty());
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerNumerator) & sim::core_regs::kDerivedTimerEnable, 0u);
}

TEST(CoreClock, RelaxedHardwareSettlesThePllWithoutPolling) {
  json s = ClockScenario(19200, 382);
  // The lock bit stays clear here too, so success proves that the relaxed path waits a fixed time
  // instead of depending on lock.
  s["core_clock"]["never_locks"] = true;
  CoreMachine m(2, s, /*relaxed=*/true);
  EXPECT_EQ(CoreClockInit(), EFI_SUCCESS);
  EXPECT_GE(m.now(), kCorePllRelaxedSettleUs);
  // Between enabling the PLL and programming the divider nothing polls lock.
  const auto& log = m.bus().log();
  const uint64_t enabledAt = m.writesTo(kCorePll).back().time_us;
  const uint64_t programmedAt = m.writesTo(kCoreClockControl).at(0).time_us;
  // An exact match: the settle time is the only delay between enabling the PLL and programming the
  // divider.
  EXPECT_EQ(programmedAt - enabledAt, kCorePllRelaxedSettleUs);
  // Both ends are excluded, so a read at the same instant as the enabling write or the divider
  // write does not count as polling.
  for (const auto& a : log) {
    if (a.offset == kCorePll && a.kind == sim::RegisterAccess::Read) {
      EXPECT_FALSE(a.time_us > enabledAt && a.time_us < programmedAt);
    }
  }
}

// An expected `keyMHz` of 0 means that no row fits the demand.
struct MinimumCase {
  const char* name;
  uint32_t variant, refKHz;
  CoreClockDemand output;
  CoreClockTableChoice table;
  uint32_t keyMHz;
};

// Describes an internal panel unless the caller changes the display type afterwards, as `External`
// does. Compression is off and the DSI factor is at its unraised value by default, so a case names
// just what it varies.
CoreClockDemand Output(uint32_t kind, uint32_t pixelKHz, bool compressed = false, uint32_t slicePerLine = 0,
                       uint32_t dsiPercent = kDsiBandwidthPercentUnraised) {
  CoreClockDemand d;
  d.PixelClockKHz = pixelKHz;
  d.OutputKind = kind;
  d.AcpiDisplayType = kAcpiDisplayTypeInternalPanel;
  d.CompressionEnabled = compressed;
  d.SlicePerLineSetting = slicePerLine;
  d.DsiBandwidthPercent = dsiPercent;
  return d;
}

class MinimumCoreClockTest : public testing::TestWithParam<MinimumCase> {};

TEST_P(MinimumCoreClockTest, SmallestClockAboveThePixelRate) {
  const MinimumCase& c = GetParam();
  CoreMachine m(c.variant, ClockScenario(c.refKHz, 0));
  // CoreClockInit is not run, so the table is selected directly. No PLL has to be running for the
  // lookup.
  SelectCoreClockTable();
  EXPECT_EQ(MinimumCoreClockForOutput(c.output, c.table), c.keyMHz);
}

constexpr auto kTable = CoreClockTableChoice::VariantTable;
constexpr auto kWave = CoreClockTableChoice::WaveformTable;
constexpr uint32_t kHdmi = 2;

// A row fits when twice its key, in MHz, is strictly above the pixel rate. The whole-MHz key
// counts, not the real frequency: 344,000 kHz is refused by key 172 although 172.8 MHz would give
// 345.6. One slice per line on a panel halves the capacity, so 172,000 kHz already needs 192. DSI
// is scaled first: 200,000 kHz at 180 percent becomes 360,000, which 172 cannot carry and 192 can.
// Waveform rows follow the same rule: 326,000 is exactly twice 163, so 204 is chosen.
INSTANTIATE_TEST_SUITE_P(
    CoreClock, MinimumCoreClockTest,
    testing::Values(MinimumCase{"BelowTwiceTheKey", 2, 19200, Output(kOutputKindEdp, 343999), kTable, 172},
                    MinimumCase{"TwiceTheKeyDoesNotQualify", 2, 19200, Output(kOutputKindEdp, 344000), kTable, 192},
                    MinimumCase{"OnlyRowsOfTheReference", 2, 24000, Output(kOutputKindEdp, 300000), kTable, 176},
                    MinimumCase{"OneSlicePerLineIsOnePixelPerClock", 2, 19200,
                                Output(kOutputKindEdp, 172000, true, 1), kTable, 192},
                    MinimumCase{"OtherSliceSettingKeepsTwo", 2, 19200, Output(kOutputKindEdp, 172000, true, 2),
                                kTable, 172},
                    MinimumCase{"CompressionOnlyCountsForPanels", 2, 19200, Output(kHdmi, 172000, true, 1), kTable,
                                172},
                    MinimumCase{"DsiScaledByItsBandwidth", 2, 19200, Output(kOutputKindDsi, 200000, false, 0, 180),
                                kTable, 192},
                    MinimumCase{"DsiAtTheUnraisedFactor", 2, 19200, Output(kOutputKindDsi, 300000), kTable, 172},
                    MinimumCase{"NothingFast Enough", 2, 19200, Output(kOutputKindEdp, 1400000), kTable, 0},
                    MinimumCase{"WaveformRows", 1, 38400, Output(kOutputKindEdp, 326000), kWave, 204},
                    MinimumCase{"WaveformRowsNeedTheirReference", 2, 19200, Output(kOutputKindEdp, 1000), kWave, 0}),
    [](const auto& info) {
      // GoogleTest accepts letters, digits and underscores in parameter names, so the space in one
      // of the names has to go before registration.
      std::string n = info.param.name;
      std::erase(n, ' ');
      return n;
    });

// The display type is what makes this output external; the HDMI kind alone would still leave it
// marked as the internal panel.
CoreClockDemand External(uint32_t pixelKHz) {
  CoreClockDemand d = Output(kHdmi, pixelKHz);
  d.AcpiDisplayType = 3;
  return d;
}

// Covers a raise, a drop below the boot clock and the return. 700 MHz of pixels needs a key above
// 350 and gets 556; 300 MHz needs one above 150 and gets 172.
TEST(CoreClockUpdate, FollowsTheInternalPanelAndReturnsToTheBootClock) {
  CoreMachine m(2, ClockScenario(19200, 382));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  const CoreClockState& clock = gDriver.core.Clock;

  CoreClockDemand fast = Output(kOutputKindEdp, 700000);
  ASSERT_EQ(CoreClockUpdate(TRUE, &fast, 1), EFI_SUCCESS);
  EXPECT_EQ(clock.CurrentCoreClockMHz, 556u);
  EXPECT_EQ(m.simulatedCoreClockKey(), 556u);

  CoreClockDemand slow = Output(kOutputKindEdp, 300000);
  ASSERT_EQ(CoreClockUpdate(TRUE, &slow, 1), EFI_SUCCESS);
  EXPECT_EQ(clock.CurrentCoreClockMHz, 172u);
  EXPECT_EQ(m.simulatedCoreClockKey(), 172u);

  // FALSE with no outputs asks for the boot clock, so a null array is fine with a count of 0.
  ASSERT_EQ(CoreClockUpdate(FALSE, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(clock.CurrentCoreClockMHz, 192u);
  EXPECT_EQ(m.simulatedCoreClockKey(), 192u);
  // The timer denominator must follow the clock back as well: 2.5 x 192 = 480.
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerDenominator) & sim::core_regs::kDerivedTimerValue, 480u);
}

TEST(CoreClockUpdate, ExternalOutputKeepsTheBootClockWithoutTouchingHardware) {
  CoreMachine m(2, ClockScenario(19200, 382));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  // Drops the accesses made during initialization, so the check for no writes covers the update
  // alone.
  m.bus().clearLog();
  // 300 MHz in all: the 192 MHz boot clock carries both pipes.
  CoreClockDemand outputs[2] = {Output(kOutputKindEdp, 100000), External(200000)};
  EXPECT_EQ(CoreClockUpdate(TRUE, outputs, 2), EFI_SUCCESS);
  EXPECT_EQ(gDriver.core.Clock.CurrentCoreClockMHz, 192u);
  EXPECT_TRUE(m.writes().empty());
}

// Two pipes share two pixels per core clock cycle: where the clock the
// update would keep or choose carries each output but not both together,
// it is raised to the smallest that carries their sum; where none does, the
// running clock stays and the update fails.
struct SumCase {
  const char* name;
  uint32_t variant, refKHz, bootCode;
  // Passed as the first argument of CoreClockUpdate: true fits the clock to the demand, false goes
  // for the boot clock. The summed rate is enforced in both modes, so false can still end above
  // the boot clock.
  bool fit;
  CoreClockDemand outputs[2];
  EFI_STATUS status;
  uint32_t keyMHz;  // running afterwards, in the driver's record and in the hardware
};

class SummedRateTest : public testing::TestWithParam<SumCase> {};

TEST_P(SummedRateTest, CoreClockCarriesBothPipes) {
  const SumCase& c = GetParam();
  CoreMachine m(c.variant, ClockScenario(c.refKHz, c.bootCode));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  EXPECT_EQ(CoreClockUpdate(c.fit, c.outputs, 2), c.status);
  EXPECT_EQ(gDriver.core.Clock.CurrentCoreClockMHz, c.keyMHz);
  EXPECT_EQ(m.simulatedCoreClockKey(), c.keyMHz);
  // Ties the status to the sum check in both directions. After success the running clock carries
  // both outputs, as 307 does with 614 against 600 MHz; after the failure the kept 192 does not,
  // with 384 against 1,400.
  EXPECT_EQ(CoreClockCarriesSum(c.keyMHz, c.outputs, 2), c.status == EFI_SUCCESS);
}

// Even key 652 carries just 1,304 MHz, so two outputs of 700 MHz fail together although either
// would fit alone. In the waveform case 285 stops at 570 MHz, which makes 326 the first row above
// 600.
INSTANTIATE_TEST_SUITE_P(
    CoreClockUpdate, SummedRateTest,
    testing::Values(
        // Boot 192 MHz (384 MHz of pixels): 300 + 300 MHz needs 307 (614).
        SumCase{"ExternalClonePastTheBootClock", 2, 19200, 382, false, {External(300000), External(300000)}, EFI_SUCCESS, 307},
        SumCase{"ExternalBesideAPanelPastTheBootClock", 2, 19200, 382, true,
                {Output(kOutputKindEdp, 300000), External(300000)}, EFI_SUCCESS, 307},
        SumCase{"BootClockCarriesTheSum", 2, 19200, 382, false, {External(150000), External(200000)}, EFI_SUCCESS, 192},
        SumCase{"NoClockCarriesTheSum", 2, 19200, 382, false, {External(700000), External(700000)}, EFI_DEVICE_ERROR, 192},
        // Variant 1 at 652 gates its PLL: 300 MHz alone needs 163, both 326.
        SumCase{"WaveformCarriesBoth", 1, 38400, 1304, true, {External(300000), External(300000)}, EFI_SUCCESS, 326}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreClockUpdate, NoClockFastEnoughKeepsTheRunningClock) {
  CoreMachine m(2, ClockScenario(19200, 382));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  m.bus().clearLog();
  // 2,000 MHz is beyond the 1,304 MHz of the highest key, so the demand fails even with a single
  // pipe.
  CoreClockDemand huge = Output(kOutputKindEdp, 2000000);
  EXPECT_EQ(CoreClockUpdate(TRUE, &huge, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(gDriver.core.Clock.CurrentCoreClockMHz, 192u);
  EXPECT_TRUE(m.writesTo(kCorePll).empty());
  EXPECT_EQ(m.simulatedCoreClockKey(), 192u);
}

TEST(CoreClockUpdate, RefusedRequestLeavesThePllRunning) {
  CoreMachine m(2, ClockScenario(19200, 382));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  // Set after initialization, which needs its own request granted. The refusal then holds for the
  // rest of the test, so retrying does not help the driver.
  m.firmware().setRefusePowerLevels(UINT64_MAX);
  m.bus().clearLog();
  CoreClockDemand fast = Output(kOutputKindEdp, 700000);
  EXPECT_EQ(CoreClockUpdate(TRUE, &fast, 1), EFI_DEVICE_ERROR);
  // An update sends its request before it touches the PLL, unlike initialization, which first
  // stops a PLL it finds running. A refusal therefore leaves the display with its old clock,
  // though the derived timer has already been disabled by then.
  EXPECT_TRUE(m.writesTo(kCorePll).empty());
  EXPECT_EQ(m.simulatedCoreClockKey(), 192u);
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerNumerator) & sim::core_regs::kDerivedTimerEnable, 0u) << "stays disabled after a failure";
}

TEST(CoreClockUpdate, UnansweredNotificationDoesNotFailTheChange) {
  CoreMachine m(2, ClockScenario(19200, 382));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  const size_t sent = m.firmware().messages().size();
  // Messages are numbered from zero, so the request of the coming change has index `sent` and the
  // notification `sent + 1`.
  m.firmware().setHangFromMessage(sent + 1);  // the request is answered, the notification not
  EXPECT_EQ(CoreClockChange(652), EFI_SUCCESS);
  EXPECT_EQ(m.simulatedCoreClockKey(), 652u);
  // Exactly two new messages: the unanswered notification is not sent again. By then the clock
  // already runs at 652, so reporting a failure would misstate the hardware.
  EXPECT_EQ(m.firmware().messages().size(), sent + 2);
}

TEST(CoreClockUpdate, Variant1GatesTheFixedPllWithTheWaveform) {
  CoreMachine m(1, ClockScenario(38400, 1304));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  const CoreClockState& clock = gDriver.core.Clock;
  // Counted after initialization, so that a later equal count shows that the update left the PLL
  // alone.
  const size_t pllWrites = m.writesTo(kCorePll).size();

  CoreClockDemand slow = Output(kOutputKindEdp, 300000);
  ASSERT_EQ(CoreClockUpdate(TRUE, &slow, 1), EFI_SUCCESS);
  // The PLL gives 652.8 MHz after the divide by two, and a waveform with 4 of 16 bits set passes a
  // quarter of it, 163.2 MHz. The denominator below follows that real frequency: 2.5 x 163.2 =
  // 408.
  EXPECT_EQ(clock.CurrentCoreClockMHz, 163u);
  EXPECT_EQ(m.simulatedCoreClockKey(), 163u);
  EXPECT_EQ(m.writesTo(kCorePll).size(), pllWrites) << "the PLL keeps running at 1,305.6 MHz";
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerDenominator) & sim::core_regs::kDerivedTimerValue, 408u);
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerNumerator), sim::core_regs::kDerivedTimerEnable | 60u);

  CoreClockDemand faster = Output(kOutputKindEdp, 500000);
  ASSERT_EQ(CoreClockUpdate(TRUE, &faster, 1), EFI_SUCCESS);
  // 500 MHz needs a key above 250. Seven of 16 waveform bits give 285.6 MHz, reached by changing
  // from one gated clock directly to another.
  EXPECT_EQ(clock.CurrentCoreClockMHz, 285u);
  EXPECT_EQ(m.simulatedCoreClockKey(), 285u);

  ASSERT_EQ(CoreClockUpdate(FALSE, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(clock.CurrentCoreClockMHz, 652u);
  // Going back to 652 takes the gating off again; leaving it on would keep the clock at a fraction
  // of what the driver records.
  EXPECT_EQ(m.reg(kCoreClockWaveform) & kCoreClockWaveformEnable, 0u);
  EXPECT_EQ(m.simulatedCoreClockKey(), 652u);
}

// Booting with code 651 means 326 MHz, where the driver reprograms the PLL from the variant's rows
// instead of gating it. The same demand that gives 163 from a 652 boot therefore gives 172 here:
// 38.4 MHz x 9 / 2 = 172.8.
TEST(CoreClockUpdate, Variant1Below652UsesItsTable) {
  CoreMachine m(1, ClockScenario(38400, 651));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  CoreClockDemand slow = Output(kOutputKindEdp, 300000);
  ASSERT_EQ(CoreClockUpdate(TRUE, &slow, 1), EFI_SUCCESS);
  EXPECT_EQ(gDriver.core.Clock.CurrentCoreClockMHz, 172u);
  EXPECT_EQ(m.coreClock().pllRatio(), 9u);
  EXPECT_EQ(m.simulatedCoreClockKey(), 172u);
  EXPECT_EQ(m.reg(kCoreClockWaveform) & kCoreClockWaveformEnable, 0u);
}

TEST(CoreClockUpdate, WaveformWithoutAFittingRowChangesNothing) {
  CoreMachine m(1, ClockScenario(38400, 1304));
  ASSERT_EQ(CoreClockInit(), EFI_SUCCESS);
  m.bus().clearLog();
  CoreClockDemand huge = Output(kOutputKindEdp, 1400000);
  EXPECT_EQ(CoreClockUpdate(TRUE, &huge, 1), EFI_DEVICE_ERROR);
  // Stronger than checking the PLL alone: the row is looked up before the timer is disabled or a
  // request is sent, so a demand that cannot be met leaves no trace.
  EXPECT_TRUE(m.writes().empty());
  EXPECT_EQ(m.simulatedCoreClockKey(), 652u);
}

// `keyMHz` supplies the frequency part of the word, while the level after a change comes from the
// hardware state that `scenario` sets up. The two may disagree, and several cases rely on that.
struct WordCase {
  const char* name;
  uint32_t variant;
  json scenario;
  PowerLevelWordKind kind;
  uint32_t keyMHz;
  uint32_t word;
};

class PowerLevelWordTest : public testing::TestWithParam<WordCase> {};

TEST_P(PowerLevelWordTest, CarriesFrequencyAndLevel) {
  const WordCase& c = GetParam();
  CoreMachine m(c.variant, c.scenario);
  // No clock is initialized, so the PLL state seen by the word is exactly the one the scenario
  // gives at reset.
  SelectCoreClockTable();
  EXPECT_EQ(PowerLevelDataWord(c.kind, c.keyMHz), c.word);
}

constexpr auto kPre = PowerLevelWordKind::PreChange;
constexpr auto kPost = PowerLevelWordKind::PostChange;
// 24 MHz x 46 / 2 = 552 MHz, and the control code 1102 is 2 x (552 - 1).
const json kPllAt552 =
    Domain0Up({{"core_clock", {{"reference_khz", 24000u}, {"control", 1102u}, {"pll", {{"enabled", true}, {"ratio", 46u}}}}}});
// 38.4 MHz x 34 / 2 = 652.8 MHz, whose code rounds to 1304.
const json kPllAt652V1 =
    Domain0Up({{"core_clock", {{"reference_khz", 38400u}, {"control", 1304u}, {"pll", {{"enabled", true}, {"ratio", 34u}}}}}});

// Variant 1 puts the rounded MHz in bits 16 and up: 652 becomes 653, while 39 (0x27) and 192 go in
// unchanged. With no PLL running its level is 0, and either the fast core clock or the display PLL
// raises it to 3. Variant 3 ignores display PLLs and reports level 0 for key 652, because its core
// PLL is off.
INSTANTIATE_TEST_SUITE_P(
    PowerLevel, PowerLevelWordTest,
    testing::Values(
        WordCase{"Variant1PreChangeRoundsUp", 1, json::object(), kPre, 652, 0x08000003u | (653u << 16)},
        WordCase{"Variant1PostChangeCoreClockOff", 1, json::object(), kPost, 39, 0x08270000u},
        WordCase{"Variant1PostChangeLevelOfRunningClock", 1, kPllAt652V1, kPost, 652, 0x08000003u | (653u << 16)},
        WordCase{"Variant1PostChangeDisplayPllNeedsLevel3", 1,
                 support::WithDisplayCorePowered(json{{"display_pll", {{"on_at_reset", {3}}}}}),
                 kPost, 192, 0x08000003u | (192u << 16)},
        WordCase{"Variant1PostChangeNothingRunning", 1, json::object(), kPost, 192, 0x08000000u | (192u << 16)},
        WordCase{"Variant2PreChange", 2, json::object(), kPre, 652, 3},
        WordCase{"Variant2PostChangeAt552", 2, kPllAt552, kPost, 552, 2},
        WordCase{"Variant3PostChangePllOff", 3, json::object(), kPost, 652, 0},
        WordCase{"Variant3IgnoresDisplayPlls", 3, json{{"display_pll", {{"on_at_reset", {3}}}}}, kPost, 652, 0},
        WordCase{"Variant4AlwaysLevel3", 4, json::object(), kPost, 172, 3},
        WordCase{"Variant5Level0", 5, json::object(), kPost, 172, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver asks for the level before it raises the clock: from the boot
// clock at 192 (level 0 after bring-up) to 652.
TEST(PowerGates, CoreClockChangeIsGrantedFirst) {
  CoreMachine m(2, ClockScenario(19200, 382));
  // The full bring-up runs here instead of CoreClockInit, so the granted level is the one a driver
  // in normal use starts from.
  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  EXPECT_EQ(m.firmware().grantedPowerLevel(), 0u);
  ASSERT_EQ(CoreClockChange(652), EFI_SUCCESS);
  EXPECT_EQ(m.simulatedCoreClockKey(), 652u);
  // Reaching 652 does not show in which order the steps came. The simulated machine must also have
  // reported no complaint while the level and the clock were changed.
  EXPECT_TRUE(m.bus().diagnostics().empty());
}

}  // namespace
