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
#include "uefi/uefi.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID* Reset;
  EFI_STATUS(EFIAPI* OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
};

namespace {

// QEMU's debug console (text out) and exit device (value v exits with 2v+1).
constexpr UINT16 kDebugConsolePort = 0xE9;
constexpr UINT16 kExitPort = 0xF4;
constexpr UINT8 kExitPass = 0;  // QEMU exits with status 1
constexpr UINT8 kExitFail = 1;  // QEMU exits with status 3

// What the driver is and reports.
constexpr UINT16 kExpectedVendor = 0x1234;
constexpr UINT16 kExpectedDevice = 0x1111;
constexpr const CHAR16* kExpectedDriverName = u"Movar(R) GOP Driver [20.0.1053]";
constexpr UINT32 kExpectedBindingVersion = 20u << 24 | 0u << 16 | 1053u;
CHAR8 kLanguage[] = "en-US";

// I/O, memory and bus-master decoding.
constexpr UINT64 kDecodeAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

// Media device path node of an image loaded from a PCI option ROM.
constexpr UINT8 kMediaRelativeOffsetRange = 0x08;

EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
EFI_GUID kComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
EFI_GUID kDriverStringGuid = DRIVER_STRING_PROTOCOL_GUID;
EFI_GUID kDriverVersionNameGuid = DRIVER_VERSION_NAME_PROTOCOL_GUID;
EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

EFI_SYSTEM_TABLE* gSystemTable = nullptr;
EFI_BOOT_SERVICES* gBs = nullptr;
UINTN gFailures = 0;

void OutByte(UINT16 port, UINT8 value) { __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port)); }

// One line of text, ASCII on the debug port and UCS-2 on the console.
class Line {
 public:
  Line& operator<<(const char* s) {
    while (*s != '\0') Put((CHAR16)(UINT8)*s++);
    return *this;
  }
  Line& operator<<(const CHAR16* s) {
    if (s == nullptr) return *this << "(null)";
    while (*s != 0) Put(*s++);
    return *this;
  }
  Line& Hex(UINT64 v) {
    *this << "0x";
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
      const UINT8 digit = (UINT8)((v >> shift) & 0xF);
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      Put((CHAR16)(digit < 10 ? '0' + digit : 'A' + digit - 10));
    }
    return *this;
  }
  ~Line() {
    Put(u'\r');
    Put(u'\n');
    Flush();
  }

 private:
  void Put(CHAR16 c) {
    if (c != u'\r') OutByte(kDebugConsolePort, c < 0x80 ? (UINT8)c : (UINT8)'?');
    if (length_ + 1 >= kCapacity) Flush();
    text_[length_++] = c;
  }
  void Flush() {
    text_[length_] = 0;
    if (gSystemTable != nullptr && gSystemTable->ConOut != nullptr) {
      gSystemTable->ConOut->OutputString(gSystemTable->ConOut, text_);
    }
    length_ = 0;
  }
  static constexpr UINTN kCapacity = 160;
  CHAR16 text_[kCapacity];
  UINTN length_ = 0;
};

bool Check(bool ok, const char* what) {
  Line() << (ok ? "PASS " : "FAIL ") << what;
  if (!ok) ++gFailures;
  return ok;
}

bool StrEqual(const CHAR16* a, const CHAR16* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool HasProtocol(EFI_HANDLE handle, EFI_GUID* guid) {
  VOID* interface = nullptr;
  return !EFI_ERROR(gBs->HandleProtocol(handle, guid, &interface)) && interface != nullptr;
}

// Whether `handle` is among the handles that carry `guid`.
bool HandleCarries(EFI_HANDLE handle, EFI_GUID* guid) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(gBs->LocateHandleBuffer(ByProtocol, guid, nullptr, &count, &handles))) return false;
  bool found = false;
  for (UINTN i = 0; i < count; ++i) found = found || handles[i] == handle;
  gBs->FreePool(handles);
  return found;
}

// Whether the device path has a node of the given type and subtype.
bool PathHasNode(const EFI_DEVICE_PATH_PROTOCOL* path, UINT8 type, UINT8 subType) {
  for (UINTN nodes = 0; path != nullptr && nodes < 64; ++nodes) {
    if (path->Type == END_DEVICE_PATH_TYPE && path->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return false;
    if (path->Type == type && path->SubType == subType) return true;
    const UINT16 length = (UINT16)(path->Length[0] | path->Length[1] << 8);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
    path = (const EFI_DEVICE_PATH_PROTOCOL*)((const UINT8*)path + length);
  }
  return false;
}

// Opens of `guid` on `handle` held by `agent`.
UINTN OpensBy(EFI_HANDLE handle, EFI_GUID* guid, EFI_HANDLE agent) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBs->OpenProtocolInformation(handle, guid, &entries, &count))) return 0;
  UINTN opens = 0;
  for (UINTN i = 0; i < count; ++i) {
    if (entries[i].AgentHandle == agent) opens += entries[i].OpenCount;
  }
  gBs->FreePool(entries);
  return opens;
}

