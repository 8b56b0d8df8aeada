// The PCI I/O protocol of the simulated function, called through its EFIAPI
// members as the driver calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"
#include "sim/pci/pci_device_path.h"
#include "sim/pci/pci_function.h"
#include "sim/pci/pci_io_protocol.h"

namespace sim {
namespace {

// The attribute bits are the command register's bits moved up by eight: 0x100 for I/O decode (bit
// 0), 0x200 for memory decode (bit 1) and 0x400 for bus mastering (bit 2).
constexpr uint64_t kIo = EFI_PCI_IO_ATTRIBUTE_IO, kMem = EFI_PCI_IO_ATTRIBUTE_MEMORY,
                   kBm = EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

// Member order matters: members are initialised in the order declared, so clock_ must precede
// bus_, both bus_ and function_ must precede protocol_, and io_ comes last. googletest builds a
// new fixture for each test, so a command value or ROM left by one test does not reach the next.
class PciIo : public testing::Test {
 protected:
  static PciFunctionConfig config() {
    PciFunctionConfig c;
    c.vendorId = 0x1234;
    c.deviceId = 0xABCD;
    c.revision = 0x21;
    c.bus = 3;
    c.device = 4;
    c.function = 5;
    // Decoding starts off, which the first accesses of the Mem test rely on.
    c.commandAtReset = 0;
    // The size mask read back at offset 0x18 and the upper bound of the BAR 2 accesses both follow
    // from this 16 MiB.
    c.bars[2].size = 16ULL << 20;
    return c;
  }
  VirtualClock clock_;
  RegisterBus bus_{clock_};
  PciFunction function_{config()};
  PciIoProtocol protocol_{function_, bus_, 7};
  EFI_PCI_IO_PROTOCOL* io_ = protocol_.interface();
};

// Refused rows keep commandAfter equal to commandBefore: kMem alone would be accepted, but one
// unsupported bit beside it must stop the whole request. The set row starts from 0x0403: bits 0
// and 1 go, bit 2 comes, and bit 10, which none of the three attributes covers, stays, giving
// 0x0404.
TEST_F(PciIo, AttributesAreTheCommandRegisterDecodeBits) {
  const struct {
    const char* name;
    uint16_t commandBefore;
    EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION op;
    uint64_t attributes;
    EFI_STATUS status;
    uint16_t commandAfter;
  } cases[] = {
      {"enable all three", 0x0000, EfiPciIoAttributeOperationEnable, kIo | kMem | kBm, EFI_SUCCESS, 0x0007},
      {"enable adds to what is on", 0x0001, EfiPciIoAttributeOperationEnable, kBm, EFI_SUCCESS, 0x0005},
      {"disable clears only those", 0x0007, EfiPciIoAttributeOperationDisable, kIo | kMem, EFI_SUCCESS, 0x0004},
      {"set replaces the decode bits", 0x0403, EfiPciIoAttributeOperationSet, kBm, EFI_SUCCESS, 0x0404},
      {"unsupported bit refused", 0x0000, EfiPciIoAttributeOperationEnable, kMem | EFI_PCI_IO_ATTRIBUTE_VGA_IO,
       EFI_UNSUPPORTED, 0x0000},
      {"unsupported disable refused", 0x0007, EfiPciIoAttributeOperationDisable,
       kIo | kMem | kBm | EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE, EFI_UNSUPPORTED, 0x0007},
      {"bad operation", 0x0002, EfiPciIoAttributeOperationMaximum, kMem, EFI_INVALID_PARAMETER, 0x0002},
  };
  for (const auto& tc : cases) {
    function_.setCommand(tc.commandBefore);
    EXPECT_EQ(io_->Attributes(io_, tc.op, tc.attributes, nullptr), tc.status) << tc.name;
    // Checked through configuration space, not through Attributes, so that a wrong bit mapping
    // cannot cancel itself out.
    EXPECT_EQ(function_.configRead(0x04, 2), tc.commandAfter) << tc.name;
  }
}

TEST_F(PciIo, GetReadsTheCommandRegisterAndSupportedListsThreeBits) {
  uint64_t result = 0;
  // Bits 1 and 2 are set directly, so Get must return 0x200 | 0x400. A copy of the attributes kept
  // inside the protocol would miss this write.
  function_.configWrite(0x04, 2, 0x0006);  // changed behind the protocol's back
  ASSERT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationGet, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(result, kMem | kBm);
  ASSERT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationSupported, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(result, 0x700u);
  // These two operations answer through the result pointer and so need one; the enable, disable
  // and set rows of the test above pass null and succeed.
  EXPECT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationSupported, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PciIo, ConfigReadWidthsCountsAndBounds) {
  uint8_t header[64];
  ASSERT_EQ(io_->Pci.Read(io_, EfiPciIoWidthUint32, 0, 16, header), EFI_SUCCESS);
  // Comparing the 16 dwords byte by byte with the function's own view also proves the
  // little-endian order in the buffer.
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(header[i], function_.configRead(i, 1)) << "byte " << i;
  EXPECT_EQ(header[0x0B], 0x03);

  uint16_t words[2] = {};
  ASSERT_EQ(io_->Pci.Read(io_, EfiPciIoWidthUint16, 0, 2, words), EFI_SUCCESS);
  EXPECT_EQ(words[0], 0x1234);
  EXPECT_EQ(words[1], 0xABCD);
  uint8_t rev = 0;
  ASSERT_EQ(io_->Pci.Read(io_, EfiPciIoWidthUint8, 0x08, 1, &rev), EFI_SUCCESS);
  EXPECT_EQ(rev, 0x21);
  uint64_t qword = 0;
  ASSERT_EQ(io_->Pci.Read(io_, EfiPciIoWidthUint64, 0, 1, &qword), EFI_SUCCESS);
  // The low dword is device ID over vendor ID. The high dword is status over command, zero because
  // the command register resets to 0 and no status bit is set.
  EXPECT_EQ(qword, 0x00000000ABCD1234ULL);

  uint8_t buffer[512];
  // The edges are 0xFC + 4 = 0x100, which just fits, and one dword more, which does not. In the
  // wrapping row 2^62 dwords of 4 bytes make 2^64, which is 0 in 64 bits, so a bounds check on the
  // plain product would see an empty transfer.
  const struct {
    const char* name;
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    uint32_t offset;
    UINTN count;
    void* buffer;
    EFI_STATUS status;
  } cases[] = {
      {"last dword", EfiPciIoWidthUint32, 0xFC, 1, buffer, EFI_SUCCESS},
      {"whole space in bytes", EfiPciIoWidthUint8, 0, 256, buffer, EFI_SUCCESS},
      {"one dword past the end", EfiPciIoWidthUint32, 0xFC, 2, buffer, EFI_UNSUPPORTED},
      {"offset at the end", EfiPciIoWidthUint8, 0x100, 1, buffer, EFI_UNSUPPORTED},
      {"count that wraps", EfiPciIoWidthUint32, 4, UINTN(1) << 62, buffer, EFI_UNSUPPORTED},
      {"misaligned dword", EfiPciIoWidthUint32, 2, 1, buffer, EFI_UNSUPPORTED},
      {"fifo width", EfiPciIoWidthFifoUint32, 0, 1, buffer, EFI_INVALID_PARAMETER},
      {"fill width", EfiPciIoWidthFillUint8, 0, 1, buffer, EFI_INVALID_PARAMETER},
      {"null buffer", EfiPciIoWidthUint32, 0, 1, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const auto& tc : cases) {
    // Refilled for each row, so a refused read that still stored something shows up in buffer[0].
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(io_->Pci.Read(io_, tc.width, tc.offset, tc.count, tc.buffer), tc.status) << tc.name;
    if (tc.status != EFI_SUCCESS) {
      EXPECT_EQ(buffer[0], 0x5A) << tc.name << ": nothing written on failure";
    }
    // Writing back what was read is accepted on exactly the same terms.
    EXPECT_EQ(io_->Pci.Write(io_, tc.width, tc.offset, tc.count, tc.buffer), tc.status) << tc.name << " (write)";
  }
}

TEST_F(PciIo, ConfigWriteReachesTheFunction) {
  const uint32_t ones = 0xFFFFFFFFu;
  // Offset 0x18 is BAR 2 (0x10 + 2 * 4). Writing all ones and reading back is the standard PCI way
  // to size a BAR: address bits below the size stay zero.
  ASSERT_EQ(io_->Pci.Write(io_, EfiPciIoWidthUint32, 0x18, 1, const_cast<uint32_t*>(&ones)), EFI_SUCCESS);
  uint32_t mask = 0;
  ASSERT_EQ(io_->Pci.Read(io_, EfiPciIoWidthUint32, 0x18, 1, &mask), EFI_SUCCESS);
  // 16 MiB is 0x01000000, so the address bits that stick are 0xFF000000; the low 0xC is the 64-bit
  // type (bit 2) plus prefetchable (bit 3).
  EXPECT_EQ(mask, 0xFF00000Cu);  // 16 MiB prefetchable 64-bit
  const uint16_t command = 0x0002;
  ASSERT_EQ(io_->Pci.Write(io_, EfiPciIoWidthUint16, 0x04, 1, const_cast<uint16_t*>(&command)), EFI_SUCCESS);
  EXPECT_TRUE(function_.memoryDecodeEnabled());
}

TEST_F(PciIo, LocationRomAndUnsupportedMembers) {
  UINTN seg = 0, bus = 0, dev = 0, fn = 0;
  ASSERT_EQ(io_->GetLocation(io_, &seg, &bus, &dev, &fn), EFI_SUCCESS);
  EXPECT_EQ(seg, 7u);
  EXPECT_EQ(bus, 3u);
  EXPECT_EQ(dev, 4u);
  EXPECT_EQ(fn, 5u);
  EXPECT_EQ(io_->GetLocation(io_, &seg, nullptr, &dev, &fn), EFI_INVALID_PARAMETER);

  EXPECT_EQ(io_->RomImage, nullptr);
  EXPECT_EQ(io_->RomSize, 0u);
  // Only the contents and the size are compared, so the test does not depend on where the image is
  // stored.
  std::vector<uint8_t> rom = {0x55, 0xAA, 0x01, 0x02};
  protocol_.setRom(rom);
  ASSERT_NE(io_->RomImage, nullptr);
  ASSERT_EQ(io_->RomSize, 4u);
  EXPECT_EQ(std::memcmp(io_->RomImage, rom.data(), 4), 0);
  // An empty image takes the ROM away again: the pointer must return to null, not point at zero
  // bytes.
  protocol_.setRom({});
  EXPECT_EQ(io_->RomImage, nullptr);

  UINT64 result = 0;
  EXPECT_EQ(io_->PollMem(io_, EfiPciIoWidthUint32, 0, 0, 0, 0, 0, &result), EFI_UNSUPPORTED);
  EXPECT_EQ(io_->Io.Read(io_, EfiPciIoWidthUint8, 0, 0, 1, &result), EFI_UNSUPPORTED);
  EXPECT_EQ(io_->Flush(io_), EFI_UNSUPPORTED);
  EXPECT_EQ(io_->CopyMem(io_, EfiPciIoWidthUint32, 0, 0, 0, 0, 1), EFI_UNSUPPORTED);

  // An interface that no PciIoProtocol owns must map to null, while the fixture's own maps back to
  // its object.
  EFI_PCI_IO_PROTOCOL foreign{};
  EXPECT_EQ(PciIoProtocol::fromInterface(&foreign), nullptr);
  EXPECT_EQ(PciIoProtocol::fromInterface(io_), &protocol_);
}

TEST_F(PciIo, MemAccessReachesRegisterBusAndAperture) {
  uint32_t value = 0xCAFEF00D;
  EXPECT_EQ(io_->Mem.Write(io_, EfiPciIoWidthUint32, 0, 0x1000, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(bus_.accessCount(), 0u) << "memory decoding off: nothing answers";
  // Cleared first, so the all-ones result must come from the read. With decoding off both
  // directions still report success, as on a bus where nobody claims the cycle: the write is
  // dropped and the read gives ones.
  value = 0;
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint32, 0, 0x1000, 1, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  value = 0xCAFEF00D;
  function_.setCommand(pcicfg::kCommandMemory);
  EXPECT_EQ(io_->Mem.Write(io_, EfiPciIoWidthUint32, 0, 0x1000, 1, &value), EFI_SUCCESS);
  // peek looks at the register without being logged; the log below holds just the one write.
  EXPECT_EQ(bus_.peek(0x1000), 0xCAFEF00Du);
  ASSERT_EQ(bus_.log().size(), 1u);
  EXPECT_EQ(bus_.log()[0].kind, RegisterAccess::Write);
  uint64_t pair = 0;
  // A 64-bit access to BAR 0 covers two 32-bit registers, the lower address in the low half:
  // 0x1004 supplies 0x11223344 and 0x1000 supplies 0xCAFEF00D.
  bus_.poke(0x1004, 0x11223344);
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint64, 0, 0x1000, 1, &pair), EFI_SUCCESS);
  EXPECT_EQ(pair, 0x11223344CAFEF00DULL);
  // BAR 0 refuses byte accesses, unlike BAR 2 below, which takes them.
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint8, 0, 0x1000, 1, &pair), EFI_UNSUPPORTED);
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint32, 0, (16u << 20) - 4, 2, &pair), EFI_UNSUPPORTED);

  // BAR 2 leads to the aperture at the same offset: bytes 1, 2, 3 go to 100, 101 and 102, so 101
  // holds 2.
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(io_->Mem.Write(io_, EfiPciIoWidthUint8, 2, 100, 3, const_cast<uint8_t*>(bytes)), EFI_SUCCESS);
  EXPECT_EQ(function_.aperture()[101], 2);
  // Starting two bytes before the end, the third byte would land just past the 16 MiB.
  EXPECT_EQ(io_->Mem.Write(io_, EfiPciIoWidthUint8, 2, (16u << 20) - 2, 3, const_cast<uint8_t*>(bytes)),
            EFI_UNSUPPORTED);
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint32, 4, 0, 1, &value), EFI_UNSUPPORTED) << "no BAR4";
}

