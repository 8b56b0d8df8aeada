// AUX power wells, hot-plug detection, live state and the latched hot-plug
// event, against the simulated hot-plug logic and AUX power wells.
#include <gtest/gtest.h>

#include <deque>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "links/hotplug.h"
#include "outputs/configured_outputs.h"
#include "outputs/output_records.h"
#include "outputs_fixture.h"

namespace outputs_test {
namespace {

// Each well has a pair of neighbouring bits here: the request at an odd position and, just below
// it, the other bit of the pair.
constexpr uint32_t kAuxPower = 0x45444;
// One bit per port: 18 for port 2, 19 for port 3, 25 for port 4. A set mask bit blocks the event,
// a set enable bit lets it through to the status.
constexpr uint32_t kLive = 0xC4000, kMask = 0xC4004, kStatus = 0xC4008, kEnable = 0xC400C;
// The control registers hold a nibble per port: bit 3 enables detection, bit 1 latches a long
// pulse and bit 0 a short one. Port 2 has bits 8 to 11 of the first register, port 4 the lowest
// nibble of the second.
constexpr uint32_t kControlA = 0xC4030, kControlB = 0xC4034, kFilter = 0xC4038;
// The alternate connector of port 4 has its own set: the lowest control nibble, and bit 16 in
// mask, status and enable.
constexpr uint32_t kAltControl = 0x44038, kAltMask = 0x44474, kAltStatus = 0x44478, kAltEnable = 0x4447C;

class HotPlugTest : public OutputsTest {
 protected:
  // A stack output with a PortRecord (not on any list).
  DisplayOutput* external(uint32_t kind, uint32_t port, uint8_t aux, uint32_t auxKind = 0, bool flagA = false,
                          bool polling = false) {
    // Output and record are added as a pair, and the output then points at its record. Both belong
    // to the fixture and live as long as the test.
    outputs_.push_back(DisplayOutput{});
    records_.push_back(PortRecord{});
    DisplayOutput& o = outputs_.back();
    PortRecord& r = records_.back();
    o.Signature = kDisplayOutputSignature;
    o.OutputKind = kind;
    o.PortNumber = port;
    o.AcpiDisplayType = kAcpiDisplayExternal;
    r.AuxChannel = aux;
    r.AuxKind = auxKind;
    r.ConnectorFlagA = flagA;
    r.HotPlugPolling = polling;
    o.KindRecord = &r;
    o.KindRecordSize = sizeof(PortRecord);
    return &o;
  }
  // Valid only for outputs whose KindRecord is a PortRecord; an eDP output carries a PanelRecord
  // instead.
  PortRecord* record(DisplayOutput* o) { return static_cast<PortRecord*>(o->KindRecord); }

  // This table flag decides whether CheckHotPlugEvent looks at the hardware at all. The
  // HotPlugPolling field of a port's record is separate: it decides whether EnableHotPlugDetect
  // opens the port's event.
  void loadFeature(bool polling) {
    TableBuilder t;
    t.set8(kFeature, 1, polling ? 0x80 : 0x00);
    load(t);
  }

