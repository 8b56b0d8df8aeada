// EFI system table and boot services, members in the order the UEFI
// standard gives, so a real firmware image can use the same table.
#pragma once
#include "uefi/device_path.h"
#include "uefi/uefi_base.h"

// The type decides how AllocatePages reads its Memory argument on entry: ignored for
// AllocateAnyPages, a ceiling for AllocateMaxAddress, the exact start for AllocateAddress.
// MaxAllocateType is only the end marker.
typedef enum {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
} EFI_ALLOCATE_TYPE;

// Values count up from 0 and are shared with the firmware, so an entry added or moved in the
// middle would renumber those after it. EfiMaxMemoryType, 16 here, is a bound and not a memory
// type.
typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

// One entry of the memory map. Pages are 4 KiB, so 3 pages at 0x100000 end just before 0x103000.
// Firmware may use a larger stride than this struct, so step through a map by the DescriptorSize
// it returns, not by sizeof.
typedef struct {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;
UEFI_LAYOUT_SIZE(EFI_MEMORY_DESCRIPTOR, 40);
// Type takes 4 bytes; the next 4 are padding that aligns the 64-bit address.
UEFI_LAYOUT_AT(EFI_MEMORY_DESCRIPTOR, PhysicalStart, 8);
UEFI_LAYOUT_AT(EFI_MEMORY_DESCRIPTOR, VirtualStart, 16);
UEFI_LAYOUT_AT(EFI_MEMORY_DESCRIPTOR, NumberOfPages, 24);
UEFI_LAYOUT_AT(EFI_MEMORY_DESCRIPTOR, Attribute, 32);
// The width needs its own check: if Type grew to 8 bytes it would fill the padding, and the size
// and all the offsets above would still match.
UEFI_LAYOUT_WIDTH(EFI_MEMORY_DESCRIPTOR, Type, 4);

// Event types.
#define EVT_TIMER 0x80000000u
// The high bits and the notify bits are flags that combine with each other; the two EVT_SIGNAL
// values below are complete types, to be passed as they stand.
#define EVT_RUNTIME 0x40000000u
#define EVT_NOTIFY_WAIT 0x00000100u
#define EVT_NOTIFY_SIGNAL 0x00000200u
// This is EVT_NOTIFY_SIGNAL (0x200) plus 1, so a plain bit test for EVT_NOTIFY_SIGNAL matches it
// too.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
// Contains EVT_RUNTIME (0x40000000) and EVT_NOTIFY_SIGNAL (0x200) along with further bits, so
// compare the whole value to recognise it.
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

// Runs at the priority given when the event was created. It returns nothing, so a callback has to
// report results through Context or other shared state.
typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID* Context);

typedef enum { TimerCancel, TimerPeriodic, TimerRelative } EFI_TIMER_DELAY;

typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

// Selects which LocateHandle arguments count: AllHandles uses neither Protocol nor SearchKey,
// ByRegisterNotify uses SearchKey (the Registration value from RegisterProtocolNotify), and
// ByProtocol uses Protocol.
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;

// OpenProtocol attributes.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002u
// Only asks whether the protocol is present; no interface is returned, which is why OpenProtocol's
// Interface argument is optional.
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
// May be combined with EFI_OPEN_PROTOCOL_EXCLUSIVE, giving 0x30; the other attributes are used
// singly.
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020u

// One record of who holds a protocol open. Repeated opens with the same agent, controller and
// attributes raise OpenCount instead of adding a record.
typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
UEFI_LAYOUT_SIZE(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, 24);
UEFI_LAYOUT_AT(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, AgentHandle, 0);
UEFI_LAYOUT_AT(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, ControllerHandle, 8);
UEFI_LAYOUT_AT(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, Attributes, 16);
UEFI_LAYOUT_AT(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount, 20);

