// The simulated monitors' video timing tables and formulas against the
// reference decoder's lists and calculators: every VIC, DMT and established
// timing with its active size, scan, frame and line rate and pixel clock,
// the DMT standard timing codes, and CVT / GTF timings to the pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "sim/sinks/standard_timings.h"
#include "sim/sinks/timing_formulas.h"
#include "support/edid_decode.h"

namespace {

using Listed = support::ListedTiming;
using support::ParseListedTiming;

// The tolerances follow decimal rounding: 5e-7 is half a unit in the sixth decimal and 5e-4 half a
// unit in the third, with a little added for the computed rates. The clock gets no such slack, so
// a table entry off by 1 kHz (0.001 MHz) fails.
void ExpectSame(const sim::RasterTiming& t, const Listed& l) {
  EXPECT_EQ(t.h_active, l.width);
  EXPECT_EQ(t.v_active, l.height);
  EXPECT_EQ(t.interlaced, l.interlaced);
  EXPECT_NEAR(t.frameHz(), l.hz, 1e-6 + 5e-7);
  EXPECT_NEAR(t.lineKHz(), l.khz, 5e-4 + 1e-9);
  EXPECT_NEAR(t.pixel_khz / 1000.0, l.mhz, 5e-7);
}

// Blank lines inside the text are kept as empty strings, which ExpectSyncAsListed needs because it
// finds the sync lines by their distance from the timing line. A final newline adds no extra
// entry, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The comparison runs both ways: each listed VIC up to 219 must be in the simulator's table with
// the same timing, and each table entry must be in the list.
TEST(StandardTimingTables, EveryVicAsTheReferenceListsIt) {
  REQUIRE_EDID_DECODE();
  std::map<unsigned, Listed> listed;
  for (const std::string& line : Lines(support::RunEdidDecode("--list-vics").out)) {
    unsigned number = 0;
    // A VIC line whose timing does not parse stays out of the map. If the simulator has that VIC,
    // the closing loop reports it.
    if (std::sscanf(line.c_str(), "VIC %u:", &number) == 1)
      if (auto t = ParseListedTiming(line)) listed[number] = *t;
  }
  // An empty map would let the loop over the list pass without comparing a single timing.
  ASSERT_FALSE(listed.empty());
  for (const auto& [number, l] : listed) {
    // The limit also keeps the number within the uint8_t it is cast to; 256 would wrap to VIC 0.
    if (number > 219) continue;  // later than CTA-861-G
    SCOPED_TRACE("VIC " + std::to_string(number));
    const sim::CtaVideoFormat* f = sim::ctaVideoFormat(uint8_t(number));
    ASSERT_NE(f, nullptr);
    ExpectSame(f->timing, l);
  }
  for (const sim::CtaVideoFormat& f : sim::ctaVideoFormats())
    EXPECT_TRUE(listed.count(f.vic)) << "VIC " << int(f.vic) << " is not in the reference list";
}

TEST(StandardTimingTables, EveryDmtAndItsStandardTimingCode) {
  REQUIRE_EDID_DECODE();
  size_t seen = 0;
  for (const std::string& line : Lines(support::RunEdidDecode("--list-dmts").out)) {
    unsigned id = 0;
    // Headings and other lines without a DMT id are passed over, while a line with an id must
    // parse or the test stops.
    if (std::sscanf(line.c_str(), "DMT 0x%x:", &id) != 1) continue;
    SCOPED_TRACE(line);
    const std::optional<Listed> l = ParseListedTiming(line);
    ASSERT_TRUE(l);
    const sim::DmtTiming* d = sim::dmtById(uint8_t(id));
    ASSERT_NE(d, nullptr);
    ++seen;
    ExpectSame(d->timing, *l);
    unsigned first = 0, second = 0;
    // The standard timing code is optional in a listing line. "STD: 0x31 0x40" gives first = 0x31
    // and second = 0x40; without two such bytes the entry must report that it has no code.
    const size_t std2 = l->rest.find("STD: ");
    if (std2 != std::string::npos && std::sscanf(l->rest.c_str() + std2, "STD: 0x%x 0x%x", &first, &second) == 2) {
      EXPECT_EQ(d->standard_code[0], first);
      EXPECT_EQ(d->standard_code[1], second);
      // Comparing pointers proves that the code leads back to this very entry, not to another one
      // with an equal timing.
      EXPECT_EQ(sim::dmtByStandardCode(d->standard_code[0], d->standard_code[1]), d);
    } else {
      EXPECT_FALSE(d->hasStandardCode());
    }
  }
  // Every listed id was found above, so equal counts mean the table holds no entry that the
  // listing lacks, as long as the listing names each id once.
  EXPECT_EQ(seen, sim::dmtTimings().size());
}

// One listing covers both kinds of established timing, and the heading decides how the lines after
// it are checked: before it they are looked up by byte and bit, after it they are resolved to a
// DMT id first.
TEST(StandardTimingTables, EstablishedTimingsIIIAndIII) {
  REQUIRE_EDID_DECODE();
  bool third = false;
  size_t firstTwo = 0;
  for (const std::string& line : Lines(support::RunEdidDecode("--list-established-timings").out)) {
    if (line.find("Established timings III") != std::string::npos) third = true;
    unsigned byte = 0, b = 0;
    // The section headings do not match this pattern, so they only switch the flag above.
    if (std::sscanf(line.c_str(), "Byte 0x%x, Bit %u:", &byte, &b) != 2) continue;
    SCOPED_TRACE(line);
    const std::optional<Listed> l = ParseListedTiming(line);
    ASSERT_TRUE(l);
    if (!third) {
      // The iterator found below points into this object, so it has to stay alive until the timing
      // has been compared.
      const auto all = sim::establishedTimings();
      auto it = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.byte == byte && e.bit == b; });
      ASSERT_NE(it, all.end());
      ExpectSame(it->timing, *l);
      ++firstTwo;
    } else {
      const std::optional<uint8_t> id = sim::establishedTimingIII(byte, b);
      ASSERT_TRUE(id);
      // The id is printed as two lower-case hex digits to match the listing's text: id 4 is
      // searched for as "DMT 0x04".
      EXPECT_NE(line.find(fmt::format("DMT 0x{:02x}", *id)), std::string::npos);
      ExpectSame(sim::dmtById(*id)->timing, *l);
    }
  }
  EXPECT_EQ(firstTwo, sim::establishedTimings().size());
  // Had the heading never been seen, no line would have taken the DMT branch.
  EXPECT_TRUE(third);
}

