// DisplayPort and eDP link training against simulated sinks whose channels
// lock at configured drive levels: the link each sink ends up trained at,
// the requests it took, the fallback ladders of the DisplayPort enable,
// eDP rate select and fast training, and the virtual time a training takes.
#include <gtest/gtest.h>

#include "tools/gopsim/probes.h"
#include "training/training_rig.h"

namespace trainingtest {
namespace {

// Runs the driver's link training against a simulated sink described in JSON and checks it from
// both ends: the driver's result and port record, and the attempts, DPCD bytes and AUX requests
// seen on the sink's side. A typical test builds the machine and an output, powers AUX, brings the
// link up, clears the AUX log and then trains, so that its counts cover training alone. Time is
// virtual, so waits can be checked to the microsecond. The drive-level maximum and the fallback
// rules are also tested as plain functions, without a machine.
constexpr int kPort = 2;

// The rate is a DPCD code in units of 0.27 Gbit/s per lane: 0x0A is 2.7 and 0x1E is 8.1 Gbit/s.
// The "training" key is added only when it has content, so a plain call leaves the sink's channel
// behaviour at its defaults.
json Caps(uint8_t revision, uint8_t rate, uint8_t lanes, bool tps3, bool tps4, json training = json::object()) {
  json dp = {{"revision", revision}, {"max_link_rate", rate}, {"max_lanes", lanes}, {"tps3", tps3}, {"tps4", tps4}};
  if (!training.empty()) dp["training"] = std::move(training);
  return dp;
}

// ------------------------------------------------------------ clean channels

struct CleanCase {
  const char* name;
  json dp;
  // The symbol clock is a tenth of the lane's bit rate, because each 8-bit symbol travels as 10
  // bits: rate code 0x0A is 10 * 27000 = 270000 kHz, or 2.7 Gbit/s.
  uint32_t symbolKHz, lanes;
  uint8_t pattern;  // equalization pattern the sink saw
};

class CleanChannel : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanChannel, TrainsAtTheSinksMaximumWithThePatternItsCapabilitiesCallFor) {
  const CleanCase& c = GetParam();
  TrainingMachine m(kPort, "dp", DpMonitor(c.dp));
  DpOutput dp(kPort, m.sink());
  // Starts as a failure so that a status which is never written cannot pass for success.
  EFI_STATUS status = EFI_DEVICE_ERROR;
  const std::vector<Pass> passes = TrainWithFallback(dp, &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  // Each pass is one training attempt, so a single one shows that no fallback step was needed.
  EXPECT_EQ(passes.size(), 1u);
  const auto link = m.trained();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->symbol_khz, c.symbolKHz);
  EXPECT_EQ(link->lanes, c.lanes);
  ASSERT_FALSE(m.sink().training().attempts().empty());
  // The last attempt is the one that produced the link, and its pattern is the one used for
  // equalization.
  EXPECT_EQ(m.sink().training().attempts().back().pattern, c.pattern);
  // Training ends with the pattern off and the transport sending idle.
  EXPECT_EQ(m.sink().dpcd(kDpcdTrainingPatternSet) & 0x0F, 0);
  // Bits 10..8 of this transport register select what is sent: a training pattern, idle or pixels.
  EXPECT_EQ((m.machine().reg(0x60540) >> 8) & 7, kTransportSendsIdle);
}

// The expected pattern follows the capability flags and not the rate: 4 with tps4, otherwise 3
// with tps3, otherwise 2. The one-lane sink therefore gets pattern 3 even at 1.62 Gbit/s.
INSTANTIATE_TEST_SUITE_P(
    Training, CleanChannel,
    testing::Values(CleanCase{"Dpcd11Pattern2", Caps(0x11, 0x0A, 2, false, false), 270000, 2, 2},
                    CleanCase{"Dpcd12Pattern3", Caps(0x12, 0x14, 4, true, false), 540000, 4, 3},
                    CleanCase{"Dpcd14Pattern4", Caps(0x14, 0x1E, 4, true, true), 810000, 4, 4},
                    CleanCase{"OneLaneSink", Caps(0x12, 0x06, 1, true, false), 162000, 1, 3}),
    [](const testing::TestParamInfo<CleanCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------- clock recovery ends

struct CrEndCase {
  const char* name;
  json dp;
  UINT32 lanes;
  // AUX transactions, not lanes: one write of the lane set covers all lanes in use, and one check
  // is one read of the lane status.
  size_t laneSetWrites, statusChecks;
  UINT32 laneStatus;  // LaneStatusAtFailure
};

class ClockRecoveryEnds : public testing::TestWithParam<CrEndCase> {};

TEST_P(ClockRecoveryEnds, WithResult0AfterTheChecksTheRulesAllow) {
  const CrEndCase& c = GetParam();
  LitDp lit(c.dp, 270000, c.lanes);
  // Drops the requests made before training, so the counts below belong to DpTrainLink alone.
  lit.m.clearAux();
  EXPECT_EQ(DpTrainLink(lit.dp.out()), kDpTrainClockRecoveryFailed);
  EXPECT_EQ(lit.m.count(kDpcdTrainingLaneSet, false), c.laneSetWrites);
  EXPECT_EQ(lit.m.count(kDpcdLaneStatus, true), c.statusChecks);
  // The status holds four bits per lane, lane 0 lowest, with clock recovery in bit 0 of each. The
  // fallback uses it to decide how many lanes are worth retrying.
  EXPECT_EQ(lit.dp.port().LaneStatusAtFailure, c.laneStatus);
  EXPECT_FALSE(lit.m.trained());
}

// Two different limits end clock recovery here: the same request repeated, and the top swing
// reached. In the first case no lane gets the swing it needs, so the saved status is 0x0000. In
// the second lane 0 locks at swing 0 and lane 1 never does, which leaves 0x0001. A null in
// lock_swing marks a lane that never locks.
INSTANTIATE_TEST_SUITE_P(
    Training, ClockRecoveryEnds,
    testing::Values(
        // The lanes need swing 2; the sink keeps asking for swing 1: the
        // first lane set, then one per request until the 5th repeat, six
        // status checks and not the ten an iteration limit would allow.
        CrEndCase{"FiveIdenticalRequests",
                  Caps(0x12, 0x0A, 4, true, false, {{"lock_swing", {2, 2, 2, 2}}, {"adjust_request", {1, 0}}}), 4, 6,
                  6, 0x0000},
        // Lane 1 never locks: swing 0, 1, 2, 3 (the last with max-swing),
        // then one more check after level 3.
        CrEndCase{"SwingLevelThreeGetsOneMoreLook", Caps(0x12, 0x0A, 2, true, false, {{"lock_swing", {0, nullptr}}}), 2,
                  4, 4, 0x0001}),
    [](const testing::TestParamInfo<CrEndCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------- equalization

TEST(ChannelEqualization, NeverCompletingGivesResult2AfterFiveAdjustmentsAndSixChecks) {
  // The keys under "rates" are decimal rate codes, so "10" is 0x0A, the 2.7 Gbit/s this link runs
  // at. Clock recovery still succeeds there, and the failure comes from equalization alone.
  LitDp lit(Caps(0x12, 0x0A, 4, true, false, {{"rates", {{"10", {{"equalizes", false}}}}}}), 270000, 4);
  TrainingMachine& m = lit.m;
  DpOutput& dp = lit.dp;
  m.clearAux();
  EXPECT_EQ(DpTrainLink(dp.out()), kDpTrainEqualizationFailed);
  // Alignment is read once per equalization check; the lane set is written
  // once by clock recovery, once entering equalization and five times more.
  EXPECT_EQ(m.count(kDpcdLaneAlignStatus, true), 6u);
  // The seven writes are 1 + 1 + 5. The sixth check follows the fifth adjustment and ends the loop
  // without another write.
  EXPECT_EQ(m.count(kDpcdTrainingLaneSet, false), 7u);
  EXPECT_FALSE(m.trained());
}

TEST(ChannelEqualization, PreEmphasisTheLanesAskForEqualizesThem) {
  // Lanes need pre-emphasis 2 at 5.4 Gbit/s: two adjustments, then trained.
  LitDp lit(Caps(0x12, 0x14, 4, true, false, {{"eq_pre_emphasis", {2, 2, 2, 2}}}), 540000, 4);
  TrainingMachine& m = lit.m;
  DpOutput& dp = lit.dp;
  EXPECT_EQ(DpTrainLink(dp.out()), kDpTrainLinkTrained);
  ASSERT_TRUE(m.trained());
  // Lane 3 is looked at because it is the last one: a drive applied to too few lanes would show
  // here.
  EXPECT_EQ(m.sink().training().attempts().back().final_drive[3].pre_emphasis, 2);
  // The PHY sends what the lane set announces (VS 0, PE 2: drive 35, de-emphasis 10).
  const uint32_t phy = m.machine().reg(0x168300 + 0x1000 * kPort + 0x30);
  // Lane registers are 0x10 apart, so lane 3 of port 2 is at 0x168300 + 0x2000 + 0x30 = 0x16A330.
  // The drive value is in bits 23..18 and the de-emphasis in bits 15..10.
  EXPECT_EQ((phy >> 18) & 0x3F, 35u);
  EXPECT_EQ((phy >> 10) & 0x3F, 10u);
}

// --------------------------------------------------------- drive-level math

struct MaxCase {
  // The sink's adjust requests, four bits per lane with lane 0 lowest: the swing in the lower two
  // bits, the pre-emphasis in the upper two.
  UINT16 word;
  UINT32 lanes;
  UINT8 vs, pe;
};

// Swing and pre-emphasis are each maximized over the lanes on their own, and then the swing is cut
// so that the two add up to at most 3. For 0x00C3, lane 0 asks for swing 3 and lane 1 for
// pre-emphasis 3; the maxima are 3 and 3, so the swing drops to 0. For 0x0800 with four lanes,
// lane 2 asks for 8, which is swing 0 and pre-emphasis 2.
TEST(DriveLevels, MaximumOverTheLanesThatCountSwingLimitedByPreEmphasis) {
  const MaxCase cases[] = {
      {0x0030, 1, 3, 0},  // one lane: lane 1 still counts
      {0x0030, 2, 3, 0},
      {0x3000, 2, 0, 0},  // lanes 2 and 3 only with four lanes
      {0x3000, 4, 3, 0},
      {0x0800, 4, 0, 2},
      {0x000B, 1, 1, 2},  // swing 3 with pre-emphasis 2 is lowered to 1
      {0x00C3, 2, 0, 3},
  };
  for (const MaxCase& c : cases) {
    // 9 is no valid level, so an output left unwritten fails the comparison.
    UINT8 vs = 9, pe = 9;
    DpMaxDriveLevels(c.word, c.lanes, &vs, &pe);
    EXPECT_EQ(vs, c.vs) << std::hex << c.word << " on " << c.lanes;
    EXPECT_EQ(pe, c.pe) << std::hex << c.word << " on " << c.lanes;
  }
}

TEST(DriveLevels, PhyLanesGetTheTableValuesAndUnusedLanesAreCleared) {
  TrainingMachine m(kPort, "dp", DpMonitor(Caps(0x12, 0x0A, 4, true, false)));
  DpOutput dp(kPort, m.sink());
  const uint32_t base = 0x168300 + 0x1000 * kPort;
  // All ones in lane 3's register make both effects visible: which fields are cleared and which
  // bits survive.
  RegWrite32(base + 0x30, 0xFFFFFFFF);
  // Two lanes at swing 2 and pre-emphasis 1, a sum of 3 and so still within the table.
  PhySetDriveLevels(dp.out(), 2, 2, 1);
  EXPECT_EQ(m.machine().reg(base), 55u << 18 | 7u << 10);
  EXPECT_EQ(m.machine().reg(base + 0x10), 55u << 18 | 7u << 10);
  // The lanes left out keep only the bits outside the three fields.
  EXPECT_EQ(m.machine().reg(base + 0x30), 0xFFFFFFFFu & ~((0x3Fu << 18) | (0x3Fu << 10) | (0x3Fu << 2)));
  // Levels past the table leave everything as it was.
  PhySetDriveLevels(dp.out(), 2, 2, 2);
  // Swing 2 with pre-emphasis 2 adds up to 4, which no table entry covers, so lane 0 keeps the
  // values of the earlier call.
  EXPECT_EQ(m.machine().reg(base), 55u << 18 | 7u << 10);
}

// ------------------------------------------------------ late alignment check

TEST(LateAlignment, Dpcd12At54TrainsAgainOnceWhenAlignmentIsLost) {
  // The sink drops alignment 100 ms after training, well before the driver's second look at 220 ms
  // or later, so a configured loss is in place when the driver checks.
  for (uint32_t losses : {0u, 1u, 2u}) {
    LitDp lit(Caps(0x12, 0x14, 4, true, false, {{"alignment_losses", losses}, {"alignment_lost_after_us", 100000}}),
              540000, 4);
    TrainingMachine& m = lit.m;
    DpOutput& dp = lit.dp;
    const uint64_t start = m.now();
    EXPECT_EQ(DpTrainLink(dp.out()), kDpTrainLinkTrained) << losses;
    // The wait is spent even when nothing is lost, because the driver has to let the time pass
    // before it can look again.
    EXPECT_GE(m.now() - start, 220000u);
    // A loss brings one more clock recovery and equalization; a second loss
    // is not looked for.
    EXPECT_EQ(m.sink().training().attempts().size(), losses == 0 ? 1u : 2u) << losses;
    EXPECT_EQ(m.count(kDpcdLaneAlignStatus, true) > 0, true);
  }
}

TEST(LateAlignment, OnlyDpcd12SinksAt54AreLookedAtAgain) {
  // Each pair misses one of the two conditions: the first has the revision but runs at 2.7 Gbit/s,
  // the second has the rate but is revision 1.4. A check that tested just one condition would fail
  // here.
  for (const auto& [revision, rate] : {std::pair{0x12, 0x0A}, std::pair{0x14, 0x14}}) {
    LitDp lit(Caps(uint8_t(revision), uint8_t(rate), 4, true, false), rate * kSymbolKHzPerCode, 4);
    TrainingMachine& m = lit.m;
    DpOutput& dp = lit.dp;
    const uint64_t start = m.now();
    EXPECT_EQ(DpTrainLink(dp.out()), kDpTrainLinkTrained);
    // Finishing in less than the late-check delay shows that the wait was skipped, which the
    // training result alone would not tell.
    EXPECT_LT(m.now() - start, 220000u) << revision << " at " << rate;
  }
}

// ------------------------------------------------------------ fallback ladders

struct LadderCase {
  const char* name;
  json dp;
  // The passes in order, each as rate code, lane count and training result: 0 is clock recovery
  // failed, 2 equalization failed and 3 trained. {20, 2, 3} is a link trained at 5.4 Gbit/s on two
  // lanes.
  std::vector<Pass> passes;
  EFI_STATUS status;
};

class Ladder : public testing::TestWithParam<LadderCase> {};

TEST_P(Ladder, EndsWhereTheRulesSay) {
  const LadderCase& c = GetParam();
  TrainingMachine m(kPort, "dp", DpMonitor(c.dp));
  DpOutput dp(kPort, m.sink());
  // Taken before training because the fallback changes the record in place, and a failed ladder
  // must put these values back.
  const UINT8 startRate = dp.port().LinkRate, startLanes = dp.port().LaneCount;
  const uint64_t start = m.now();
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(TrainWithFallback(dp, &status), c.passes);
  EXPECT_EQ(status, c.status);
  if (status == EFI_SUCCESS) {
    const auto link = m.trained();
    ASSERT_TRUE(link);
    // The last pass is the one that trained, so it has to agree with the link the sink reports:
    // code 20 gives 20 * 27000 = 540000 kHz.
    EXPECT_EQ(link->symbol_khz, c.passes.back().rate * kSymbolKHzPerCode);
    EXPECT_EQ(link->lanes, c.passes.back().lanes);
  } else {
    // Nothing trained, the record back at the start, in bounded time.
    EXPECT_FALSE(m.trained());
    EXPECT_EQ(dp.port().LinkRate, startRate);
    EXPECT_EQ(dp.port().LaneCount, startLanes);
    EXPECT_LT(m.now() - start, 1000000u);
  }
}

// One entry per lane: the swing the lane needs to lock, or null if it never does.
json Broken(json lockSwing) { return {{"lock_swing", std::move(lockSwing)}}; }

// Failed clock recovery lowers the rate with the lanes unchanged. At the lowest rate, the lanes
// that did lock decide: two of four restart at the top rate with two lanes, but three of four
// match no valid lane count and end in an error. Failed equalization halves the lanes first, 4, 2,
// 1, and then takes the next lower rate with all four lanes again.
INSTANTIATE_TEST_SUITE_P(
    Training, Ladder,
    testing::Values(
        LadderCase{"NoClockAt81", Caps(0x14, 0x1E, 4, true, true, {{"rates", {{"30", {{"lock_swing", {nullptr}}}}}}}),
                   {{30, 4, 0}, {20, 4, 3}}, EFI_SUCCESS},
        LadderCase{"NoEqualizationAt81", Caps(0x14, 0x1E, 4, true, true, {{"rates", {{"30", {{"equalizes", false}}}}}}),
                   {{30, 4, 2}, {30, 2, 2}, {30, 1, 2}, {20, 4, 3}}, EFI_SUCCESS},
        LadderCase{"LanesTwoAndThreeBroken", Caps(0x12, 0x14, 4, true, false, Broken({0, 0, nullptr, nullptr})),
                   {{20, 4, 0}, {10, 4, 0}, {6, 4, 0}, {20, 2, 3}}, EFI_SUCCESS},
        LadderCase{"LaneOneOfTwoBroken", Caps(0x12, 0x14, 2, true, false, Broken({0, nullptr})),
                   {{20, 2, 0}, {10, 2, 0}, {6, 2, 0}, {20, 1, 3}}, EFI_SUCCESS},
        LadderCase{"LaneThreeOfFourBroken", Caps(0x12, 0x14, 4, true, false, Broken({0, 0, 0, nullptr})),
                   {{20, 4, 0}, {10, 4, 0}, {6, 4, 0}}, EFI_DEVICE_ERROR},
        LadderCase{"NothingLocks", Caps(0x12, 0x14, 4, true, false, Broken({nullptr})),
                   {{20, 4, 0}, {10, 4, 0}, {6, 4, 0}}, EFI_DEVICE_ERROR}),
    [](const testing::TestParamInfo<LadderCase>& i) { return std::string(i.param.name); });

// The fallback rules on their own, for results the channels above do not give.
struct RuleCase {
  // State of the port record before the call: the rate code and lane count just tried.
  UINT8 rate, lanes;
  UINT32 status;  // LaneStatusAtFailure
  UINT32 result;
  EFI_STATUS expected;
  // The record after the call. On EFI_DEVICE_ERROR these are the starting values, 20 and 4, not
  // the last ones tried.
  UINT8 nextRate, nextLanes;
};

// The rules depend on the result. Failed clock recovery gives up rate before lanes. Clock recovery
// lost later, during equalization, goes first to the lanes that still hold, so 20/4 with 0x0011
// becomes 20/2, and with no fewer lanes to try it lowers the rate and returns to four lanes. An
// AUX failure ends the ladder at once, since no other setting would help a sink that does not
// answer.
TEST(Fallback, RulesByResult) {
  const RuleCase cases[] = {
      {20, 4, 0, kDpTrainClockRecoveryFailed, EFI_SUCCESS, 10, 4},
      {6, 4, 0x0011, kDpTrainClockRecoveryFailed, EFI_SUCCESS, 20, 2},
      {6, 4, 0x0001, kDpTrainClockRecoveryFailed, EFI_SUCCESS, 20, 1},
      {6, 4, 0x0111, kDpTrainClockRecoveryFailed, EFI_DEVICE_ERROR, 20, 4},
      {6, 1, 0x0000, kDpTrainClockRecoveryFailed, EFI_DEVICE_ERROR, 20, 4},
      // A stale status naming as many lanes as are tried would loop.
      {6, 2, 0x0011, kDpTrainClockRecoveryFailed, EFI_DEVICE_ERROR, 20, 4},
      {20, 4, 0x0011, kDpTrainClockRecoveryLost, EFI_SUCCESS, 20, 2},
      {20, 1, 0x0001, kDpTrainClockRecoveryLost, EFI_SUCCESS, 10, 4},
      {10, 2, 0, kDpTrainClockRecoveryLost, EFI_SUCCESS, 6, 4},
      {6, 2, 0, kDpTrainClockRecoveryLost, EFI_DEVICE_ERROR, 20, 4},
      {20, 4, 0, kDpTrainEqualizationFailed, EFI_SUCCESS, 20, 2},
      {6, 1, 0, kDpTrainEqualizationFailed, EFI_DEVICE_ERROR, 20, 4},
      {20, 4, 0, kDpTrainAuxFailure, EFI_DEVICE_ERROR, 20, 4},
  };
  for (const RuleCase& c : cases) {
    PortRecord r{};
    r.LinkRate = c.rate, r.LaneCount = c.lanes, r.LaneStatusAtFailure = c.status;
    // 20 and 4 are the maximum rate and lane count: a restart with fewer lanes takes its rate from
    // them, and a failure restores both.
    EXPECT_EQ(DpFallbackAfterTraining(&r, c.result, 20, 4), c.expected) << int(c.rate) << "/" << int(c.lanes);
    EXPECT_EQ(r.LinkRate, c.nextRate) << int(c.rate) << "/" << int(c.lanes) << " result " << c.result;
    EXPECT_EQ(r.LaneCount, c.nextLanes) << int(c.rate) << "/" << int(c.lanes) << " result " << c.result;
  }
  UINT8 rate = kDpRate162;
  EXPECT_EQ(DpLowerLinkRate(&rate), EFI_DEVICE_ERROR);
  // At the lowest rate the code is overwritten with 0 along with the error, so a caller that still
  // needs the old rate has to keep its own copy.
  EXPECT_EQ(rate, 0);
}

// ----------------------------------------------------------------- eDP

struct EdpOutput {
  // An eDP output on port 0 put together by hand, without the driver's own detection.
  DisplayOutput output{};
  PanelRecord panel{};
  explicit EdpOutput(sim::DpSink& sink) {
    output.Signature = kDisplayOutputSignature;
    output.OutputKind = kOutputKindEdp;
    output.PortNumber = 0;
    output.AcpiDisplayType = kAcpiDisplayInternalPanel;
    output.Pll = DisplayPllSelectorOfPort(0);
    // Points at the panel member of this same object, so an EdpOutput must not be copied or moved:
    // the copy would still refer to the original's panel.
    output.KindRecord = &panel;
    output.KindRecordSize = sizeof panel;
    panel.AuxChannel = *sim::DisplayHookup::defaultAuxChannel(0);
    // The capabilities come straight from the sink's DPCD bytes, not over AUX, so this works
    // before AUX is powered and adds nothing to the request log.
    panel.EdpLaneCaps = sink.dpcd(0x002);
    panel.EdpDpcdRevision = sink.dpcd(0x000);
    panel.EdpRevision = sink.dpcd(0x700);
    // The rate to try starts at the panel's maximum; tests that need another one overwrite it
    // after construction.
    panel.EdpMaxLinkRate = panel.EdpLinkRate = sink.dpcd(0x001);
  }
};

TEST(Edp, RevisionThreeSelectsItsRateThroughTheRateTable) {
  // 1.62, 2.16 and 2.7 Gbit/s in units of 200 kHz; index 2.
  json dp = Caps(0x12, 0x00, 2, true, false);
  dp["edp_revision"] = 3;
  // Little-endian 16-bit entries: 0x1FA4 = 8100, 0x2A30 = 10800 and 0x34BC = 13500, and 13500 *
  // 200 kHz is 2.7 Gbit/s.
  dp["dpcd"] = {{"0x010", {0xA4, 0x1F, 0x30, 0x2A, 0xBC, 0x34}}};
  TrainingMachine m(0, "edp", EdpPanel(dp));
  EdpOutput e(m.sink());
  e.panel.EdpLinkRate = 0;  // no rate code: the table decides
  e.panel.EdpRateIndex = 2;
  // AUX has to be powered first, because training reads and writes the sink's DPCD through it.
  ASSERT_EQ(PowerUpAux(&e.output), EFI_SUCCESS);
  // The source clock must match the table entry chosen above: index 2 is 2.7 Gbit/s, a symbol
  // clock of 270000 kHz.
  TrainingMachine::LinkUp(&e.output, e.panel.EdpLaneCaps, 270000, 2);
  m.clearAux();
  EXPECT_EQ(DpTrainLink(&e.output), kDpTrainLinkTrained);
  // The rate is selected by one register or the other. With a table index the rate code register
  // stays unwritten, and the index goes into the low three bits of the link rate register.
  EXPECT_EQ(m.count(kDpcdLinkBwSet, false), 0u);
  EXPECT_EQ(m.sink().dpcd(kDpcdLinkRateSet) & 7, 2);
  const auto link = m.trained();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->symbol_khz, 270000u);
  EXPECT_EQ(link->lanes, 2u);
}

TEST(Edp, BelowRevisionThreeARateCodeOutsideTheFourIsRefusedBeforeAnyWrite) {
  json dp = Caps(0x12, 0x0A, 2, true, false);
  dp["edp_revision"] = 2;
  TrainingMachine m(0, "edp", EdpPanel(dp));
  EdpOutput e(m.sink());
  // 4 is none of the codes 6, 10, 20 and 30.
  e.panel.EdpLinkRate = 4;
  ASSERT_EQ(PowerUpAux(&e.output), EFI_SUCCESS);
  m.clearAux();
  EXPECT_EQ(DpTrainLink(&e.output), kDpTrainAuxFailure);
  // Requests may be made before the refusal, but each must be a read, so the sink's link settings
  // stay untouched.
  for (const sim::AuxRequest& r : m.auxRequests()) EXPECT_TRUE(r.read()) << r.describe();
}

TEST(Edp, FastTrainingLocksOnlyAtThePanelsLinkAndFallsBackToFullTraining) {
  // The panel locks without a handshake only at rate code 10 on two lanes; the loop tries that
  // link and one at twice the rate.
  json dp = Caps(0x12, 0x14, 2, true, false, {{"fast_training", {{"rate", 10}, {"lanes", 2}}}});
  dp["edp_revision"] = 2;
  for (const uint32_t symbolKHz : {270000u, 540000u}) {
    TrainingMachine m(0, "edp", EdpPanel(dp));
    EdpOutput e(m.sink());
    e.panel.FastTraining = 1;
    e.panel.FastLaneCount = 2;
    ASSERT_EQ(PowerUpAux(&e.output), EFI_SUCCESS);
    TrainingMachine::LinkUp(&e.output, e.panel.EdpLaneCaps, symbolKHz, 2);
    m.clearAux();
    const EFI_STATUS fast = DpFastTrainLink(&e.output);
    // Fast training must not write to the sink, whether it succeeds or fails.
    for (const sim::AuxRequest& r : m.auxRequests()) EXPECT_TRUE(r.read()) << r.describe();
    if (symbolKHz == 270000) {
      ASSERT_EQ(fast, EFI_SUCCESS);
      // Fast training goes straight on to pixels, whereas full training leaves the transport
      // sending idle.
      EXPECT_EQ((m.machine().reg(0x60540) >> 8) & 7, kTransportSendsPixels);
      const auto link = m.trained();
      ASSERT_TRUE(link);
      EXPECT_EQ(link->symbol_khz, 270000u);
      continue;
    }
    EXPECT_EQ(fast, EFI_DEVICE_ERROR);
    EXPECT_FALSE(m.trained());
    // The enable clears fast training for good and trains fully from the
    // panel's highest rate.
    TrainingMachine::LinkDown(&e.output);
    // Set to the lowest rate so that the return to the panel's maximum is visible below; left at
    // 5.4 Gbit/s, the check would prove nothing.
    e.panel.EdpLinkRate = kDpRate162;
    // This result counts against fast training, not against the rate, so the fallback succeeds
    // even from the lowest rate.
    ASSERT_EQ(EdpFallbackAfterTraining(&e.panel, kDpTrainClockRecoveryFailed, kEdpNoRateIndex), EFI_SUCCESS);
    EXPECT_EQ(e.panel.FastTraining, 0);
    EXPECT_EQ(e.panel.EdpLinkRate, kDpRate540);
    // The port comes up again at the rate the fallback chose, 20 * 27000 = 540000 kHz, before full
    // training starts.
    TrainingMachine::LinkUp(&e.output, e.panel.EdpLaneCaps, e.panel.EdpLinkRate * kSymbolKHzPerCode, 2);
    EXPECT_EQ(DpTrainLink(&e.output), kDpTrainLinkTrained);
    const auto link = m.trained();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->symbol_khz, 540000u);
  }
}

TEST(Edp, PresetDriveLevelsStartClockRecoveryWhenTheTransmitterCanSendThem) {
  struct PresetCase {
    UINT8 vs, pe;
    // The lane-set byte has the swing in bits 1..0 and the pre-emphasis above it, so 0x02 is swing
    // 2 without pre-emphasis.
    uint8_t firstLaneSet;
    size_t laneSetWrites;
  } cases[] = {
      {2, 0, 0x02, 2},  // locks at once: clock recovery's one write and equalization's
      {3, 2, 0x00, 4},  // VS 3 with PE 2 does not exist: from level 0, two requests
  };
  // The channel needs swing 2. A preset of 2/0 locks on the first check, which makes one write in
  // clock recovery and one in equalization. The preset 3/2 adds up to 5, over the limit of 3, so
  // training starts at 0 and writes swings 0, 1 and 2 and then the equalization entry, four in
  // all.
  for (const PresetCase& c : cases) {
    json dp = Caps(0x12, 0x0A, 2, true, false, {{"lock_swing", {2}}});
    dp["edp_revision"] = 2;
    TrainingMachine m(0, "edp", EdpPanel(dp));
    EdpOutput e(m.sink());
    e.panel.PresetValid = 1, e.panel.PresetVoltageSwing = c.vs, e.panel.PresetPreEmphasis = c.pe;
    ASSERT_EQ(PowerUpAux(&e.output), EFI_SUCCESS);
    TrainingMachine::LinkUp(&e.output, e.panel.EdpLaneCaps, 270000, 2);
    m.clearAux();
    EXPECT_EQ(DpTrainLink(&e.output), kDpTrainLinkTrained) << int(c.vs) << "/" << int(c.pe);
    std::vector<uint8_t> laneSets;
    for (const sim::AuxRequest& r : m.auxRequests())
      if (r.native() && !r.read() && r.address == kDpcdTrainingLaneSet) laneSets.push_back(r.data.at(0));
    // Stops the test on a wrong count, so laneSets[0] below cannot read an empty vector.
    ASSERT_EQ(laneSets.size(), c.laneSetWrites) << int(c.vs) << "/" << int(c.pe);
    EXPECT_EQ(laneSets[0], c.firstLaneSet);
  }
}

// One panel record is carried through all the steps, so their order matters: each call starts from
// the values the previous one left unless the test sets them again.
TEST(Edp, FallbackAfterFullTraining) {
  PanelRecord p{};
  p.EdpRevision = 2, p.EdpLinkRate = kDpRate540;
  // Below eDP revision 3 a failed equalization lowers the rate code directly, where the
  // DisplayPort ladder would first halve the lanes.
  EXPECT_EQ(EdpFallbackAfterTraining(&p, kDpTrainEqualizationFailed, 0), EFI_SUCCESS);
  EXPECT_EQ(p.EdpLinkRate, kDpRate270);
  EXPECT_EQ(EdpFallbackAfterTraining(&p, kDpTrainAuxFailure, 0), EFI_DEVICE_ERROR);
  p.EdpLinkRate = kDpRate162;
  // At the lowest rate code there is nothing left to try.
  EXPECT_EQ(EdpFallbackAfterTraining(&p, kDpTrainClockRecoveryFailed, 0), EFI_DEVICE_ERROR);
  p.EdpRevision = 3, p.EdpRateIndex = 6;
  // From revision 3 on, the fallback moves the rate table index instead of the rate code. Index 7
  // is the last of the eight entries; the step beyond it gives kEdpNoRateIndex and still reports
  // success.
  EXPECT_EQ(EdpFallbackAfterTraining(&p, kDpTrainClockRecoveryFailed, 0), EFI_SUCCESS);
  EXPECT_EQ(p.EdpRateIndex, 7);
  EXPECT_EQ(EdpFallbackAfterTraining(&p, kDpTrainClockRecoveryFailed, 0), EFI_SUCCESS);
  EXPECT_EQ(p.EdpRateIndex, kEdpNoRateIndex);
  p.FastTraining = 1;
  // With fast training on, even an AUX failure, an error a few lines above, leads to a retry: the
  // flag is cleared and the index is set from the last argument, here 3.
  EXPECT_EQ(EdpFallbackAfterTraining(&p, kDpTrainAuxFailure, 3), EFI_SUCCESS);
  EXPECT_EQ(p.EdpRateIndex, 3);
  EXPECT_EQ(p.FastTraining, 0);
}

// ----------------------------------------------------------- the sink's rules

TEST(SinkModel, AStatusReadBeforeTheIntervalSeesNoLockAndADisabledPortLosesTheLink) {
  json caps = Caps(0x12, 0x0A, 4, true, false);
  caps["training_interval"] = 1;  // 4 ms
  LitDp lit(caps, 270000, 4);
  TrainingMachine& m = lit.m;
  DpOutput& dp = lit.dp;
  // The opening steps of training are done by hand, because DpTrainLink would wait out the
  // interval and so could not show an early read.
  AuxWrite(dp.port().AuxChannel, kDpcdLinkBwSet, kAuxRequestNative, 1, 0, &dp.port().LinkRate);
  const UINT8 lanes = 4;
  AuxWrite(dp.port().AuxChannel, kDpcdLaneCountSet, kAuxRequestNative, 1, 0, &lanes);
  // Clearing bits 10..8 makes the transport send pattern 1. This comes before the sink is told to
  // expect it, so the sink never looks for a pattern that is not being sent.
  RegUpdate32(0x60540, 7u << 8, 0);
  const UINT8 tps1 = kDpcdPatternTps1;
  AuxWrite(dp.port().AuxChannel, kDpcdTrainingPatternSet, kAuxRequestNative, 1, 0, &tps1);
  // No wait: the read comes well inside the sink's interval.
  EXPECT_FALSE(DpClockRecoveryDone(dp.out(), 4, dp.port().AuxChannel, 0));
  // Advances the virtual clock by the sink's full interval; nothing else changes between the two
  // reads, so time alone makes the difference.
  Stall(4000);
  EXPECT_TRUE(DpClockRecoveryDone(dp.out(), 4, dp.port().AuxChannel, 0));

  // Takes the half-trained link down and brings it up again, so the full training below starts
  // from a fresh state.
  TrainingMachine::LinkDown(dp.out());
  TrainingMachine::LinkUp(dp.out(), dp.port().DpLaneCaps, 270000, 4);
  ASSERT_EQ(DpTrainLink(dp.out()), kDpTrainLinkTrained);
  ASSERT_TRUE(m.trained());
  // Turning the buffer back on does not restore the link: the sink has lost it and needs a new
  // training.
  DisablePortBuffer(kPort);
  EnablePortBuffer(kPort);
  EXPECT_FALSE(m.trained());
}

TEST(SinkModel, PhyRegistersDecideTheDriveUnlessThePhyFollowsTheLaneSet) {
  // A channel that needs swing 1: on variant 2 the driver leaves the PHY
  // at its reset drive, which trains only where the PHY applies the lane set.
  for (const char* drive : {"registers", "lane_set"}) {
    LitDp lit(Caps(0x12, 0x0A, 4, true, false, Broken({1})), 270000, 4, 2, {{"port_phy", {{"drive", drive}}}});
    // With "registers" the sink sees the unchanged reset drive whatever the lane set asks for, so
    // swing 1 never arrives and clock recovery fails. With "lane_set" the requested swing reaches
    // the channel.
    EXPECT_EQ(DpTrainLink(lit.dp.out()), std::string(drive) == "lane_set" ? kDpTrainLinkTrained : kDpTrainClockRecoveryFailed)
        << drive;
  }
}

// A native DPCD access on the output's AUX channel, as a source makes it.
void DpcdWrite(DpOutput& dp, uint32_t address, uint8_t value) {
  ASSERT_EQ(AuxWrite(dp.port().AuxChannel, address, kAuxRequestNative, 1, 0, &value), EFI_SUCCESS);
}
// The transport's link pattern field (bits 10:8), as training sets it.
void SendPattern(UINT32 code) {
  RegUpdate32(TransportRegister(gDriver.modeset.CurrentTranscoder), 0x7u << 8, code << 8);
}
uint8_t DpcdRead(DpOutput& dp, uint32_t address) {
  uint8_t value = 0;
  EXPECT_EQ(AuxRead(dp.port().AuxChannel, address, kAuxRequestNative, 1, 0, &value), EFI_SUCCESS);
  return value;
}

TEST(SinkModel, ALaneSetThatIsNotWhatThePhySendsDoesNotEqualize) {
  // Lanes that need pre-emphasis 1, trained by hand on variant 1 with the
  // lane set announcing pre-emphasis 1: the lanes equalize when the PHY
  // sends exactly that, not when it sends more than the lanes need.
  for (const UINT8 phyPreEmphasis : {UINT8(1), UINT8(2)}) {
    LitDp lit(Caps(0x12, 0x0A, 4, true, false, {{"eq_pre_emphasis", {1, 1, 1, 1}}}), 270000, 4);
    DpcdWrite(lit.dp, 0x100, 0x0A);
    DpcdWrite(lit.dp, 0x101, 0x84);
    SendPattern(kTransportSendsTps1);
    DpcdWrite(lit.dp, 0x102, 0x01 | 0x20);
    Stall(150);
    PhySetDriveLevels(lit.dp.out(), 4, 0, phyPreEmphasis);
    for (uint32_t lane = 0; lane < 4; ++lane) DpcdWrite(lit.dp, 0x103 + lane, 1u << 3);
    SendPattern(kTransportSendsTps2);
    DpcdWrite(lit.dp, 0x102, 0x02 | 0x20);
    Stall(420);
    EXPECT_EQ((DpcdRead(lit.dp, 0x202) & 0x02) != 0, phyPreEmphasis == 1) << "PHY pre-emphasis " << int(phyPreEmphasis);
  }
}

TEST(SinkModel, InterLaneAlignmentThatLagsEqualizationIsWaitedFor) {
  // Alignment 3 ms after the lanes equalized: equalization is not done
  // until 0x204 says so, and the link that ends training is trained.
  LitDp lit(Caps(0x12, 0x0A, 4, true, false, {{"alignment_lag_us", 3000}}), 270000, 4);
  ASSERT_EQ(DpTrainLink(lit.dp.out()), kDpTrainLinkTrained);
  EXPECT_TRUE(lit.m.trained());
  // Ended at the first look that found the lanes equalized, the sink is
  // not aligned and the link is not trained.
  TrainingMachine::LinkDown(lit.dp.out());
  TrainingMachine::LinkUp(lit.dp.out(), lit.dp.port().DpLaneCaps, 270000, 4);
  SendPattern(kTransportSendsTps1);
  DpcdWrite(lit.dp, 0x102, 0x01 | 0x20);
  Stall(150);
  SendPattern(kTransportSendsTps2);
  DpcdWrite(lit.dp, 0x102, 0x02 | 0x20);
  Stall(420);
  uint8_t status[3] = {};
  ASSERT_EQ(AuxRead(lit.dp.port().AuxChannel, 0x202, kAuxRequestNative, 3, 0, status), EFI_SUCCESS);
  EXPECT_EQ(status[0] & 0x06, 0x06) << "lane 0 equalized";
  EXPECT_EQ(status[2] & 0x01, 0) << "not yet aligned";
  DpcdWrite(lit.dp, 0x102, 0x00);
  EXPECT_FALSE(lit.m.trained());
}

TEST(SinkModel, NoMoreSwingIsAskedForOnceTheSourceReachedItsMaximum) {
  // Lanes that never lock ask for more swing, unless the lane set says the
  // source's maximum is reached (bit 2), at level 1 here.
  for (const uint8_t laneSet : {uint8_t(0x01), uint8_t(0x05)}) {
    LitDp lit(Caps(0x12, 0x0A, 1, true, false, {{"lock_swing", {nullptr}}}), 270000, 1, 1,
              {{"port_phy", {{"drive", "lane_set"}}}});
    SendPattern(kTransportSendsTps1);
    DpcdWrite(lit.dp, 0x100, 0x0A);
    DpcdWrite(lit.dp, 0x101, 0x81);
    DpcdWrite(lit.dp, 0x103, laneSet);
    DpcdWrite(lit.dp, 0x102, 0x01 | 0x20);
    Stall(150);
    (void)DpcdRead(lit.dp, 0x202);
    const uint8_t request = DpcdRead(lit.dp, 0x206) & 0x3;
    EXPECT_EQ(request, laneSet == 0x05 ? 1 : 2) << int(laneSet);
  }
}

// ------------------------------------------------------------- virtual time

TEST(TrainingTime, FourLanesTakeTheIntervalWaitsPlusTheAuxTransfers) {
  // The same training with the sink's interval code 0 (100 us clock
  // recovery, 400 us equalization) and code 1 (4 ms each): the difference is
  // exactly the waits, so everything else is AUX transfer time.
  uint64_t elapsed[2] = {0, 0};
  size_t transfers[2] = {0, 0};
  for (uint8_t code : {0, 1}) {
    json dp = Caps(0x12, 0x0A, 4, true, false);
    dp["training_interval"] = code;
    // A fresh machine for each code, so neither run inherits link state or logged requests from
    // the other.
    TrainingMachine m(kPort, "dp", DpMonitor(dp));
    DpOutput dp2(kPort, m.sink());
    ASSERT_EQ(PowerUpAux(dp2.out()), EFI_SUCCESS);
    TrainingMachine::LinkUp(dp2.out(), dp2.port().DpLaneCaps, 270000, 4);
    m.clearAux();
    // Read after AUX power-up and link bring-up, so their delays are left out of the measured
    // time.
    const uint64_t start = m.now();
    ASSERT_EQ(DpTrainLink(dp2.out()), kDpTrainLinkTrained);
    elapsed[code] = m.now() - start;
    transfers[code] = m.auxRequests().size();
  }
  // Equal transfer counts are what allows the time difference below to be put down to the waits.
  EXPECT_EQ(transfers[0], transfers[1]);
  // 3900 us for clock recovery plus 3600 us for equalization, 7500 us in all. The check is exact,
  // so one extra wait in either phase would break it.
  EXPECT_EQ(elapsed[1] - elapsed[0], (4000u - 100u) + (4000u - 400u));
  // One clock-recovery wait, one equalization wait and the 1 ms settle.
  EXPECT_GE(elapsed[0], 100u + 400u + 1000u);
  RecordProperty("four_lane_training_us", std::to_string(elapsed[0]));
  RecordProperty("aux_transfers", std::to_string(transfers[0]));
  std::printf("4-lane training at 2.7 Gbit/s, interval code 0: %llu us virtual, %zu AUX transfers\n",
              (unsigned long long)elapsed[0], transfers[0]);
}

}  // namespace
}  // namespace trainingtest

namespace gopsim {
// Declared by hand here, so the signature and namespace have to stay in step with the definition,
// or the test program will not link.
void probeLinks(ProbeContext&, nlohmann::ordered_json&);
}

namespace trainingtest {
namespace {

TEST(LinksReport, ListsEachAttemptAsTheSinkSawItAndTheFinalLink) {
  TrainingMachine m(kPort, "dp",
                    DpMonitor(Caps(0x14, 0x1E, 4, true, true, {{"rates", {{"30", {{"lock_swing", {nullptr}}}}}}})));
  DpOutput dp(kPort, m.sink());
  EFI_STATUS status = EFI_DEVICE_ERROR;
  // The sink never locks at 8.1 Gbit/s, so the fallback leaves two attempts to report: one failed
  // and one trained.
  TrainWithFallback(dp, &status);
  ASSERT_EQ(status, EFI_SUCCESS);
  // The probe reads the simulator's state after training, so the context must be used while m is
  // alive.
  gopsim::ProbeContext context{m.machine().core().uefiFirmware(), m.machine().core().machine(),
                               m.machine().core().controller(), nullptr, nullptr, {}};
  nlohmann::ordered_json section;
  gopsim::probeLinks(context, section);
  ASSERT_EQ(section["training"].size(), 1u);
  const auto& links = section["training"][0];
  EXPECT_EQ(links["port"], kPort);
  // Guards the indexing below: both attempts must be present before they are read.
  ASSERT_EQ(links["attempts"].size(), 2u);
  const auto& first = links["attempts"][0];
  EXPECT_EQ(first["symbol_clock_khz"], 810000);
  EXPECT_EQ(first["outcome"], "clock recovery not done");
  // Swing raised level by level up to 3 on every lane.
  ASSERT_EQ(first["final_drive"].size(), 4u);
  // Swing 3 is the highest level, so clock recovery had used up every step before the rate was
  // lowered.
  EXPECT_EQ(first["final_drive"][3]["voltage_swing"], 3);
  const auto& second = links["attempts"][1];
  EXPECT_EQ(second["symbol_clock_khz"], 540000);
  // The lower rate keeps pattern 4, since the sink's capabilities choose the pattern.
  EXPECT_EQ(second["equalization_pattern"], 4);
  EXPECT_EQ(second["outcome"], "trained");
  EXPECT_GT(second["time_us"].get<uint64_t>(), 0u);
  // The final link has to agree with the second attempt and not with the sink's maximum of 810000
  // kHz.
  EXPECT_EQ(links["link"]["symbol_clock_khz"], 540000);
  EXPECT_EQ(links["link"]["lanes"], 4);
}

}  // namespace
}  // namespace trainingtest