// Pool blocks allocated from code inside the driver image while the wrappers
// are installed, and not freed yet.
struct PoolAccount {
  UINTN imageBase = 0;
  UINTN imageEnd = 0;
  EFI_ALLOCATE_POOL allocate = nullptr;
  EFI_FREE_POOL free = nullptr;
  static constexpr UINTN kCapacity = 512;
  VOID* live[kCapacity] = {};
  UINTN allocations = 0;
  UINTN overflow = 0;
} gPool;

UINTN LiveDriverBlocks() {
  UINTN n = gPool.overflow;
  for (VOID* p : gPool.live) n += p != nullptr ? 1 : 0;
  return n;
}

EFI_STATUS EFIAPI CountingAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  const UINTN caller = (UINTN)__builtin_return_address(0);
  const EFI_STATUS status = gPool.allocate(type, size, buffer);
  if (!EFI_ERROR(status) && caller >= gPool.imageBase && caller < gPool.imageEnd) {
    ++gPool.allocations;
    UINTN i = 0;
    while (i < PoolAccount::kCapacity && gPool.live[i] != nullptr) ++i;
    if (i < PoolAccount::kCapacity) {
      gPool.live[i] = *buffer;
    } else {
      ++gPool.overflow;
    }
  }
  return status;
}

EFI_STATUS EFIAPI CountingFreePool(VOID* buffer) {
  for (VOID*& p : gPool.live) {
    if (p == buffer && buffer != nullptr) {
      p = nullptr;
      break;
    }
  }
  return gPool.free(buffer);
}

// Installs or removes the wrappers in the boot services table, keeping its
// checksum right.
void SetPoolWrappers(bool on) {
  if (on) {
    gPool.allocate = gBs->AllocatePool;
    gPool.free = gBs->FreePool;
  }
  const EFI_TPL tpl = gBs->RaiseTPL(TPL_NOTIFY);
  gBs->AllocatePool = on ? CountingAllocatePool : gPool.allocate;
  gBs->FreePool = on ? CountingFreePool : gPool.free;
  gBs->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  gBs->CalculateCrc32(gBs, gBs->Hdr.HeaderSize, &crc);
  gBs->Hdr.CRC32 = crc;
  gBs->RestoreTPL(tpl);
}

// Where the driver reads whether the hardware runs in relaxed mode, and the
// bits that say so (in its register BAR, BAR 0).
constexpr UINT64 kRelaxedModeRegister = 0x180F08;
constexpr UINT32 kRelaxedModeBits = 0xA0000000u;
constexpr UINT8 kRegisterBar = 0;

struct Driver {
  EFI_HANDLE image = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL* binding = nullptr;
  EFI_COMPONENT_NAME2_PROTOCOL* names = nullptr;
};

// The driver binding whose Component Name 2 gives the driver's name.
Driver FindDriver() {
  Driver d;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(gBs->LocateHandleBuffer(ByProtocol, &kDriverBindingGuid, nullptr, &count, &handles))) return d;
  for (UINTN i = 0; i < count && d.image == nullptr; ++i) {
    VOID* names = nullptr;
    CHAR16* name = nullptr;
    if (EFI_ERROR(gBs->HandleProtocol(handles[i], &kComponentName2Guid, &names))) continue;
    EFI_COMPONENT_NAME2_PROTOCOL* cn2 = (EFI_COMPONENT_NAME2_PROTOCOL*)names;
    if (EFI_ERROR(cn2->GetDriverName(cn2, kLanguage, &name)) || !StrEqual(name, kExpectedDriverName)) continue;
    VOID* binding = nullptr;
    VOID* loaded = nullptr;
    gBs->HandleProtocol(handles[i], &kDriverBindingGuid, &binding);
    gBs->HandleProtocol(handles[i], &kLoadedImageGuid, &loaded);
    d.image = handles[i];
    d.binding = (EFI_DRIVER_BINDING_PROTOCOL*)binding;
    d.loaded = (EFI_LOADED_IMAGE_PROTOCOL*)loaded;
    d.names = cn2;
  }
  gBs->FreePool(handles);
  return d;
}

void Finish() {
  Line() << (gFailures == 0 ? "RESULT PASS" : "RESULT FAIL");
  OutByte(kExitPort, gFailures == 0 ? kExitPass : kExitFail);
  // Without the exit device the machine stays here.
  for (;;) __asm__ __volatile__("hlt");
}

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
