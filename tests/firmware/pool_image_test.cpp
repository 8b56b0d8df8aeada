// Pool accounting, fault injection, and driver images from entry point to
// unload (a well-behaved driver leaves nothing; a leaking one is reported).
#include <cstring>
#include <memory>

#include "firmware/firmware_fixture.h"

namespace fwtest {
namespace {

// Drives the simulated firmware's pool and image loader, mostly through the boot services table,
// then inspects its counters, leak report, handle lists and diagnostics. The image tests load
// ImageEntry, which keeps its state in the global gImage, and ImageUnload takes that state apart
// again. Flags that choose a failure or something to leave behind must be set in gImage before the
// step that reads them, and the Images fixture resets them around each test.
TEST_F(FirmwareTest, PoolAccountingTracksLiveAndPeak) {
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 28, &b), EFI_SUCCESS);
  // A zero-byte request still yields a block that must be freed: it adds one to the block counts
  // and nothing to the byte counts.
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 0, &c), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(static_cast<uint8_t*>(a)[0], sim::Firmware::kAllocJunk);
  EXPECT_EQ(static_cast<uint8_t*>(a)[99], sim::Firmware::kAllocJunk);
  ASSERT_EQ(bs->FreePool(a), EFI_SUCCESS);

  // Taken after the 100-byte block is freed. Live bytes have dropped from 128 to 28, while the
  // peaks keep the high point of three blocks and 100 + 28 + 0 bytes.
  const sim::PoolStatistics s = fw.poolStatistics();
  EXPECT_EQ(s.liveBlocks, 2u);
  EXPECT_EQ(s.liveBytes, 28u);
  EXPECT_EQ(s.peakBlocks, 3u);
  EXPECT_EQ(s.peakBytes, 128u);
  EXPECT_EQ(s.totalAllocations, 3u);
  EXPECT_EQ(s.totalFrees, 1u);

  const auto leaks = fw.leakReport();
  ASSERT_EQ(leaks.size(), 2u);
  EXPECT_EQ(leaks[0].address, b);
  EXPECT_EQ(leaks[0].size, 28u);
  // Sequence numbers start at 1 and are not reused or shifted by a free, so the second allocation
  // is still 2 after the first one is gone.
  EXPECT_EQ(leaks[0].sequence, 2u);
  EXPECT_EQ(leaks[1].type, EfiLoaderData);
  bs->FreePool(b);
  bs->FreePool(c);
}

TEST_F(FirmwareTest, FreePoolOfUnknownPointerIsCountedError) {
  void* a = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 16, &a), EFI_SUCCESS);
  int onStack = 0;
  EXPECT_EQ(bs->FreePool(&onStack), EFI_INVALID_PARAMETER);
  // An address inside a live block is refused as well; only the exact pointer that AllocatePool
  // returned will do.
  EXPECT_EQ(bs->FreePool(static_cast<uint8_t*>(a) + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);  // double free
  // The stack address, the inner pointer, the null pointer and the double free each count once;
  // the one valid free does not.
  EXPECT_EQ(fw.poolStatistics().freeErrors, 4u);
  EXPECT_EQ(fw.poolStatistics().liveBlocks, 0u);
}

// One row of the injection table. The length of succeeds sets how many allocations are made after
// the fault is armed, and each entry says whether that allocation should work.
struct FaultCase {
  const char* name;
  uint64_t failNth;   // failAllocation(n), 0 = not used
  uint64_t failFrom;  // failAllocationsFrom(n), 0 = not used
  std::vector<bool> succeeds;
};

// A failNth fault fires once: with 2, allocation 1 works, 2 fails, and 3 and 4 work again. A
// failFrom fault stays on: with 3, allocations 3, 4 and 5 all fail.
const FaultCase kFaultCases[] = {
    {"SecondFails", 2, 0, {true, false, true, true}},
    {"NextFails", 1, 0, {false, true, true}},
    {"AllFromThird", 0, 3, {true, true, false, false, false}},
};

