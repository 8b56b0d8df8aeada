// Installation and removal of protocol interfaces, all-or-nothing
// multi-protocol calls, refusals while a driver holds an interface, and the
// lookups.
#include <cstring>

#include "firmware/firmware_fixture.h"

namespace fwtest {
namespace {

// Installs, removes and looks up protocol interfaces through the boot services table, then checks
// the outcome with the firmware's direct queries. Interfaces are told apart by address, so the
// small local objects serve as identities. Installing on a null handle creates one, and removing
// its last protocol destroys it. Calls with several pairs are expected to leave the database as it
// was when one pair fails. Removal first tries to disconnect a driver that holds the interface,
// and a parameter table covers how that ends.
constexpr EFI_GUID kDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;

#pragma pack(push, 1)
// A device path is walked by the node lengths, so the end node has to follow the first node
// without padding; hence the packing.
struct AdrPath {
  ACPI_ADR_DEVICE_PATH adr;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

// Two calls with the same number give equal bytes at different addresses. Node lengths are stored
// low byte first, with the high byte zero because both nodes are short.
AdrPath MakePath(uint32_t adr) {
  AdrPath p{};
  p.adr.Header = {ACPI_DEVICE_PATH, ACPI_ADR_DP, {sizeof(ACPI_ADR_DEVICE_PATH), 0}};
  p.adr.ADR = adr;
  p.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  return p;
}

TEST_F(FirmwareTest, InstallCreatesHandleAndRefusesDuplicateProtocol) {
  EFI_HANDLE h = nullptr;
  EFI_GUID guid = kBusIoGuid;
  BusIo a{1}, b{2};
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  ASSERT_NE(h, nullptr);
  // One handle holds a protocol once, even when the second interface is a different object; the
  // first one stays.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, &b), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.findProtocol(h, kBusIoGuid), &a);
  EXPECT_EQ(fw.handles(), std::vector<EFI_HANDLE>{h});

  // The handle disappears with its last protocol and is never valid again.
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &guid, &b), EFI_NOT_FOUND);
  // The interface pointer has to match what was installed: &b removed nothing, &a does.
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &guid, &a), EFI_SUCCESS);
  EXPECT_TRUE(fw.handles().empty());
  // Install takes a pointer to the handle, so a copy is passed and h keeps the old value for the
  // lookup below.
  EFI_HANDLE stale = h;
  EXPECT_EQ(bs->InstallProtocolInterface(&stale, &guid, EFI_NATIVE_INTERFACE, &a), EFI_INVALID_PARAMETER);
  void* iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &guid, &iface), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, InstallMultipleIsAllOrNothing) {
  EFI_GUID bus = kBusIoGuid, child = kChildIoGuid, marker = kMarkerGuid;
  BusIo io{1};
  ChildIo cio{0};
  // A duplicate inside one call undoes the whole call; the new handle never appears.
  EFI_HANDLE h = nullptr;
  // The third pair repeats the first, so two accepted pairs have to be undone. A null pointer ends
  // the list.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &bus, &io, &child, &cio, &bus, &io, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(fw.handles().empty());

  // On an existing handle the earlier pairs come off again.
  EFI_HANDLE existing = makeHandle(kMarkerGuid, &markers[0]);
  EFI_HANDLE target = existing;
  // The bus pair fits, then the marker collides with the one makeHandle installed, although its
  // interface is another object.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&target, &bus, &io, &marker, &markers[1], nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(target, existing);
  // Just the original marker is left.
  EXPECT_EQ(fw.protocols(existing).size(), 1u);

  // The bus protocol can be installed now because the failed call left nothing behind; one marker
  // and two new protocols make three.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&target, &bus, &io, &child, &cio, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.protocols(existing).size(), 3u);
}

