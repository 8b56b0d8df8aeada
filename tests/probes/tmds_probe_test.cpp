// HDMI and DVI probing against simulated sinks: the audio test that tells
// HDMI from DVI, the dual-mode adaptor's TMDS limit, the SCDC handshake, and
// the probe of a port firmware left lit.
#include <gtest/gtest.h>

#include "links/hdmi_probe.h"
#include "outputs/output_probe.h"
#include "probes/probe_rig.h"
#include "sim/display/aux_power_model.h"
#include "sim/sinks/ddc_devices.h"
#include "support/real_edids.h"

namespace probetest {
namespace {

// Keys in `extra` are merged at the top level of the description and replace equal ones; tests add
// an adaptor or SCDC registers this way.
json HdmiDisplay(const json& edid, const json& extra = json::object()) {
  json d = {{"kind", "hdmi"}, {"edid", edid}};
  d.update(extra);
  return d;
}
// Describes an EDID for the simulator to build, with each extension passed as a hex string, in
// place of naming a file.
json BuiltEdid(const std::vector<Bytes>& extensions) {
  json ext = json::array();
  for (const Bytes& e : extensions) ext.push_back({{"hex", Hex(e)}});
  return {{"build", {{"extensions", ext}}}};
}

class TmdsProbeTest : public ProbeRig {};

TEST_F(TmdsProbeTest, AudioOfTheSinksFirstExtensionTellsHdmiFromDvi) {
  REQUIRE_REAL_EDIDS();
  const Bytes audio = {0x23, 0x09, 0x07, 0x07};
  const Bytes video = {0x42, 0x10, 0x04};
  struct Case {
    const char* name;
    json edid;
    bool audio;
  };
  // In the third row the detailed timings start at offset 4, which leaves the block area empty
  // even though an audio block's bytes stand there. The row with 255 points beyond the 128-byte
  // extension, and the sink must count as one without audio.
  const Case cases[] = {
      {"audio block after a video block", BuiltEdid({CtaExtension({video, audio})}), true},
      {"no audio block", BuiltEdid({CtaExtension({video})}), false},
      {"detailed timings at offset 4: no block is read", BuiltEdid({CtaExtension({audio}, 3, 4)}), false},
      {"revision 2 extension", BuiltEdid({CtaExtension({audio}, 2)}), false},
      {"no extension", BuiltEdid({}), false},
      {"blocks announced past the extension", BuiltEdid({CtaExtension({video}, 3, 255)}), false},
      {"real HDMI monitor", {{"file", "417-gbt-hdmi-1920x1080.bin"}}, true},
      {"real DVI monitor", {{"file", "409-dmo-dvi-1680x1050.bin"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", HdmiDisplay(c.edid)}}}));
    // Both outputs share port 1 and its sink, so each row shows that exactly one of the two kinds
    // accepts it.
    DisplayOutput* hdmi = external(kOutputKindHdmi, 1);
    DisplayOutput* dvi = external(kOutputKindDvi, 1);
    // HdmiEdidHasAudio works on an EDID already held by the output, so the read comes first. The
    // DVI output goes to its probe without one.
    ASSERT_EQ(ReadOutputEdid(hdmi), EFI_SUCCESS);
    EXPECT_EQ(HdmiEdidHasAudio(hdmi), BOOLEAN(c.audio));
    EXPECT_EQ(ProbeHdmiDvi(hdmi), c.audio ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(ProbeHdmiDvi(dvi), c.audio ? EFI_NOT_FOUND : EFI_SUCCESS);
  }
}

TEST_F(TmdsProbeTest, DualModeAdaptorLimitsTheTmdsClock) {
  REQUIRE_REAL_EDIDS();
  struct Case {
    const char* name;
    json dualMode;  // null: no adaptor
    int highRate;   // 1: the adaptor's block is the high-rate adaptor's
    uint8_t rateCode, adaptorHighRate;
    uint16_t tableVersion;
    bool dualModeHdmi;
    AdaptorKind kind;
    uint32_t limit;
  };
  // Limits are in kHz, and the lowest one that applies wins: a 300 MHz adaptor with rate code 2
  // configured gives 165000. A type 2 adaptor that states no clock counts as 300 MHz, and a
  // high-rate adaptor falls back to that same figure unless the record allows it. Under table 248
  // rate code 3 yields 0, so the output can carry no mode.
  const Case cases[] = {
      {"no adaptor answers: 165 MHz", nullptr, 0, 0, 0, 250, true, kAdaptorNone, 165000},
      {"type 1 adaptor", {{"type", 1}}, 0, 0, 0, 250, true, kAdaptorDualMode, 165000},
      {"type 2, 300 MHz", {{"type", 2}, {"max_tmds_mhz", 300}}, 0, 0, 0, 250, true, kAdaptorType2, 300000},
      {"type 2 announcing 225 MHz", {{"type", 2}, {"max_tmds_mhz", 225}}, 0, 0, 0, 250, true, kAdaptorType2, 225000},
      {"type 2 with 0x1D reading 0", {{"type", 2}, {"max_tmds_mhz", 0}}, 0, 0, 0, 250, true, kAdaptorType2, 300000},
      {"high-rate adaptor allowed", {{"type", 2}, {"max_tmds_mhz", 0}}, 1, 0, 1, 250, true, kAdaptorHighRate, 600000},
      {"high-rate adaptor not allowed", {{"type", 2}, {"max_tmds_mhz", 0}}, 1, 0, 0, 250, true, kAdaptorHighRate, 300000},
      {"configured limit below the adaptor's", {{"type", 2}, {"max_tmds_mhz", 300}}, 0, 2, 0, 250, true, kAdaptorType2,
       165000},
      {"not a dual-mode connector", nullptr, 0, 0, 0, 250, false, kAdaptorNone, 600000},
      {"table 248, rate code 3: 0", nullptr, 0, 3, 0, 248, false, kAdaptorNone, 0},
      {"table 249, rate code 4", nullptr, 0, 4, 0, 249, false, kAdaptorNone, 340000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json extra = json::object();
    // Leaving the key out altogether is what gives a sink without an adaptor.
    if (!c.dualMode.is_null()) extra["dual_mode"] = c.dualMode;
    start(json::array(
        {{{"port", 2}, {"kind", "hdmi"}, {"display", HdmiDisplay({{"file", "418-onn-hdmi-1920x1080.bin"}}, extra)}}}));
    // Has to follow start(), which sets the table version to 250.
    gDriver.config.TableVersion = c.tableVersion;
    if (c.highRate) {
      // The 26 bytes cover offsets 0 to 25 and stop short of 0x1D, so the clock byte there keeps
      // the 0 from the row's description. That is why the disallowed case ends at 300000, like the
      // plain type 2 adaptor with the same byte.
      const Bytes block = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ', 'A', 'D', 'A', 'P', 'T',
                           'O', 'R', 0x04, 0xA0, 0x00, 0x1C, 0xF8, 'P', 'S', '8', '4', '6', '9'};
      display(2).dualModeAdaptor()->set(0, block);
    }
    DisplayOutput* o = external(kOutputKindHdmi, 2);
    port(o).HdmiRateCode = c.rateCode;
    port(o).AdaptorHighRate = c.adaptorHighRate;
    port(o).DualModeHdmi = c.dualModeHdmi;
    EXPECT_EQ(HdmiIdentifyAdaptor(&port(o)), c.kind);
    EXPECT_EQ(HdmiMaxTmdsClock(o), c.limit);
    // For HDMI the pixel clock limit equals the TMDS limit; twice the rig's 652 MHz core clock is
    // 1304000, above every row here.
    EXPECT_EQ(MaxPixelClock(o), c.limit);
  }
}

TEST_F(TmdsProbeTest, ScdcHandshakeOnlyWithAnHdmiForumSinkThatHasScdc) {
  REQUIRE_REAL_EDIDS();
  struct Case {
    const char* name;
    uint8_t version;
    uint32_t oui;
    uint8_t flags;
    uint8_t sinkVersion;
    bool written;
  };
  // The first row meets all the conditions and each later one breaks a single one: the SCDC bit
  // (0x02) in the flags, the HDMI Forum OUI, or the sink's own version.
  const Case cases[] = {
      {"SCDC present, sink version 1", 1, 0xC45DD8, 0x02, 1, true},
      {"no SCDC flag", 1, 0xC45DD8, 0x01, 1, false},
      {"another OUI", 1, 0x000C03, 0x02, 1, false},
      {"sink version 2", 1, 0xC45DD8, 0x02, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(json::array({{{"port", 1},
                        {"kind", "hdmi"},
                        {"display", HdmiDisplay({{"file", "417-gbt-hdmi-1920x1080.bin"}},
                                                {{"scdc", {{"sink_version", c.sinkVersion}}}})}}}));
    sim::RegisterFileDevice& scdc = *display(1).scdc();
    // A nonzero start value makes the probe's clearing of this register visible; 0x55 left in
    // place proves that nothing was written.
    scdc.set(sim::scdc::kConfig0, 0x55);
    DisplayOutput* o = external(kOutputKindHdmi, 1);
    // HdmiScdcProbe takes these fields from the port record, so the test sets them directly and
    // the monitor's real EDID has no say.
    port(o).HfVsdbVersion = c.version;
    port(o).HfVsdbOui = c.oui;
    port(o).HfVsdbFlags = c.flags;
    HdmiScdcProbe(o);
    EXPECT_EQ(scdc.get(sim::scdc::kSourceVersion), c.written ? 1 : 0);
    EXPECT_EQ(scdc.get(sim::scdc::kConfig0), c.written ? 0x00 : 0x55);
  }
}

TEST_F(TmdsProbeTest, PortLeftLitIsConnectedWithoutHotPlugOrAux) {
  REQUIRE_REAL_EDIDS();
  start(json::array({{{"port", 1}, {"kind", "hdmi"}, {"display", HdmiDisplay({{"file", "417-gbt-hdmi-1920x1080.bin"}})}}}));
  bus().write32(0x64100, 0x80000000);  // port 1's buffer: lit by earlier firmware
  DisplayOutput* o = external(kOutputKindHdmi, 1);
  // Drops the accesses made while setting up, so that the loop below judges only those of the
  // probe.
  bus().clearLog();
  EXPECT_EQ(ProbeHdmiDvi(o), EFI_SUCCESS);
  for (const auto& a : bus().log()) {
    EXPECT_FALSE(a.offset >= 0xC4000 && a.offset <= 0xC4038) << "hot-plug register " << std::hex << a.offset;
    EXPECT_NE(a.offset, 0x45454u) << "AUX power";
  }
  // Skipping hot-plug detection does not skip the EDID: it is still read and recorded as present.
  EXPECT_EQ(o->EdidState, 1u);
}

TEST_F(TmdsProbeTest, NativePort4OnVariant2KeepsItsAuxPower) {
  REQUIRE_REAL_EDIDS();
  // The trailing 2 is the platform variant. DisplayPort on port 4 is refused there, while HDMI on
  // the same port is accepted and needs its AUX power kept.
  start(json::array({{{"port", 4}, {"kind", "hdmi"}, {"display", HdmiDisplay({{"file", "417-gbt-hdmi-1920x1080.bin"}})}}}),
        2);
  DisplayOutput* o = external(kOutputKindHdmi, 4);
  ASSERT_EQ(ProbeHdmiDvi(o), EFI_SUCCESS);
  EXPECT_EQ(port(o).AuxKind, 3u) << "reached natively";
  EXPECT_NE(rig().reg(sim::AuxPowerModel::kControl) & sim::AuxPowerModel::kRequestBits, 0u)
      << "the AUX power of a natively reached port 4 stays requested";
}

}  // namespace
}  // namespace probetest