class PoolFaults : public FirmwareTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PoolFaults, FailTheChosenAllocations) {
  const FaultCase& c = GetParam();
  void* warmup = nullptr;
  // If the count ran from the firmware's start, this block would be number 1 and SecondFails would
  // hit the first allocation of the loop.
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &warmup), EFI_SUCCESS);  // "from now" excludes this one
  if (c.failNth) fw.failAllocation(c.failNth);
  if (c.failFrom) fw.failAllocationsFrom(c.failFrom);
  std::vector<void*> blocks;
  uint64_t failures = 0;
  for (size_t i = 0; i < c.succeeds.size(); ++i) {
    // Starts non-null, so the null check after a failure proves that AllocatePool wrote the
    // pointer.
    void* p = reinterpret_cast<void*>(0x1);
    const EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, 32, &p);
    EXPECT_EQ(status, c.succeeds[i] ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES) << "allocation " << i + 1;
    if (EFI_ERROR(status)) {
      EXPECT_EQ(p, nullptr);
      ++failures;
    } else {
      blocks.push_back(p);
    }
  }
  EXPECT_EQ(fw.poolStatistics().failedAllocations, failures);
  fw.clearAllocationFaults();
  for (void* p : blocks) bs->FreePool(p);
  bs->FreePool(warmup);
}

INSTANTIATE_TEST_SUITE_P(Table, PoolFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareTest, BuffersTheFirmwareAllocatesFailUnderInjection) {
  // Puts a handle in the database, so that the search has a result and needs a buffer for it.
  makeAgent(0);
  fw.failAllocation(1);
  // Starts non-zero, so the final check shows that the failed call set it to 0.
  UINTN count = 7;
  EFI_HANDLE* buffer = nullptr;
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(count, 0u);
}

// ---------------------------------------------------------------- images

// The driver image's globals, as a real driver keeps them.
struct ImageDriver {
  EFI_BOOT_SERVICES* bs = nullptr;
  std::unique_ptr<BusDriver> binding;
  std::vector<Call> log;
  void* privateData = nullptr;
  void* forgotten = nullptr;  // allocated by the leaking variant, never freed
  bool leak = false;
  bool failEntry = false;
  // Left behind by Unload: a protocol on a handle of the image's own and a
  // timer event with a notify function.
  bool leaveProtocol = false, leaveEvent = false;
  // Null at first, so InstallProtocolInterface creates a new handle and stores it here for
  // ImageUnload.
  EFI_HANDLE ownHandle = nullptr;
  EFI_EVENT event = nullptr;
  int ownInterface = 0;
  bool failAfterInstall = false;  // installs a protocol on the image handle, then fails
};
// Global because the entry point and unload hook are plain functions whose parameters carry no
// driver state.
ImageDriver gImage;

constexpr EFI_GUID kImageOwnGuid = {0x5e1d0b0e, 0x26aa, 0x4c1e, {0x9a, 0x31, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26}};
VOID EFIAPI ImageNotify(EFI_EVENT, VOID*) {}

// Removes the binding first and gives up if that fails, with everything else still in place. Only
// then does it release the protocol, the event, the driver object and the pool block; a leave flag
// skips just its own step.
EFI_STATUS EFIAPI ImageUnload(EFI_HANDLE) {
  EFI_STATUS status = gImage.binding->uninstall();
  if (EFI_ERROR(status)) return status;
  EFI_GUID own = kImageOwnGuid;
  // Uninstalling needs the same handle, GUID and interface address that ImageEntry installed.
  if (!gImage.leaveProtocol) gImage.bs->UninstallProtocolInterface(gImage.ownHandle, &own, &gImage.ownInterface);
  if (!gImage.leaveEvent) gImage.bs->CloseEvent(gImage.event);
  gImage.binding.reset();
  return gImage.bs->FreePool(gImage.privateData);
}

