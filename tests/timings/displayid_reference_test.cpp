// DisplayID detailed timings as the reference decoder reads them, against
// the driver's decoding and the simulated monitor's: type I and II (DisplayID
// 1.3) and type VII (2.0) descriptors built field by field, each decoded by
// all three. A misreading shared by driver and monitor shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "edid/displayid.h"
#include "sim/scanout/monitor_timings.h"
#include "support/edid_decode.h"
#include "timings/modes_fixture.h"

namespace modes_test {
namespace {

class DisplayIdReferenceTest : public ModesTest {};

// Sync is kept as front, width and back, the way the decoder prints it, so a total blank has to be
// summed from the three. All fields start at zero, which no case here expects, so a value that
// could not be read shows up as a mismatch.
struct Decoded {
  uint32_t khz = 0, ha = 0, va = 0, hFront = 0, hSync = 0, hBack = 0, vFront = 0, vSync = 0, vBack = 0;
};

// Writes the EDID to a temporary file, runs the decoder on it and picks the numbers out of its
// printed text. The name becomes the file name, so each caller needs its own or it overwrites an
// earlier file.
Decoded Reference(const Bytes& edid, const std::string& name) {
  const std::string path = testing::TempDir() + name + ".bin";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the decoder opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(edid.data()), std::streamsize(edid.size()));
  const std::string out = support::RunEdidDecode(path).out;
  Decoded d;
  const std::optional<support::ListedTiming> l = support::ParseListedTiming(out);
  if (!l) {
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // here with the whole decoder output and zeros are returned.
    ADD_FAILURE() << out;
    return d;
  }
  auto number = [&](const char* key) {
    const auto v = support::TokenAfter(out, key);
    return v ? uint32_t(std::stoul(*v)) : 0u;
  };
  // Rounding matters: a product such as 148499.99 would lose a whole kHz if truncated.
  d.ha = l->width, d.va = l->height, d.khz = uint32_t(std::lround(l->mhz * 1000));
  d.hFront = number("Hfront"), d.hSync = number("Hsync"), d.hBack = number("Hback");
  d.vFront = number("Vfront"), d.vSync = number("Vsync"), d.vBack = number("Vback");
  return d;
}

// Gives the low n bytes of v, lowest first, and drops the rest: 14849 (0x3A01) in three bytes is
// 01 3A 00. n must not exceed 4, since a wider shift of a 32-bit value is undefined.
Bytes Le(uint32_t v, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * i));
  return b;
}

TEST_F(DisplayIdReferenceTest, DriverAndMonitorDecodeAsTheReference) {
  REQUIRE_EDID_DECODE();
  // 1920x1080: clock 148.5 MHz, h 1920 / blank 280 / front 88 / sync 48,
  // v 1080 / blank 45 / front 4 / sync 5.
  auto typeI = [](uint32_t clockUnits) {
    Bytes d = Le(clockUnits - 1, 3);
    d.push_back(0x84);  // preferred, 16:9
    for (uint32_t f : {1920u, 280u, 88u | 0x8000u, 48u, 1080u, 45u, 4u, 5u}) {
      // Bit 15 is a flag beside the 15-bit value, so only the value is lowered by one: 88 with the
      // flag is stored as 0x8057.
      const uint32_t stored = ((f & 0x7FFF) - 1) | (f & 0x8000);
      Bytes b = Le(stored, 2);
      d.insert(d.end(), b.begin(), b.end());
    }
    return d;
  };
  Bytes typeII = Le(14850 - 1, 3);
  typeII.push_back(0x88);  // preferred, horizontal sync positive
  // Active takes the low 9 bits and blank the upper 7: 239 | 34 << 9 = 0x44EF. The sync width is
  // 48 in every case because 44 is not a multiple of 8.
  const uint32_t h = (1920 / 8 - 1) | ((280 / 8 - 1) << 9);
  typeII.push_back(uint8_t(h)), typeII.push_back(uint8_t(h >> 8));
  typeII.push_back(uint8_t(((88 / 8 - 1) << 4) | (48 / 8 - 1)));
  typeII.push_back(uint8_t(1080 - 1)), typeII.push_back(uint8_t((1080 - 1) >> 8));
  typeII.push_back(45 - 1);
  typeII.push_back(uint8_t(((4 - 1) << 4) | (5 - 1)));
  struct Case {
    const char* name;
    uint8_t version, tag;
    Bytes descriptor;
  } cases[] = {
      {"type I (10 kHz units)", 0x13, 0x03, typeI(14850)},
      {"type II (8-pixel units)", 0x13, 0x04, typeII},
      {"type VII (1 kHz units)", 0x20, 0x22, typeI(148500)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes section = DidSection(c.version, {DidBlock(c.tag, c.descriptor)});
    const Bytes edid = EdidWithDisplayId(BaseBlock(), section);
    const Decoded ref = Reference(edid, "displayid-" + std::to_string(n++));
    EXPECT_EQ(ref.khz, 148500u);
    // The driver.
    TestOutput o(kOutputKindDp, {});
    o->Timing = DisplayTiming{};
    ASSERT_EQ(DisplayIdExtractTiming(o.get(), ByteSpan{section.data(), section.size()}), EFI_SUCCESS);
    const DisplayTiming& t = o->Timing;
    EXPECT_EQ(t.PixelClockKHz, ref.khz);
    EXPECT_EQ(t.HorizontalActive, ref.ha);
    EXPECT_EQ(t.HorizontalSyncOffset, ref.hFront);
    EXPECT_EQ(t.HorizontalSyncWidth, ref.hSync);
    // The driver keeps the total blank, here 88 + 48 + 144 = 280.
    EXPECT_EQ(t.HorizontalBlank, ref.hFront + ref.hSync + ref.hBack);
    EXPECT_EQ(t.VerticalActive, ref.va);
    EXPECT_EQ(t.VerticalSyncOffset, ref.vFront);
    EXPECT_EQ(t.VerticalSyncWidth, ref.vSync);
    EXPECT_EQ(t.VerticalBlank, ref.vFront + ref.vSync + ref.vBack);
    // The simulated monitor.
    const std::vector<sim::VideoTiming> offered = sim::offeredTimings(edid);
    ASSERT_EQ(offered.size(), 1u);
    const sim::VideoTiming& s = offered[0];
    EXPECT_EQ(s.pixel_khz, ref.khz);
    EXPECT_EQ(std::vector<uint32_t>({s.h_active, s.h_front, s.h_sync, s.h_back, s.v_active, s.v_front, s.v_sync, s.v_back}),
              std::vector<uint32_t>({ref.ha, ref.hFront, ref.hSync, ref.hBack, ref.va, ref.vFront, ref.vSync, ref.vBack}));
  }
}

}  // namespace
}  // namespace modes_test