TEST(PciDevicePathTest, RootNodePciNodeEndInOneBuffer) {
  PciDevicePath path(0x02, 0x01);
  const auto& b = path.bytes();
  ASSERT_EQ(b.size(), 12u + 6u + 4u);
  const EFI_DEVICE_PATH_PROTOCOL* node = path.interface();
  EXPECT_EQ(node->Type, ACPI_DEVICE_PATH);
  EXPECT_EQ(node->SubType, ACPI_DP);
  EXPECT_EQ(DevicePathNodeLength(node), 12);
  // The fields are copied out with memcpy because a byte buffer promises no alignment for a 32-bit
  // read.
  uint32_t hid, uid;
  std::memcpy(&hid, b.data() + 4, 4);
  std::memcpy(&uid, b.data() + 8, 4);
  EXPECT_EQ(hid, 0x0A0341D0u);  // EISA "PNP0A03"
  EXPECT_EQ(uid, 0u);
  // The step uses the length stored in the node, so a wrong 12 or 6 would also lead the later
  // checks astray.
  node = NextDevicePathNode(node);
  EXPECT_EQ(node->Type, HARDWARE_DEVICE_PATH);
  EXPECT_EQ(node->SubType, HW_PCI_DP);
  EXPECT_EQ(DevicePathNodeLength(node), 6);
  // The PCI node starts at 12 and has a 4-byte header, so its payload is bytes 16 and 17, in the
  // reverse order of the constructor's arguments.
  EXPECT_EQ(b[16], 0x01) << "function first";
  EXPECT_EQ(b[17], 0x02) << "then device";
  node = NextDevicePathNode(node);
  EXPECT_TRUE(IsDevicePathEnd(node));
  EXPECT_EQ(DevicePathNodeLength(node), 4);
}

}  // namespace
}  // namespace sim