// Takes its resources in sequence and returns at the first failure. Both failure switches act
// before the Unload hook is set and before any pool is allocated.
EFI_STATUS EFIAPI ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gImage.bs = SystemTable->BootServices;
  EFI_GUID loadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  void* iface = nullptr;
  EFI_STATUS status = gImage.bs->OpenProtocol(ImageHandle, &loadedImageGuid, &iface, ImageHandle, ImageHandle,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(iface);
  if (loaded->SystemTable != SystemTable) return EFI_LOAD_ERROR;
  if (gImage.failEntry) return EFI_DEVICE_ERROR;
  if (gImage.failAfterInstall) {
    // Static because its address is installed as an interface and has to stay valid after this
    // function returns.
    static int marker;
    EFI_GUID guid = kBusIoGuid;
    // A non-null handle makes the install add to the image's own handle instead of creating a new
    // one.
    EFI_HANDLE handle = ImageHandle;
    gImage.bs->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, &marker);
    return EFI_OUT_OF_RESOURCES;
  }
  loaded->Unload = ImageUnload;
  status = gImage.bs->AllocatePool(EfiBootServicesData, 64, &gImage.privateData);
  if (EFI_ERROR(status)) return status;
  // Must stay the second allocation, after the 64-byte block: the leak test expects sequence
  // number 2.
  if (gImage.leak) gImage.bs->AllocatePool(EfiBootServicesData, 48, &gImage.forgotten);
  EFI_GUID own = kImageOwnGuid;
  status = gImage.bs->InstallProtocolInterface(&gImage.ownHandle, &own, EFI_NATIVE_INTERFACE, &gImage.ownInterface);
  if (EFI_ERROR(status)) return status;
  // No timer is ever set on this event; the tests need it only because it holds a pointer to a
  // function of the image.
  status = gImage.bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ImageNotify, nullptr, &gImage.event);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE handle = ImageHandle;
  // Binding on the image handle is what lets the tests find the image itself in driversOf(). A
  // constructor cannot return a status, so the result of the install is fetched separately.
  gImage.binding = std::make_unique<BusDriver>(gImage.bs, &handle, BusDriverOptions{}, &gImage.log);
  return gImage.binding->installStatus();
}

// Resetting gImage in SetUp gives each test default flags. Resetting it again in TearDown destroys
// a BusDriver that is still held while the fixture's firmware exists, since the global outlives
// the fixture.
class Images : public FirmwareTest {
 protected:
  void SetUp() override { gImage = ImageDriver{}; }
  void TearDown() override { gImage = ImageDriver{}; }
};