TEST_F(FirmwareTest, InstallMultipleRefusesADevicePathThatExists) {
  EFI_GUID dp = kDevicePath, bus = kBusIoGuid;
  // The first two have equal contents in separate objects, so a refusal shows that paths are
  // compared by content and not by address.
  AdrPath first = MakePath(0x80), same = MakePath(0x80), other = MakePath(0x81);
  BusIo io{1};
  EFI_HANDLE a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&a, &dp, &first, nullptr), EFI_SUCCESS);
  // The bus pair comes before the path, yet no handle appears for it.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&b, &bus, &io, &dp, &same, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&c, &dp, &other, nullptr), EFI_SUCCESS);
  // Handles a and c; the refused call added none.
  EXPECT_EQ(fw.handles().size(), 2u);
}

TEST_F(FirmwareTest, UninstallMultipleRestoresWhatItRemovedOnFailure) {
  EFI_GUID bus = kBusIoGuid, child = kChildIoGuid;
  BusIo io{1};
  ChildIo cio{0}, wrong{9};
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &bus, &io, &child, &cio, nullptr), EFI_SUCCESS);
  // The second pair names an interface that was not installed. The call for several pairs reports
  // this as an invalid parameter, where the single uninstall reports not found.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &bus, &io, &child, &wrong, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.isHandle(h));
  EXPECT_EQ(fw.findProtocol(h, kBusIoGuid), &io);
  EXPECT_EQ(fw.findProtocol(h, kChildIoGuid), &cio);
  // Succeeds only if both interfaces came back with their original pointers.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &bus, &io, &child, &cio, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(fw.isHandle(h));
}

// A driver holding the interface BY_DRIVER that refuses to stop blocks both
// uninstall and reinstall, and nothing changes; one that stops lets go.
struct RemovalCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  bool reinstall;
  bool refuseStop;
  // Follows refuseStop alone; uninstall and reinstall give the same status.
  EFI_STATUS expected;
};

class InterfaceRemoval : public FirmwareTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(InterfaceRemoval, DisconnectsOrRefuses) {
  const RemovalCase& c = GetParam();
  BusIo io{1}, replacement{2};
  EFI_HANDLE ctl = makeHandle(kBusIoGuid, &io);
  EFI_HANDLE drvHandle = nullptr;
  BusDriverOptions options;
  // Without children a disconnect is a single Stop; with the default two it would take a second
  // one and break the count below.
  options.childCount = 0;
  options.refuseStop = c.refuseStop;
  BusDriver driver(bs, &drvHandle, options, &log);
  ASSERT_EQ(fw.connectController(ctl), EFI_SUCCESS);
  // A GET_PROTOCOL user that goes away silently when the interface does.
  EFI_HANDLE user = makeAgent(0);
  EFI_GUID guid = kBusIoGuid;
  void* iface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(ctl, &guid, &iface, user, user, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);

  const EFI_STATUS status = c.reinstall ? bs->ReinstallProtocolInterface(ctl, &guid, &io, &replacement)
                                        : bs->UninstallProtocolInterface(ctl, &guid, &io);
  EXPECT_EQ(status, c.expected);
  // A driver that refuses has still been asked once.
  EXPECT_EQ(calls("bus", CallKind::Stop).size(), 1u);

  if (c.refuseStop) {
    EXPECT_EQ(fw.findProtocol(ctl, kBusIoGuid), &io);
    EXPECT_EQ(fw.driversOf(ctl), std::vector<EFI_HANDLE>{driver.handle()});
    // The driver's own open and the GET_PROTOCOL open of the user; a refusal keeps both records.
    EXPECT_EQ(fw.openInformation(ctl, kBusIoGuid).size(), 2u);
  } else if (c.reinstall) {
    // The driver was stopped and started again on the new interface.
    EXPECT_EQ(fw.findProtocol(ctl, kBusIoGuid), &replacement);
    // One Start from the first connect and one after the interface was replaced.
    EXPECT_EQ(calls("bus", CallKind::Start).size(), 2u);
    const auto opens = fw.openInformation(ctl, kBusIoGuid);
    // The user's record went with the old interface, and nothing opens the new one for it.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  } else {
    // The bus protocol was the handle's only one, so the handle goes with it.
    EXPECT_FALSE(fw.isHandle(ctl));
  }
  // In the refused rows the driver is still bound at this point; clearing the switch lets a later
  // stop go through.
  driver.options().refuseStop = false;
}

