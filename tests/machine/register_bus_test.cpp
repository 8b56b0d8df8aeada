// The BAR0 register bus: access log with virtual times, plain storage behind
// unclaimed offsets, and routing to models with later claims winning.
#include <gtest/gtest.h>

#include <map>

#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"

namespace sim {
namespace {

// A model that answers reads with a tag and remembers writes, so routing is
// visible from outside.
class TagModel : public RegisterModel {
 public:
  explicit TagModel(uint32_t tag) : tag_(tag) {}
  // Until an offset is written it reads as the tag plus its low 12 bits, so 0x1900 with tag
  // 0xA0000000 gives 0xA0000900. Asking count first keeps a read from inserting an entry.
  uint32_t read32(uint32_t offset) override { return writes.count(offset) ? writes[offset] : tag_ | (offset & 0xFFF); }
  void write32(uint32_t offset, uint32_t value) override { writes[offset] = value; }
  // Doubles as a record of which writes arrived, so a missing key shows that the write went
  // elsewhere.
  std::map<uint32_t, uint32_t> writes;

 private:
  uint32_t tag_;
};

TEST(RegisterBusTest, LogsEveryAccessInOrderWithItsVirtualTime) {
  VirtualClock clock;
  RegisterBus bus(clock);
  bus.write32(0x100, 7);
  // Time moves only here and at the next advance, so the expected stamps are 0, 25, 30 and 30.
  clock.advance(25);
  EXPECT_EQ(bus.read32(0x100), 7u);
  clock.advance(5);
  bus.write64(0x200, 0x1111222233334444ULL);
  EXPECT_EQ(bus.read64(0x200), 0x1111222233334444ULL);

  const struct {
    uint64_t time;
    RegisterAccess::Kind kind;
    uint8_t width;
    uint32_t offset;
    uint64_t value;
  } expected[] = {{0, RegisterAccess::Write, 4, 0x100, 7},
                  {25, RegisterAccess::Read, 4, 0x100, 7},
                  {30, RegisterAccess::Write, 8, 0x200, 0x1111222233334444ULL},
                  {30, RegisterAccess::Read, 8, 0x200, 0x1111222233334444ULL}};
  // A 64-bit access is logged once with width 8, so six calls' worth of words would be wrong: four
  // accesses give four entries.
  ASSERT_EQ(bus.log().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const RegisterAccess& a = bus.log()[i];
    EXPECT_EQ(a.time_us, expected[i].time) << i;
    EXPECT_EQ(a.kind, expected[i].kind) << i;
    EXPECT_EQ(a.width, expected[i].width) << i;
    EXPECT_EQ(a.offset, expected[i].offset) << i;
    EXPECT_EQ(a.value, expected[i].value) << i;
  }
  ASSERT_EQ(bus.accessesTo(0x100).size(), 2u);
  EXPECT_EQ(bus.accessesTo(0x100)[1].kind, RegisterAccess::Read);
  // A 64-bit write is two storage words, low first.
  EXPECT_EQ(bus.peek(0x200), 0x33334444u);
  EXPECT_EQ(bus.peek(0x204), 0x11112222u);

  bus.setLogging(false);
  // The fifth access. The peeks above are not counted either.
  bus.read32(0x100);
  EXPECT_EQ(bus.log().size(), 4u);
  EXPECT_EQ(bus.accessCount(), 5u) << "counting goes on without the log";
}

TEST(RegisterBusTest, UnclaimedOffsetsAreStorageAndPeekPokeAreUnlogged) {
  VirtualClock clock;
  RegisterBus bus(clock);
  EXPECT_EQ(bus.read32(0x180F08), 0u) << "storage starts at zero";
  bus.poke(0x180F08, 0x80000000u);
  EXPECT_EQ(bus.read32(0x180F08), 0x80000000u);
  EXPECT_EQ(bus.peek(0x180F08), 0x80000000u);
  // Just the two read32 calls; poke and peek bypass the counter.
  EXPECT_EQ(bus.accessCount(), 2u);
}

TEST(RegisterBusTest, ModelsClaimRangesAndLaterClaimsWin) {
  VirtualClock clock;
  RegisterBus bus(clock);
  TagModel wide(0xA0000000), narrow(0xB0000000);
  bus.map(0x1000, 0x2000, &wide);
  // Mapped second, so it takes 0x1800 to 0x18FF out of the wide range. The ends are exclusive:
  // 0x1900 goes back to wide and 0x2000 to storage.
  bus.map(0x1800, 0x1900, &narrow);
  const struct {
    uint32_t offset;
    uint32_t expected;
  } reads[] = {{0x0FFC, 0}, {0x1000, 0xA0000000}, {0x17FC, 0xA00007FC}, {0x1800, 0xB0000800},
               {0x18FC, 0xB00008FC}, {0x1900, 0xA0000900}, {0x2000, 0}};
  for (const auto& r : reads) EXPECT_EQ(bus.read32(r.offset), r.expected) << std::hex << r.offset;

  bus.write32(0x1804, 5);
  EXPECT_EQ(narrow.writes[0x1804], 5u);
  EXPECT_EQ(wide.writes.count(0x1804), 0u);
  // Contrast with inspect32 below: peek looks at storage alone, even where a model owns the
  // offset.
  EXPECT_EQ(bus.peek(0x1804), 0u) << "a claimed write does not reach storage";
  // A 64-bit access to a model is split into halves, low first.
  bus.write64(0x1010, 0x0000000900000008ULL);
  EXPECT_EQ(wide.writes[0x1010], 8u);
  EXPECT_EQ(wide.writes[0x1014], 9u);
  // Answered by the model, which holds the 8 just written.
  EXPECT_EQ(bus.inspect32(0x1010), 8u);
  EXPECT_EQ(bus.log().back().offset, 0x1010u) << "inspect32 is not logged";
}

}  // namespace
}  // namespace sim