TEST_F(Images, WellBehavedDriverLeavesNothingAfterUnload) {
  BusIo io{1};
  // kBusIoGuid is the default bindGuid of BusDriverOptions, which ImageEntry uses, so the loaded
  // driver can bind to this handle.
  EFI_HANDLE ctl = makeHandle(kBusIoGuid, &io);
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(fw.loadDriver(ImageEntry, &image), EFI_SUCCESS);
  EXPECT_EQ(fw.images(), std::vector<EFI_HANDLE>{image});
  ASSERT_EQ(bs->ConnectController(ctl, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(fw.driversOf(ctl), std::vector<EFI_HANDLE>{image});
  ASSERT_EQ(bs->DisconnectController(ctl, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(bs->UnloadImage(image), EFI_SUCCESS);

  EXPECT_EQ(fw.poolStatistics().liveBlocks, 0u);
  EXPECT_TRUE(fw.leakReport().empty());
  EXPECT_FALSE(fw.isHandle(image));  // its last protocol went with the Loaded Image
  EXPECT_TRUE(fw.images().empty());
  // Only the test's own controller is left: the image handle, the image's extra handle and the
  // child handles are all gone.
  EXPECT_EQ(fw.handles(), std::vector<EFI_HANDLE>{ctl});
  EXPECT_TRUE(fw.diagnostics().empty()) << fw.diagnostics().front();
}

// An Unload that leaves an interface installed, or an event whose notify
// function is the image's, leaves pointers into code and data that are
// gone; the firmware reports each.
struct LeftCase {
  const char* name;
  bool protocol, event;
  std::vector<std::string> diagnostics;
};
class LeftBehind : public Images, public testing::WithParamInterface<LeftCase> {};

TEST_P(LeftBehind, InterfacesAndNotifyFunctionsPointingIntoTheUnloadedImageAreReported) {
  const LeftCase& c = GetParam();
  gImage.leaveProtocol = c.protocol;
  gImage.leaveEvent = c.event;
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(fw.loadDriver(ImageEntry, &image), EFI_SUCCESS);
  ASSERT_EQ(fw.unloadImage(image), EFI_SUCCESS);
  // Compares the complete list, so an additional diagnostic fails the test just as a missing one
  // does.
  EXPECT_EQ(fw.diagnostics(), c.diagnostics);
}

INSTANTIATE_TEST_SUITE_P(
    Images, LeftBehind,
    testing::Values(
        LeftCase{"Interface", true, false,
                 {"after unload, 5E1D0B0E-26AA-4C1E-9A31-262626262626 on handle 2 still points into the unloaded image"}},
        LeftCase{"NotifyFunction", false, true,
                 {"after unload, an event's notify function still points into the unloaded image"}}),
    [](const testing::TestParamInfo<LeftCase>& i) { return std::string(i.param.name); });

TEST_F(Images, LeakingDriverBlocksAreReported) {
  gImage.leak = true;
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(fw.loadDriver(ImageEntry, &image), EFI_SUCCESS);
  ASSERT_EQ(fw.unloadImage(image), EFI_SUCCESS);
  const auto leaks = fw.leakReport();
  // ImageUnload frees the 64-byte block, which leaves the 48-byte one as the only leak.
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0].address, gImage.forgotten);
  EXPECT_EQ(leaks[0].size, 48u);
  EXPECT_EQ(leaks[0].sequence, 2u);  // the driver's second allocation
  EXPECT_EQ(leaks[0].type, EfiBootServicesData);
}

TEST_F(Images, UnloadNeedsAnUnloadHook) {
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(fw.loadDriver(ImageEntry, &image), EFI_SUCCESS);
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(fw.findProtocol(image, EFI_GUID(EFI_LOADED_IMAGE_PROTOCOL_GUID)));
  ASSERT_NE(loaded, nullptr);
  // Undoes what ImageEntry set, to give an image that cannot be unloaded.
  loaded->Unload = nullptr;
  EXPECT_EQ(bs->UnloadImage(image), EFI_UNSUPPORTED);
  // A refused unload must leave the image loaded, which is why the retry below can succeed once
  // the hook is back.
  EXPECT_TRUE(fw.isHandle(image));
  loaded->Unload = ImageUnload;
  EXPECT_EQ(bs->UnloadImage(image), EFI_SUCCESS);
  EXPECT_EQ(bs->UnloadImage(image), EFI_INVALID_PARAMETER);
}

TEST_F(Images, FailedEntryPointUnloadsTheImage) {
  gImage.failEntry = true;
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(fw.loadDriver(ImageEntry, &image), EFI_DEVICE_ERROR);
  // The handle's value is still handed back after the failure, which lets the next check show that
  // it no longer names a live handle.
  EXPECT_NE(image, nullptr);
  EXPECT_FALSE(fw.isHandle(image));
  EXPECT_TRUE(fw.images().empty());
}

// The firmware unloads an image whose entry point fails; what that entry
// left on its image handle then points into freed code.
TEST_F(Images, FailedEntryPointThatLeftAProtocolIsReported) {
  // This path returns before the Unload hook is set, so no code of the driver removes the protocol
  // it installed.
  gImage.failAfterInstall = true;
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(fw.loadDriver(ImageEntry, &image), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(fw.diagnostics().size(), 1u);
  EXPECT_NE(fw.diagnostics()[0].find("dangle"), std::string::npos) << fw.diagnostics()[0];
}

// A refused interface install inside InstallMultipleProtocolInterfaces
// leaves none of the call's interfaces; the refusal is one-shot.
TEST_F(FirmwareTest, RefusedProtocolInstallIsAllOrNothing) {
  static int a, b;
  EFI_GUID first = kBusIoGuid;
  EFI_GUID second = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_HANDLE handle = nullptr;
  // Counts single interfaces, not calls. The first goes in and the second is refused, so the call
  // has something to roll back; refusing the first would not test that.
  fw.failProtocolInstall(2);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &first, &a, &second, &b, nullptr), EFI_OUT_OF_RESOURCES);
  // The handle created for the first interface went with it, so the variable is null again and the
  // next call starts with a new handle.
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &first, &a, &second, &b, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.findProtocol(handle, first), &a);
}

}  // namespace
}  // namespace fwtest
