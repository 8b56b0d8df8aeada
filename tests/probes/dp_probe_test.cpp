// eDP panel probing and DisplayPort probing against simulated sinks: the
// link-rate table, compression, PSR and fast-training limits of a panel, the
// failure path that releases the forced supply, segmented panels, analog
// converters, port 4 on variants 2 to 4, and protocol converters.
#include <gtest/gtest.h>

#include "core/display_core.h"
#include "links/hdmi_probe.h"
#include "links/hotplug.h"
#include "outputs/output_probe.h"
#include "probes/probe_rig.h"
#include "sim/display/panel_power_model.h"
#include "sim/sinks/dp_sink.h"
#include "support/real_edids.h"

namespace probetest {
namespace {

// The sink offers four lanes at rate code 0x14 unless `dpcd` overrides single bytes by address; a
// test changes the lane byte, for example, through 0x002. The eDP revision matters because it
// decides whether the panel's rates come from the table at 0x010 or from one code.
json EdpDisplay(const json& dpcd, const char* edpRevision = "0x03", const char* revision = "0x14") {
  return {{"kind", "edp"},
          {"edid", {{"file", "410-boe-edp-1200x1920.bin"}}},
          {"dp", {{"revision", revision}, {"max_link_rate", "0x14"}, {"max_lanes", 4}, {"edp_revision", edpRevision},
                  {"dpcd", dpcd}}}};
}
// DPCD holds 16-bit values low byte first: 8100 is 0x1FA4 and becomes 0xA4, 0x1F. Entry n of a
// table placed at 0x010 therefore starts at 0x010 + 2n.
json Le16(const std::vector<uint16_t>& rates) {
  json a = json::array();
  for (uint16_t r : rates) {
    a.push_back(r & 0xFF);
    a.push_back(r >> 8);
  }
  return a;
}

class EdpProbeTest : public ProbeRig {
 protected:
  // The panels here carry a real panel's EDID.
  void SetUp() override { REQUIRE_REAL_EDIDS(); }
  // Reads the capabilities as detection does, then runs the panel probe.
  EFI_STATUS probe(DisplayOutput* o) {
    // The AUX channel needs power before the EDID and DPCD reads that travel over it. These steps
    // use EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(PowerUpAux(o), EFI_SUCCESS);
    EXPECT_EQ(ReadOutputEdid(o), EFI_SUCCESS);
    EFI_STATUS caps = ReadEdpCaps(o);
    // A capability failure is returned as it is and the panel probe does not run, so a test sees
    // one status whichever of the two stages refused the panel.
    if (EFI_ERROR(caps)) return caps;
    return ProbeEdpPanel(o);
  }
  // The control register of panel 0's power sequencer, the panel whose supply the rig leaves on.
  uint32_t ppsControl() { return rig().reg(sim::pps::kBase[0] + sim::pps::kControl); }
};

TEST_F(EdpProbeTest, RateTableEntriesAboveTheMaximumAreStoredButNotCounted) {
  start(json::array({{{"port", 0}, {"kind", "edp"},
                      {"display", EdpDisplay({{"0x010", Le16({8100, 10800, 13500, 27000, 40500})}})}}}));
  DisplayOutput* o = edp();
  ASSERT_EQ(probe(o), EFI_SUCCESS);
  const PanelRecord& p = panel(o);
  EXPECT_EQ(p.EdpRevision, 3);
  // The rig's panel record sets MaxLinkRate to 27000, so the fifth rate, 40500, keeps its place in
  // the table but stays out of the count.
  EXPECT_EQ(p.EdpRateCount, 4);
  EXPECT_EQ(p.EdpRateTable[4], 40500);
  EXPECT_EQ(p.EdpRateTable[5], 0);
  // The low five bits are the lane count; the upper bits of the byte are flags and are masked off.
  EXPECT_EQ(p.EdpLaneCaps & 0x1F, 4);
  // 27000 x 200 kHz x 4 lanes x 8 / 240, below the 652 MHz core clock bound.
  EXPECT_EQ(MaxPixelClock(o), 27000u * 200 * 4 * 8 / 240);
  EXPECT_EQ(rig().reg(0xC2000) & 1u, 1u) << "a panel probed on an unlit port";
}

TEST_F(EdpProbeTest, CompressionRunsAtEightBitsEvenWhenTheSinkOffersMore) {
  // Laid out from DPCD 0x060. The last byte, 0x0C, offers 10 and 12 bits per component, yet the
  // expected code is 2, the one for 8 bits.
  const json dsc = {"0x01", "0x21", "0x01", "0x0F", "0x0B", "0x08", "0x01", "0x80", "0x01", "0x01", "0x0C"};
  start(json::array({{{"port", 0}, {"kind", "edp"},
                      {"display", EdpDisplay({{"0x010", Le16({8100, 27000})}, {"0x060", dsc}})}}}));
  DisplayOutput* o = edp();
  ASSERT_EQ(probe(o), EFI_SUCCESS);
  const DscConfig& d = panel(o).Dsc;
  EXPECT_EQ(d.DscEnabled, 1);
  EXPECT_EQ(d.BitsPerComponentCode, 2u);
  // Sixteenths of a bit per pixel, joined from bytes 7 and 8 of the list: 0x80 low and 0x01 high,
  // which is 24 bpp.
  EXPECT_EQ(d.BitsPerPixelX16, 0x180u);
  EXPECT_EQ(panel(o).BitsPerPixel, 0x180u / 16) << "the compressed rate";
}

TEST_F(EdpProbeTest, NoCompressionBelowDpcdRevision14) {
  // The support bit at 0x060 is set, so only the DPCD revision of 0x12 can be what keeps
  // compression off.
  start(json::array({{{"port", 0}, {"kind", "edp"},
                      {"display", EdpDisplay({{"0x010", Le16({8100})}, {"0x060", {"0x01"}}}, "0x03", "0x12")}}}));
  DisplayOutput* o = edp();
  ASSERT_EQ(probe(o), EFI_SUCCESS);
  EXPECT_EQ(panel(o).Dsc.DscEnabled, 0);
}

TEST_F(EdpProbeTest, PsrVersionByVariantAndPsr2Capabilities) {
  struct Case {
    const char* name;
    uint32_t variant;
    uint8_t version, alpm, psrCaps;
    uint8_t expected;
  };
  // The third row meets every condition: version 3, variant 2, ALPM present and capability 0x10.
  // Taking away the variant or ALPM gives 0, so a PSR 2 panel that fails a condition gets no
  // self-refresh at all and does not fall back to PSR 1.
  const Case cases[] = {
      {"PSR 1", 1, 1, 0, 0, 1},
      {"PSR 2 on variant 1", 1, 3, 1, 0x10, 0},
      {"PSR 2 with ALPM and Y coordinates", 2, 3, 1, 0x10, 3},
      {"PSR 2 without ALPM", 2, 3, 0, 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pair written at 0x070 fills two registers: the version there and the PSR capabilities at
    // 0x071.
    start(json::array({{{"port", 0}, {"kind", "edp"},
                        {"display", EdpDisplay({{"0x010", Le16({8100})}, {"0x070", {c.version, c.psrCaps}},
                                                {"0x02E", c.alpm}})}}}),
          c.variant);
    // The output has to be made anew in each pass, because start() releases those of the pass
    // before.
    DisplayOutput* o = edp();
    // The pool record starts zeroed, so the permission must be given before the probe runs.
    panel(o).PsrAllowed = 1;
    ASSERT_EQ(probe(o), EFI_SUCCESS);
    EXPECT_EQ(panel(o).PsrVersion, c.expected);
  }
}

// A rate-table read the panel refuses ends the table: the rates before it
// count and the probe runs to its end (the panel's delays programmed, the
// probe marked done) instead of stopping half way.
TEST_F(EdpProbeTest, ARefusedRateTableReadEndsTheTableAndTheProbeGoesOn) {
  json display = EdpDisplay({{"0x010", Le16({8100, 10800, 13500, 27000})}});
  // 0x014 is the start of the third entry (0x010 + 2 x 2), so 8100 and 10800 are read and the
  // count is 2. The high repeat count keeps the refusal in place through any retries.
  display["dp"]["faults"] = json::array({{{"kind", "nack"}, {"times", 1000}, {"address", "0x014"}}});
  start(json::array({{{"port", 0}, {"kind", "edp"}, {"display", display}}}));
  DisplayOutput* o = edp();
  ASSERT_EQ(probe(o), EFI_SUCCESS);
  EXPECT_EQ(panel(o).EdpRateCount, 2);
  EXPECT_NE(rig().reg(kDisplayControl) & kDisplayControlEdpProbed, 0u) << "the probe ran to its end";
}

TEST_F(EdpProbeTest, LinkFailuresEndTheProbeAndReleaseTheForcedSupply) {
  struct Case {
    const char* name;
    json dpcd;
    const char* edpRevision;
    uint8_t fastAllowed, fastLanes;
    uint16_t fastRate;
    EFI_STATUS expected;
  };
  // Each row breaks one thing only. The first asks for four fast-training lanes on a panel whose
  // 0x82 means two, at a valid rate; the second has enough lanes, but 21600 x 200 kHz is 4.32
  // Gbit/s, which matches no rate code. The last two train normally and lack either a rate or a
  // lane.
  const Case cases[] = {
      {"fast training on more lanes than the panel has", {{"0x002", "0x82"}, {"0x003", "0x40"}}, "0x02", 1, 4, 27000,
       EFI_DEVICE_ERROR},
      {"fast-training rate outside the three codes", {{"0x003", "0x40"}}, "0x02", 1, 4, 21600, EFI_DEVICE_ERROR},
      {"empty rate table", json::object(), "0x03", 0, 0, 0, EFI_UNSUPPORTED},
      {"no lanes", {{"0x002", "0x00"}, {"0x010", Le16({8100})}}, "0x03", 0, 0, 0, EFI_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(json::array({{{"port", 0}, {"kind", "edp"}, {"display", EdpDisplay(c.dpcd, c.edpRevision)}}}));
    // Set after start(), which rebuilds the machine, and before the probe, so that the check at
    // the end has a forced supply to see released.
    bus().poke(sim::pps::kBase[0] + sim::pps::kControl, sim::pps::kControlForceSupply);
    DisplayOutput* o = edp();
    panel(o).FastTrainingAllowed = c.fastAllowed;
    panel(o).FastLaneCount = c.fastLanes;
    panel(o).FastTrainingRate = c.fastRate;
    EXPECT_EQ(probe(o), c.expected);
    EXPECT_EQ(ppsControl() & sim::pps::kControlForceSupply, 0u);
  }
}

TEST_F(EdpProbeTest, FastTrainingPicksTheCodeOfItsRate) {
  // In 0x41, bit 6 announces training without the AUX handshake and bit 0 announces down-spread,
  // so both features are offered and the panel record decides on their use.
  start(json::array({{{"port", 0}, {"kind", "edp"}, {"display", EdpDisplay({{"0x003", "0x41"}}, "0x02")}}}));
  DisplayOutput* o = edp();
  panel(o).FastTrainingAllowed = 1;
  panel(o).FastLaneCount = 2;
  panel(o).FastTrainingRate = 13500;
  panel(o).PanelFlag = 1;
  ASSERT_EQ(probe(o), EFI_SUCCESS);
  EXPECT_EQ(panel(o).FastTraining, 1);
  // 13500 x 200 kHz is 2.7 Gbit/s, and in steps of 270 Mbit/s that is code 10.
  EXPECT_EQ(panel(o).EdpLinkRate, 10);
  EXPECT_EQ(panel(o).DownspreadEnabled, 1) << "the panel flag lets down-spread through";
}

TEST_F(EdpProbeTest, SegmentedPanelsWithTheFlagOrFourSegmentsAreRefused) {
  struct Case {
    uint8_t segments;
    EFI_STATUS expected;
  };
  // The low three bits are the segment count and bit 3 is the flag. 0x02 passes with two segments,
  // 0x0A has the same two but carries the flag, and 0x04 has no flag but four segments.
  for (const Case& c : {Case{0x02, EFI_SUCCESS}, Case{0x0A, EFI_UNSUPPORTED}, Case{0x04, EFI_UNSUPPORTED}}) {
    SCOPED_TRACE(c.segments);
    start(json::array({{{"port", 0}, {"kind", "edp"}, {"display", EdpDisplay({{"0x7A4", c.segments}}, "0x04")}}}));
    DisplayOutput* o = edp();
    // ReadEdpCaps is called directly because the refusal is its decision; no EDID is needed for
    // it.
    ASSERT_EQ(PowerUpAux(o), EFI_SUCCESS);
    EXPECT_EQ(ReadEdpCaps(o), c.expected);
    // The segment fields are filled on refusal too, so a caller can still read why the panel was
    // turned down.
    EXPECT_EQ(panel(o).SegmentedPanel, 1);
    EXPECT_EQ(panel(o).SegmentCount, c.segments & 7);
  }
}

// ---------------------------------------------------------------- DisplayPort
class DpProbeTest : public ProbeRig {};

TEST_F(DpProbeTest, AnalogConverterWithASinkIsAcceptedWithoutEdid) {
  struct Case {
    const char* name;
    const char* downstream;  // DPCD 0x005
    const char* sinks;       // DPCD 0x200
    EFI_STATUS expected;
  };
  // Bit 0 of the downstream byte says that a port is present and the next two bits give its type:
  // 0x03 is analog, 0x05 is TMDS. In the sink byte, 0x40 is a flag outside the count, so it means
  // no sink. The TMDS row has a sink and still fails, because only analog converters may go
  // without an EDID.
  const Case cases[] = {
      {"analog converter, one sink", "0x03", "0x01", EFI_SUCCESS},
      {"analog converter, no sink (CP ready only)", "0x03", "0x40", EFI_NOT_FOUND},
      {"TMDS converter", "0x05", "0x01", EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(json::array({{{"port", 2}, {"kind", "dp"},
                        {"display", {{"kind", "dp"}, {"edid", nullptr},
                                     {"dp", {{"dpcd", {{"0x005", c.downstream}, {"0x200", c.sinks}}}}}}}}}));
    DisplayOutput* o = external(kOutputKindDp, 2);
    EXPECT_EQ(ProbeDp(o), c.expected);
  }
}

TEST_F(DpProbeTest, Port4OnVariants2To4IsRefusedAndLaneCapsFollowTheSink) {
  REQUIRE_REAL_EDIDS();
  start(json::array({{{"port", 2}, {"kind", "dp"}, {"display", {{"kind", "dp"}, {"edid", {{"file", "406-ele-dp-1920x1080.bin"}}}, {"dp", {{"max_lanes", 2}}}}}}}));
  DisplayOutput* o = external(kOutputKindDp, 2);
  ASSERT_EQ(ProbeDp(o), EFI_SUCCESS);
  // The whole capability byte is taken over, flags included. The record's own limit is four lanes,
  // so the two checked next come from the sink.
  EXPECT_EQ(port(o).DpLaneCaps, port(o).SinkLaneCaps);
  EXPECT_EQ(port(o).DpLaneCaps & 0x1F, 2);
  EXPECT_EQ(port(o).FixedBitsPerPixel, 24u);

  // This start() releases the first output, so `o` must not be used from here on. Variant 2 is the
  // only platform change that matters to the refusal.
  start(json::array({{{"port", 4}, {"kind", "dp"}, {"display", {{"kind", "dp"}, {"edid", {{"file", "406-ele-dp-1920x1080.bin"}}}}}}}), 2);
  DisplayOutput* p4 = external(kOutputKindDp, 4);
  // A marker no sink supplied: it survives only if the refusal comes before the lane capabilities
  // are written.
  port(p4).DpLaneCaps = 0x5A;
  EXPECT_EQ(ProbeDp(p4), EFI_DEVICE_ERROR);
  EXPECT_EQ(port(p4).DpLaneCaps, 0x5A) << "left as it was";
}

TEST_F(DpProbeTest, ProtocolConverterLinkAndDscEncoder) {
  // HDMI Forum block: OUI C4-5D-D8, version 1, SCDC, maximum fixed-rate link 3.
  const Bytes hfVsdb = {0x67, 0xD8, 0x5D, 0xC4, 0x01, 0x78, 0x80, 0x30};
  // Differs from the block above in the last byte only, whose upper four bits hold the fixed-rate
  // link limit: 3 there, 0 here.
  const Bytes hfVsdbNoFrl = {0x67, 0xD8, 0x5D, 0xC4, 0x01, 0x78, 0x80, 0x00};
  struct Case {
    const char* name;
    Bytes vsdb;
    const char* downstream;  // DPCD 0x005
    const char* dscRevision;  // DPCD 0x061
    const char* encoder;      // DPCD 0x092
    uint8_t link, dsc, frlControl;
  };
  // Register 0x305A starts at 0x0C in every row. A converter without a usable encoder gets bit 3
  // cleared, leaving 0x04. The fourth row keeps 0x0C and reports no encoder although one is
  // offered, since the probe ends before both steps; the analog row never gets a link at all.
  const Case cases[] = {
      {"fixed-rate sink, converter with a DSC 1.2 encoder", hfVsdb, "0x05", "0x21", "0x01", 1, 1, 0x0C},
      {"fixed-rate sink, no encoder: source control off", hfVsdb, "0x05", "0x21", "0x00", 1, 0, 0x04},
      {"DSC 1.1 encoder does not count", hfVsdb, "0x05", "0x11", "0x01", 1, 0, 0x04},
      {"sink without fixed-rate link: the probe stops", hfVsdbNoFrl, "0x05", "0x21", "0x01", 1, 0, 0x0C},
      {"analog downstream port", hfVsdb, "0x03", "0x21", "0x01", 0, 0, 0x0C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x305A is listed as writable because the probe may change it and the last check of the loop
    // reads the result back.
    json dp = {{"branch", true},
               {"dpcd", {{"0x005", c.downstream}, {"0x082", "0x20"}, {"0x061", c.dscRevision},
                         {"0x092", c.encoder}, {"0x305A", "0x0C"}}},
               {"writable", json::array({json::array({"0x305A", "0x305B"})})}};
    json edid = {{"build", {{"extensions", json::array({{{"hex", Hex(CtaExtension({c.vsdb}))}}})}}}};
    start(json::array({{{"port", 2}, {"kind", "dp"}, {"display", {{"kind", "dp"}, {"edid", edid}, {"dp", dp}}}}}));
    DisplayOutput* o = external(kOutputKindDp, 2);
    // Success is expected in every row: what the converter can or cannot do changes the recorded
    // link, not the acceptance of the output.
    ASSERT_EQ(ProbeDp(o), EFI_SUCCESS);
    EXPECT_EQ(port(o).BranchPresent, 1);
    EXPECT_EQ(port(o).PconHdmiLink, c.link);
    EXPECT_EQ(port(o).PconDscEncoder, c.dsc);
    EXPECT_EQ(display(2).dpSink()->dpcd(0x305A), c.frlControl);
  }
}

}  // namespace
}  // namespace probetest
