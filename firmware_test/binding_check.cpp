// UEFI application that checks the display driver under real firmware, after
// the firmware has loaded it from the display controller's option ROM and
// connected the controller. It prints each check to the console and to the
// debug console port, then ends the virtual machine with a pass/fail code
// through the exit device.
//
// The emulated controller is not this driver's display engine: its register
// BAR is plain memory, so the display engine's firmware never reports ready
// and Start fails there with EFI_DEVICE_ERROR. What is checked is that it
// fails cleanly: nothing left open on the controller, and the decoding it
// enabled (I/O, memory, bus master) disabled again. A second Start runs with
// the relaxed-hardware-mode value placed where the driver reads it in that
// BAR, so that it goes on to load and verify the configuration table from
// the option ROM (the image's crypto library at work) and fails later, at the
// display-core bring-up.
//
// The application wraps the firmware's pool services while it calls into the
// driver and counts the blocks the driver image itself allocates: after
// Unload none may be left.
#include "firmware_test/check_support.h"

namespace {

// What the driver is and reports.
constexpr UINT16 kExpectedVendor = 0x1234;
constexpr UINT16 kExpectedDevice = 0x1111;

// Where the driver reads whether the hardware runs in relaxed mode, and the
// bits that say so (in its register BAR, BAR 0).
constexpr UINT64 kRelaxedModeRegister = 0x180F08;
constexpr UINT32 kRelaxedModeBits = 0xA0000000u;
constexpr UINT8 kRegisterBar = 0;

void Run() {
  const Driver d = FindDriver();
  if (!Check(d.image != nullptr && d.binding != nullptr && d.loaded != nullptr,
             "the display driver is loaded and publishes Driver Binding")) {
    return;
  }

  // Loaded by the firmware from the controller's option ROM, not from a file.
  EFI_HANDLE controller = d.loaded->DeviceHandle;
  Check(PathHasNode(d.loaded->FilePath, MEDIA_DEVICE_PATH, kMediaRelativeOffsetRange),
        "the image was loaded from an option ROM (relative offset range node in its file path)");
  VOID* pciInterface = nullptr;
  if (!Check(controller != nullptr && !EFI_ERROR(gBs->HandleProtocol(controller, &kPciIoGuid, &pciInterface)),
             "the image's device is a PCI function")) {
    return;
  }
  EFI_PCI_IO_PROTOCOL* pciIo = (EFI_PCI_IO_PROTOCOL*)pciInterface;
  UINT32 ids = 0;
  pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, 1, &ids);
  (Line() << "controller vendor ").Hex(ids & 0xFFFF);
  (Line() << "controller device ").Hex(ids >> 16);
  Check((ids & 0xFFFF) == kExpectedVendor && (ids >> 16) == kExpectedDevice,
        "the option ROM belongs to the emulated display controller");
  // The driver image's PCI data structure (pointed to from ROM offset 0x18)
  // names the same device.
  const UINT8* rom = (const UINT8*)pciIo->RomImage;
  const UINTN pcir = rom != nullptr && pciIo->RomSize >= 0x1A ? (UINTN)(rom[0x18] | rom[0x19] << 8) : 0;
  const bool pcirFits = pcir != 0 && pcir + 8 <= pciIo->RomSize && rom[pcir] == 'P' && rom[pcir + 1] == 'C' &&
                        rom[pcir + 2] == 'I' && rom[pcir + 3] == 'R';
  const UINT16 romVendor = pcirFits ? (UINT16)(rom[pcir + 4] | rom[pcir + 5] << 8) : 0;
  const UINT16 romDevice = pcirFits ? (UINT16)(rom[pcir + 6] | rom[pcir + 7] << 8) : 0;
  (Line() << "ROM image vendor ").Hex(romVendor);
  (Line() << "ROM image device ").Hex(romDevice);
  Check(romVendor == kExpectedVendor && romDevice == kExpectedDevice,
        "the driver image's PCI data structure carries the controller's IDs");

  Check(HasProtocol(d.image, &kDriverBindingGuid) && HasProtocol(d.image, &kComponentName2Guid) &&
            HasProtocol(d.image, &kDriverStringGuid) && HasProtocol(d.image, &kDriverVersionNameGuid),
        "the image handle carries Driver Binding, Component Name 2, the driver string and version name protocols");
  (Line() << "binding version ").Hex(d.binding->Version);
  Check(d.binding->Version == kExpectedBindingVersion, "the binding version is 20.0.1053");
  Check(d.binding->ImageHandle == d.image && d.binding->DriverBindingHandle == d.image,
        "the binding names the image as image and binding handle");

  CHAR16* driverName = nullptr;
  const EFI_STATUS nameStatus = d.names->GetDriverName(d.names, kLanguage, &driverName);
  Line() << "driver name: " << (EFI_ERROR(nameStatus) ? u"-" : driverName);
  Check(!EFI_ERROR(nameStatus) && StrEqual(driverName, kExpectedDriverName), "Component Name 2 gives the driver name");

