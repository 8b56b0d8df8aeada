// Where the registers and the framebuffer live: BAR0 location, BAR2 sizing
// as the PCI rules require, framebuffer placement at the top of the usable
// graphics address space, and the page-table entries that map it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/graphics_memory.h"
#include "core/pci_config_regs.h"
#include "tests/core/core_fixture.h"

namespace coretest {
namespace {

// Addresses in these tests are written in bytes as multiples of this, while the scenario and
// layout sizes are plain MiB counts.
constexpr uint64_t kMiB = 1ull << 20;

using RegisterApertureTest = CoreFixture;

// The base is zeroed first, so the value checked can only come from the call. An address at or
// above 4 GiB cannot be held by the low half alone, so dropping the upper register would fail the
// comparison.
TEST_F(RegisterApertureTest, SixtyFourBitBarCombinesBothHalves) {
  gDriver.core.MmioBase = 0;
  ASSERT_EQ(LocateRegisterAperture(), EFI_SUCCESS);
  EXPECT_EQ(gDriver.core.MmioBase, machine().registerBase());
  EXPECT_GE(gDriver.core.MmioBase, 1ull << 32);
  auto regs = ports().configRegistersAddressed();
  EXPECT_NE(std::find(regs.begin(), regs.end(), kPciCfgBar0High), regs.end());
}

// After a 32-bit BAR the next configuration register belongs to a different BAR. Merging it in
// would put foreign bits above bit 31, so the test checks both the resulting address and that the
// register was never addressed.
TEST_F(RegisterApertureTest, ThirtyTwoBitBarNeverReadsTheUpperRegister) {
  build({{"pci", {{"bar0", 32u}}}});
  gDriver.core.MmioBase = 0;
  ASSERT_EQ(LocateRegisterAperture(), EFI_SUCCESS);
  EXPECT_EQ(gDriver.core.MmioBase, machine().registerBase());
  EXPECT_LT(gDriver.core.MmioBase, 1ull << 32);
  auto regs = ports().configRegistersAddressed();
  EXPECT_EQ(std::find(regs.begin(), regs.end(), kPciCfgBar0High), regs.end());
}

// All three cases must give the same status and leave the base at zero, so a caller never sees a
// half-built address after a failure.
TEST_F(RegisterApertureTest, NotReadyWithoutDecodingOrImplementedBar) {
  struct Case {
    const char* name;
    nlohmann::json scenario;
    bool absentFunction;
  } cases[] = {
      {"memory decoding off", {{"pci", {{"command", 0x0004u}}}}, false},
      {"BAR0 unimplemented", {{"pci", {{"bar0_size_mib", 0u}}}}, false},
      // Nothing answers at the location: every read is all ones.
      {"no function at the location", nlohmann::json::object(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.scenario);
    // The neighbouring device number is taken modulo 32, so device 31 becomes 0 and the number
    // stays within the five bits PCI allows.
    if (c.absentFunction) gDriver.core.Location.Device = (uint8_t)((machine().pci().device() + 1) & 0x1F);
    gDriver.core.MmioBase = 0;
    EXPECT_EQ(LocateRegisterAperture(), EFI_NOT_READY);
    EXPECT_EQ(gDriver.core.MmioBase, 0u);
  }
}

// One row of inputs and expected layout. The graphics address follows from min(aperture, coverage)
// minus the 64 MiB framebuffer: a 2048 MiB aperture with 1024 MiB covered gives 1024 - 64 = 960
// MiB. Coverage is 512 MiB per MiB of page table, because each 8-byte entry maps 4 KiB.
struct SizingCase {
  const char* name;
  nlohmann::json scenario;
  EFI_STATUS status;
  uint32_t apertureMiB;
  uint64_t gfxAddress;
  uint64_t deviceAddress;
};

using GraphicsMemoryTest = CoreFixture;

// The boundary rows come in pairs. With a 256 MiB aperture, an offset of 192 MiB ends exactly at
// the aperture end (192 + 64 = 256) and passes, while 224 MiB would end at 288 and fails. In the
// wrapping row, base plus 2 MiB passes 2^64 and would come out as a plausible 1 MiB, so it has to
// be refused.
TEST_F(GraphicsMemoryTest, FramebufferSitsAtTheTopOfTheUsableSpace) {
  using nlohmann::json;
  const SizingCase cases[] = {
      {"256 MiB aperture, 1 GiB covered", json::object(), EFI_SUCCESS, 256, 192 * kMiB, 0},
      {"32-bit BAR2", {{"pci", {{"bar2", 32u}, {"bar2_size_mib", 128u}}}}, EFI_SUCCESS, 128, 64 * kMiB, 0},
      {"aperture exactly the framebuffer", {{"pci", {{"bar2_size_mib", 64u}}}}, EFI_SUCCESS, 64, 0, 0},
      {"coverage smaller than the aperture", {{"pci", {{"bar2_size_mib", 2048u}}}}, EFI_SUCCESS, 2048, 960 * kMiB, 0},
      {"4 GiB covered",
       {{"pci", {{"bar2_size_mib", 512u}}}, {"graphics_memory", {{"page_table_size_mib", 8u}}}},
       EFI_SUCCESS, 512, 448 * kMiB, 0},
      {"2 GiB covered",
       {{"pci", {{"bar2_size_mib", 512u}}}, {"graphics_memory", {{"page_table_size_mib", 4u}}}},
       EFI_SUCCESS, 512, 448 * kMiB, 0},
      {"device address from base and offset",
       {{"graphics_memory", {{"base", "0x100000"}, {"framebuffer_offset_mib", 2u}}}}, EFI_SUCCESS, 256, 192 * kMiB,
       3 * kMiB},
      {"the base's flag bits are not address",
       {{"graphics_memory", {{"base", "0x100000"}, {"base_flags", "0xFFF"}, {"framebuffer_offset_mib", 2u}}}},
       EFI_SUCCESS, 256, 192 * kMiB, 3 * kMiB},
      {"base ignored without an offset", {{"graphics_memory", {{"base", "0x100000"}}}}, EFI_SUCCESS, 256,
       192 * kMiB, 0},
      {"framebuffer ends at the aperture end", {{"graphics_memory", {{"framebuffer_offset_mib", 192u}}}},
       EFI_SUCCESS, 256, 192 * kMiB, 192 * kMiB},
      {"no page table", {{"graphics_memory", {{"page_table_size_mib", 0u}}}}, EFI_DEVICE_ERROR, 256, 0, 0},
      {"BAR2 unimplemented", {{"pci", {{"bar2_size_mib", 0u}}}}, EFI_DEVICE_ERROR, 0, 0, 0},
      {"aperture smaller than the framebuffer", {{"pci", {{"bar2_size_mib", 32u}}}}, EFI_DEVICE_ERROR, 32, 0, 0},
      {"framebuffer past the aperture end", {{"graphics_memory", {{"framebuffer_offset_mib", 224u}}}},
       EFI_DEVICE_ERROR, 256, 192 * kMiB, 0},
      {"device address wraps",
       {{"graphics_memory", {{"base", "0xFFFFFFFFFFF00000"}, {"framebuffer_offset_mib", 2u}}}}, EFI_DEVICE_ERROR,
       256, 192 * kMiB, 0},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.scenario);
    const GraphicsMemoryLayout& layout = gDriver.core.GraphicsMemory;
    // The aperture size, its base and the graphics address are compared for failing rows too: they
    // hold what was worked out before the failure, such as 192 MiB when only the device address is
    // bad.
    EXPECT_EQ(SizeGraphicsMemory(), c.status);
    EXPECT_EQ(layout.ApertureSizeMiB, c.apertureMiB);
    EXPECT_EQ(layout.FramebufferSizeMiB, 64u);
    EXPECT_EQ(layout.ApertureBase, machine().pci().barAddress(2));
    EXPECT_EQ(layout.FramebufferGfxAddress, c.gfxAddress);
    // The device and CPU addresses are checked only after success. The CPU reaches the framebuffer
    // through the aperture, so its address is the BAR2 base plus the device address, not plus the
    // graphics address.
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(layout.FramebufferDeviceAddress, c.deviceAddress);
      EXPECT_EQ(layout.FramebufferCpuAddress, layout.ApertureBase + c.deviceAddress);
    }
  }
}

// A BAR is sized by writing all ones and reading back which bits stick. Meanwhile it holds a bogus
// address, so decoding must be off, and both the BAR and the command register must get their old
// values back.
TEST_F(GraphicsMemoryTest, BarIsSizedWithDecodingOffAndRestored) {
  for (unsigned width : {64u, 32u}) {
    SCOPED_TRACE(width);
    build({{"pci", {{"bar2", width}, {"bar2_size_mib", 128u}, {"command", 0x0007u}}}});
    const uint64_t bar2 = machine().pci().barAddress(2);
    int sizingWrites = 0;
    ports().onConfigWrite = [&](uint32_t reg, uint32_t value) {
      // Only the all-ones probe is counted. Writes that restore the real address pass through the
      // same hook and are ignored.
      if ((reg == kPciCfgBar2 || reg == kPciCfgBar2High) && value == 0xFFFFFFFFu) {
        ++sizingWrites;
        // The low two command bits are I/O and memory decoding. Bus mastering, bit 2, is not
        // checked here, although the final value 0x0007 requires it to be set again.
        EXPECT_EQ(machine().pci().command() & 0x3, 0) << "BAR2 probed with decoding on";
      }
    };
    ASSERT_EQ(SizeGraphicsMemory(), EFI_SUCCESS);
    // A 64-bit BAR takes one probe for each half, a 32-bit BAR a single one.
    EXPECT_EQ(sizingWrites, width == 64 ? 2 : 1);
    EXPECT_EQ(machine().pci().barAddress(2), bar2);
    EXPECT_EQ(machine().pci().command(), 0x0007);
    EXPECT_EQ(gDriver.core.GraphicsMemory.ApertureSizeMiB, 128u);
  }
}

// The offset decides whether the base counts at all: a base without an offset is ignored in the
// sizing table above. This test fixes the read order as offset, base low, base high.
TEST_F(GraphicsMemoryTest, LayoutRegistersAreReadOffsetFirst) {
  build({{"graphics_memory", {{"base", "0x100000"}, {"framebuffer_offset_mib", 2u}}}});
  ASSERT_EQ(SizeGraphicsMemory(), EFI_SUCCESS);
  std::vector<uint32_t> order;
  for (const auto& a : bus().log()) {
    // Other register traffic during sizing is filtered out, so only the relative order of these
    // registers matters.
    if (a.offset >= kGraphicsMemoryBaseLow && a.offset <= kGraphicsMemoryFramebufferOffsetMiB) order.push_back(a.offset);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0x102018, 0x102010, 0x102014}));
}

