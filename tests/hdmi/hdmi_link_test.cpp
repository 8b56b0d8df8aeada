// The HDMI link at mode set against a simulated HDMI sink: scrambling and
// the clock ratio through SCDC and the transcoder, what the sink then sees
// by the HDMI 2.0 rules, the AVI InfoFrame it decodes, and a DisplayPort to
// HDMI protocol converter's link bring-up.
#include <gtest/gtest.h>

#include "edid/hdmi_forum.h"
#include "links/hdmi_link.h"
#include "links/hotplug.h"
#include "modeset/timing_choice.h"
#include "outputs/output_probe.h"
#include "probes/probe_rig.h"
#include "sim/display/aux_channel_model.h"
#include "sim/sinks/ddc_devices.h"
#include "sim/sinks/dp_sink.h"
#include "sim/sinks/hdmi_link_view.h"
#include "sim/sinks/protocol_converter.h"
#include "support/real_edids.h"

namespace probetest {
namespace {

// Programs the driver's HDMI link code against a simulated rig and judges the result as the sink
// would. The sink's SCDC configuration byte and the transcoder's function register must agree with
// each other and with the character rate; sinkView passes all three to ObserveTmdsLink, which
// decides on picture and scrambling. hdmi() starts the rig and fills in the output, so it comes
// before any register access in the tests that use it. The other tests start the rig themselves to
// check the InfoFrame, a protocol converter and real EDIDs. This index picks the transcoder the
// helpers read, so the output must be given the same one.
constexpr uint32_t kTranscoder = 1;

class HdmiLinkTest : public ProbeRig {
 protected:
  // An HDMI monitor on port 1 with (or without) SCDC; the driver's view of
  // its HDMI Forum block is set directly.
  DisplayOutput* hdmi(bool scdc, uint8_t hfVersion, uint8_t hfFlags, uint32_t pixelClockKHz) {
    json sinkJson = {{"kind", "hdmi"}, {"edid", {{"build", json::object()}}}};
    if (scdc) sinkJson["scdc"] = true;
    start(json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", sinkJson}}}));
    DisplayOutput* o = external(kOutputKindHdmi, 1);
    o->Transcoder = kTranscoder;
    o->Pipe = 1;
    o->Timing.PixelClockKHz = pixelClockKHz;
    // The active size only has to suit the clock: 594000 gets 3840x2160, while 297000 stays at
    // 1920x1080.
    o->Timing.HorizontalActive = pixelClockKHz > 300000 ? 3840 : 1920;
    o->Timing.VerticalActive = pixelClockKHz > 300000 ? 2160 : 1080;
    port(o).HfVsdbVersion = hfVersion;
    // Version 0 stands for a sink without an HDMI Forum block, so the OUI is left at 0 too.
    port(o).HfVsdbOui = hfVersion != 0 ? kHdmiForumOui : 0;
    port(o).HfVsdbFlags = hfFlags;
    if (scdc) {
      sim::RegisterFileDevice& dev = *display(1).scdc();
      // 0x20 is the TMDS configuration byte that HdmiSetScrambling writes and that the views are
      // built from.
      dev.setWritable(0x20, 0x20);
      // The status comes from the configuration byte and the transcoder register as they are when
      // the function is called, so it can report scrambling only once both ends are set. The
      // lambda keeps a reference to the device and must not outlive it.
      sim::FollowScramblerStatus(dev, [this, &dev, pixelClockKHz] { return sinkView(dev.get(0x20), pixelClockKHz); });
    }
    return o;
  }

  sim::TmdsLinkView sinkView(uint8_t config, uint64_t charRateKHz) {
    return sim::ObserveTmdsLink(config, rig().reg(sim::hdmimap::kTransFuncCtl + sim::hdmimap::kTranscoderStride * kTranscoder),
                                charRateKHz);
  }
  // Reads the configuration from the sink itself. A sink without SCDC was told nothing, which is
  // the same as a configuration of 0.
  sim::TmdsLinkView sinkView(uint64_t charRateKHz) {
    const uint8_t config = display(1).scdc() != nullptr ? display(1).scdc()->get(0x20) : 0;
    return sinkView(config, charRateKHz);
  }
  uint32_t function() { return rig().reg(sim::hdmimap::kTransFuncCtl + sim::hdmimap::kTranscoderStride * kTranscoder); }
};

TEST_F(HdmiLinkTest, ScramblingFollowsRateAndSink) {
  struct Case {
    const char* name;
    bool scdc;
    uint8_t hfVersion, hfFlags;
    uint32_t clock;
    // Bit 0 turns scrambling on and bit 1 selects the 1/40 clock ratio. 594 MHz is above 340 MHz
    // and needs both, 0x03; at 297 MHz a sink that asks for scrambling gets bit 0 alone.
    uint8_t tmdsConfig;
    // The same choice on the source side: 0x01 scrambles and 0x10 adds the 1/40 ratio, so 594 MHz
    // gives 0x11.
    uint32_t functionBits;
    bool scrambled;
  } cases[] = {
      {"4K60 HDMI 2.0 sink at 594 MHz", true, 1, kHfScdcPresent, 594000, 0x03, 0x11, true},
      {"HDMI 2.0 sink asking for scrambling at 297 MHz", true, 1, kHfScdcPresent | kHfScramblingBelow340, 297000, 0x01,
       0x01, true},
      {"HDMI 2.0 sink at 297 MHz", true, 1, kHfScdcPresent, 297000, 0x00, 0x00, false},
      {"HDMI 1.4 sink at 297 MHz: never scrambled", false, 0, 0, 297000, 0x00, 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayOutput* o = hdmi(c.scdc, c.hfVersion, c.hfFlags, c.clock);
    // The top bit is set beforehand and must survive both setting and clearing, which shows that
    // only the scrambling bits are changed.
    bus().write32(sim::hdmimap::kTransFuncCtl + sim::hdmimap::kTranscoderStride * kTranscoder, 0x80000000u);
    ASSERT_EQ(HdmiSetScrambling(o), EFI_SUCCESS);
    if (c.scdc) {
      EXPECT_EQ(display(1).scdc()->get(0x20), c.tmdsConfig);
    }
    EXPECT_EQ(function(), 0x80000000u | c.functionBits);
    const sim::TmdsLinkView view = sinkView(c.clock);
    EXPECT_TRUE(view.picture) << view.reason;
    EXPECT_EQ(view.scramblingDetected, c.scrambled);

    const uint64_t t0 = rig().now();
    HdmiWaitScrambled(o);
    if (c.scrambled) {
      EXPECT_LT(rig().now() - t0, 1000u) << "the sink reports scrambling at the first look";
    }

    // Clearing has to reset both ends; one left on would disagree with the other at the next mode
    // set.
    HdmiClearScrambling(o);
    if (c.scdc) {
      EXPECT_EQ(display(1).scdc()->get(0x20), 0);
    }
    EXPECT_EQ(function(), 0x80000000u);
  }
}

TEST_F(HdmiLinkTest, SinkRulesForTheLink) {
  struct Case {
    const char* name;
    uint8_t config;
    uint32_t function;
    uint64_t rate;
    // Picture and detection are separate results: at 297 Mcsc with 0x03 and 0x11 both ends
    // scramble, so it is detected, but the 1/40 ratio is wrong below 340 Mcsc and there is no
    // picture.
    bool picture, detected;
  } cases[] = {
      {"594 Mcsc, both scrambled at 1/40", 0x03, 0x11, 594000, true, true},
      {"594 Mcsc unscrambled", 0x00, 0x00, 594000, false, false},
      {"594 Mcsc, sink not told", 0x00, 0x11, 594000, false, false},
      {"297 Mcsc scrambled at 1/10", 0x01, 0x01, 297000, true, true},
      {"297 Mcsc, source alone scrambles", 0x00, 0x01, 297000, false, false},
      {"297 Mcsc at 1/40", 0x03, 0x11, 297000, false, true},
      {"165 Mcsc plain", 0x00, 0x00, 165000, true, false},
  };
  for (const Case& c : cases) {
    const sim::TmdsLinkView v = sim::ObserveTmdsLink(c.config, c.function, c.rate);
    EXPECT_EQ(v.picture, c.picture) << c.name;
    EXPECT_EQ(v.scramblingDetected, c.detected) << c.name;
  }
}

TEST_F(HdmiLinkTest, FailedScdcWriteStopsTheModeSet) {
  // The EDID claims SCDC but nothing answers at 0x54.
  DisplayOutput* o = hdmi(false, 1, kHfScdcPresent, 594000);
  bus().write32(sim::hdmimap::kTransFuncCtl + sim::hdmimap::kTranscoderStride * kTranscoder, 0x80000000u);
  // The sink must be told before the transcoder changes. If the write fails, switching the source
  // anyway would send a scrambled signal to a sink that expects a plain one.
  EXPECT_EQ(HdmiSetScrambling(o), EFI_DEVICE_ERROR);
  EXPECT_EQ(function(), 0x80000000u) << "the transcoder is not switched to scrambling";
}

TEST_F(HdmiLinkTest, WaitForScramblingIsBounded) {
  // The sink has SCDC but the source never scrambles: the status stays 0.
  DisplayOutput* o = hdmi(true, 1, kHfScdcPresent, 594000);
  // HdmiSetScrambling is deliberately left out, so the wait can end only by its own limit.
  const uint64_t t0 = rig().now();
  HdmiWaitScrambled(o);
  const uint64_t waited = rig().now() - t0;
  // The limits are 200200 and 4004000 on the rig's clock: long enough for a slow sink, yet certain
  // to end. The wait reports no failure to its caller.
  EXPECT_GE(waited, 2002u * 100u);
  EXPECT_LT(waited, 2002u * 100u * 20u);
}

TEST_F(HdmiLinkTest, SinkDecodesTheAviInfoframe) {
  struct Case {
    const char* name;
    uint32_t width, height, clock;
    // vic is the CTA-861 format code, with 0 for a size that has none; aspect is 1 for 4:3 and 2
    // for 16:9. Clocks of 148500 and 148352 must both give code 16, so the lookup has to tolerate
    // the 59.94 Hz variant.
    unsigned vic, aspect;
  } cases[] = {
      {"3840x2160@60", 3840, 2160, 594000, 97, 2},
      {"1920x1080@60", 1920, 1080, 148500, 16, 2},
      {"1920x1080@59.94", 1920, 1080, 148352, 16, 2},
      {"640x480@60", 640, 480, 25175, 1, 1},
      {"1680x1050: no format code", 1680, 1050, 119000, 0, 0},
  };
  start(json::array());
  // HdmiSendAviInfoframe is given only the timing, so the pipe comes from this global. It must
  // match the pipe number that ReadAviInfoframe is asked for.
  gDriver.modeset.CurrentPipe = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayTiming t{};
    t.HorizontalActive = c.width;
    t.VerticalActive = c.height;
    t.PixelClockKHz = c.clock;
    HdmiSendAviInfoframe(&t);
    const sim::AviInfoframeView v = sim::ReadAviInfoframe(bus(), 1);
    EXPECT_TRUE(v.enabled);
    EXPECT_TRUE(v.checksumValid);
    EXPECT_EQ(v.version, 2);
    EXPECT_EQ(v.colorSpace, 0u) << "RGB";
    EXPECT_EQ(v.vic, c.vic);
    EXPECT_EQ(v.pictureAspect, c.aspect);
  }
  // The data words are written with the InfoFrame off.
  const auto control = rig().writesTo(sim::hdmimap::kInfoframeControl + sim::hdmimap::kPipeStride);
  // Also keeps size() - 2 from wrapping around. The last write turns the InfoFrame on, so the one
  // before it must have the AVI bit clear.
  ASSERT_GE(control.size(), 2u);
  EXPECT_EQ(control[control.size() - 2].value & sim::hdmimap::kInfoframeAvi, 0u);
  HdmiStopAviInfoframe();
  EXPECT_FALSE(sim::ReadAviInfoframe(bus(), 1).enabled);
}

TEST_F(HdmiLinkTest, ConverterHdmiLinkComesUp) {
  struct Case {
    const char* name;
    bool linkComesUp;
    // Success in both rows: an HDMI link that never comes up does not count as an error of the
    // call.
    EFI_STATUS status;
    // The result at 0x3036 is read once after the link is up, and not at all if it stays down.
    size_t resultReads;
  } cases[] = {{"link up", true, EFI_SUCCESS, 1}, {"link never up", false, EFI_SUCCESS, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(json::array({{{"port", 2}, {"kind", "dp"}, {"display", {{"kind", "dp"}, {"edid", nullptr}}}}}));
    sim::DpSink& sink = *display(2).dpSink();
    sim::ProtocolConverter converter(sink, {c.linkComesUp});
    DisplayOutput* o = external(kOutputKindDp, 2);
    // The AUX channel has to be powered before the converter can be reached over it.
    ASSERT_EQ(PowerUpAux(o), EFI_SUCCESS);
    const uint64_t t0 = rig().now();
    EXPECT_EQ(PconStartHdmiLink(o), c.status);
    EXPECT_EQ(converter.hdmiLinkActive(), c.linkComesUp);
    size_t resultReads = 0;
    // Counts from the channel's own log, so it shows what was really sent and not what the driver
    // returned.
    for (const auto& t : controller().displays().aux().log(*sim::AuxChannelModel::channelForCode(kAuxChannels[2])))
      resultReads += t.decoded && t.decoded->native() && t.decoded->read() && t.decoded->address == 0x3036;
    EXPECT_EQ(resultReads, c.resultReads);
    EXPECT_GE(rig().now() - t0, 10000u);
    if (!c.linkComesUp) {
      // The lower bound is 260000: the 10000 expected in both rows plus 25 waits of 10000 before
      // giving up.
      EXPECT_GE(rig().now() - t0, 10000u + 25u * 10000u);
    }
  }
}

}  // namespace
}  // namespace probetest

namespace probetest {
namespace {

// Real monitors: the timing their port's TMDS limit allows, and whether the
// link then runs scrambled as the sink's EDID asks.
TEST_F(HdmiLinkTest, RealMonitorsGetATimingThatFitsAndScrambleOnlyAsHdmi20) {
  REQUIRE_REAL_EDIDS();
  struct Case {
    const char* name;
    const char* edid;
    uint8_t rateCode;
    // 0 leaves the width unchecked: on the 340 MHz port any mode will do as long as its clock fits
    // the limit.
    uint32_t width;
    bool scrambled;
  } cases[] = {
      {"4K HDMI 2.0 monitor, 600 MHz port", "420-hmx-hdmi2-3840x2160.bin", 0, 3840, true},
      {"the same monitor, 340 MHz port", "420-hmx-hdmi2-3840x2160.bin", 4, 0, false},
      {"another 4K HDMI 2.0 monitor, 600 MHz port", "422-sky-hdmi2-3840x2160.bin", 0, 3840, true},
      {"HDMI 1.4 monitor", "417-gbt-hdmi-1920x1080.bin", 0, 1920, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCDC is present in every row, so the HDMI 1.4 monitor stays unscrambled because of its EDID
    // and not because a device is missing.
    start(json::array({{{"port", 1},
                        {"kind", "hdmi"},
                        {"display", {{"kind", "hdmi"}, {"edid", {{"file", c.edid}}}, {"scdc", true}}}}}));
    DisplayOutput* o = external(kOutputKindHdmi, 1);
    o->Transcoder = kTranscoder;
    // Set before the timing is chosen, because the choice has to fit this port's limit.
    port(o).HdmiRateCode = c.rateCode;
    ASSERT_EQ(ProbeHdmiDvi(o), EFI_SUCCESS);
    ASSERT_EQ(ChooseTiming(o), EFI_SUCCESS) << "a mode that fits, not a dark screen";
    EXPECT_LE(o->Timing.PixelClockKHz, MaxPixelClock(o));
    if (c.width != 0) {
      EXPECT_EQ(o->Timing.HorizontalActive, c.width);
    }
    sim::RegisterFileDevice& dev = *display(1).scdc();
    dev.setWritable(0x20, 0x20);
    ASSERT_EQ(HdmiSetScrambling(o), EFI_SUCCESS);
    // The link rules apply to the character rate on the wire, so that is passed here and not the
    // pixel clock.
    const sim::TmdsLinkView view = sinkView(HdmiTmdsCharacterRate(o));
    EXPECT_TRUE(view.picture) << view.reason;
    EXPECT_EQ(view.scramblingDetected, c.scrambled);
    // Checks the source alone as well; detection by itself could be false merely because the two
    // ends disagree.
    EXPECT_EQ(view.sourceScrambles, c.scrambled);
  }
}

}  // namespace
}  // namespace probetest