// Returns the previous level, which the caller must keep and hand to RestoreTPL. Nested raises are
// undone in reverse order.
typedef EFI_TPL(EFIAPI* EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
typedef VOID(EFIAPI* EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
// Memory is read as well as written, so for AllocateMaxAddress and AllocateAddress it must be set
// before the call. Pages counts 4 KiB units, not bytes: 10,000 bytes need 3.
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_PAGES)(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
                                               IN UINTN Pages, IN OUT EFI_PHYSICAL_ADDRESS* Memory);
typedef EFI_STATUS(EFIAPI* EFI_FREE_PAGES)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
// Called with too small a buffer, it fails with EFI_BUFFER_TOO_SMALL and writes the needed size to
// MemoryMapSize. Allocating that buffer can itself enlarge the map, so leave some room and be
// ready to retry.
typedef EFI_STATUS(EFIAPI* EFI_GET_MEMORY_MAP)(IN OUT UINTN* MemoryMapSize, OUT EFI_MEMORY_DESCRIPTOR* MemoryMap,
                                               OUT UINTN* MapKey, OUT UINTN* DescriptorSize,
                                               OUT UINT32* DescriptorVersion);
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID** Buffer);
// Takes no size, but the pointer must be exactly the one AllocatePool returned; memory from
// AllocatePages goes back through FreePages.
typedef EFI_STATUS(EFIAPI* EFI_FREE_POOL)(IN VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_CREATE_EVENT)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                             IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                             IN VOID* NotifyContext OPTIONAL, OUT EFI_EVENT* Event);
// TriggerTime counts 100 ns units, so 10 ms is 100,000. Stall below takes microseconds, where the
// same 10 ms is 10,000.
typedef EFI_STATUS(EFIAPI* EFI_SET_TIMER)(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime);
// Index receives the position in the Event array of the event that ended the wait.
typedef EFI_STATUS(EFIAPI* EFI_WAIT_FOR_EVENT)(IN UINTN NumberOfEvents, IN EFI_EVENT* Event, OUT UINTN* Index);
typedef EFI_STATUS(EFIAPI* EFI_SIGNAL_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI* EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI* EFI_CHECK_EVENT)(IN EFI_EVENT Event);
// A handle holding null on entry makes the firmware create a new one and write it back, hence the
// pointer to a handle; the uninstall call takes the handle by value.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE* Handle, IN EFI_GUID* Protocol,
                                                           IN EFI_INTERFACE_TYPE InterfaceType, IN VOID* Interface);
typedef EFI_STATUS(EFIAPI* EFI_REINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID* Protocol,
                                                             IN VOID* OldInterface, IN VOID* NewInterface);
typedef EFI_STATUS(EFIAPI* EFI_UNINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID* Protocol,
                                                             IN VOID* Interface);
typedef EFI_STATUS(EFIAPI* EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID* Protocol, OUT VOID** Interface);
typedef EFI_STATUS(EFIAPI* EFI_REGISTER_PROTOCOL_NOTIFY)(IN EFI_GUID* Protocol, IN EFI_EVENT Event,
                                                         OUT VOID** Registration);
// BufferSize is in bytes, not handles: three handles need 24. LocateHandleBuffer instead allocates
// the array itself and returns a count.
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_HANDLE)(IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID* Protocol OPTIONAL,
                                              IN VOID* SearchKey OPTIONAL, IN OUT UINTN* BufferSize,
                                              OUT EFI_HANDLE* Buffer);
// DevicePath is moved forward past the part that matched, so pass a copy of the pointer if the
// start of the path is still needed.
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_DEVICE_PATH)(IN EFI_GUID* Protocol,
                                                   IN OUT EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                                   OUT EFI_HANDLE* Device);
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_CONFIGURATION_TABLE)(IN EFI_GUID* Guid, IN VOID* Table);
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_LOAD)(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle,
                                           IN EFI_DEVICE_PATH_PROTOCOL* DevicePath, IN VOID* SourceBuffer OPTIONAL,
                                           IN UINTN SourceSize, OUT EFI_HANDLE* ImageHandle);
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_START)(IN EFI_HANDLE ImageHandle, OUT UINTN* ExitDataSize,
                                            OUT CHAR16** ExitData OPTIONAL);
typedef EFI_STATUS(EFIAPI* EFI_EXIT)(IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize,
                                     IN CHAR16* ExitData OPTIONAL);
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_UNLOAD)(IN EFI_HANDLE ImageHandle);
// MapKey must come from the latest GetMemoryMap call. An allocation or free in between makes it
// stale and the call fails, so fetch the map again and retry.
typedef EFI_STATUS(EFIAPI* EFI_EXIT_BOOT_SERVICES)(IN EFI_HANDLE ImageHandle, IN UINTN MapKey);
typedef EFI_STATUS(EFIAPI* EFI_GET_NEXT_MONOTONIC_COUNT)(OUT UINT64* Count);
typedef EFI_STATUS(EFIAPI* EFI_STALL)(IN UINTN Microseconds);
// Timeout is in seconds, unlike Stall and SetTimer; zero turns the watchdog off.
typedef EFI_STATUS(EFIAPI* EFI_SET_WATCHDOG_TIMER)(IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize,
                                                   IN CHAR16* WatchdogData OPTIONAL);