TEST_F(GraphicsMemoryTest, MappingWritesEveryFramebufferPageInAscendingOrder) {
  // The base register's flag bits set: they must not reach the entries.
  build({{"graphics_memory", {{"base", "0x100000"}, {"base_flags", "0x5"}, {"framebuffer_offset_mib", 2u}}}});
  ASSERT_EQ(SizeGraphicsMemory(), EFI_SUCCESS);
  // Clearing the log after sizing leaves only the accesses of MapFramebuffer, so the count below
  // also rules out any reads.
  bus().clearLog();
  MapFramebuffer();

  const uint64_t gfx = 192 * kMiB, device = 3 * kMiB;
  const auto& log = bus().log();
  // 64 MiB in 4 KiB pages is 16384 entries, with one write for each.
  ASSERT_EQ(log.size(), 16384u);
  for (size_t i = 0; i < log.size(); ++i) {
    ASSERT_EQ(log[i].kind, sim::RegisterAccess::Write) << i;
    ASSERT_EQ(log[i].width, 8) << i;
    // Entries are indexed by graphics page. 192 MiB is page 49152, so the first write goes to
    // 0x800000 + 0x60000 = 0x860000 and the last to 0x87FFF8.
    ASSERT_EQ(log[i].offset, 0x800000 + (gfx / 4096 + i) * 8) << i;
    // The first entry is 0x300000 | 3 = 0x300003. Had the base's flag bits 0x5 leaked in, it would
    // read 0x300007.
    ASSERT_EQ(log[i].value, (device + i * 4096) | 3) << i;
  }
  sim::GraphicsPageTable& table = controller().pageTable();
  EXPECT_EQ(table.translate(gfx), device);
  // The last byte must translate as well as the first, and the byte just below the framebuffer
  // must stay unmapped, which catches ranges that are off by one page.
  EXPECT_EQ(table.translate(gfx + 64 * kMiB - 1), device + 64 * kMiB - 1);
  EXPECT_FALSE(table.translate(gfx - 1).has_value());
  EXPECT_EQ(table.validEntries(), 16384u);
  EXPECT_EQ(table.malformedEntries(), 0u);
  EXPECT_EQ(table.outOfTableAccesses(), 0u);
}

// The default scenario has no offset, so the device address starts at zero. The first entry is
// then just 3, the last 0x3FFF000 | 3, and the CPU address equals the start of the aperture.
TEST_F(GraphicsMemoryTest, WithoutOffsetTheEntriesMapDeviceAddressesFromZero) {
  ASSERT_EQ(SizeGraphicsMemory(), EFI_SUCCESS);
  MapFramebuffer();
  sim::GraphicsPageTable& table = controller().pageTable();
  const uint64_t gfx = 192 * kMiB;
  EXPECT_EQ(table.entry(gfx / 4096), 3u);
  EXPECT_EQ(table.entry(gfx / 4096 + 16383), (64 * kMiB - 4096) | 3);
  EXPECT_EQ(gDriver.core.GraphicsMemory.FramebufferCpuAddress, machine().pci().barAddress(2));
}

}  // namespace
}  // namespace coretest
