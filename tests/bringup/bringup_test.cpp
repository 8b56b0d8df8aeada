// Display core bring-up and shutdown against the simulated controller: the
// state the hardware ends in, the order of the register accesses, and the
// fault paths with their statuses and bounded virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bringup/core_machine.h"
#include "sim/display/display_core_registers.h"
#include "core/core_clock.h"
#include "core/data_buffer.h"
#include "core/display_core.h"
#include "core/mailbox.h"
#include "core/power_domains.h"

namespace {

using coretest::CoreMachine;
using nlohmann::json;

// Describes the simulated machine: it starts from `extra` and fills in just the keys that are
// missing, so a case can override a default. For Variant1From19MHz, `extra` already holds
// reference_khz 19200, and the 38400 passed as refKHz is not used. operator[] adds a missing
// section as null, which the assignment then turns into an object.
json Scenario(uint32_t refKHz, uint32_t bootCode, json extra = json::object()) {
  json s = extra;
  if (!s["core_clock"].contains("reference_khz")) s["core_clock"]["reference_khz"] = refKHz;
  if (!s["core_clock"].contains("control")) s["core_clock"]["control"] = bootCode;
  if (!s["display_firmware"].contains("memory_latency_words"))
    s["display_firmware"]["memory_latency_words"] = {"0x0A0B0C05", "0x01020304"};
  return s;
}

// Tuning: bits 3:0, 11:8, 19:17 and 21 cleared, bits 4, 12, 16 and 20 set.
constexpr uint32_t Tuned(uint32_t before) { return (before & ~0x002E0F0Fu) | 0x00111010u; }

struct VariantCase {
  const char* name;
  uint32_t variant, refKHz, bootCode;
  bool peripheral24MHz;
  uint32_t keyMHz;
  uint32_t peripheralKHz;
  uint32_t peripheralField;  // bits 29:16 and 13:11 of 0xC6204
  uint32_t shutdownLevel;    // required level once everything is off
};

class BringUpVariantTest : public testing::TestWithParam<VariantCase> {};

TEST_P(BringUpVariantTest, CoreComesUpAndShutdownLeavesItOff) {
  const VariantCase& c = GetParam();
  json s = Scenario(c.refKHz, c.bootCode);
  s["core_clock"]["peripheral_strap_24mhz"] = c.peripheral24MHz;
  // Three start values for the tuning rule: all ones shows which bits are cleared, zero shows
  // which are set, and 0x00200F0F holds just bits that must go, so it ends as 0x00111010.
  s["registers"] = {{"0x45038", "0xFFFFFFFF"}, {"0x45048", "0x0"}, {"0x4504C", "0x00200F0F"}};
  CoreMachine m(c.variant, s);

  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  EXPECT_FALSE(gDriver.lifecycle.DisplayUnavailable);
  // Checks both the simulated power and the status bit for each domain; domain 5 is not part of
  // bring-up and must stay unrequested.
  for (unsigned d = 0; d <= 4; ++d) {
    EXPECT_TRUE(m.domains().powered(d)) << "domain " << d;
    EXPECT_TRUE(m.domains().statusUp(d)) << "domain " << d;
  }
  EXPECT_FALSE(m.domains().requested(5));
  EXPECT_TRUE(m.dataBuffer().powered(0));
  EXPECT_TRUE(m.dataBuffer().powered(1));
  EXPECT_EQ(m.reg(0x45038), Tuned(0xFFFFFFFF));
  EXPECT_EQ(m.reg(0x45048), Tuned(0));
  EXPECT_EQ(m.reg(0x4504C), Tuned(0x00200F0F));
  EXPECT_NE(m.reg(sim::core_regs::kClockGateControl) & sim::core_regs::kClockGateBit, 0u);
  EXPECT_EQ(m.reg(sim::core_regs::kEventMask), 0xFFFFFFFFu);
  EXPECT_NE(m.reg(sim::core_regs::kCoreEnable) & sim::core_regs::kCoreEnableBit, 0u);
  // The derived timer runs at 24 MHz from whatever core clock it is given.
  const uint32_t numerator = m.reg(sim::core_regs::kDerivedTimerNumerator);
  const uint32_t denominator = m.reg(sim::core_regs::kDerivedTimerDenominator) & sim::core_regs::kDerivedTimerValue;
  EXPECT_NE(numerator & sim::core_regs::kDerivedTimerEnable, 0u);
  ASSERT_NE(denominator, 0u);
  // The check is on the resulting rate, not on the register values, so the driver may use any
  // fraction that fits: at 192000 kHz, 1/8 gives 24000.
  EXPECT_EQ(m.coreClock().frequencyKHz() * (numerator & sim::core_regs::kDerivedTimerValue) / denominator, 24000u);

  // A reference, so the check after shutdown reads the updated 24 MHz and not a copy from
  // bring-up.
  const CoreClockState& clock = gDriver.core.Clock;
  EXPECT_EQ(clock.CurrentCoreClockMHz, c.keyMHz);
  EXPECT_EQ(clock.BootCoreClockMHz, c.keyMHz);
  // Ties the driver's record to the clock the simulated PLL really produces; the record alone
  // could be right while the hardware runs at another rate.
  EXPECT_EQ(m.simulatedCoreClockKey(), c.keyMHz) << "simulated " << m.coreClock().frequencyKHz() << " kHz";
  EXPECT_EQ(clock.MemoryLatencyWord, 0x0A0B0C05u);
  EXPECT_EQ(clock.SecondLatencyWord, 0x01020304u);
  EXPECT_EQ(clock.PeripheralRefClockKHz, c.peripheralKHz);
  EXPECT_EQ(m.reg(sim::core_regs::kPeripheralRefClock) & sim::core_regs::kPeripheralRefClockFields, c.peripheralField);

  ASSERT_EQ(DisplayCoreShutdown(), EFI_SUCCESS);
  for (unsigned d = 0; d <= 4; ++d) EXPECT_FALSE(m.domains().powered(d)) << "domain " << d;
  EXPECT_FALSE(m.dataBuffer().powered(0));
  EXPECT_FALSE(m.dataBuffer().powered(1));
  EXPECT_FALSE(m.coreClock().pllEnabled());
  EXPECT_FALSE(m.coreClock().pllLocked());
  EXPECT_EQ(clock.CurrentCoreClockMHz, 24u);
  EXPECT_EQ(m.reg(sim::core_regs::kDerivedTimerNumerator) & sim::core_regs::kDerivedTimerEnable, 0u);
  for (uint32_t reg : sim::core_regs::kPortBufferShutdown) EXPECT_NE(m.reg(reg) & sim::core_regs::kPortBufferShutdownBit, 0u);
  for (uint32_t reg : sim::core_regs::kPhyControl) EXPECT_EQ(m.reg(reg) & sim::core_regs::kPhyEnable, 0u);
  const auto words = m.firmware().powerLevelWords();
  ASSERT_GE(words.size(), 2u);
  // The last word carries the required level in its low bits under bit 31: 0x80000003 for variant
  // 4 and 0x80000000 for the other three.
  EXPECT_EQ(words.back(), 0x80000000u | c.shutdownLevel);
  if (c.variant == 1) {
    EXPECT_EQ(words[words.size() - 2], 0x08270000u) << "announces the clock off";
  }
  EXPECT_EQ(m.livePoolBlocks(), 0);
}

// Variant 5 has no row here because its bring-up ends in an error, which BringUpFaultTest checks.
INSTANTIATE_TEST_SUITE_P(
    BringUp, BringUpVariantTest,
    testing::Values(VariantCase{"Variant1", 1, 38400, 1304, false, 652, 38400, 0x10261000, 0},
                    VariantCase{"Variant2", 2, 19200, 382, false, 192, 19200, 0x10130800, 0},
                    VariantCase{"Variant3", 3, 24000, 622, true, 312, 24000, 0x00180000, 0},
                    VariantCase{"Variant4", 4, 38400, 612, false, 307, 38400, 0x10261000, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Index of the first logged access matching `match`, or SIZE_MAX.
size_t FirstAccess(const std::vector<sim::RegisterAccess>& log, size_t from,
                   const std::function<bool(const sim::RegisterAccess&)>& match) {
  for (size_t i = from; i < log.size(); ++i)
    if (match(log[i])) return i;
  return SIZE_MAX;
}

// The matchers capture by value, since they are kept in tables and run after the function that
// made them has returned.
auto WriteTo(uint32_t offset) {
  return [offset](const sim::RegisterAccess& a) { return a.kind == sim::RegisterAccess::Write && a.offset == offset; };
}
// Matches when all of `bits` are set, whatever the other bits hold. That lets a step look for one
// domain's request in a register shared by all domains.
auto WriteSetting(uint32_t offset, uint32_t bits) {
  return [offset, bits](const sim::RegisterAccess& a) {
    return a.kind == sim::RegisterAccess::Write && a.offset == offset && (a.value & bits) == bits;
  };
}
// Matches a write that leaves all of `bits` at 0, whether or not they were 1 before, so the caller
// has to start from a log in which such a write means a release.
auto WriteClearing(uint32_t offset, uint32_t bits) {
  return [offset, bits](const sim::RegisterAccess& a) {
    return a.kind == sim::RegisterAccess::Write && a.offset == offset && (a.value & bits) == 0;
  };
}
auto Command(uint32_t command) { return WriteSetting(kMailboxCommand, command | kMailboxBusy); }

TEST(BringUpOrder, RegisterAccessesFollowTheHardwareOrder) {
  CoreMachine m(2, Scenario(19200, 382));
  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  const auto& log = m.bus().log();

  struct Step {
    const char* name;
    std::function<bool(const sim::RegisterAccess&)> match;
  };
  // Domain 0 has to be up before the core PLL is touched, and the clock and its power level word
  // come before domains 2, 1, 3 and 4, in that order. Other accesses may fall between the listed
  // steps.
  const Step steps[] = {
      {"presence read", [](const auto& a) { return a.kind == sim::RegisterAccess::Read && a.offset == kDisplayPresence; }},
      {"peripheral reference clock", WriteTo(sim::core_regs::kPeripheralRefClock)},
      {"firmware ready query", Command(kMailboxCommandFirmwareReady)},
      {"framebuffer page-table entries", [](const auto& a) { return a.width == 8 && a.offset >= 0x800000; }},
      {"core control bit", WriteTo(sim::core_regs::kClockGateControl)},
      {"event mask", WriteTo(sim::core_regs::kEventMask)},
      {"domain 0 request", WriteSetting(kPowerDomainControl, kPowerDomains[0].Request)},
      {"core enable bit", WriteTo(sim::core_regs::kCoreEnable)},
      {"derived timer off", WriteTo(sim::core_regs::kDerivedTimerNumerator)},
      {"core PLL", WriteTo(kCorePll)},
      {"core clock control", WriteTo(kCoreClockControl)},
      {"bring-up power level word", WriteSetting(kMailboxData0, 0xB0000000u)},
      {"domain 2 request", WriteSetting(kPowerDomainControl, kPowerDomains[2].Request)},
      {"domain 1 request", WriteSetting(kPowerDomainControl, kPowerDomains[1].Request)},
      {"domain 3 request", WriteSetting(kPowerDomainControl, kPowerDomains[3].Request)},
      {"domain 4 request", WriteSetting(kPowerDomainControl, kPowerDomains[4].Request)},
      {"data buffer bank 0", WriteTo(kDataBufferBank0)},
      {"data buffer bank 1", WriteTo(kDataBufferBank1)},
      {"tuning 0x45038", WriteTo(kDataBufferTuning[0])},
      {"tuning 0x45048", WriteTo(kDataBufferTuning[1])},
      {"tuning 0x4504C", WriteTo(kDataBufferTuning[2])},
      {"memory latency query", Command(kMailboxCommandMemoryLatency)},
      {"final query", Command(kMailboxCommandFinalQuery)},
  };
  // Each search starts one past the last hit. That enforces the order and keeps one access from
  // standing for two steps.
  size_t at = 0;
  for (const Step& step : steps) {
    const size_t found = FirstAccess(log, at, step.match);
    ASSERT_NE(found, SIZE_MAX) << step.name << " missing or out of order";
    at = found + 1;
  }
  EXPECT_TRUE(m.writesTo(sim::core_regs::kDisplayControl).empty()) << "the variant-5 control bits stay untouched";
}

TEST(BringUpOrder, DomainsAlreadyOnAreNeitherWrittenNorPolled) {
  // Domains 0 to 4 are on at reset, so a write to the control register would be a needless request
  // and a status read a needless wait.
  CoreMachine m(2, Scenario(19200, 382, json{{"power_domains", {{"on_at_reset", {0u, 1u, 2u, 3u, 4u}}}}}));
  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  EXPECT_TRUE(m.writesTo(kPowerDomainControl).empty());
  EXPECT_EQ(m.readsOf(kPowerDomainStatus), 0u);
}

TEST(BringUpOrder, OnlyTheDomainsThatAreOffAreRequested) {
  // Domain 1 up at reset has domain 0, which feeds it, up as well.
  CoreMachine m(2, Scenario(19200, 382, json{{"power_domains", {{"on_at_reset", {1u}}}}}));
  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  std::vector<uint32_t> newlyRequested;
  // Starts with the requests already present at reset. Each write is reduced to the request bits
  // it adds, so a write holding domains 0, 1 and 2 counts as domain 2, and the next one with
  // domain 3 added counts as domain 3. A write that adds nothing would appear as 0 and fail the
  // comparison.
  uint32_t before = kPowerDomains[0].Request | kPowerDomains[1].Request;
  for (const auto& w : m.writesTo(kPowerDomainControl)) {
    uint32_t requests = 0;
    for (const auto& d : kPowerDomains) requests |= w.value & d.Request;
    newlyRequested.push_back(requests & ~before);
    before = requests;
  }
  EXPECT_EQ(newlyRequested,
            (std::vector<uint32_t>{kPowerDomains[2].Request, kPowerDomains[3].Request, kPowerDomains[4].Request}));
}

// Relaxed mode overrides both reasons for leaving the engine alone: its row has the presence bit
// clear and the display turned off by the table, and bring-up still runs.
struct UnavailableCase {
  const char* name;
  bool present, displayOff, relaxed;
  bool unavailable;
};

class PresenceTest : public testing::TestWithParam<UnavailableCase> {};

TEST_P(PresenceTest, AbsentEngineIsLeftAlone) {
  const UnavailableCase& c = GetParam();
  CoreMachine m(2, Scenario(19200, 382, json{{"display_firmware", {{"present", c.present}}}}), c.relaxed);
  gDriver.config.DisplayOff = c.displayOff;
  // A missing engine is not an error: bring-up returns success and reports the case through
  // DisplayUnavailable.
  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  EXPECT_EQ(gDriver.lifecycle.DisplayUnavailable, c.unavailable);
  if (c.unavailable) {
    ASSERT_EQ(m.bus().log().size(), 1u) << "only the presence register is touched";
    EXPECT_EQ(m.bus().log()[0].offset, kDisplayPresence);
  } else {
    // Domain 4 is the last one requested, so finding it powered shows that bring-up got past the
    // presence check and through the domains.
    EXPECT_TRUE(m.domains().powered(4));
  }
}

INSTANTIATE_TEST_SUITE_P(BringUp, PresenceTest,
                         testing::Values(UnavailableCase{"PresenceBitClear", false, false, false, true},
                                         UnavailableCase{"DisplayOffByTable", true, true, false, true},
                                         UnavailableCase{"RelaxedIgnoresPresence", false, true, true, false},
                                         UnavailableCase{"Present", true, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// `scenario` injects one fault, `maxElapsedUs` bounds the virtual time until bring-up returns, and
// `check` looks at how far it got. `check` may be null when the status and time say enough.
struct FaultCase {
  const char* name;
  uint32_t variant;
  json scenario;
  bool relaxed;
  EFI_STATUS status;
  uint64_t maxElapsedUs;
  std::function<void(CoreMachine&)> check;
};

class BringUpFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(BringUpFaultTest, EndsWithItsStatusInBoundedTime) {
  const FaultCase& c = GetParam();
  // Defaults that suit the variant, 38400 kHz with boot code 1304 for variant 1 and 19200 with 382
  // otherwise; keys in the row's scenario take precedence.
  CoreMachine m(c.variant, Scenario(c.variant == 1 ? 38400 : 19200, c.variant == 1 ? 1304 : 382, c.scenario),
                c.relaxed);
  m.bus().setLogging(false);  // the long waits make millions of accesses
  EXPECT_EQ(DisplayCoreBringUp(), c.status);
  // now() serves as the elapsed time because each machine's clock begins at 0. A limit of 0 in a
  // row means that bring-up must return before its first pause.
  EXPECT_LE(m.now(), c.maxElapsedUs);
  EXPECT_EQ(m.livePoolBlocks(), 0);
  if (c.check) c.check(m);
}

// Bring-up before the firmware wait costs a few hundred microseconds; the
// page-table fill costs nothing in virtual time.
constexpr uint64_t kFirmwareLongBudget = 4000000;
constexpr uint64_t kSlack = 20000;

// The checks use the bring-up order to locate where the run stopped. A stuck data buffer bank
// differs: tuning still runs, though the result is an error. Relaxed mode carries on after a
// firmware failure or time-out, so those rows expect success and allow more time for the rest of
// the run.
INSTANTIATE_TEST_SUITE_P(
    BringUp, BringUpFaultTest,
    testing::Values(
        FaultCase{"DomainNeverAcknowledges", 2, {{"power_domains", {{"never_on", {2u}}}}}, false, EFI_DEVICE_ERROR,
                  kSlack,
                  [](CoreMachine& m) {
                    EXPECT_FALSE(m.domains().requested(1)) << "later domains are not requested";
                    EXPECT_FALSE(m.dataBuffer().requested(0));
                  }},
        FaultCase{"DomainStatusNeverFollows", 2, {{"power_domains", {{"no_status", {0u}}}}}, false,
                  EFI_DEVICE_ERROR, kSlack, [](CoreMachine& m) { EXPECT_FALSE(m.coreClock().pllEnabled()); }},
        FaultCase{"FirmwareNeverReady", 2, {{"display_firmware", {{"never_ready", true}}}}, false, EFI_DEVICE_ERROR,
                  kFirmwareLongBudget + kSlack,
                  [](CoreMachine& m) {
                    // Together with the upper limit this pins the wait to the full 4 s, so giving
                    // up early fails too.
                    EXPECT_GE(m.now(), kFirmwareLongBudget);
                    EXPECT_FALSE(m.domains().requested(0));
                  }},
        FaultCase{"FirmwareNeverReadyRelaxed", 2, {{"display_firmware", {{"never_ready", true}}}}, true, EFI_SUCCESS,
                  kFirmwareLongBudget + 2 * kSlack + 500000,
                  [](CoreMachine& m) { EXPECT_TRUE(m.domains().powered(4)); }},
        FaultCase{"FirmwareFailureFlag", 2, {{"display_firmware", {{"status", "0x102"}}}}, false, EFI_DEVICE_ERROR, 0,
                  [](CoreMachine& m) { EXPECT_TRUE(m.firmware().messages().empty()); }},
        FaultCase{"FirmwareFailedState", 2, {{"display_firmware", {{"status", 3u}}}}, false, EFI_DEVICE_ERROR, 0,
                  nullptr},
        FaultCase{"FirmwareFailureToleratedWhenRelaxed", 2, {{"display_firmware", {{"status", 3u}}}}, true,
                  EFI_SUCCESS, 500000 + kSlack, nullptr},
        FaultCase{"MailboxStaysBusy", 2, {{"display_firmware", {{"stuck_busy", true}}}}, false, EFI_DEVICE_ERROR,
                  kFirmwareLongBudget + kSlack,
                  [](CoreMachine& m) { EXPECT_TRUE(m.firmware().messages().empty()); }},
        FaultCase{"FinalQueryUnanswered", 2, {{"display_firmware", {{"hang_on_commands", {"0x23"}}}}}, false,
                  EFI_DEVICE_ERROR, kSlack,
                  [](CoreMachine& m) {
                    EXPECT_TRUE(m.domains().powered(4)) << "everything else was done";
                    EXPECT_TRUE(m.dataBuffer().powered(1));
                    // The latency query comes before the final one, so its answer is already
                    // stored when the final query gets none.
                    EXPECT_EQ(gDriver.core.Clock.MemoryLatencyWord, 0x0A0B0C05u);
                  }},
        FaultCase{"PowerLevelRefused", 1, {{"display_firmware", {{"refuse_power_levels", true}}}}, false,
                  EFI_DEVICE_ERROR, kSlack,
                  [](CoreMachine& m) {
                    const auto& first = m.firmware().messages();
                    ASSERT_FALSE(first.empty());
                    // Command 7 carries the power level requests. The earliest one, less the idle
                    // pause before it, marks the start of the attempts, and the time from there
                    // until return must stay within 3000 us plus one 10 us pause.
                    uint64_t firstRequest = UINT64_MAX;
                    for (const auto& msg : first)
                      if (msg.command == 7) firstRequest = std::min(firstRequest, msg.sent_us);
                    // The first attempt's idle pause precedes its message.
                    const uint64_t requestStart = firstRequest - kMailboxStepUs;
                    EXPECT_LE(m.now() - requestStart, 3000u + 10u) << "the budget and at most one retry pause";
                    EXPECT_FALSE(m.coreClock().pllEnabled());
                    EXPECT_FALSE(m.domains().requested(2));
                  }},
        FaultCase{"DataBufferBankSticks", 2, {{"data_buffer", {{"never_on", {1u}}}}}, false, EFI_DEVICE_ERROR, kSlack,
                  [](CoreMachine& m) { EXPECT_EQ(m.reg(kDataBufferTuning[2]), Tuned(0)) << "tuned anyway"; }},
        FaultCase{"CorePllNeverLocks", 2, {{"core_clock", {{"never_locks", true}}}}, false, EFI_DEVICE_ERROR, kSlack,
                  [](CoreMachine& m) { EXPECT_FALSE(m.domains().requested(2)); }},
        FaultCase{"Variant5HasNoCorePll", 5, json::object(), false, EFI_DEVICE_ERROR, kSlack,
                  [](CoreMachine& m) {
                    // Bits 26:23 and 15, which variant 5 sets during bring-up. Domain 0 is up and
                    // domain 2 is not requested, which puts the stop at the core PLL step between
                    // them.
                    EXPECT_EQ(m.reg(sim::core_regs::kDisplayControl) & 0x07808000u, 0x07808000u);
                    EXPECT_TRUE(m.domains().powered(0));
                    EXPECT_FALSE(m.coreClock().pllEnabled());
                    EXPECT_FALSE(m.domains().requested(2));
                  }},
        FaultCase{"Variant1From19MHz", 1, {{"core_clock", {{"reference_khz", 19200u}}}}, false, EFI_DEVICE_ERROR,
                  kSlack, [](CoreMachine& m) { EXPECT_FALSE(m.coreClock().pllEnabled()); }},
        FaultCase{"Variant1From24MHz", 1, {{"core_clock", {{"reference_khz", 24000u}}}}, false, EFI_DEVICE_ERROR,
                  kSlack, [](CoreMachine& m) { EXPECT_FALSE(m.coreClock().pllEnabled()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// `firmware` holds the reported state that picks the budget: in these rows 1 allows 50 ms and 2
// allows 4 s, while 0 is polled for up to 100 ms in case it changes.
struct ReadyCase {
  const char* name;
  json firmware;
  EFI_STATUS status;
  uint64_t minElapsedUs, maxElapsedUs;
};

class FirmwareReadyTest : public testing::TestWithParam<ReadyCase> {};

TEST_P(FirmwareReadyTest, BudgetFollowsTheReportedState) {
  const ReadyCase& c = GetParam();
  CoreMachine m(2, json{{"display_firmware", c.firmware}});
  m.bus().setLogging(false);
  EXPECT_EQ(WaitForFirmwareReady(), c.status);
  // The lower bound catches a wait that gives up or reports too soon, the upper one a wait that
  // runs on. When state 0 turns into a failure at 12000 us, polls 5000 us apart see it at 15000
  // us, so both bounds are 15000.
  EXPECT_GE(m.now(), c.minElapsedUs);
  EXPECT_LE(m.now(), c.maxElapsedUs);
}

// A query takes 30 µs (idle pause and reply); the 5 ms status pauses come
// first while the state is unreported.
INSTANTIATE_TEST_SUITE_P(
    BringUp, FirmwareReadyTest,
    testing::Values(
        ReadyCase{"ReadyAtOnce", {{"status", 2u}}, EFI_SUCCESS, 30, 30},
        ReadyCase{"UnreportedFor100msStillSucceeds", {{"status", 0u}}, EFI_SUCCESS, 100000, 100030},
        ReadyCase{"UnreportedThenLongWait",
                  {{"status", 0u}, {"status_changes", {{{"at_us", 12000u}, {"value", 2u}}}}, {"ready_at_us", 30000u}},
                  EFI_SUCCESS, 30000, 30040},
        ReadyCase{"UnreportedThenFailure", {{"status", 0u}, {"status_changes", {{{"at_us", 12000u}, {"value", "0x100"}}}}},
                  EFI_DEVICE_ERROR, 15000, 15000},
        ReadyCase{"ShortWaitReadyIn40ms", {{"status", 1u}, {"ready_at_us", 40000u}}, EFI_SUCCESS, 40000, 40040},
        ReadyCase{"ShortWaitHasOnly50ms", {{"status", 1u}, {"ready_at_us", 60000u}}, EFI_DEVICE_ERROR, 50000, 50030},
        ReadyCase{"LongWaitReadyLate", {{"status", 2u}, {"ready_at_us", 3900000u}}, EFI_SUCCESS, 3900000, 3900040},
        ReadyCase{"LongWaitExhausted", {{"status", 2u}, {"never_ready", true}}, EFI_DEVICE_ERROR, 4000000, 4000030}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shutdown, StepsRunInOrder) {
  // Variant 1 also sends 0x08270000 to announce the clock off, so its shutdown has that extra step
  // to check.
  CoreMachine m(1, Scenario(38400, 1304));
  ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
  // Removes the bring-up writes, some of which would match the steps below: the request for domain
  // 0 goes out while domain 4's bit is still clear.
  m.bus().clearLog();
  ASSERT_EQ(DisplayCoreShutdown(), EFI_SUCCESS);
  const auto& log = m.bus().log();
  // Domain 0 goes last of the domains, after the clock is off and the power level is back to 0. A
  // power level command comes before the PLL write, and the two data words follow once the PLL is
  // off.
  const std::function<bool(const sim::RegisterAccess&)> steps[] = {
      WriteClearing(kPowerDomainControl, kPowerDomains[4].Request),
      WriteClearing(kPowerDomainControl, kPowerDomains[3].Request),
      WriteClearing(kPowerDomainControl, kPowerDomains[2].Request),
      WriteClearing(kPowerDomainControl, kPowerDomains[1].Request),
      WriteClearing(kDataBufferBank0, kDataBufferPowerRequest),
      WriteClearing(kDataBufferBank1, kDataBufferPowerRequest),
      WriteClearing(sim::core_regs::kDerivedTimerNumerator, sim::core_regs::kDerivedTimerEnable),
      Command(kMailboxCommandPowerLevel),
      WriteClearing(kCorePll, kCorePllEnable),
      WriteSetting(kMailboxData0, 0x08270000u),
      WriteSetting(kMailboxData0, 0x80000000u),
      WriteClearing(kPowerDomainControl, kPowerDomains[0].Request),
      WriteTo(sim::core_regs::kPortBufferShutdown[0]),
      WriteTo(sim::core_regs::kPortBufferShutdown[1]),
      WriteTo(sim::core_regs::kPortBufferShutdown[2]),
      WriteTo(sim::core_regs::kPortBufferShutdown[3]),
      WriteTo(sim::core_regs::kPhyControl[0]),
      WriteTo(sim::core_regs::kPhyControl[1]),
      WriteTo(sim::core_regs::kPhyControl[2]),
      WriteTo(sim::core_regs::kPhyControl[3]),
  };
  size_t at = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const size_t found = FirstAccess(log, at, steps[i]);
    ASSERT_NE(found, SIZE_MAX) << "step " << i << " missing or out of order";
    at = found + 1;
  }
  EXPECT_EQ(m.readsOf(kPowerDomainStatus), 0u) << "the status register is not read on the way down";
}

TEST(Shutdown, DataBufferBankThatStaysOn) {
  {
    CoreMachine m(2, Scenario(19200, 382, json{{"data_buffer", {{"never_off", {1u}}}}}));
    ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
    EXPECT_EQ(DisplayCoreShutdown(), EFI_SUCCESS) << "bank 1 is not waited for";
    EXPECT_FALSE(m.coreClock().pllEnabled());
  }
  {
    // Bank 0 is waited for, unlike bank 1, so here shutdown ends with an error at that point.
    CoreMachine m(2, Scenario(19200, 382, json{{"data_buffer", {{"never_off", {0u}}}}}));
    ASSERT_EQ(DisplayCoreBringUp(), EFI_SUCCESS);
    EXPECT_EQ(DisplayCoreShutdown(), EFI_DEVICE_ERROR);
    EXPECT_TRUE(m.coreClock().pllEnabled()) << "later steps are not run";
    // Still the bring-up clock for 19200 kHz and code 382; it would read 24 had the clock step
    // run.
    EXPECT_EQ(gDriver.core.Clock.CurrentCoreClockMHz, 192u);
  }
}

}  // namespace
