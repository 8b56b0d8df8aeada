// The system and boot services tables as a driver finds them, and the
// small services around them.
#include <cstring>

#include "firmware/firmware_fixture.h"

namespace fwtest {
namespace {

// The checksum is defined with its own field set to zero, so that field is cleared in a copy and
// the live table stays untouched. The sum covers the whole of Table, header and entries.
template <typename Table>
bool HeaderCrcMatches(const Table& table) {
  Table copy;
  std::memcpy(&copy, &table, sizeof(Table));
  copy.Hdr.CRC32 = 0;
  return sim::Firmware::crc32(&copy, sizeof(Table)) == table.Hdr.CRC32;
}

TEST_F(FirmwareTest, TablesCarrySignaturesCrcAndEveryEntry) {
  const EFI_SYSTEM_TABLE* st = fw.systemTable();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->BootServices, bs);
  EXPECT_EQ(bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_TRUE(HeaderCrcMatches(*st));
  EXPECT_TRUE(HeaderCrcMatches(*bs));
  // Every function slot after the header is filled (Reserved is the one data slot).
  const auto* slots = reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(bs) + sizeof(EFI_TABLE_HEADER));
  const size_t count = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  for (size_t i = 0; i < count; ++i) {
    // Reserved is recognised by its address, so the check does not depend on its slot number.
    if (&slots[i] != reinterpret_cast<void* const*>(&bs->Reserved)) {
      EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
  }
}

TEST_F(FirmwareTest, Crc32MatchesTheStandardCheckValue) {
  char digits[] = "123456789";
  UINT32 crc = 0;
  // A length of 9 leaves out the terminating NUL, which would change the result.
  ASSERT_EQ(bs->CalculateCrc32(digits, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(bs->CalculateCrc32(digits, 0, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(nullptr, 9, &crc), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, MemoryServicesAndMonotonicCount) {
  uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Moves 1, 2, 3, 4 to indexes 2 to 5. A plain forward byte copy would read bytes it had already
  // overwritten and give 1, 2, 1, 2, 1, 2, 7, 8.
  bs->CopyMem(buffer + 2, buffer, 4);  // overlapping copy keeps the source bytes
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 7, 8}));
  // SetMem takes the size before the value, unlike memset: 3 bytes are set, indexes 0 to 2, so
  // buffer[3] keeps its 2.
  bs->SetMem(buffer, 3, 0xEE);
  EXPECT_EQ(buffer[2], 0xEE);
  EXPECT_EQ(buffer[3], 2);
  UINT64 first = 0, second = 0;
  ASSERT_EQ(bs->GetNextMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(bs->GetNextMonotonicCount(&second), EFI_SUCCESS);
  EXPECT_GT(second, first);
}

// An unregistered GUID prints as uppercase hex; registering a name replaces that for later
// lookups.
TEST_F(FirmwareTest, GuidNamesFallBackToRegistryFormat) {
  EXPECT_EQ(fw.guidName(EFI_GUID(EFI_PCI_IO_PROTOCOL_GUID)), "PciIo");
  EXPECT_EQ(fw.guidName(kAbsentGuid), "5B9E0C13-2F47-4D90-B308-6C1DE4257A91");
  fw.registerGuidName(kAbsentGuid, "Absent");
  EXPECT_EQ(fw.guidName(kAbsentGuid), "Absent");
}

TEST(FirmwareInstances, OnlyOneIsActiveAtATime) {
  sim::VirtualClock clock;
  {
    sim::Firmware first(clock);
    EXPECT_EQ(sim::Firmware::active(), &first);
    EXPECT_THROW(sim::Firmware second(clock), std::logic_error);
  }
  EXPECT_EQ(sim::Firmware::active(), nullptr);
  sim::Firmware again(clock);  // the old one's clock listener must not reach a dead instance
  EFI_EVENT e = nullptr;
  ASSERT_EQ(again.createEvent(EVT_TIMER, 0, nullptr, nullptr, &e), EFI_SUCCESS);
  // 10 units of 100 ns are 1 us, so advancing the clock by 5 us passes the due time.
  ASSERT_EQ(again.setTimer(e, TimerRelative, 10), EFI_SUCCESS);
  clock.advance(5);
  EXPECT_EQ(again.checkEvent(e), EFI_SUCCESS);
}

}  // namespace
}  // namespace fwtest
