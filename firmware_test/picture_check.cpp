// UEFI application that checks the display driver under real firmware on
// the simulated display controller, which QEMU's PCI proxy device forwards
// to the simulator's models (tools/qemu_remote). By the time it runs, the
// firmware has loaded the driver from the controller's option ROM and
// connected it, and its console draws through the driver's Graphics Output
// Protocol. The application
//  1. has the device take snapshot 1: the firmware console's picture;
//  2. disconnects the controller (Stop with children) and connects the
//     driver again (Start), counting the pool blocks the driver allocates;
//  3. finds the GOP on a child, sets the 1024x768 mode, draws the test
//     pattern (firmware_test/test_pattern.h) through Blt, reads it back, and
//     has the device take snapshot 2, which the host compares pixel for pixel;
//  4. runs the other GOP operations with bad arguments;
//  5. disconnects (Stop), checks nothing is left open and no child remains,
//     has the device take snapshot 3 (no display may show a signal), unloads
//     the driver and checks every block it allocated was freed.
// When Start fails (a tampered ROM under strict verification), it calls
// Start once more directly to read its status, checks the failed Start left
// nothing behind, unloads, and says so ("OUTCOME start-failed"); the host
// test tells from the device's report how far Start got.
// Snapshots: a 32-bit write of N to configuration offset 0xFC, which the
// remote device handles before the write completes.
#include "firmware_test/check_support.h"
#include "firmware_test/test_pattern.h"

namespace {

EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
constexpr UINT32 kSnapshotRegister = 0xFC;

void Snapshot(EFI_PCI_IO_PROTOCOL* pciIo, UINT32 n) {
  const EFI_STATUS s = pciIo->Pci.Write(pciIo, EfiPciIoWidthUint32, kSnapshotRegister, 1, &n);
  (Line() << "SNAPSHOT ").Hex(n) << (EFI_ERROR(s) ? " not taken" : " taken");
}

// Handles that are children of `controller` through the driver (they hold
// its PCI I/O BY_CHILD_CONTROLLER).
UINTN Children(EFI_HANDLE controller, EFI_HANDLE agent, EFI_HANDLE* first) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0, children = 0;
  if (first != nullptr) *first = nullptr;
  if (EFI_ERROR(gBs->OpenProtocolInformation(controller, &kPciIoGuid, &entries, &count))) return 0;
  for (UINTN i = 0; i < count; ++i) {
    if (entries[i].AgentHandle != agent || (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    if (first != nullptr && *first == nullptr) *first = entries[i].ControllerHandle;
    ++children;
  }
  gBs->FreePool(entries);
  return children;
}

// The child of the driver on `controller` that carries the GOP.
EFI_GRAPHICS_OUTPUT_PROTOCOL* ChildGop(EFI_HANDLE controller, EFI_HANDLE agent) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  if (EFI_ERROR(gBs->LocateHandleBuffer(ByProtocol, &kGopGuid, nullptr, &count, &handles))) return nullptr;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN opens = 0;
  if (!EFI_ERROR(gBs->OpenProtocolInformation(controller, &kPciIoGuid, &entries, &opens))) {
    for (UINTN i = 0; i < count && gop == nullptr; ++i)
      for (UINTN k = 0; k < opens; ++k)
        if (entries[k].AgentHandle == agent && entries[k].ControllerHandle == handles[i] &&
            (entries[k].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
          VOID* interface = nullptr;
          gBs->HandleProtocol(handles[i], &kGopGuid, &interface);
          gop = (EFI_GRAPHICS_OUTPUT_PROTOCOL*)interface;
          break;
        }
    gBs->FreePool(entries);
  }
  gBs->FreePool(handles);
  return gop;
}

bool NothingOpen(EFI_HANDLE controller, EFI_HANDLE image) {
  return OpensBy(controller, &kPciIoGuid, image) == 0 && OpensBy(controller, &kDevicePathGuid, image) == 0;
}

// The 1024x768 mode's number, or MaxMode when there is none.
UINT32 FindMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  for (UINT32 m = 0; m < gop->Mode->MaxMode; ++m) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, m, &size, &info))) continue;
    const bool fits = info->HorizontalResolution == test_pattern::kWidth && info->VerticalResolution == test_pattern::kHeight;
    (Line() << "mode ").Hex(m) << " " << (fits ? "is" : "is not") << " 1024x768";
    gBs->FreePool(info);
    if (fits) return m;
  }
  return gop->Mode->MaxMode;
}