// DriverImageHandle is an array ended by a null handle, not a single handle as in
// DisconnectController.
typedef EFI_STATUS(EFIAPI* EFI_CONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle,
                                                   IN EFI_HANDLE* DriverImageHandle OPTIONAL,
                                                   IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath OPTIONAL,
                                                   IN BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI* EFI_DISCONNECT_CONTROLLER)(IN EFI_HANDLE ControllerHandle,
                                                      IN EFI_HANDLE DriverImageHandle OPTIONAL,
                                                      IN EFI_HANDLE ChildHandle OPTIONAL);
// Except for a pure presence test, an open is recorded under its agent and controller, and
// CloseProtocol must be given the same pair to undo it.
typedef EFI_STATUS(EFIAPI* EFI_OPEN_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID* Protocol,
                                              OUT VOID** Interface OPTIONAL, IN EFI_HANDLE AgentHandle,
                                              IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
typedef EFI_STATUS(EFIAPI* EFI_CLOSE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID* Protocol,
                                               IN EFI_HANDLE AgentHandle, IN EFI_HANDLE ControllerHandle);
// The firmware allocates EntryBuffer from pool; the caller owns it and releases it with FreePool.
typedef EFI_STATUS(EFIAPI* EFI_OPEN_PROTOCOL_INFORMATION)(IN EFI_HANDLE Handle, IN EFI_GUID* Protocol,
                                                          OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                                          OUT UINTN* EntryCount);
// The returned array must be freed with FreePool, but the GUIDs it points to belong to the
// firmware and must not be.
typedef EFI_STATUS(EFIAPI* EFI_PROTOCOLS_PER_HANDLE)(IN EFI_HANDLE Handle, OUT EFI_GUID*** ProtocolBuffer,
                                                     OUT UINTN* ProtocolBufferCount);
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_HANDLE_BUFFER)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     IN EFI_GUID* Protocol OPTIONAL, IN VOID* SearchKey OPTIONAL,
                                                     OUT UINTN* NoHandles, OUT EFI_HANDLE** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_PROTOCOL)(IN EFI_GUID* Protocol, IN VOID* Registration OPTIONAL,
                                                OUT VOID** Interface);
// Variadic: pairs of (EFI_GUID*, VOID*) ended by a NULL GUID pointer.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN OUT EFI_HANDLE* Handle, ...);
// The same null-ended list as for installing. The compiler cannot check variadic arguments, so end
// the list with a real null pointer: a plain 0 is passed as an int and may not fill a
// pointer-sized slot.
typedef EFI_STATUS(EFIAPI* EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI* EFI_CALCULATE_CRC32)(IN VOID* Data, IN UINTN DataSize, OUT UINT32* Crc32);
typedef VOID(EFIAPI* EFI_COPY_MEM)(IN VOID* Destination, IN VOID* Source, IN UINTN Length);
// Size comes before Value, the reverse of C's memset, and swapped arguments can compile without
// complaint.
typedef VOID(EFIAPI* EFI_SET_MEM)(IN VOID* Buffer, IN UINTN Size, IN UINT8 Value);
// EventGroup ties the event to others with the same GUID: signalling one signals the whole group.
// Without a group it behaves as CreateEvent does.
typedef EFI_STATUS(EFIAPI* EFI_CREATE_EVENT_EX)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                                IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                                IN CONST VOID* NotifyContext OPTIONAL,
                                                IN CONST EFI_GUID* EventGroup OPTIONAL, OUT EFI_EVENT* Event);

// UEFI enumerations are 32-bit values.
UEFI_LAYOUT_SIZE(EFI_ALLOCATE_TYPE, 4);
UEFI_LAYOUT_SIZE(EFI_MEMORY_TYPE, 4);
UEFI_LAYOUT_SIZE(EFI_TIMER_DELAY, 4);
UEFI_LAYOUT_SIZE(EFI_INTERFACE_TYPE, 4);
UEFI_LAYOUT_SIZE(EFI_LOCATE_SEARCH_TYPE, 4);
// Each tested value depends on the entries before it, so an insertion or removal ahead of it stops
// the build here.
static_assert(AllocateAddress == 2 && EfiBootServicesData == 4 && EfiMemoryMappedIO == 11 &&
                  EfiUnacceptedMemoryType == 15 && TimerRelative == 2 && ByProtocol == 2,
              "enumeration values as the UEFI standard numbers them");