// The sync placement of every DMT and VIC against the reference's long
// listing ("Hfront 16 Hsync 96 Hback 48 Hpol N [Hborder 8]" and the same for
// V on the two lines after the timing), borders counted in the porches.
void ExpectSyncAsListed(const std::string& listing, const char* format, unsigned last,
                        const sim::SyncPlacement* (*syncOf)(uint8_t)) {
  const std::vector<std::string> lines = Lines(listing);
  size_t seen = 0;
  // The bound guarantees two more lines after the timing line. Stepping by one is enough, because
  // the sync lines do not match the format and are skipped.
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    unsigned number = 0;
    if (std::sscanf(lines[i].c_str(), format, &number) != 1 || number > last) continue;
    SCOPED_TRACE(lines[i]);
    const std::string& h = lines[i + 1];
    const std::string& v = lines[i + 2];
    // A missing key counts as 0, which is what makes the border optional. "Hfront 16 Hback 48
    // Hborder 8" expects a front porch of 24 and a back porch of 56; without Hborder they stay 16
    // and 48.
    auto n = [](const std::string& text, const char* key) {
      const auto t = support::TokenAfter(text, key);
      return t ? unsigned(std::stoul(*t)) : 0u;
    };
    const sim::SyncPlacement* p = syncOf(uint8_t(number));
    ASSERT_NE(p, nullptr);
    ++seen;
    EXPECT_EQ(p->h_front, n(h, "Hfront") + n(h, "Hborder"));
    EXPECT_EQ(p->h_sync, n(h, "Hsync"));
    EXPECT_EQ(p->h_back, n(h, "Hback") + n(h, "Hborder"));
    // An absent polarity compares unequal to "P", so it is expected to be negative, just like "N".
    EXPECT_EQ(p->h_positive, support::TokenAfter(h, "Hpol") == std::optional<std::string>("P"));
    EXPECT_EQ(p->v_front, n(v, "Vfront") + n(v, "Vborder"));
    EXPECT_EQ(p->v_sync, n(v, "Vsync"));
    EXPECT_EQ(p->v_back, n(v, "Vback") + n(v, "Vborder"));
    EXPECT_EQ(p->v_positive, support::TokenAfter(v, "Vpol") == std::optional<std::string>("P"));
  }
  // If the listing's layout changed and few lines matched, the loop would otherwise pass having
  // checked almost nothing.
  EXPECT_GT(seen, 80u);
}

TEST(StandardTimingTables, SyncPlacementOfEveryDmtAndVic) {
  REQUIRE_EDID_DECODE();
  {
    SCOPED_TRACE("DMT");
    ExpectSyncAsListed(support::RunEdidDecode("-L --list-dmts").out, "DMT 0x%x:", 0xFF, sim::dmtSync);
  }
  {
    SCOPED_TRACE("VIC");
    ExpectSyncAsListed(support::RunEdidDecode("-L --list-vics").out, "VIC %u:", 219, sim::vicSync);
  }
  // Each placement fills its timing's totals.
  auto fills = [](const sim::RasterTiming& t, const sim::SyncPlacement* p) {
    // A timing without a sync placement counts as a failure, not as something to skip.
    if (p == nullptr) return false;
    // For example, 640 active + 16 front + 96 sync + 48 back gives a total of 800. The vertical
    // sum is required of progressive timings only.
    const bool h = t.h_total == t.h_active + p->h_front + p->h_sync + p->h_back;
    return h && (t.interlaced || t.v_total == t.v_active + p->v_front + p->v_sync + p->v_back);
  };
  for (const sim::DmtTiming& d : sim::dmtTimings()) EXPECT_TRUE(fills(d.timing, sim::dmtSync(d.id))) << int(d.id);
  for (const sim::CtaVideoFormat& f : sim::ctaVideoFormats())
    EXPECT_TRUE(fills(f.timing, sim::vicSync(f.vic))) << "VIC " << int(f.vic);
}