void Draw(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  using namespace test_pattern;
  const UINTN bytes = (UINTN)kWidth * kHeight * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  VOID* memory = nullptr;
  if (!Check(!EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, bytes, &memory)), "a buffer for the picture")) return;
  UINT32* pixels = (UINT32*)memory;
  for (UINT32 y = 0; y < kHeight; ++y)
    for (UINT32 x = 0; x < kWidth; ++x) pixels[y * kWidth + x] = Gradient(x, y);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL*)memory;
  Check(gop->Blt(gop, blt, EfiBltBufferToVideo, 0, 0, 0, 0, kWidth, kHeight, 0) == EFI_SUCCESS,
        "Blt buffer to video draws the gradient");
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL fill;
  fill.Blue = (UINT8)kFillColour;
  fill.Green = (UINT8)(kFillColour >> 8);
  fill.Red = (UINT8)(kFillColour >> 16);
  fill.Reserved = 0;
  Check(gop->Blt(gop, &fill, EfiBltVideoFill, 0, 0, kFill.x, kFill.y, kFill.width, kFill.height, 0) == EFI_SUCCESS,
        "Blt video fill fills the rectangle");
  Check(gop->Blt(gop, nullptr, EfiBltVideoToVideo, kCopySource.x, kCopySource.y, kCopyToX, kCopyToY, kCopySource.width,
                 kCopySource.height, 0) == EFI_SUCCESS,
        "Blt video to video copies the block");
  // What the driver reads back is what it drew.
  for (UINTN i = 0; i < (UINTN)kWidth * kHeight; ++i) pixels[i] = 0;
  Check(gop->Blt(gop, blt, EfiBltVideoToBltBuffer, 0, 0, 0, 0, kWidth, kHeight, 0) == EFI_SUCCESS,
        "Blt video to buffer reads the screen");
  UINTN wrong = 0;
  for (UINT32 y = 0; y < kHeight; ++y)
    for (UINT32 x = 0; x < kWidth; ++x) wrong += (pixels[y * kWidth + x] & 0xFFFFFF) != Expected(x, y) ? 1 : 0;
  (Line() << "pixels read back different from the pattern ").Hex(wrong);
  Check(wrong == 0, "the picture read back equals the pattern");
  gBs->FreePool(memory);
}

// The operations' refusals of what no mode or rectangle allows.
void BadArguments(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = {0, 0, 0, 0};
  const UINT32 w = gop->Mode->Info->HorizontalResolution, h = gop->Mode->Info->VerticalResolution;
  Check(gop->QueryMode(gop, gop->Mode->MaxMode, &size, &info) == EFI_INVALID_PARAMETER,
        "QueryMode refuses a mode number beyond MaxMode");
  Check(gop->SetMode(gop, gop->Mode->MaxMode) == EFI_UNSUPPORTED, "SetMode refuses a mode number beyond MaxMode");
  Check(gop->Blt(gop, &pixel, EfiBltVideoFill, 0, 0, w - 1, 0, 2, 1, 0) == EFI_INVALID_PARAMETER,
        "Blt refuses a rectangle past the right edge");
  Check(gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, h, 0, 0, 1, 1, 0) == EFI_INVALID_PARAMETER,
        "Blt refuses a source below the screen");
  Check(gop->Blt(gop, &pixel, (EFI_GRAPHICS_OUTPUT_BLT_OPERATION)7, 0, 0, 0, 0, 1, 1, 0) == EFI_INVALID_PARAMETER,
        "Blt refuses an unknown operation");
}

