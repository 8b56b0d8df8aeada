// What the UEFI applications that check the display driver under real
// firmware share: text out on the console and QEMU's debug console port,
// checks that count failures, the exit device, finding the driver by its
// name, open-protocol and device-path questions, and the pool accounting of
// the blocks the driver image allocates (the application wraps the
// firmware's pool services while it calls into the driver). Included by
// one source file of each application.
#pragma once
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

[[maybe_unused]] bool HasProtocol(EFI_HANDLE handle, EFI_GUID* guid) {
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

}  // namespace