// The rows cover the four combinations of operation and refusal.
INSTANTIATE_TEST_SUITE_P(Table, InterfaceRemoval,
                         ::testing::Values(RemovalCase{"UninstallRefused", false, true, EFI_ACCESS_DENIED},
                                           RemovalCase{"ReinstallRefused", true, true, EFI_ACCESS_DENIED},
                                           RemovalCase{"UninstallAfterStop", false, false, EFI_SUCCESS},
                                           RemovalCase{"ReinstallAfterStop", true, false, EFI_SUCCESS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareTest, UninstallRefusedWhileOpenedByChildController) {
  BusIo io{1};
  EFI_HANDLE ctl = makeHandle(kBusIoGuid, &io);
  EFI_HANDLE agent = makeAgent(0), child = makeAgent(1);
  EFI_GUID guid = kBusIoGuid;
  void* iface = nullptr;
  ASSERT_EQ(bs->OpenProtocol(ctl, &guid, &iface, agent, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), EFI_SUCCESS);
  // The agent is a bare marker handle with no driver to stop, so nothing can end this open and the
  // interface stays.
  EXPECT_EQ(bs->UninstallProtocolInterface(ctl, &guid, &io), EFI_ACCESS_DENIED);
  EXPECT_EQ(fw.findProtocol(ctl, kBusIoGuid), &io);
}

TEST_F(FirmwareTest, LocateServicesFindHandlesInCreationOrder) {
  BusIo one{1}, two{2};
  EFI_HANDLE a = makeHandle(kBusIoGuid, &one);
  // Created between the two bus handles: the search by protocol has to skip it, and the list of
  // all handles has to show it in the middle.
  EFI_HANDLE m = makeAgent(0);
  EFI_HANDLE b = makeHandle(kBusIoGuid, &two);
  EFI_GUID guid = kBusIoGuid, absent = kAbsentGuid;

  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &buffer), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], a);
  EXPECT_EQ(buffer[1], b);
  // The returned array is pool memory owned by the caller, and the next call overwrites the
  // pointer, so it is freed first.
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<EFI_HANDLE>(buffer, buffer + count), (std::vector<EFI_HANDLE>{a, m, b}));
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &absent, nullptr, &count, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, nullptr, nullptr, &count, &buffer), EFI_INVALID_PARAMETER);

  // A size of zero asks how much is needed. The answer is in bytes, not handles, and is passed on
  // unchanged to the second call.
  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE found[2] = {};
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &guid, nullptr, &size, found), EFI_SUCCESS);
  EXPECT_EQ(found[1], b);

  void* iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&guid, nullptr, &iface), EFI_SUCCESS);
  // Two handles carry the protocol; the one created first supplies the interface.
  EXPECT_EQ(iface, &one);
  EXPECT_EQ(bs->LocateProtocol(&absent, nullptr, &iface), EFI_NOT_FOUND);
  // The pointer still held &one from the call before, so null here shows that a failed lookup
  // clears it.
  EXPECT_EQ(iface, nullptr);

  EFI_GUID** guids = nullptr;
  ASSERT_EQ(bs->ProtocolsPerHandle(m, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::memcmp(guids[0], &kMarkerGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(bs->FreePool(guids), EFI_SUCCESS);
  // The three returned arrays were freed above, so a remaining block would come from a lookup that
  // failed.
  EXPECT_EQ(fw.poolStatistics().liveBlocks, 0u);
}

}  // namespace
}  // namespace fwtest