void Run() {
  const Driver d = FindDriver();
  if (!Check(d.image != nullptr && d.binding != nullptr && d.loaded != nullptr,
             "the display driver is loaded and publishes Driver Binding"))
    return;
  EFI_HANDLE controller = d.loaded->DeviceHandle;
  VOID* pciInterface = nullptr;
  if (!Check(controller != nullptr && !EFI_ERROR(gBs->HandleProtocol(controller, &kPciIoGuid, &pciInterface)),
             "the image's device is a PCI function"))
    return;
  EFI_PCI_IO_PROTOCOL* pciIo = (EFI_PCI_IO_PROTOCOL*)pciInterface;
  Check(PathHasNode(d.loaded->FilePath, MEDIA_DEVICE_PATH, kMediaRelativeOffsetRange),
        "the image was loaded from the controller's option ROM");
  const bool startedAtBoot = ChildGop(controller, d.image) != nullptr;
  Line() << "the firmware's connect at boot " << (startedAtBoot ? "started the driver" : "did not start the driver");
  Snapshot(pciIo, 1);

  // Stop what the firmware started, then Start again with the pool counted.
  const EFI_STATUS stopped = gBs->DisconnectController(controller, nullptr, nullptr);
  (Line() << "DisconnectController after boot ").Hex(stopped);
  gPool.imageBase = (UINTN)d.loaded->ImageBase;
  gPool.imageEnd = gPool.imageBase + (UINTN)d.loaded->ImageSize;
  SetPoolWrappers(true);
  EFI_HANDLE drivers[] = {d.image, nullptr};
  const EFI_STATUS connected = gBs->ConnectController(controller, drivers, nullptr, FALSE);
  (Line() << "ConnectController ").Hex(connected);

  if (EFI_ERROR(connected)) {
    Check(!startedAtBoot, "Start failed at boot too");
    const EFI_STATUS started = d.binding->Start(d.binding, controller, nullptr);
    (Line() << "START FAILED ").Hex(started);
    Check(EFI_ERROR(started), "Start fails");
    Check(NothingOpen(controller, d.image), "the failed Start leaves nothing open on the controller");
    Check(Children(controller, d.image, nullptr) == 0, "the failed Start leaves no child");
    Snapshot(pciIo, 3);
    Line() << "OUTCOME start-failed";
  } else {
    Check(startedAtBoot, "the firmware's connect at boot started the driver");
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = ChildGop(controller, d.image);
    (Line() << "children ").Hex(Children(controller, d.image, nullptr));
    if (Check(gop != nullptr && gop->Mode != nullptr, "a child of the controller carries the GOP")) {
      const UINT32 mode = FindMode(gop);
      if (Check(mode < gop->Mode->MaxMode, "the GOP offers the panel's 1024x768")) {
        const EFI_STATUS set = gop->SetMode(gop, mode);
        (Line() << "SetMode ").Hex(set);
        Check(set == EFI_SUCCESS && gop->Mode->Mode == mode && gop->Mode->Info->HorizontalResolution == 1024 &&
                  gop->Mode->Info->VerticalResolution == 768,
              "SetMode sets 1024x768");
        Draw(gop);
        Snapshot(pciIo, 2);
        BadArguments(gop);
      }
    }
    const EFI_STATUS disconnected = gBs->DisconnectController(controller, nullptr, nullptr);
    (Line() << "DisconnectController ").Hex(disconnected);
    Check(disconnected == EFI_SUCCESS, "DisconnectController runs Stop with its children");
    Check(ChildGop(controller, d.image) == nullptr && Children(controller, d.image, nullptr) == 0,
          "Stop leaves no child and no GOP");
    Check(NothingOpen(controller, d.image), "Stop leaves nothing open on the controller");
    Snapshot(pciIo, 3);
    Line() << "OUTCOME picture";
  }

  const EFI_STATUS unloaded = gBs->UnloadImage(d.image);
  (Line() << "Unload ").Hex(unloaded);
  Check(unloaded == EFI_SUCCESS, "Unload succeeds");
  Check(!HandleCarries(d.image, &kDriverBindingGuid) && !HandleCarries(d.image, &kComponentName2Guid),
        "Unload removes the image-level protocols");
  SetPoolWrappers(false);
  (Line() << "driver pool blocks allocated ").Hex(gPool.allocations);
  (Line() << "driver pool blocks still live after Unload ").Hex(LiveDriverBlocks());
  Check(LiveDriverBlocks() == 0, "every pool block the driver allocated is freed by Unload");
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PictureCheckMain(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  (void)imageHandle;
  gSystemTable = systemTable;
  gBs = systemTable->BootServices;
  Line() << "display driver picture check under UEFI firmware";
  Run();
  Finish();
  return EFI_SUCCESS;
}
