// Configuration space of the simulated function: BAR sizing as PCI software
// performs it, read-only identity registers, command-register bits, access
// widths, and the host-memory aperture behind BAR2.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/pci/pci_function.h"

namespace sim {
namespace {

// Each test builds a function from a configuration and drives it directly through configRead and
// configWrite, with no ports or bridge between. The sizing suite runs one write-ones, read-mask,
// restore sequence over several BAR layouts, and the other tests cover base alignment, rejected
// layouts, register write masks and access widths. The last test ties the two views of BAR2
// together: the address held in the register and the host memory that the aperture exposes.
constexpr uint64_t kMiB = 1ULL << 20;

// Clears the default BARs first, so the slot under test is the only one implemented and its
// neighbours read zero. The slot is not range-checked.
PciFunctionConfig withBar(unsigned slot, PciBarConfig bar) {
  PciFunctionConfig c;
  c.bars = {};
  c.bars[slot] = bar;
  return c;
}

struct SizingCase {
  const char* name;
  unsigned slot;
  PciBarConfig bar;
  uint32_t lowMask;   // low dword after writing all ones: size mask + type bits
  uint32_t highMask;  // upper dword after writing all ones (64-bit only)
};

class BarSizing : public testing::TestWithParam<SizingCase> {};

TEST_P(BarSizing, AllOnesReadsMaskThenOriginalRestores) {
  const SizingCase& tc = GetParam();
  PciFunction f(withBar(tc.slot, tc.bar));
  const uint32_t reg = pcicfg::kBar0 + 4 * tc.slot;
  const uint32_t origLow = f.configRead(reg, 4);
  // For a 32-bit BAR this is the next slot, which is unimplemented here; the last check then shows
  // that sizing left it untouched.
  const uint32_t origHigh = f.configRead(reg + 4, 4);
  EXPECT_EQ(origLow & pcicfg::kBarFlagMask, tc.lowMask & pcicfg::kBarFlagMask) << "type bits before sizing";

  f.configWrite(reg, 4, 0xFFFFFFFFu);
  if (tc.bar.is64) f.configWrite(reg + 4, 4, 0xFFFFFFFFu);
  const uint32_t low = f.configRead(reg, 4);
  EXPECT_EQ(low, tc.lowMask);
  // The type bits are not part of the size mask and would spoil the complement below if they
  // stayed in.
  uint64_t combined = low & ~uint64_t(pcicfg::kBarFlagMask);
  if (tc.bar.is64) {
    EXPECT_EQ(f.configRead(reg + 4, 4), tc.highMask);
    combined |= uint64_t(f.configRead(reg + 4, 4)) << 32;
  } else {
    // A 32-bit BAR has no upper mask, so ones stand in for it: 0xFFFFFFFFFF000000 inverted plus
    // one is 0x1000000, 16 MiB. With zeros there the result would carry ones in its upper half.
    combined |= 0xFFFFFFFF00000000ULL;
  }
  EXPECT_EQ(~combined + 1, tc.bar.size) << "two's complement of the mask is the size";

  f.configWrite(reg, 4, origLow);
  if (tc.bar.is64) f.configWrite(reg + 4, 4, origHigh);
  EXPECT_EQ(f.configRead(reg, 4), origLow);
  EXPECT_EQ(f.configRead(reg + 4, 4), origHigh);
}

// In the low masks, 0x4 marks a 64-bit BAR and 0x8 a prefetchable one. The 8 GiB case has no size
// bits in its low dword, so the size shows only in the upper one: 0xFFFFFFFE00000000 inverted plus
// one is 0x200000000. The case names become test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Bars, BarSizing,
    testing::Values(
        SizingCase{"Bar0Mem64_16MiB", 0, {16 * kMiB, true, false, 0x0000004000000000ULL, false}, 0xFF000004u,
                   0xFFFFFFFFu},
        SizingCase{"Bar0Mem32_16MiB", 0, {16 * kMiB, false, false, 0xC0000000ULL, false}, 0xFF000000u, 0},
        SizingCase{"Bar2Prefetch64_256MiB", 2, {256 * kMiB, true, true, 0, true}, 0xF000000Cu, 0xFFFFFFFFu},
        SizingCase{"Bar2Prefetch32_256MiB", 2, {256 * kMiB, false, true, 0, true}, 0xF0000008u, 0},
        SizingCase{"Bar2Prefetch64_8GiB", 2, {8192 * kMiB, true, true, 0x0000002000000000ULL, false}, 0x0000000Cu,
                   0xFFFFFFFEu}),
    [](const auto& info) { return std::string(info.param.name); });

// A 16 MiB BAR drops address bits 23 to 4, so 0x12345678 keeps 0x12000000 and gains type bit 0x4.
// The upper dword is stored whole because the size is below 4 GiB.
TEST(PciFunctionBars, BaseKeepsOnlyAlignedBitsAndTypeBitsStay) {
  PciFunction f(withBar(0, {16 * kMiB, true, false, 0, false}));
  f.configWrite(pcicfg::kBar0, 4, 0x12345678u);
  f.configWrite(pcicfg::kBar0 + 4, 4, 0x9ABCDEF0u);
  EXPECT_EQ(f.configRead(pcicfg::kBar0, 4), 0x12000004u);
  EXPECT_EQ(f.configRead(pcicfg::kBar0 + 4, 4), 0x9ABCDEF0u);
  EXPECT_EQ(f.barAddress(0), 0x9ABCDEF012000000ULL);
}

TEST(PciFunctionBars, UnimplementedSlotsReadZeroAndIgnoreWrites) {
  PciFunctionConfig c;
  c.bars[2].size = 0;  // zero-sized BAR2
  PciFunction f(c);
  // These are slots 2 to 5. Slots 0 and 1 are left out because the default configuration has a
  // 64-bit BAR0 that fills both.
  for (uint32_t reg : {0x18u, 0x1Cu, 0x20u, 0x24u}) {
    f.configWrite(reg, 4, 0xFFFFFFFFu);
    EXPECT_EQ(f.configRead(reg, 4), 0u) << "register 0x" << std::hex << reg;
  }
  EXPECT_TRUE(f.aperture().empty());
}

TEST(PciFunctionBars, ImpossibleLayoutsAreRejected) {
  struct Case {
    const char* name;
    unsigned slot;
    PciBarConfig bar;
  };
  // In order: a 64-bit BAR in slot 5 has no following slot for its upper half, 3 MiB cannot be
  // expressed as an address mask, 0x1000 is not a multiple of 16 MiB, and 0x100000000 needs a 33rd
  // address bit.
  const Case cases[] = {
      {"64BitInLastSlot", 5, {4096, true, false, 0, false}},
      {"NotPowerOfTwo", 0, {3 * kMiB, true, false, 0, false}},
      {"BaseUnaligned", 0, {16 * kMiB, true, false, 0x1000, false}},
      {"32BitBaseAbove4GiB", 0, {16 * kMiB, false, false, 0x100000000ULL, false}},
  };
  for (const auto& tc : cases) {
    EXPECT_THROW(PciFunction f(withBar(tc.slot, tc.bar)), std::invalid_argument) << tc.name;
  }
  // The default BAR2 is already backed by host memory, so backing BAR4 as well asks for a second
  // aperture.
  PciFunctionConfig twoApertures;
  twoApertures.bars[4] = {4096, false, false, 0, true};
  EXPECT_THROW(PciFunction f(twoApertures), std::invalid_argument);
}

TEST(PciFunctionRegisters, IdentityIsReadOnly) {
  PciFunctionConfig c;
  c.vendorId = 0x1234;
  c.deviceId = 0xABCD;
  c.revision = 0x07;
  c.baseClass = 0x03;
  c.subClass = 0x80;
  c.progIf = 0x01;
  c.subsystemVendorId = 0x5555;
  c.subsystemId = 0x6666;
  PciFunction f(c);
  const struct {
    uint32_t offset;
    unsigned width;
    uint32_t expected;
  } regs[] = {{0x00, 2, 0x1234}, {0x02, 2, 0xABCD}, {0x06, 2, 0x0000}, {0x08, 1, 0x07},   {0x09, 1, 0x01},
              {0x0A, 1, 0x80},   {0x0B, 1, 0x03},   {0x0E, 1, 0x00},   {0x2C, 2, 0x5555}, {0x2E, 2, 0x6666},
              {0x3D, 1, 0x01},   {0x40, 4, 0x0000}, {0xFC, 4, 0x0000}};
  for (const auto& r : regs) {
    // Writing ones first makes the read prove that the register ignores writes, not just that it
    // starts with the configured value.
    f.configWrite(r.offset, r.width, 0xFFFFFFFFu);
    EXPECT_EQ(f.configRead(r.offset, r.width), r.expected) << "offset 0x" << std::hex << r.offset;
  }
  EXPECT_EQ(f.configRead(0x00, 4), 0xABCD1234u);
  // From the top byte down: base class 03, subclass 80, programming interface 01, revision 07.
  EXPECT_EQ(f.configRead(0x08, 4), 0x03800107u);
}

TEST(PciFunctionRegisters, CommandKeepsImplementedBitsAndHousekeepingBytesAreWritable) {
  PciFunctionConfig c;
  c.commandAtReset = 0;
  PciFunction f(c);
  EXPECT_FALSE(f.memoryDecodeEnabled());
  f.configWrite(pcicfg::kCommand, 2, 0xFFFF);
  // Of the sixteen ones written, only bits 0, 1, 2, 6, 8 and 10 stick.
  EXPECT_EQ(f.configRead(pcicfg::kCommand, 2), 0x0547u);
  EXPECT_TRUE(f.ioDecodeEnabled() && f.memoryDecodeEnabled() && f.busMasterEnabled());
  // A byte write to the status half leaves the command register alone.
  f.configWrite(pcicfg::kStatus, 1, 0x00);
  EXPECT_EQ(f.command(), 0x0547u);
  f.configWrite(pcicfg::kCommand, 1, 0x02);
  // The low byte goes from 0x47 to 0x02 while the high byte keeps 0x05.
  EXPECT_EQ(f.command(), 0x0502u) << "a byte write changes only the low byte";

  f.configWrite(pcicfg::kCacheLineSize, 1, 0x10);
  f.configWrite(pcicfg::kLatencyTimer, 1, 0x20);
  f.configWrite(pcicfg::kInterruptLine, 1, 0x0B);
  EXPECT_EQ(f.configRead(pcicfg::kCacheLineSize, 4), 0x00002010u);
  EXPECT_EQ(f.configRead(pcicfg::kInterruptLine, 2), 0x010Bu);
}

TEST(PciFunctionRegisters, NarrowReadsAtAlignedOffsetsAndOthersFloat) {
  PciFunctionConfig c;
  c.vendorId = 0x1234;
  c.deviceId = 0xABCD;
  PciFunction f(c);
  EXPECT_EQ(f.configRead(0x00, 1), 0x34u);
  EXPECT_EQ(f.configRead(0x01, 1), 0x12u);
  EXPECT_EQ(f.configRead(0x03, 1), 0xABu);
  EXPECT_EQ(f.configRead(0x02, 2), 0xABCDu);
  // A rejected access returns all 32 bits set whatever its width, so a word read gives 0xFFFFFFFF
  // and not 0xFFFF.
  EXPECT_EQ(f.configRead(0x01, 2), 0xFFFFFFFFu) << "misaligned word";
  EXPECT_EQ(f.configRead(0x02, 4), 0xFFFFFFFFu) << "misaligned dword";
  EXPECT_EQ(f.configRead(0x100, 1), 0xFFFFFFFFu) << "beyond 256 bytes";
  EXPECT_EQ(f.configRead(0x00, 3), 0xFFFFFFFFu) << "no such width";
}

TEST(PciFunctionAperture, BarBaseIsWritableHostMemoryAlignedToItsSize) {
  for (bool is64 : {true, false}) {
    PciFunctionConfig c;
    // The configured base is 0, yet the BAR reports where the host memory was really placed.
    c.bars[2] = {64 * kMiB, is64, true, 0, true};
    PciFunction f(c);
    const uint64_t base = f.barAddress(2);
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    ASSERT_EQ(f.aperture().size(), 64 * kMiB);
    EXPECT_EQ(base, reinterpret_cast<uintptr_t>(f.aperture().data()));
    EXPECT_EQ(base % (64 * kMiB), 0u);
    if (!is64) {
      // A 32-bit BAR can only hold an address below 4 GiB, so the whole block must end at or under
      // that limit.
      EXPECT_LE(base + 64 * kMiB, 1ULL << 32);
    }
    // The CPU address (base + offset) is ordinary memory.
    const uint32_t pixel = 0x00FF8040;
    // Writes the last four bytes of the aperture, which also shows that its far end is mapped. In
    // little-endian order they are 40 80 FF 00, hence 0x40 at size - 4 and 0xFF at size - 2.
    std::memcpy(reinterpret_cast<void*>(base + 64 * kMiB - 4), &pixel, 4);
    EXPECT_EQ(f.aperture()[64 * kMiB - 4], 0x40);
    EXPECT_EQ(f.aperture()[64 * kMiB - 2], 0xFF);
    // Sizing and restoring BAR2 leaves the address where the memory is.
    const uint32_t low = f.configRead(0x18, 4), high = f.configRead(0x1C, 4);
    f.configWrite(0x18, 4, 0xFFFFFFFFu);
    f.configWrite(0x18, 4, low);
    // In the 32-bit case 0x1C is the unimplemented slot 3, so this writes back a zero that is
    // ignored.
    f.configWrite(0x1C, 4, high);
    EXPECT_EQ(f.barAddress(2), base);
  }
}

}  // namespace
}  // namespace sim