// "CVT:  1920x1080 ... MHz\n  Hfront 128 Hsync 200 Hback 328 Hpol N\n  Vfront 3 Vsync 5 Vback 32 Vpol P"
void ExpectFormula(const sim::VideoTiming& t, const std::string& reference) {
  // The whole multi-line text is parsed at once, and the porch and polarity keys below are
  // searched for in that same text. If no timing is found, the assertion prints the text and ends
  // this helper.
  const std::optional<Listed> l = ParseListedTiming(reference);
  ASSERT_TRUE(l) << reference;
  auto number = [&](const char* key) {
    const auto v = support::TokenAfter(reference, key);
    return v ? std::stoul(*v) : 0ul;
  };
  EXPECT_EQ(t.h_active, l->width);
  EXPECT_EQ(t.v_active, l->height);
  EXPECT_EQ(t.h_front, number("Hfront"));
  EXPECT_EQ(t.h_sync, number("Hsync"));
  EXPECT_EQ(t.h_back, number("Hback"));
  EXPECT_EQ(t.h_positive, support::TokenAfter(reference, "Hpol") == std::optional<std::string>("P"));
  EXPECT_EQ(t.v_front, number("Vfront"));
  EXPECT_EQ(t.v_sync, number("Vsync"));
  EXPECT_EQ(t.v_back, number("Vback"));
  EXPECT_EQ(t.v_positive, support::TokenAfter(reference, "Vpol") == std::optional<std::string>("P"));
  // Half a kilohertz is allowed here, far more than the tables get in ExpectSame, because this
  // clock is calculated from a formula.
  EXPECT_NEAR(t.pixel_khz / 1000.0, l->mhz, 5e-4);
}

TEST(TimingFormulas, CvtAndGtfAsTheReferenceComputesThem) {
  REQUIRE_EDID_DECODE();
  struct Case {
    uint32_t w, h, hz;
    sim::CvtBlanking blanking;
  } cvt[] = {
      {1920, 1080, 60, sim::CvtBlanking::Crt},        {1280, 1024, 75, sim::CvtBlanking::Crt},
      {2560, 1440, 60, sim::CvtBlanking::Crt},        {1024, 768, 85, sim::CvtBlanking::Crt},
      {1600, 1200, 50, sim::CvtBlanking::Crt},        {3840, 2160, 30, sim::CvtBlanking::Crt},
      {1680, 1050, 60, sim::CvtBlanking::Crt},        {800, 600, 56, sim::CvtBlanking::Crt},
      {1920, 1200, 60, sim::CvtBlanking::Reduced},    {2560, 1600, 120, sim::CvtBlanking::Reduced},
      {1920, 1080, 60, sim::CvtBlanking::Reduced},    {3840, 2160, 60, sim::CvtBlanking::ReducedV2},
      {2560, 1440, 144, sim::CvtBlanking::ReducedV2},
  };
  for (const Case& c : cvt) {
    // The reference takes the blanking as a number: 0 for Crt, 1 for Reduced and 2 for ReducedV2.
    // The first row becomes "--cvt w=1920,h=1080,fps=60,rb=0".
    const int rb = c.blanking == sim::CvtBlanking::Crt ? 0 : c.blanking == sim::CvtBlanking::Reduced ? 1 : 2;
    const std::string args = fmt::format("--cvt w={},h={},fps={},rb={}", c.w, c.h, c.hz, rb);
    SCOPED_TRACE(args);
    ExpectFormula(sim::cvtTiming(c.w, c.h, c.hz, c.blanking), support::RunEdidDecode(args).out);
  }
  // Each row is width, height and frame rate; GTF is called without a blanking choice.
  const uint32_t gtf[][3] = {{1024, 768, 60}, {1280, 1024, 60}, {1600, 1200, 75}, {1920, 1080, 50},
                             {640, 480, 85},  {1440, 900, 60},  {1920, 1440, 60}};
  for (const auto& g : gtf) {
    const std::string args = fmt::format("--gtf w={},h={},fps={}", g[0], g[1], g[2]);
    SCOPED_TRACE(args);
    ExpectFormula(sim::gtfTiming(g[0], g[1], g[2]), support::RunEdidDecode(args).out);
  }
}

}  // namespace
