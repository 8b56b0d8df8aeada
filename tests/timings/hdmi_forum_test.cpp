// HDMI Forum capabilities from built CTA-861 extensions: the fields, the
// block and collection bounds, and which extension is read.
#include <gtest/gtest.h>

#include "edid/hdmi_forum.h"
#include "timings/modes_fixture.h"

namespace modes_test {
namespace {

// An EDID whose extension `index` (1-based) is a CTA-861 block with the
// given data blocks; `descriptorOffset` 0 means right after them.
Bytes CtaEdid(const std::vector<Bytes>& dataBlocks, uint8_t revision = 3, int descriptorOffset = 0,
              size_t extensions = 1) {
  Bytes e = Grown(BaseBlock(), 128 * (1 + extensions));
  e[126] = uint8_t(extensions);
  uint8_t* x = e.data() + 128 * extensions;
  x[0] = 0x02, x[1] = revision;
  size_t at = 4;
  for (const Bytes& b : dataBlocks)
    for (uint8_t v : b) x[at++] = v;
  x[2] = uint8_t(descriptorOffset ? descriptorOffset : int(at));
  return Seal(e);
}

Bytes Vsdb(uint32_t oui, const Bytes& rest) {
  Bytes b(4 + rest.size(), 0);
  b[0] = uint8_t(0x60 | (3 + rest.size())), b[1] = uint8_t(oui), b[2] = uint8_t(oui >> 8), b[3] = uint8_t(oui >> 16);
  for (size_t i = 0; i < rest.size(); ++i) b[4 + i] = rest[i];
  return b;
}

class HdmiForumTest : public ModesTest {};

TEST_F(HdmiForumTest, Extraction) {
  const Bytes audio = {0x23, 0x09, 0x07, 0x07};
  const Bytes hdmi14 = Vsdb(0x000C03, {0x10, 0x00, 0x38});
  const Bytes forum = Vsdb(kHdmiForumOui, {0x01, 0x78, 0xC8, 0x63});
  struct Case {
    const char* name;
    Bytes edid;
    uint32_t oui;
    uint8_t version, maxTmds, flags, frl;
  } cases[] = {
      {"after other blocks", CtaEdid({audio, hdmi14, forum}), kHdmiForumOui, 1, 0x78,
       kHfScdcPresent | kHfReadRequestCapable | kHfScramblingBelow340, (6 << 1) | 1},
      {"fixed-rate link at the lowest rate", CtaEdid({Vsdb(kHdmiForumOui, {0x01, 0x78, 0x00, 0x10})}), kHdmiForumOui, 1,
       0x78, 0, (1 << 1) | 1},
      {"only an HDMI 1.4 block: identifier cleared again", CtaEdid({audio, hdmi14}), 0, 0, 0, 0, 0xAA},
      {"a revision 2 extension is not read", CtaEdid({forum}, 2), 0, 0, 0, 0, 0xAA},
      {"the second extension when the first is not CTA",
       [&] {
         Bytes e = CtaEdid({forum}, 3, 0, 2);
         e[128] = 0xF0;
         e[126] = 2;
         return Seal(e);
       }(),
       kHdmiForumOui, 1, 0x78, kHfScdcPresent | kHfReadRequestCapable | kHfScramblingBelow340, (6 << 1) | 1},
      {"the block runs past the descriptor offset", CtaEdid({audio, forum}, 3, 4 + 4 + 5), 0, 0, 0, 0, 0xAA},
      {"a descriptor offset past the block", CtaEdid({audio, Bytes{0x7F}}, 3, 200), 0, 0, 0, 0, 0xAA},
      {"a descriptor offset past the block does not lead into the next one",
       [] {
         // The data blocks fill the CTA block to its checksum byte, made 0
         // (an empty block); the next extension starts with an HDMI Forum
         // block a walk beyond the CTA block would find.
         Bytes e = Grown(BaseBlock(), 384);
         e[126] = 2;
         uint8_t* x = e.data() + 128;
         x[0] = 0x02, x[1] = 0x03, x[2] = 255;
         for (size_t at : {4, 36, 68}) x[at] = 0x5F;  // tag 2, 31 bytes
         x[100] = 0x5A;                                // tag 2, 26 bytes
         uint8_t sum = 0;
         for (int i = 0; i < 126; ++i) sum = uint8_t(sum + x[i]);
         x[126] = uint8_t(0x100 - sum), x[127] = 0;
         const Bytes forum = Vsdb(kHdmiForumOui, {0x01, 0x78, 0xC8, 0x63});
         for (size_t i = 0; i < forum.size(); ++i) e[256 + i] = forum[i];
         uint8_t sum2 = 0;
         for (int i = 256; i < 383; ++i) sum2 = uint8_t(sum2 + e[i]);
         e[383] = uint8_t(0x100 - sum2);
         uint8_t sum0 = 0;
         for (int i = 0; i < 127; ++i) sum0 = uint8_t(sum0 + e[i]);
         e[127] = uint8_t(0x100 - sum0);
         return e;
       }(),
       0, 0, 0, 0, 0xAA},
      {"a vendor block too short for its identifier", CtaEdid({Bytes{0x62, 0xD8, 0x5D}, Bytes{0xC4, 0x01, 0x78, 0x00, 0x00}}),
       0, 0, 0, 0, 0xAA},
      {"a short vendor block: only its bytes", CtaEdid({Vsdb(kHdmiForumOui, {0x01, 0x78})}), kHdmiForumOui, 1, 0x78, 0,
       0xAA},
      {"no extension count", [] {
         Bytes e = CtaEdid({Vsdb(kHdmiForumOui, {0x01, 0x78, 0xC8, 0x63})});
         e[126] = 0;
         return Seal(e);
       }(), 0, 0, 0, 0, 0xAA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the EDID's bytes in the pool, so a read past them is caught.
    TestOutput o(kOutputKindHdmi, {});
    o->Edid = rig().poolCopy(c.edid);
    o->EdidSize = uint32_t(c.edid.size());
    o->EdidState = kEdidStatePresent;
    o.port.HfVsdbFrl = 0xAA;  // kept unless the block gives it
    o.port.HfVsdbFlags = 0xFF;
    ExtractHdmiForumCapabilities(o.get());
    EXPECT_EQ(o.port.HfVsdbOui, c.oui);
    EXPECT_EQ(o.port.HfVsdbVersion, c.version);
    EXPECT_EQ(o.port.HfVsdbMaxTmdsRate, c.maxTmds);
    EXPECT_EQ(o.port.HfVsdbFlags, c.flags);
    EXPECT_EQ(o.port.HfVsdbFrl, c.frl);
    rig().poolFree(o->Edid);
  }
  // A panel has no PortRecord: its PanelRecord is not written.
  TestOutput panel(kOutputKindEdp, CtaEdid({forum}));
  std::memset(&panel.panel, 0x5A, sizeof(PanelRecord));
  ExtractHdmiForumCapabilities(panel.get());
  const auto* bytes = reinterpret_cast<const uint8_t*>(&panel.panel);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(PanelRecord), [](uint8_t b) { return b == 0x5A; }));
}

}  // namespace
}  // namespace modes_test