// Stored little-endian, the low byte 0x42 ('B') comes first, so memory reads the text in order.
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544F4F42ULL  // "BOOTSERV"

// Firmware fills this table and callers reach each service by its position alone. Members must not
// be added, removed or reordered, even those the driver never calls.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Task priority
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  // Memory
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Events and timers
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  // Protocol handlers
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // An unused slot that must stay: without it, each service after it would be read 8 bytes too
  // early.
  VOID* Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  // Images
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  // Miscellaneous
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  // Driver support
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  // Open and close protocol
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  // Library
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  // CRC
  EFI_CALCULATE_CRC32 CalculateCrc32;
  // Miscellaneous
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;
// Every slot at its offset (the header, then one 8-byte pointer per slot).
UEFI_LAYOUT_SIZE(EFI_BOOT_SERVICES, 376);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, Hdr, 0);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, RaiseTPL, 24);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, RestoreTPL, 32);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, AllocatePages, 40);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, FreePages, 48);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, GetMemoryMap, 56);
// Example of the rule: five pointers come before this one, so 24 + 5 * 8 = 64.
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, AllocatePool, 64);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, FreePool, 72);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, CreateEvent, 80);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, SetTimer, 88);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, WaitForEvent, 96);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, SignalEvent, 104);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, CloseEvent, 112);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, CheckEvent, 120);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, InstallProtocolInterface, 128);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, ReinstallProtocolInterface, 136);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, UninstallProtocolInterface, 144);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, HandleProtocol, 152);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, Reserved, 160);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, RegisterProtocolNotify, 168);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, LocateHandle, 176);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, LocateDevicePath, 184);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, InstallConfigurationTable, 192);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, LoadImage, 200);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, StartImage, 208);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, Exit, 216);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, UnloadImage, 224);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, ExitBootServices, 232);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, GetNextMonotonicCount, 240);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, Stall, 248);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, SetWatchdogTimer, 256);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, ConnectController, 264);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, DisconnectController, 272);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, OpenProtocol, 280);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, CloseProtocol, 288);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, OpenProtocolInformation, 296);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, ProtocolsPerHandle, 304);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, LocateHandleBuffer, 312);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, LocateProtocol, 320);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces, 328);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces, 336);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, CalculateCrc32, 344);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, CopyMem, 352);
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, SetMem, 360);
// The last slot: 368 + 8 gives the 376-byte table size.
UEFI_LAYOUT_AT(EFI_BOOT_SERVICES, CreateEventEx, 368);

// The driver does not use runtime services or the consoles; they stay opaque.
typedef struct EFI_RUNTIME_SERVICES EFI_RUNTIME_SERVICES;
// Incomplete types can be pointed to but not dereferenced, so the system table keeps its layout
// while a console call would not compile.
typedef struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// One GUID and pointer pair. What VendorTable points to depends on the GUID, so match the GUID
// before casting.
typedef struct {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
} EFI_CONFIGURATION_TABLE;
UEFI_LAYOUT_SIZE(EFI_CONFIGURATION_TABLE, 24);
UEFI_LAYOUT_AT(EFI_CONFIGURATION_TABLE, VendorTable, 16);

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL  // "IBI SYST"

// Handed to the image's entry point, this leads to everything else: BootServices for the calls
// above, and ConfigurationTable, an array of NumberOfTableEntries elements.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
} EFI_SYSTEM_TABLE;
UEFI_LAYOUT_SIZE(EFI_SYSTEM_TABLE, 120);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, Hdr, 0);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, FirmwareVendor, 24);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, FirmwareRevision, 32);
// FirmwareRevision ends at 36; 4 bytes of padding bring this handle to an 8-byte boundary.
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, ConsoleInHandle, 40);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, ConIn, 48);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, ConsoleOutHandle, 56);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, ConOut, 64);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, StandardErrorHandle, 72);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, StdErr, 80);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, RuntimeServices, 88);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, BootServices, 96);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, NumberOfTableEntries, 104);
UEFI_LAYOUT_AT(EFI_SYSTEM_TABLE, ConfigurationTable, 112);
// As with the memory descriptor's Type, padding would hide a wider FirmwareRevision from the
// offset checks.
UEFI_LAYOUT_WIDTH(EFI_SYSTEM_TABLE, FirmwareRevision, 4);

// The firmware calls this once the image is started. An error status returned from it makes the
// firmware unload the image, so nothing may still point into the image by then.
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE* SystemTable);
