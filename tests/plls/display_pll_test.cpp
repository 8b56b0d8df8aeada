// Port PLL programming, enable and disable against the simulated PLL blocks:
// the clock the hardware produces must be the rate asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bringup/core_machine.h"
#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "core/display_pll.h"
#include "core/display_pll_tables.h"
#include "sim/display/display_pll_model.h"
#include "state/display_output.h"

namespace {

using coretest::CoreMachine;
using nlohmann::json;

// DisplayPort allows the link clock +-300 ppm.
constexpr double kTolerancePpm = 300;

// Wires a display output to its own port record, so a test only names kind, port, spread and AUX
// kind. KindRecord points at the sibling member `port`, so an Output must stay where it was built:
// a copy would still point into the original.
struct Output {
  DisplayOutput output{};
  PortRecord port{};
  Output(UINT32 kind, UINT32 portNumber, UINT8 spread = 0, UINT32 auxKind = 0) {
    output.Signature = kDisplayOutputSignature;
    output.OutputKind = kind;
    output.PortNumber = portNumber;
    output.AcpiDisplayType = kind == kOutputKindEdp ? kAcpiDisplayInternalPanel : kAcpiDisplayExternal;
    // Ports 0 to 4 give selectors 1 to 5; a higher port gives 0, an output without a PLL, and
    // enable and disable then take another path.
    output.Pll = DisplayPllSelectorOfPort(portNumber);
    port.DownspreadEnabled = spread;
    port.AuxKind = auxKind;
    output.KindRecord = &port;
  }
};

// The reference belongs to the machine and must not be used after `m` goes out of scope.
sim::DisplayPllModel& Plls(CoreMachine& m) { return *m.machine().model<sim::DisplayPllModel>("display_pll"); }

// Checks the frequency the simulated PLL derives from its registers, not the value the driver was
// handed. The tolerance scales with the rate: 300 ppm of 162,000 kHz is 48.6 kHz.
void ExpectRate(CoreMachine& m, UINT32 selector, double rateKHz) {
  const double f = Plls(m).frequencyKHz(selector);
  EXPECT_NEAR(f, rateKHz, rateKHz * kTolerancePpm / 1e6) << "selector " << selector;
}

struct RateCase {
  // Not owned: the text must outlive the registered test parameters, see AllRates.
  const char* name;
  UINT32 kind;
  UINT8 spread;
  UINT32 auxKind;
  UINT32 rateKHz;
  bool spreadExpected;
};

class PllRateTest : public testing::TestWithParam<RateCase> {};

// Runs a full enable and disable on each of the five ports that have a PLL. Driver and model are
// both asked about selector port + 1, so programming the wrong port's block shows up as a wrong
// rate or a missing request.
TEST_P(PllRateTest, HardwareProducesTheRequestedRate) {
  const RateCase& c = GetParam();
  for (UINT32 port = 0; port < 5; ++port) {
    // A new machine per port, so no PLL setting or request from the previous turn can satisfy the
    // checks.
    CoreMachine m(2, support::WithDisplayCorePowered({}));
    Output o(c.kind, port, c.spread, c.auxKind);
    ASSERT_EQ(DisplayPllEnable(&o.output, c.rateKHz), EFI_SUCCESS) << "port " << port;
    EXPECT_TRUE(DisplayPllEnabled(port + 1));
    ExpectRate(m, port + 1, c.rateKHz);
    EXPECT_EQ(Plls(m).spreadEnabled(port + 1), c.spreadExpected);
    EXPECT_EQ(DisplayPllDisable(&o.output), EFI_SUCCESS);
    // Disable has to undo three separate things: the request, the lock that follows from it, and
    // the power request bit in the port's own block.
    EXPECT_FALSE(Plls(m).requested(port + 1));
    EXPECT_FALSE(Plls(m).locked(port + 1));
    EXPECT_EQ(m.reg(PortPllBlock(port) + kPllBlockReg4) & kPortPllPowerRequest, 0u);
  }
}

// Builds the 63 cases. The names live in a static array because RateCase keeps only a pointer and
// the cases are used after this function returns. The array has 200 slots and `add` does not check
// `n`, so enlarge it before the list outgrows it.
std::vector<RateCase> AllRates() {
  std::vector<RateCase> cases;
  static char names[200][48];
  size_t n = 0;
  auto add = [&](const char* prefix, UINT32 kind, UINT8 spread, UINT32 aux, UINT32 rate, bool sp) {
    // Prefix and rate together make the name, as in "Dp_162000" and "DpSpread_162000"; googletest
    // requires names to be unique within a suite, so a rate may appear once per prefix.
    std::snprintf(names[n], sizeof names[n], "%s_%u", prefix, rate);
    cases.push_back({names[n++], kind, spread, aux, rate, sp});
  };
  // Order matters: the first six rates serve both eDP and DisplayPort, the last four eDP alone.
  // 216000, for one, is refused on a DisplayPort output.
  const UINT32 dp[] = {162000, 270000, 540000, 810000, 312500, 421875, 216000, 243000, 324000, 432000};
  for (UINT32 i = 0; i < 10; ++i) add("Edp", kOutputKindEdp, 0, 0, dp[i], false);
  for (UINT32 i = 0; i < 6; ++i) {
    add("Dp", kOutputKindDp, 0, 0, dp[i], false);
    add("DpSpread", kOutputKindDp, 1, 0, dp[i], true);
    // The two alternate prefixes use AUX kinds 1 and 2, so both non-zero values are covered.
    add("DpAlternate", kOutputKindDp, 0, 1, dp[i], false);
    add("DpAlternateSpread", kOutputKindDp, 1, 2, dp[i], true);
  }
  // The tolerance is relative here too, so the entry 10 must be met within 0.003 kHz.
  const UINT32 hdmi[] = {25180, 27000,  74250,  148500, 594000, 85500,  241500, 193220, 297000, 262750,
                         209750, 147170, 198000, 154000, 10,     93083,  266640, 103753, 99703,  89883,
                         268500, 27030,  185580, 103793, 209800, 53570,  79500,  183600};
  for (UINT32 k : hdmi) add("Hdmi", kOutputKindHdmi, 0, 0, k, false);
  add("Dvi", kOutputKindDvi, 0, 0, 148500, false);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Plls, PllRateTest, testing::ValuesIn(AllRates()),
                         [](const testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

// The rows the board firmware documents, placed into their register bits.
struct FieldRow {
  const char* name;
  UINT32 kind;
  UINT8 spread;
  UINT32 auxKind;
  UINT32 rateKHz;
  // Matched by position with `got` in the test below; a failure's "field N" is the index in both
  // arrays.
  UINT32 values[25];
};

class PllFieldTest : public testing::TestWithParam<FieldRow> {};

// Enables the PLL of port 2 and cuts 25 fields out of its registers, so a right value in the wrong
// bits fails even if the resulting clock looks plausible.
TEST_P(PllFieldTest, FieldsLandInTheirBits) {
  const FieldRow& c = GetParam();
  CoreMachine m(2, support::WithDisplayCorePowered({}));
  Output o(c.kind, 2, c.spread, c.auxKind);
  ASSERT_EQ(DisplayPllEnable(&o.output, c.rateKHz), EFI_SUCCESS);
  // Port 2's block, 0x168000 + 2 * 0x1000, written out so that the check does not depend on
  // PortPllBlock.
  const UINT32 b = 0x16A000;
  // Shifts the field down and masks it to its width: for bits 31:27 the shift is 27 and the mask
  // 0x1F, so 0x18000000 reads as 3. A field of all 32 bits would shift by 32, which is undefined;
  // the widest used here has 21 bits.
  auto bits = [&](UINT32 off, int hi, int lo) { return (m.reg(b + off) >> lo) & ((1u << (hi - lo + 1)) - 1); };
  const UINT32 got[25] = {bits(0x188, 31, 27), bits(0x1C, 14, 12), bits(0x14, 31, 31), bits(0x4, 29, 29),
                          bits(0x1C, 11, 0),   bits(0x8, 31, 31),  bits(0xC, 15, 0),   bits(0xC, 31, 16),
                          bits(0x8, 15, 0),    bits(0x14, 30, 30), bits(0x14, 29, 10), bits(0x18, 31, 11),
                          bits(0x4, 30, 30),   bits(0x4, 23, 16),  bits(0x1C, 17, 15), bits(0x4, 7, 5),
                          bits(0x4, 10, 10),   bits(0x4, 8, 8),    bits(0x4, 27, 26),  bits(0x4, 25, 24),
                          bits(0x0, 31, 25),   bits(0x0, 15, 9),   bits(0x0, 23, 17),  bits(0x0, 7, 1),
                          bits(0x1C, 19, 18)};
  for (int f = 0; f < 25; ++f) EXPECT_EQ(got[f], c.values[f]) << "field " << f;
  // These last three checks cover bits that none of the 25 fields includes.
  EXPECT_NE(m.reg(b + 0x8) & (1u << 30), 0u);
  EXPECT_NE(m.reg(b + 0x4) & (1u << 31), 0u) << "power request";
  EXPECT_EQ(m.reg(b + 0x4) & ((1u << 0) | (1u << 9)), 0u);
}

// Rows are best read in pairs. Spread changes only fields 2, 10 and 11 of the standard 162,000 kHz
// row, and the two HDMI rates, a factor of four apart, differ only in field 15 (2 against 0).
INSTANTIATE_TEST_SUITE_P(
    Plls, PllFieldTest,
    testing::Values(
        FieldRow{"DpStandard162",
                 kOutputKindDp, 0, 0, 162000,
                 {3, 2, 0, 1, 226, 1, 39321, 3, 5, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 2, 4, 20, 65, 127, 0}},
        FieldRow{"DpSpread162",
                 kOutputKindDp, 1, 0, 162000,
                 {3, 2, 1, 1, 226, 1, 39321, 3, 5, 0, 38221, 49314, 0, 0, 0, 2, 1, 0, 2, 2, 4, 20, 65, 127, 0}},
        FieldRow{"DpAlternate162",
                 kOutputKindDp, 0, 2, 162000,
                 {1, 1, 0, 1, 304, 1, 49152, 0, 1, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 2, 5, 25, 65, 127, 0}},
        FieldRow{"Hdmi148500",
                 kOutputKindHdmi, 0, 0, 148500,
                 {3, 1, 0, 1, 86, 1, 26214, 2, 5, 1, 0, 0, 0, 0, 1, 2, 1, 0, 2, 3, 4, 15, 64, 124, 0}},
        FieldRow{"Hdmi594000",
                 kOutputKindHdmi, 0, 0, 594000,
                 {3, 1, 0, 1, 86, 1, 26214, 2, 5, 1, 0, 0, 0, 0, 1, 0, 1, 0, 2, 3, 4, 15, 64, 124, 0}}),
    [](const testing::TestParamInfo<FieldRow>& i) { return std::string(i.param.name); });

// Presets the bits around the fields before the enable, which must therefore read, modify and
// write back. In the last register the field value 3 joins the 27 preset bits, giving 0x1FFFFFFF.
TEST(Plls, BitsOutsideTheFieldsArePreserved) {
  CoreMachine m(2, support::WithDisplayCorePowered({}));
  const UINT32 b = PortPllBlock(1);
  m.bus().write32(b + 0x0, 0x01010101);    // bits 0, 8, 16, 24 belong to no field
  m.bus().write32(b + 0x188, 0x07FFFFFF);  // only 31:27 is a field
  Output o(kOutputKindDp, 1);
  ASSERT_EQ(DisplayPllEnable(&o.output, 270000), EFI_SUCCESS);
  EXPECT_EQ(m.reg(b + 0x0) & 0x01010101u, 0x01010101u);
  EXPECT_EQ(m.reg(b + 0x188), (3u << 27) | 0x07FFFFFFu);
}

struct RefusedCase {
  const char* name;
  UINT32 kind;
  // Replaces the display type the Output constructor derives from the kind.
  UINT32 acpiType;
  UINT8 spread;
  UINT32 auxKind;
  UINT32 rateKHz;
};

class PllRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(PllRefusedTest, RefusedBeforeTheEnableRegister) {
  const RefusedCase& c = GetParam();
  CoreMachine m(2, support::WithDisplayCorePowered({}));
  Output o(c.kind, 0, c.spread, c.auxKind);
  o.output.AcpiDisplayType = c.acpiType;
  // Selector 1 is a real PLL, so the refusal comes from the request itself; an output with
  // selector 0 would succeed without programming anything.
  o.output.Pll = 1;
  EXPECT_EQ(DisplayPllEnable(&o.output, c.rateKHz), EFI_DEVICE_ERROR);
  EXPECT_TRUE(m.writesTo(0x46010).empty());
  EXPECT_FALSE(Plls(m).requested(1));
}

// Several rows are one step from an accepted case: 216000 is valid for eDP, 148501 is 1 kHz off a
// listed HDMI rate, and 148500 works for HDMI without spread and for DVI with AUX kind 0. Rates
// are matched exactly, not rounded.
INSTANTIATE_TEST_SUITE_P(
    Plls, PllRefusedTest,
    testing::Values(RefusedCase{"DpAt216000", kOutputKindDp, 3, 0, 0, 216000},
                    RefusedCase{"DpUnknownRate", kOutputKindDp, 3, 0, 0, 162001},
                    RefusedCase{"EdpUnknownRate", kOutputKindEdp, 4, 0, 0, 100000},
                    RefusedCase{"HdmiAt148501", kOutputKindHdmi, 3, 0, 0, 148501},
                    RefusedCase{"HdmiWithSpread", kOutputKindHdmi, 3, 1, 0, 148500},
                    RefusedCase{"DviOnAlternateAux", kOutputKindDvi, 3, 0, 1, 148500},
                    RefusedCase{"Dsi", kOutputKindDsi, 4, 0, 0, 162000},
                    RefusedCase{"UnknownKind", 9, 3, 0, 0, 162000}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// 162,000 kHz without spread is an accepted eDP rate, so the first refusal is due to the spread
// flag alone.
TEST(Plls, EdpPanelWithDownSpreadIsRefused) {
  CoreMachine m(2, support::WithDisplayCorePowered({}));
  PortPllRequest r{0, kOutputKindEdp, 1, 0, 162000};
  EXPECT_EQ(ProgramPortPll(r), EFI_DEVICE_ERROR);
  r.SpreadFlag = 0;
  r.RateKey = 216000;
  EXPECT_EQ(ProgramPortPll(r), EFI_SUCCESS) << "216,000 kHz is an eDP rate";
}

// The kind decides which record type KindRecord is read as. The flag is passed on even for an eDP
// panel, where ProgramPortPll then refuses it; the AUX kind is 0 for eDP and comes from the port
// record otherwise.
TEST(Plls, RequestTakesTheSpreadFlagFromTheKindRecord) {
  struct Case {
    const char* name;
    UINT32 kind;
    UINT8 spread;
  };
  for (const Case& c : {Case{"eDP panel with down-spread", kOutputKindEdp, 1}, Case{"eDP panel without", kOutputKindEdp, 0},
                        Case{"DisplayPort with down-spread", kOutputKindDp, 1}}) {
    SCOPED_TRACE(c.name);
    PanelRecord panel{};
    PortRecord port{};
    DisplayOutput o{};
    o.OutputKind = c.kind;
    o.PortNumber = 0;
    if (c.kind == kOutputKindEdp) {
      o.AcpiDisplayType = kAcpiDisplayInternalPanel;
      panel.DownspreadEnabled = c.spread;
      o.KindRecord = &panel;
    } else {
      o.AcpiDisplayType = kAcpiDisplayExternal;
      port.DownspreadEnabled = c.spread;
      port.AuxKind = 1;
      o.KindRecord = &port;
    }
    PortPllRequest r{};
    ASSERT_EQ(PortPllRequestOf(&o, 270000, &r), EFI_SUCCESS);
    EXPECT_EQ(r.SpreadFlag, c.spread);
    EXPECT_EQ(r.AuxKind, c.kind == kOutputKindEdp ? 0u : 1u);
  }
}

TEST(Plls, SelectorOfPort) {
  for (UINT32 port = 0; port < 10; ++port) EXPECT_EQ(DisplayPllSelectorOfPort(port), port < 5 ? port + 1 : 0u);
  // A port without a PLL gets port 0's block address, so the address cannot tell whether a PLL
  // exists; selector 0 does.
  EXPECT_EQ(PortPllBlock(7), 0x168000u);
  EXPECT_EQ(PortPllBlock(4), 0x16C000u);
}

TEST(Plls, OutputWithoutPllProgramsNothingButAnswersItsRequest) {
  CoreMachine m(1, support::WithDisplayCorePowered({}));
  Output o(kOutputKindDp, 6);
  // Drops what bring-up wrote, so the loop below sees only the enable's writes.
  m.bus().clearLog();
  EXPECT_EQ(DisplayPllEnable(&o.output, 162000), EFI_SUCCESS);
  for (const auto& w : m.writes()) EXPECT_FALSE(w.offset >= 0x168000 && w.offset < 0x16D000) << w.offset;
  const auto words = m.firmware().powerLevelWords();
  ASSERT_EQ(words.size(), 2u) << "the pre-change request and its post-change notification";
  EXPECT_EQ(words[0] & 0x3u, 3u) << "request";
  EXPECT_EQ(words[1] & 0x3u, 0u) << "notification: nothing lit, the core PLL off";
  EXPECT_EQ(DisplayPllDisable(&o.output), EFI_INVALID_PARAMETER);
}

TEST(Plls, MissingKindRecordIsRefused) {
  CoreMachine m(2, support::WithDisplayCorePowered({}));
  Output o(kOutputKindHdmi, 0);
  o.output.KindRecord = nullptr;
  EXPECT_EQ(DisplayPllEnable(&o.output, 148500), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Plls(m).requested(1));
}

// The two timeouts end differently: a missing lock still counts as success, a missing unlock is
// returned as EFI_TIMEOUT.
TEST(Plls, LockTimeoutsAreBounded) {
  {
    // A PLL that never locks is waited for, then left on the books: the
    // enable succeeds, the request stays set (the required power level
    // counts it) and the disable sequence switches it off again.
    CoreMachine m(1, support::WithDisplayCorePowered(json{{"display_pll", {{"never_locks", {3}}}}}));
    Output o(kOutputKindDp, 2);
    const uint64_t start = m.now();
    EXPECT_EQ(DisplayPllEnable(&o.output, 162000), EFI_SUCCESS);
    const uint64_t spent = m.now() - start;
    // 10,002 polls of 50 make 500,100 on the machine's virtual clock; the upper bound leaves
    // 10,000 more.
    EXPECT_GE(spent, 10002u * 50);
    EXPECT_LT(spent, 10002u * 50 + 10000) << "beyond the lock budget and the mailbox exchanges";
    EXPECT_FALSE(Plls(m).locked(3));
    EXPECT_TRUE(Plls(m).requested(3));
    const auto words = m.firmware().powerLevelWords();
    ASSERT_EQ(words.size(), 2u) << "the request, then the notification";
    EXPECT_EQ(words[1] & 3u, 3u) << "the notification counts the requested PLL";
    EXPECT_EQ(DisplayPllDisable(&o.output), EFI_SUCCESS);
    EXPECT_FALSE(Plls(m).requested(3));
  }
  {
    CoreMachine m(2, support::WithDisplayCorePowered(json{{"display_pll", {{"never_unlocks", {3}}}}}));
    Output o(kOutputKindDp, 2);
    ASSERT_EQ(DisplayPllEnable(&o.output, 162000), EFI_SUCCESS);
    // Counted after the enable, so the comparison below measures the disable alone.
    const size_t words = m.firmware().powerLevelWords().size();
    const uint64_t start = m.now();
    EXPECT_EQ(DisplayPllDisable(&o.output), EFI_TIMEOUT);
    EXPECT_GE(m.now() - start, 22u * 10);
    EXPECT_LT(m.now() - start, 22u * 10 + 5000);
    EXPECT_EQ(m.firmware().powerLevelWords().size(), words + 1) << "request only, no notification";
    // The driver reports the PLL as off even though the wait for its unlock ran out.
    EXPECT_FALSE(DisplayPllEnabled(3));
  }
}

// PLL 1 never locks here, so success shows that the enable did not wait. Each sequence adds
// exactly one read of the enable register; a poll would add more.
TEST(Plls, RelaxedModeNeitherPolls) {
  CoreMachine m(2, support::WithDisplayCorePowered(json{{"display_pll", {{"never_locks", {1}}}}}), /*relaxed=*/true);
  Output o(kOutputKindHdmi, 0);
  EXPECT_EQ(DisplayPllEnable(&o.output, 148500), EFI_SUCCESS);
  EXPECT_EQ(m.readsOf(0x46010), 1u) << "the read of its set-bits only";
  EXPECT_EQ(DisplayPllDisable(&o.output), EFI_SUCCESS);
  EXPECT_EQ(m.readsOf(0x46010), 2u);
}

// Both sequences must ask for the power level before touching the hardware: once refused, neither
// the PLL blocks nor the enable registers may be written.
TEST(Plls, RefusedPowerLevelWritesNoPllRegister) {
  CoreMachine m(2, support::WithDisplayCorePowered({}));
  Output o(kOutputKindDp, 0);
  m.firmware().setRefusePowerLevels(UINT64_MAX);
  m.bus().clearLog();
  EXPECT_EQ(DisplayPllEnable(&o.output, 162000), EFI_DEVICE_ERROR);
  EXPECT_EQ(DisplayPllDisable(&o.output), EFI_DEVICE_ERROR);
  for (const auto& w : m.writes())
    EXPECT_FALSE((w.offset >= 0x168000 && w.offset < 0x16D000) || (w.offset >= 0x46010 && w.offset <= 0x46030));
}

TEST(Plls, Variant1ReportsTheLitPllInThePostChangeWord) {
  CoreMachine m(1, support::WithDisplayCorePowered({}));
  Output o(kOutputKindDp, 0);
  ASSERT_EQ(DisplayPllEnable(&o.output, 162000), EFI_SUCCESS);
  const auto words = m.firmware().powerLevelWords();
  // Stops the test before back() is called on an empty list, which would be undefined.
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words.back() & 3u, 3u) << "a lit PLL needs level 3";
}

}  // namespace
