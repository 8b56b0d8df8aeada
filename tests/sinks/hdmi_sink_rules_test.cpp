// An HDMI sink by CTA-861 and HDMI: which EDIDs make an HDMI sink, which
// declare the RGB range selectable, and the range the sink applies for each
// AVI InfoFrame Q field and video format.
#include <gtest/gtest.h>

#include "sim/sinks/edid_builder.h"
#include "sim/sinks/hdmi_sink_rules.h"

namespace {

// Each EDID differs from a neighbour by one data block, so a wrong answer points at the block that
// was misread. The table keeps pointers to these local vectors, which therefore have to outlive
// the loop.
TEST(HdmiSinkRules, IdentityAndSelectableRangeFromTheEdid) {
  const std::vector<uint8_t> dvi = sim::EdidBuilder().build();
  const std::vector<uint8_t> audioOnly = sim::EdidBuilder()
      .addExtension(sim::CtaExtensionBuilder().addVic(16).addAudio({}).build()).build();
  // This one is used again at the end, cut to 200 bytes: the 128-byte base block stays whole, but
  // only 72 bytes of the extension remain.
  const std::vector<uint8_t> hdmi = sim::EdidBuilder()
      .addExtension(sim::CtaExtensionBuilder().addVic(16).setHdmi({}).build()).build();
  // 0x40 sets bit 6 (QS) alone and 0x80 below sets bit 7 (QY) alone, so a check for any non-zero
  // capability byte would fail the last case.
  const std::vector<uint8_t> hdmiQs = sim::EdidBuilder()
      .addExtension(sim::CtaExtensionBuilder().addVic(16).setHdmi({}).setVideoCapability(0x40).build()).build();
  const std::vector<uint8_t> hdmiQyOnly = sim::EdidBuilder()
      .addExtension(sim::CtaExtensionBuilder().addVic(16).setHdmi({}).setVideoCapability(0x80).build()).build();
  struct Case {
    const char* name;
    const std::vector<uint8_t>* edid;
    bool hdmi, selectable;
  } cases[] = {
      {"no extension: DVI", &dvi, false, false},
      {"audio without the HDMI block: not HDMI", &audioOnly, false, false},
      {"HDMI block (OUI 00-0C-03)", &hdmi, true, false},
      {"video capability with QS", &hdmiQs, true, true},
      {"video capability with QY only (YCC range)", &hdmiQyOnly, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim::edidHasHdmiVsdb(*c.edid), c.hdmi);
    EXPECT_EQ(sim::edidRgbRangeSelectable(*c.edid), c.selectable);
  }
  // Cut short, nothing past the bytes is read.
  EXPECT_FALSE(sim::edidHasHdmiVsdb(std::vector<uint8_t>(hdmi.begin(), hdmi.begin() + 200)));
}

// The rows that name a range pair Q with a format whose default is the opposite. With VIC 16
// (default limited) and Q = 2, the result is Full only if Q was honoured and Limited only if it
// was ignored.
TEST(HdmiSinkRules, RgbRangeTheSinkApplies) {
  using sim::RgbRange;
  struct Case {
    const char* rule;
    bool selectable;
    unsigned q, vic;
    RgbRange range;
  } cases[] = {
      {"a CE format (VIC 16) is limited range by default", false, 0, 16, RgbRange::Limited},
      {"an IT format (VIC 0) is full range by default", false, 0, 0, RgbRange::Full},
      {"640x480 (VIC 1) is full range by default", false, 0, 1, RgbRange::Full},
      {"without QS the sink ignores Q = 2", false, 2, 16, RgbRange::Limited},
      {"without QS the sink ignores Q = 1", false, 1, 0, RgbRange::Full},
      {"with QS, Q = 2 names full range", true, 2, 16, RgbRange::Full},
      {"with QS, Q = 1 names limited range", true, 1, 0, RgbRange::Limited},
      {"with QS, Q = 0 leaves the format's default", true, 0, 16, RgbRange::Limited},
      {"Q = 3 is reserved: the default", true, 3, 0, RgbRange::Full},
  };
  // The rule text is streamed into the failure message, since no trace names the row here.
  for (const Case& c : cases) EXPECT_EQ(sim::sinkRgbRange(c.selectable, c.q, c.vic), c.range) << c.rule;
}

}  // namespace