  // Deques, because push_back leaves references to existing elements valid; in a vector, growth
  // would break the pointers external() has handed out and those in KindRecord.
  std::deque<DisplayOutput> outputs_;
  std::deque<PortRecord> records_;
};

// ---------------------------------------------------------------- AUX power
struct AuxCase {
  const char* name;
  uint32_t kind;
  uint8_t channel;
  // Kind 2 selects a channel's second well where it has one; the other kinds used here take the
  // first.
  uint32_t auxKind;
  unsigned request;  // bit the request must set
};
void PrintTo(const AuxCase& c, std::ostream* os) { *os << c.name; }

// HotPlugTest already brings in the gtest test base, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class AuxPower : public HotPlugTest, public ::testing::WithParamInterface<AuxCase> {};

TEST_P(AuxPower, RequestsTheChannelsWellAndWaitsForIt) {
  const auto& c = GetParam();
  DisplayOutput* o = external(c.kind, 1, c.channel, c.auxKind);
  ASSERT_EQ(PowerUpAux(o), EFI_SUCCESS);
  // Nothing outside the well's own bit pair may be set, so a request that also woke another well
  // fails here.
  EXPECT_EQ(bus_.inspect32(kAuxPower) & ~(3u << (c.request - 1)), 0u);
  EXPECT_TRUE(auxPower_.powered(c.request));
  // The well reports power 20 µs after the request; the wait ends there.
  EXPECT_GE(clock_.now(), 20u);
  // One microsecond of slack, which is one step of the polling wait.
  EXPECT_LE(clock_.now(), 21u);

  ASSERT_EQ(PowerDownAux(o), EFI_SUCCESS);
  // Only the request bit is checked, because power-down does not wait for the well to report that
  // it is off.
  EXPECT_EQ(bus_.inspect32(kAuxPower) & (1u << c.request), 0u);
}

// The request bits do not follow the channel order: 0x30 uses bit 15 and 0x40 bit 1. For channels
// 0x60 to 0x90 the second well lies 12 bits above the first, for example 7 and 19. Channel 0x10
// has no second well, so kind 2 still gives bit 3.
INSTANTIATE_TEST_SUITE_P(
    Channels, AuxPower,
    ::testing::Values(AuxCase{"Ch10", kOutputKindDp, 0x10, 0, 3}, AuxCase{"Ch20", kOutputKindDp, 0x20, 0, 5},
                      AuxCase{"Ch30", kOutputKindDp, 0x30, 0, 15}, AuxCase{"Ch40", kOutputKindDp, 0x40, 0, 1},
                      AuxCase{"Ch60", kOutputKindHdmi, 0x60, 0, 7}, AuxCase{"Ch70", kOutputKindDp, 0x70, 3, 9},
                      AuxCase{"Ch80", kOutputKindDvi, 0x80, 1, 11}, AuxCase{"Ch90", kOutputKindDp, 0x90, 0, 13},
                      AuxCase{"Ch60Kind2", kOutputKindDp, 0x60, 2, 19}, AuxCase{"Ch70Kind2", kOutputKindDp, 0x70, 2, 21},
                      AuxCase{"Ch80Kind2", kOutputKindDp, 0x80, 2, 23}, AuxCase{"Ch90Kind2", kOutputKindDp, 0x90, 2, 25},
                      AuxCase{"Ch10Kind2", kOutputKindDp, 0x10, 2, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The channel must be read from the PanelRecord, which is laid out for panels, and it leads to the
// first well: bit 7 for channel 0x60, not 19.
TEST_F(HotPlugTest, EdpUsesItsPanelRecordsChannelNatively) {
  PanelRecord panel{};
  panel.AuxChannel = 0x60;
  DisplayOutput o{};
  o.OutputKind = kOutputKindEdp;
  o.KindRecord = &panel;
  o.KindRecordSize = sizeof(panel);
  ASSERT_EQ(PowerUpAux(&o), EFI_SUCCESS);
  EXPECT_TRUE(auxPower_.powered(7));
  EXPECT_FALSE(auxPower_.powered(19));
}

TEST_F(HotPlugTest, AWellThatNeverComesTimesOutAfter600Microseconds) {
  auxPower_.setNeverOn(9);
  DisplayOutput* o = external(kOutputKindDp, 1, 0x70);
  EXPECT_EQ(PowerUpAux(o), EFI_DEVICE_ERROR);
  EXPECT_EQ(clock_.now(), 600u);
  // The request is one read and one write. The wait reads once at the start and again after each
  // of 600 steps of 1 µs, hence 601 reads.
  EXPECT_EQ(bus_.accessesTo(kAuxPower).size(), 2u + 601u);  // request RMW, then the reads
}

TEST_F(HotPlugTest, ChannelsWithoutAWellFailWithoutTouchingARegister) {
  // 0x50 is a gap between channels that do have wells; the other values lie outside their range.
  for (uint8_t channel : {0x00, 0x50, 0xA0, 0xFF}) {
    DisplayOutput* o = external(kOutputKindDp, 1, channel);
    EXPECT_EQ(PowerUpAux(o), EFI_DEVICE_ERROR) << int(channel);
    EXPECT_EQ(PowerDownAux(o), EFI_DEVICE_ERROR) << int(channel);
  }
  // With no KindRecord there is no channel to look up, and that has to fail before any register
  // access too.
  DisplayOutput none{};
  none.OutputKind = kOutputKindDp;
  EXPECT_EQ(PowerUpAux(&none), EFI_DEVICE_ERROR);
  EXPECT_TRUE(bus_.log().empty());
}

TEST_F(HotPlugTest, PowerDownOfTheSecondWellLeavesTheFirstAlone) {
  // Both wells of channel 0x60 are requested, so clearing too many bits would show on bit 7.
  bus_.write32(kAuxPower, (1u << 7) | (1u << 19));
  DisplayOutput* o = external(kOutputKindDp, 4, 0x60, 2);
  ASSERT_EQ(PowerDownAux(o), EFI_SUCCESS);
  const uint32_t v = bus_.inspect32(kAuxPower);
  EXPECT_EQ(v & (1u << 19), 0u);
  EXPECT_NE(v & (1u << 7), 0u);
  EXPECT_EQ(clock_.now(), 10u);  // settles 10 µs, not waiting for the state
}

// ---------------------------------------------------------------- detection enable
TEST_F(HotPlugTest, EnableDetectOnPort3) {
  // Starting from all ones shows which bits are replaced: the low 17 become 0x1F2 and the upper 15
  // are kept, giving 0xFFFE01F2.
  hotplug_.write32(kFilter, 0xFFFFFFFF);
  for (bool polling : {false, true}) {
    SCOPED_TRACE(polling);
    // Mask and enable are reset for each pass, so that the pass sees only its own changes.
    hotplug_.write32(kMask, 0xFFFFFFFF);
    hotplug_.write32(kEnable, 0);
    EnableHotPlugDetect(external(kOutputKindDp, 3, 0x30, 0, false, polling));
    EXPECT_EQ(bus_.inspect32(kFilter), 0xFFFE01F2u);
    EXPECT_NE(bus_.inspect32(kControlA) & (1u << 15), 0u);
    // Without polling the event stays masked and disabled, yet detection itself is switched on in
    // both passes.
    EXPECT_EQ(bus_.inspect32(kMask) & (1u << 19), polling ? 0u : (1u << 19));
    EXPECT_EQ(bus_.inspect32(kEnable), polling ? (1u << 19) : 0u);
    EXPECT_TRUE(hotplug_.detectEnabled(3, sim::Connector::Native));
  }
}

// With ConnectorFlagA set, port 4 can be reached through either connector, so detection and events
// are opened in both register sets.
TEST_F(HotPlugTest, EnableDetectOnPort4WithItsAlternateConnector) {
  EnableHotPlugDetect(external(kOutputKindDp, 4, 0x60, 0, true, true));
  EXPECT_EQ(bus_.inspect32(kControlB) & 0xF, 0x8u);
  EXPECT_EQ(bus_.inspect32(kAltControl) & 0x8, 0x8u);
  EXPECT_EQ(bus_.inspect32(kMask) & (1u << 25), 0u);
  EXPECT_EQ(bus_.inspect32(kEnable), 1u << 25);
  EXPECT_EQ(bus_.inspect32(kAltMask) & (1u << 16), 0u);
  EXPECT_EQ(bus_.inspect32(kAltEnable), 1u << 16);
}

TEST_F(HotPlugTest, EnableDetectOnAPortWithoutDetectionOnlyTouchesTheFilter) {
  EnableHotPlugDetect(external(kOutputKindHdmi, 6, 0x80, 0, true, true));
  for (const auto& a : bus_.log()) EXPECT_EQ(a.offset, kFilter);
  // One read and one write of the filter; the flags for polling and the alternate connector add
  // nothing on a port without detection.
  EXPECT_EQ(bus_.log().size(), 2u);
}

// ---------------------------------------------------------------- live state
TEST_F(HotPlugTest, NativePortsReportTheirLiveBit) {
  hotplug_.ports().attach(1, {sim::DisplayKind::Hdmi, sim::Connector::Native, true});
  hotplug_.ports().attach(3, {sim::DisplayKind::Dp, sim::Connector::Native, false});
  // EFI_DEVICE_ERROR means that the port is known but nothing is live on it.
  // EFI_INVALID_PARAMETER, as for ports 5 and 9, means that the port has no live state to read.
  EXPECT_EQ(IsPortConnected(external(kOutputKindDp, 0, 0x40)), EFI_DEVICE_ERROR);
  EXPECT_EQ(IsPortConnected(external(kOutputKindHdmi, 1, 0x10)), EFI_SUCCESS);
  EXPECT_EQ(IsPortConnected(external(kOutputKindDp, 3, 0x30)), EFI_DEVICE_ERROR);
  EXPECT_EQ(IsPortConnected(external(kOutputKindDp, 5, 0x70)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(IsPortConnected(external(kOutputKindDp, 9, 0x70)), EFI_INVALID_PARAMETER);
}

struct Port4Case {
  const char* name;
  bool flagA, alternateLive, nativeLive;
  EFI_STATUS status;
  uint32_t auxKind;
};
void PrintTo(const Port4Case& c, std::ostream* os) { *os << c.name; }

class Port4 : public HotPlugTest, public ::testing::WithParamInterface<Port4Case> {};

TEST_P(Port4, TellsHowThePortIsReached) {
  const auto& c = GetParam();
  hotplug_.ports().attach(4, {sim::DisplayKind::Dp, sim::Connector::Alternate, c.alternateLive});
  hotplug_.ports().attach(4, {sim::DisplayKind::Dp, sim::Connector::Native, c.nativeLive});
  // AuxKind starts at 2, a value no case expects, so every expected 0, 1 or 3 must have been
  // written by IsPortConnected.
  DisplayOutput* o = external(kOutputKindDp, 4, 0x60, 2, c.flagA);
  EXPECT_EQ(IsPortConnected(o), c.status);
  EXPECT_EQ(record(o)->AuxKind, c.auxKind);
}

// The alternate connector counts only with ConnectorFlagA and then wins over the native one,
// giving kind 1. The native connector gives kind 3. When neither counts the call fails and kind
// becomes 0, even if the alternate connector is live but the flag is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Port4,
    ::testing::Values(Port4Case{"BothLiveWithFlagA", true, true, true, EFI_SUCCESS, 1},
                      Port4Case{"BothLiveWithoutFlagA", false, true, true, EFI_SUCCESS, 3},
                      Port4Case{"AlternateOnlyWithFlagA", true, true, false, EFI_SUCCESS, 1},
                      Port4Case{"AlternateOnlyWithoutFlagA", false, true, false, EFI_DEVICE_ERROR, 0},
                      Port4Case{"NativeOnlyWithFlagA", true, false, true, EFI_SUCCESS, 3},
                      Port4Case{"Nothing", true, false, false, EFI_DEVICE_ERROR, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- latched events
class HotPlugEvents : public HotPlugTest {
 protected:
  // The scenario of the board: an HDMI display plugged into port 2 at 1.5 s.
  void plugPort2At1500ms() {
    // The display is attached but not present, so the live state stays off until the clock reaches
    // the event.
    hotplug_.ports().configure(nlohmann::json::parse(R"({
      "attach": [ {"port": 2, "kind": "hdmi", "present": false} ],
      "events": [ {"at_us": 1500000, "port": 2, "action": "plug"} ] })"));
  }
  // Port 2's HDMI output, configured from a table with polling as given.
  DisplayOutput* configurePort2(bool polling) {
    TableBuilder t;
    t.set8(kFeature, 1, polling ? 0x80 : 0x00);
    addEntry(t, 0, 0x60D2, 64, 2);
    load(t);
    BuildConfiguredOutputs();
    // The output belongs to the driver's list and is released in TearDown; tests must not free it.
    return listOutputs(&gDriver.outputs.ConfiguredOutputList).at(0);
  }
  // Runs before the base class takes its own setup down, and also after tests that configured no
  // output, so releasing an empty list has to work.
  void TearDown() override {
    ReleaseConfiguredOutputs();
    HotPlugTest::TearDown();
  }
};

TEST_F(HotPlugEvents, APlugOnPort2IsReportedOnceThenCleared) {
  plugPort2At1500ms();
  DisplayOutput* hdmi = configurePort2(true);
  EnableHotPlugDetect(hdmi);
  const BlockIndex* index = nullptr;
  ASSERT_EQ(GetBlockIndex(&index), EFI_SUCCESS);

  clock_.advance(1000000);
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_NOT_FOUND);
  EXPECT_EQ(IsPortConnected(hdmi), EFI_DEVICE_ERROR);
  // This brings the clock to the 1.5 s of the plug.
  clock_.advance(500000);
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_SUCCESS);
  EXPECT_EQ(IsPortConnected(hdmi), EFI_SUCCESS);
  EXPECT_EQ(bus_.inspect32(kStatus), 0u);
  // 0x3333 covers the two latch bits of four port nibbles. Both the latch and the status bit must
  // be cleared, or the next check would report the same plug again.
  EXPECT_EQ(bus_.inspect32(kControlA) & 0x3333, 0u);
  EXPECT_NE(bus_.inspect32(kControlA) & (1u << 11), 0u);  // detection stays enabled
  clock_.advance(1000000);
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_NOT_FOUND);
}

TEST_F(HotPlugEvents, WithPollingOffInTheTableNoRegisterIsTouched) {
  plugPort2At1500ms();
  EnableHotPlugDetect(configurePort2(false));
  clock_.advance(2000000);
  const BlockIndex* index = nullptr;
  ASSERT_EQ(GetBlockIndex(&index), EFI_SUCCESS);
  // Counted after EnableHotPlugDetect, which does access registers, so that only the checks are
  // measured.
  const size_t before = bus_.log().size();
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_NOT_FOUND);
  EXPECT_EQ(bus_.log().size(), before);
  // A null index is answered like a table with polling off: nothing found and no register read.
  EXPECT_EQ(CheckHotPlugEvent(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bus_.log().size(), before);
}

TEST_F(HotPlugEvents, AShortPulseIsClearedButNotReported) {
  hotplug_.ports().configure(nlohmann::json::parse(R"({
    "attach": [ {"port": 2, "kind": "dp"} ],
    "events": [ {"at_us": 100, "port": 2, "action": "pulse"} ] })"));
  EnableHotPlugDetect(configurePort2(true));
  clock_.advance(200);
  ASSERT_EQ(bus_.inspect32(kControlA) & 0xF00, 0x900u);  // enable + short pulse latched
  const BlockIndex* index = nullptr;
  ASSERT_EQ(GetBlockIndex(&index), EFI_SUCCESS);
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_NOT_FOUND);
  EXPECT_EQ(bus_.inspect32(kControlA) & 0x300, 0u);
  // The status bit is cleared even though nothing is reported; left set, it would be found again
  // by every later check.
  EXPECT_EQ(bus_.inspect32(kStatus), 0u);
}

// What the hot-plug logic makes of port 2's line: the pulse's length tells
// short from long, the filter gates the latch, mask and enable gate the
// status bit that the once-per-second check looks for.
TEST_F(HotPlugEvents, FilterEnableAndPulseLengthDecideWhatIsReported) {
  struct Case {
    const char* name;
    uint32_t filter, mask, enable;
    uint64_t pulseUs;
    // 0xA is enable plus long pulse, 0x9 enable plus short pulse, 0x8 enable alone.
    uint32_t nibble;  // port 2's nibble after the pulse (bit 3 detection enable)
    bool status;
    EFI_STATUS reported;
  };
  constexpr uint32_t kPort2 = 1u << 18, kFilterOn = 0x1F2;
  // 1999 and 2000 µs sit on either side of the limit between short and long. In the last two rows
  // the long pulse is latched but no status bit is set, and the check reports nothing: it goes by
  // the status, not by the latch alone.
  const Case cases[] = {
      {"long pulse", kFilterOn, ~kPort2, kPort2, 3000, 0xA, true, EFI_SUCCESS},
      {"2 ms is long", kFilterOn, ~kPort2, kPort2, 2000, 0xA, true, EFI_SUCCESS},
      {"short pulse is cleared, not reported", kFilterOn, ~kPort2, kPort2, 1999, 0x9, true, EFI_NOT_FOUND},
      {"filter off: nothing latches", 0, ~kPort2, kPort2, 3000, 0x8, false, EFI_NOT_FOUND},
      {"event not enabled: no status", kFilterOn, ~kPort2, 0, 3000, 0xA, false, EFI_NOT_FOUND},
      {"event masked: no status", kFilterOn, 0xFFFFFFFF, kPort2, 3000, 0xA, false, EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model per case starts with clean registers and its own events, and takes over the
    // fixture model's addresses on the bus. The clock is shared and keeps running, so event times
    // are set relative to now.
    sim::HotPlugModel hotplug(clock_);
    hotplug.mapOn(bus_);
    hotplug.ports().configure(nlohmann::json{
        {"attach", {{{"port", 2}, {"kind", "dp"}}}},
        {"events", {{{"at_us", clock_.now() + 100}, {"port", 2}, {"action", "pulse"}, {"duration_us", c.pulseUs}}}}});
    loadFeature(true);
    bus_.write32(kFilter, c.filter);
    bus_.write32(kMask, c.mask);
    bus_.write32(kEnable, c.enable);
    // Written directly, because EnableHotPlugDetect would overwrite the filter, and possibly the
    // mask and enable bits, that the case has just set.
    bus_.write32(kControlA, 0x800);  // port 2 detection on
    // The pulse starts after 100 µs and its latch is expected 100 µs later, well before a pulse of
    // 2 or 3 ms is over.
    clock_.advance(200);
    EXPECT_EQ((bus_.inspect32(kControlA) >> 8) & 0xF, c.nibble);
    EXPECT_EQ((bus_.inspect32(kStatus) & kPort2) != 0, c.status);
    const BlockIndex* index = nullptr;
    ASSERT_EQ(GetBlockIndex(&index), EFI_SUCCESS);
    EXPECT_EQ(CheckHotPlugEvent(index), c.reported);
    hotplug_.mapOn(bus_);  // the fixture's model answers again once this one is gone
  }
}

TEST_F(HotPlugEvents, APlugOnAPortWithoutDetectionLatchesNothing) {
  plugPort2At1500ms();
  configurePort2(true);  // detection never enabled
  clock_.advance(2000000);
  const BlockIndex* index = nullptr;
  ASSERT_EQ(GetBlockIndex(&index), EFI_SUCCESS);
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_NOT_FOUND);
  // Without the detection bit the plug leaves no latch, so the whole register is still 0.
  EXPECT_EQ(bus_.inspect32(kControlA), 0u);
}

TEST_F(HotPlugEvents, AnUnplugThroughPort4sAlternateConnector) {
  hotplug_.ports().configure(nlohmann::json::parse(R"({
    "attach": [ {"port": 4, "kind": "dp", "connector": "alternate"} ],
    "events": [ {"at_us": 300, "port": 4, "connector": "alternate", "action": "unplug"} ] })"));
  loadFeature(true);
  // The flag and polling arguments are both needed: the first opens the alternate connector's
  // registers, the second its event bit.
  EnableHotPlugDetect(external(kOutputKindDp, 4, 0x60, 0, true, true));
  clock_.advance(400);
  const BlockIndex* index = nullptr;
  ASSERT_EQ(GetBlockIndex(&index), EFI_SUCCESS);
  // An unplug is reported with the same status as a plug; the caller learns which it was from
  // IsPortConnected.
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_SUCCESS);
  EXPECT_EQ(bus_.inspect32(kAltStatus), 0u);
  EXPECT_EQ(bus_.inspect32(kAltControl) & 0x3, 0u);
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_NOT_FOUND);
}

// Status bits that never clear: the check gives up after ten passes with
// what it found.
class StuckStatus : public sim::RegisterModel {
 public:
  // The status shows port 2's event and the other register its long-pulse latch, so every pass
  // finds a reportable event. Writes are dropped, so clearing has no effect.
  uint32_t read32(uint32_t offset) override { return offset == kStatus ? (1u << 18) : (1u << 9); }
  void write32(uint32_t, uint32_t) override {}
};

TEST_F(HotPlugEvents, StatusThatNeverClearsEndsAfterTenPasses) {
  StuckStatus stuck;
  // Mapped over the fixture's model for these two registers only; the rest keep their normal
  // behaviour.
  bus_.map(kStatus, kStatus + 4, &stuck);
  bus_.map(kControlA, kControlA + 4, &stuck);
  loadFeature(true);
  const BlockIndex* index = nullptr;
  ASSERT_EQ(GetBlockIndex(&index), EFI_SUCCESS);
  // Giving up is not an error: the long pulse seen during the passes is still reported. Without
  // the limit the check would loop forever on such hardware.
  EXPECT_EQ(CheckHotPlugEvent(index), EFI_SUCCESS);
  size_t statusReads = 0;
  for (const auto& a : bus_.accessesTo(kStatus))
    if (a.kind == sim::RegisterAccess::Read) ++statusReads;
  EXPECT_EQ(statusReads, 10u);  // one per pass: the clear-check never comes
}

}  // namespace
}  // namespace outputs_test