  // Hand the controller back from whatever driver took it after ours failed,
  // with its decoding off, then run Supported and Start directly, as
  // ConnectController does.
  gBs->DisconnectController(controller, nullptr, nullptr);
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationDisable, kDecodeAttributes, nullptr);
  UINT64 attributesBefore = 0;
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &attributesBefore);
  (Line() << "PCI attributes before Start ").Hex(attributesBefore);

  gPool.imageBase = (UINTN)d.loaded->ImageBase;
  gPool.imageEnd = gPool.imageBase + (UINTN)d.loaded->ImageSize;
  SetPoolWrappers(true);

  const EFI_STATUS supported = d.binding->Supported(d.binding, controller, nullptr);
  (Line() << "Supported ").Hex(supported);
  Check(supported == EFI_SUCCESS, "Supported claims the controller");
  Check(OpensBy(controller, &kPciIoGuid, d.image) == 0 && OpensBy(controller, &kDevicePathGuid, d.image) == 0,
        "Supported leaves nothing open");

  const EFI_STATUS started = d.binding->Start(d.binding, controller, nullptr);
  (Line() << "Start ended with ").Hex(started);
  Check(started == EFI_DEVICE_ERROR, "Start fails with EFI_DEVICE_ERROR: the display engine's firmware is not ready");
  Check(OpensBy(controller, &kPciIoGuid, d.image) == 0 && OpensBy(controller, &kDevicePathGuid, d.image) == 0,
        "the failed Start leaves nothing open on the controller");
  UINT64 attributesAfter = 0;
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &attributesAfter);
  (Line() << "PCI attributes after Start ").Hex(attributesAfter);
  Check(attributesAfter == attributesBefore, "the failed Start disables the decoding it enabled again");

  // Relaxed hardware mode skips the wait for the engine's firmware: Start
  // loads the table, verifies its container and fails at the bring-up.
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr);
  UINT32 relaxed = kRelaxedModeBits;
  const EFI_STATUS seeded =
      pciIo->Mem.Write(pciIo, EfiPciIoWidthUint32, kRegisterBar, kRelaxedModeRegister, 1, &relaxed);
  pciIo->Attributes(pciIo, EfiPciIoAttributeOperationDisable, kDecodeAttributes, nullptr);
  Check(seeded == EFI_SUCCESS, "the relaxed-mode value is in place in the register BAR");
  const UINTN allocationsBefore = gPool.allocations;
  const EFI_STATUS relaxedStart = d.binding->Start(d.binding, controller, nullptr);
  (Line() << "Start in relaxed mode ended with ").Hex(relaxedStart);
  (Line() << "pool blocks the driver allocated during it ").Hex(gPool.allocations - allocationsBefore);
  Check(relaxedStart == EFI_DEVICE_ERROR, "Start in relaxed mode fails with EFI_DEVICE_ERROR at the bring-up");
  Check(gPool.allocations - allocationsBefore > 0,
        "the table load and its verification took pool memory (the crypto library among them)");
  Check(OpensBy(controller, &kPciIoGuid, d.image) == 0 && OpensBy(controller, &kDevicePathGuid, d.image) == 0,
        "the failed Start in relaxed mode leaves nothing open on the controller");

  CHAR16* controllerName = nullptr;
  const EFI_STATUS controllerStatus =
      d.names->GetControllerName(d.names, controller, nullptr, kLanguage, &controllerName);
  (Line() << "controller name status ").Hex(controllerStatus);
  Check(controllerStatus == EFI_UNSUPPORTED, "no controller name for a controller the driver does not manage");

  const EFI_STATUS unloaded = gBs->UnloadImage(d.image);
  (Line() << "Unload ").Hex(unloaded);
  Check(unloaded == EFI_SUCCESS, "Unload succeeds");
  Check(!HandleCarries(d.image, &kDriverBindingGuid) && !HandleCarries(d.image, &kComponentName2Guid) &&
            !HandleCarries(d.image, &kDriverStringGuid) && !HandleCarries(d.image, &kDriverVersionNameGuid),
        "Unload removes the image-level protocols");
  SetPoolWrappers(false);
  (Line() << "driver pool blocks allocated ").Hex(gPool.allocations);
  (Line() << "driver pool blocks still live after Unload ").Hex(LiveDriverBlocks());
  Check(LiveDriverBlocks() == 0, "every pool block the driver allocated is freed by Unload");
  Check(FindDriver().image == nullptr, "no display driver remains after Unload");

  // Give the controller back to the firmware's own drivers.
  gBs->ConnectController(controller, nullptr, nullptr, TRUE);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BindingCheckMain(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  (void)imageHandle;
  gSystemTable = systemTable;
  gBs = systemTable->BootServices;
  Line() << "display driver check under UEFI firmware";
  Run();
  Finish();
  return EFI_SUCCESS;
}
