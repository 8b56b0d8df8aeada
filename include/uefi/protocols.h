// The UEFI protocols the driver consumes and produces.
#pragma once
#include "uefi/boot_services.h"
#include "uefi/device_path.h"
#include "uefi/uefi_base.h"

// ---------------------------------------------------------------- PCI I/O
#define EFI_PCI_IO_PROTOCOL_GUID \
  {0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}}

// Declared ahead of its body because the function types below take a This pointer to the struct,
// while the struct in turn holds pointers of those types.
typedef struct EFI_PCI_IO_PROTOCOL EFI_PCI_IO_PROTOCOL;

// Three groups of four in the same size order, so the low two bits give the element size and the
// next two the access style. EfiPciIoWidthFifoUint16 is 5: 5 & 3 = 1 means 1 << 1 = 2 bytes, and 5
// >> 2 = 1 means FIFO. A FIFO access repeats at one device address while the buffer advances; a
// fill access advances the device address and reuses one buffer element. Inserting a value would
// break this arithmetic.
typedef enum {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
} EFI_PCI_IO_PROTOCOL_WIDTH;

// Directions are named from the device's side: a bus-master read has the device fetch from host
// memory, a write has it store there. A common buffer is accessed by both sides while mapped, and
// needs memory obtained through AllocateBuffer.
typedef enum {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
} EFI_PCI_IO_PROTOCOL_OPERATION;

// Set replaces the whole attribute mask, whereas Enable and Disable change the bits passed in and
// leave the others alone. Get and Supported deliver their mask through Result.
typedef enum {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
} EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION;

// Single-bit flags to be ORed together; the ULL suffix matches the UINT64 Attributes parameter.
// I/O, memory and bus mastering together are 0x0100 | 0x0200 | 0x0400 = 0x0700.
#define EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO 0x0001ULL
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO 0x0002ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO 0x0004ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY 0x0008ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO 0x0010ULL
#define EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO 0x0020ULL
#define EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO 0x0040ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE 0x0080ULL
#define EFI_PCI_IO_ATTRIBUTE_IO 0x0100ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY 0x0200ULL
#define EFI_PCI_IO_ATTRIBUTE_BUS_MASTER 0x0400ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED 0x0800ULL
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE 0x1000ULL
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE 0x2000ULL
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM 0x4000ULL
#define EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE 0x8000ULL
// The _16 forms ask for full 16-bit decoding of the port address, instead of the older 10-bit
// decoding in which ports repeat at aliases.
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO_16 0x10000ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16 0x20000ULL
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 0x40000ULL

// Passed as BarIndex to bypass BAR-relative addressing, so that Offset is taken as the address
// itself. It is the largest UINT8 and cannot collide with a real BAR number, 0 to 5.
#define EFI_PCI_IO_PASS_THROUGH_BAR 0xFF

// Repeats a read until (value & Mask) == Value or the time runs out, and leaves the last value
// read in Result. Delay counts 100 ns units, so 10,000 is 1 ms.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(IN EFI_PCI_IO_PROTOCOL* This,
                                                            IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT8 BarIndex,
                                                            IN UINT64 Offset, IN UINT64 Mask, IN UINT64 Value,
                                                            IN UINT64 Delay, OUT UINT64* Result);
// Count is in elements of Width, not bytes: EfiPciIoWidthUint32 with Count 4 moves 16 bytes, and
// Buffer must hold that many. Offset is relative to the start of the chosen BAR.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_IO_MEM)(IN EFI_PCI_IO_PROTOCOL* This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       IN UINT8 BarIndex, IN UINT64 Offset, IN UINTN Count,
                                                       IN OUT VOID* Buffer);
typedef struct {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
} EFI_PCI_IO_PROTOCOL_ACCESS;
// These figures hold for 8-byte pointers: two of them make 16, with the second at 8.
UEFI_LAYOUT_SIZE(EFI_PCI_IO_PROTOCOL_ACCESS, 16);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL_ACCESS, Read, 0);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL_ACCESS, Write, 8);

// Configuration space is addressed from its own start, so there is no BarIndex and the offset is
// 32 bits wide. That is why it needs a function type separate from the memory and I/O one.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_CONFIG)(IN EFI_PCI_IO_PROTOCOL* This,
                                                       IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT32 Offset,
                                                       IN UINTN Count, IN OUT VOID* Buffer);
typedef struct {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
} EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS;
UEFI_LAYOUT_SIZE(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS, 16);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS, Read, 0);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS, Write, 8);

// Both ends of the copy lie in the device's own BARs, so no host buffer takes part; Count is again
// in elements of Width.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_COPY_MEM)(IN EFI_PCI_IO_PROTOCOL* This,
                                                         IN EFI_PCI_IO_PROTOCOL_WIDTH Width, IN UINT8 DestBarIndex,
                                                         IN UINT64 DestOffset, IN UINT8 SrcBarIndex,
                                                         IN UINT64 SrcOffset, IN UINTN Count);
// NumberOfBytes comes back with the length really mapped, which can be less than asked for, so
// check it before programming a transfer. Give the device DeviceAddress rather than HostAddress,
// as the two can differ behind an IOMMU. Keep Mapping, because Unmap needs it to end the mapping.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_MAP)(IN EFI_PCI_IO_PROTOCOL* This,
                                                    IN EFI_PCI_IO_PROTOCOL_OPERATION Operation, IN VOID* HostAddress,
                                                    IN OUT UINTN* NumberOfBytes,
                                                    OUT EFI_PHYSICAL_ADDRESS* DeviceAddress, OUT VOID** Mapping);
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_UNMAP)(IN EFI_PCI_IO_PROTOCOL* This, IN VOID* Mapping);
// Pages are 4 KiB units, so 2 pages are 8192 bytes. The same count and the returned HostAddress go
// to FreeBuffer later, after any mapping of the buffer has been undone.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER)(IN EFI_PCI_IO_PROTOCOL* This,
                                                                IN EFI_ALLOCATE_TYPE Type,
                                                                IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages,
                                                                OUT VOID** HostAddress, IN UINT64 Attributes);
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_FREE_BUFFER)(IN EFI_PCI_IO_PROTOCOL* This, IN UINTN Pages,
                                                            IN VOID* HostAddress);
// Pushes posted writes from the PCI host bridge out to system memory, which matters before the CPU
// reads data the device has just stored.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_FLUSH)(IN EFI_PCI_IO_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_GET_LOCATION)(IN EFI_PCI_IO_PROTOCOL* This, OUT UINTN* SegmentNumber,
                                                             OUT UINTN* BusNumber, OUT UINTN* DeviceNumber,
                                                             OUT UINTN* FunctionNumber);
// Result may be null for the changing operations, but Get and Supported have no other way to hand
// back their mask.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_ATTRIBUTES)(IN EFI_PCI_IO_PROTOCOL* This,
                                                           IN EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           IN UINT64 Attributes, OUT UINT64* Result OPTIONAL);
// Resources receives a descriptor list allocated for the caller, who releases it with FreePool.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES)(IN EFI_PCI_IO_PROTOCOL* This, IN UINT8 BarIndex,
                                                                   OUT UINT64* Supports OPTIONAL,
                                                                   OUT VOID** Resources OPTIONAL);
// Takes Attributes before BarIndex, the reverse of what the getter's order suggests. Offset and
// Length are updated to the range really affected, which can be wider than the one requested.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES)(IN EFI_PCI_IO_PROTOCOL* This,
                                                                   IN UINT64 Attributes, IN UINT8 BarIndex,
                                                                   IN OUT UINT64* Offset, IN OUT UINT64* Length);

// Member order is a binary contract with the firmware that fills in this table. Moving, adding or
// dropping a member would make calls through it land on the wrong function.
struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  // The read/write pairs are embedded by value, not pointed to, so each takes 16 bytes and calls
  // go through Mem.Read or Pci.Write directly.
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_IO_PROTOCOL_MAP Map;
  EFI_PCI_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES Attributes;
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES SetBarAttributes;
  // Size in bytes of the option ROM copy that RomImage points to. The 18 function pointers before
  // it take 18 * 8 = 144 bytes, which is its offset.
  UINT64 RomSize;
  VOID* RomImage;
};
UEFI_LAYOUT_SIZE(EFI_PCI_IO_PROTOCOL, 160);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, PollMem, 0);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, PollIo, 8);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, Mem, 16);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, Io, 32);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, Pci, 48);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, CopyMem, 64);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, Map, 72);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, Unmap, 80);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, AllocateBuffer, 88);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, FreeBuffer, 96);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, Flush, 104);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, GetLocation, 112);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, Attributes, 120);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, GetBarAttributes, 128);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, SetBarAttributes, 136);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, RomSize, 144);
UEFI_LAYOUT_AT(EFI_PCI_IO_PROTOCOL, RomImage, 152);
// Enumerations cross the interface by value or inside structures, so a compiler setting that
// shrinks them below 4 bytes would break the match with the firmware.
UEFI_LAYOUT_SIZE(EFI_PCI_IO_PROTOCOL_WIDTH, 4);
UEFI_LAYOUT_SIZE(EFI_PCI_IO_PROTOCOL_OPERATION, 4);
UEFI_LAYOUT_SIZE(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, 4);
// Pins at least one value in each width group as well as the end marker, so an entry added or lost
// in the middle of a list stops the build.
static_assert(EfiPciIoWidthUint32 == 2 && EfiPciIoWidthFifoUint8 == 4 && EfiPciIoWidthFillUint8 == 8 &&
                  EfiPciIoWidthMaximum == 12 && EfiPciIoOperationBusMasterCommonBuffer == 2 &&
                  EfiPciIoAttributeOperationEnable == 2 && EfiPciIoAttributeOperationSupported == 4,
              "PCI I/O enumeration values as the UEFI standard numbers them");

// ---------------------------------------------------------------- Loaded Image
#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

// Describes a loaded image to itself and to others. DeviceHandle and FilePath say where it was
// loaded from, while ImageBase and ImageSize give its place in memory.
typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  // Counts bytes, not characters; LoadOptions is untyped data whose meaning is up to the image.
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // Filled in by an image that can be unloaded; while it is null, a request to unload a started
  // driver is refused.
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;
UEFI_LAYOUT_SIZE(EFI_LOADED_IMAGE_PROTOCOL, 96);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, Revision, 0);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle, 8);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, SystemTable, 16);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle, 24);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, FilePath, 32);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, Reserved, 40);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize, 48);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions, 56);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, ImageBase, 64);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, ImageSize, 72);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType, 80);
// The two 4-byte memory types share one 8-byte slot, at 80 and 84, so Unload follows at 88 without
// padding.
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType, 84);
UEFI_LAYOUT_AT(EFI_LOADED_IMAGE_PROTOCOL, Unload, 88);
// Offsets alone would miss a wrong width here. Revision is followed by 4 bytes of padding, so
// widening it to 8 bytes would leave ParentHandle at 8 and the total at 96. The same holds for
// LoadOptionsSize before LoadOptions.
UEFI_LAYOUT_WIDTH(EFI_LOADED_IMAGE_PROTOCOL, Revision, 4);
UEFI_LAYOUT_WIDTH(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize, 4);

// ---------------------------------------------------------------- Driver Binding
#define EFI_DRIVER_BINDING_PROTOCOL_GUID \
  {0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}}

typedef struct EFI_DRIVER_BINDING_PROTOCOL EFI_DRIVER_BINDING_PROTOCOL;
// A probe that the firmware may run against many controllers, including ones already in use, so it
// has to leave the controller's state as it found it and close what it opened.
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_SUPPORTED)(IN EFI_DRIVER_BINDING_PROTOCOL* This,
                                                         IN EFI_HANDLE ControllerHandle,
                                                         IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath OPTIONAL);
// For a bus driver, a null RemainingDevicePath asks for all children, an end node asks for none,
// and another node names the one child to create.
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_START)(IN EFI_DRIVER_BINDING_PROTOCOL* This,
                                                     IN EFI_HANDLE ControllerHandle,
                                                     IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath OPTIONAL);
// Works in two steps for a driver with children: a call with a nonzero NumberOfChildren stops the
// handles listed, and a later call with zero releases the controller itself.
typedef EFI_STATUS(EFIAPI* EFI_DRIVER_BINDING_STOP)(IN EFI_DRIVER_BINDING_PROTOCOL* This,
                                                    IN EFI_HANDLE ControllerHandle, IN UINTN NumberOfChildren,
                                                    IN EFI_HANDLE* ChildHandleBuffer OPTIONAL);
struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // When several drivers could manage a controller, those with a higher Version are tried first,
  // other precedence rules being equal.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  // Handle that carries this protocol. It can differ from ImageHandle when one image installs
  // several bindings.
  EFI_HANDLE DriverBindingHandle;
};
UEFI_LAYOUT_SIZE(EFI_DRIVER_BINDING_PROTOCOL, 48);
UEFI_LAYOUT_AT(EFI_DRIVER_BINDING_PROTOCOL, Supported, 0);
UEFI_LAYOUT_AT(EFI_DRIVER_BINDING_PROTOCOL, Start, 8);
UEFI_LAYOUT_AT(EFI_DRIVER_BINDING_PROTOCOL, Stop, 16);
UEFI_LAYOUT_AT(EFI_DRIVER_BINDING_PROTOCOL, Version, 24);
UEFI_LAYOUT_AT(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle, 32);
UEFI_LAYOUT_AT(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle, 40);
UEFI_LAYOUT_WIDTH(EFI_DRIVER_BINDING_PROTOCOL, Version, 4);

// ---------------------------------------------------------------- Component Name 2
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID \
  {0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}}

typedef struct EFI_COMPONENT_NAME2_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_COMPONENT_NAME2_GET_DRIVER_NAME)(IN EFI_COMPONENT_NAME2_PROTOCOL* This,
                                                               IN CHAR8* Language, OUT CHAR16** DriverName);
// A null ChildHandle asks for the name of the controller; otherwise the name wanted is that of the
// given child. The string returned belongs to the driver, so the caller does not free it.
typedef EFI_STATUS(EFIAPI* EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)(IN EFI_COMPONENT_NAME2_PROTOCOL* This,
                                                                   IN EFI_HANDLE ControllerHandle,
                                                                   IN EFI_HANDLE ChildHandle OPTIONAL,
                                                                   IN CHAR8* Language,
                                                                   OUT CHAR16** ControllerName);
struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  // RFC 4646 codes separated by semicolons, such as "en;fr", unlike the three-letter codes of the
  // older Component Name protocol.
  CHAR8* SupportedLanguages;
};
UEFI_LAYOUT_SIZE(EFI_COMPONENT_NAME2_PROTOCOL, 24);
UEFI_LAYOUT_AT(EFI_COMPONENT_NAME2_PROTOCOL, GetDriverName, 0);
UEFI_LAYOUT_AT(EFI_COMPONENT_NAME2_PROTOCOL, GetControllerName, 8);
UEFI_LAYOUT_AT(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages, 16);

// One row of a language-to-string table. The usual UEFI library lookup walks rows until it meets
// one with null pointers, so a table needs such a last row.
typedef struct {
  CHAR8* Language;
  CHAR16* UnicodeString;
} EFI_UNICODE_STRING_TABLE;
UEFI_LAYOUT_SIZE(EFI_UNICODE_STRING_TABLE, 16);
UEFI_LAYOUT_AT(EFI_UNICODE_STRING_TABLE, Language, 0);
UEFI_LAYOUT_AT(EFI_UNICODE_STRING_TABLE, UnicodeString, 8);

// ---------------------------------------------------------------- Graphics Output
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID \
  {0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}}

typedef struct EFI_GRAPHICS_OUTPUT_PROTOCOL EFI_GRAPHICS_OUTPUT_PROTOCOL;

// Has meaning when the format is PixelBitMask. A channel's position is that of its lowest set bit:
// a RedMask of 0x00FF0000 puts red at shift 16 with 8 bits.
typedef struct {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
} EFI_PIXEL_BITMASK;
UEFI_LAYOUT_SIZE(EFI_PIXEL_BITMASK, 16);
UEFI_LAYOUT_AT(EFI_PIXEL_BITMASK, RedMask, 0);
UEFI_LAYOUT_AT(EFI_PIXEL_BITMASK, GreenMask, 4);
UEFI_LAYOUT_AT(EFI_PIXEL_BITMASK, BlueMask, 8);
UEFI_LAYOUT_AT(EFI_PIXEL_BITMASK, ReservedMask, 12);

// The colour names run from the lowest byte address upwards, so the blue-green-red format reads as
// 0x00RRGGBB in a little-endian 32-bit word. PixelBltOnly means there is no linear frame buffer to
// write to, leaving Blt as the way to draw.
typedef enum {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  PixelBltOnly,
  PixelFormatMax
} EFI_GRAPHICS_PIXEL_FORMAT;
UEFI_LAYOUT_SIZE(EFI_GRAPHICS_PIXEL_FORMAT, 4);
static_assert(PixelBlueGreenRedReserved8BitPerColor == 1 && PixelBitMask == 2 && PixelBltOnly == 3,
              "pixel format values as the UEFI standard numbers them");

typedef struct {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // Row pitch in pixels, which can exceed HorizontalResolution. With 1366 visible pixels and a
  // pitch of 1376, row 2 starts at 2 * 1376 * 4 = 11008 bytes; using 1366 would skew the picture.
  UINT32 PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;
// All members are built from 4-byte values, so there is no padding: 16 bytes, then 16 for the
// masks, then 4 make 36.
UEFI_LAYOUT_SIZE(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, 36);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, Version, 0);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, HorizontalResolution, 4);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, VerticalResolution, 8);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat, 12);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation, 16);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine, 32);

typedef struct {
  // A count, so valid mode numbers run from 0 to MaxMode - 1.
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  // Physical address of the visible image's first pixel, for the current mode; read it again after
  // SetMode, since a mode change can move or resize the buffer.
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;
UEFI_LAYOUT_SIZE(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, 40);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, MaxMode, 0);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Mode, 4);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info, 8);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo, 16);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase, 24);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize, 32);

// Blt buffers use this layout whatever the frame buffer's own format is, so Blt converts where
// needed. Red 0xFF, green 0x80, blue 0 is stored as 00 80 FF 00 and reads as 0x00FF8000.
typedef struct {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
UEFI_LAYOUT_SIZE(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, 4);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, Blue, 0);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, Green, 1);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, Red, 2);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, Reserved, 3);

// Fill takes its colour from the first pixel of BltBuffer, while video-to-video needs no buffer at
// all, which is why BltBuffer is marked optional.
typedef enum {
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
} EFI_GRAPHICS_OUTPUT_BLT_OPERATION;
UEFI_LAYOUT_SIZE(EFI_GRAPHICS_OUTPUT_BLT_OPERATION, 4);
static_assert(EfiBltVideoToBltBuffer == 1 && EfiBltBufferToVideo == 2 && EfiBltVideoToVideo == 3,
              "Blt operation values as the UEFI standard numbers them");

// Looks a mode up without switching to it. Info is allocated for the caller, who frees it with
// FreePool.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                   IN UINT32 ModeNumber, OUT UINTN* SizeOfInfo,
                                                                   OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This,
                                                                 IN UINT32 ModeNumber);
// Delta is the byte length of a BltBuffer row, and 0 means rows are exactly Width pixels long. For
// a part of a 100-pixel-wide buffer it is 100 * 4 = 400, and the pixel at (10, 5) then lies at 5 *
// 400 + 10 * 4 = 2040. Coordinates and sizes are in pixels.
typedef EFI_STATUS(EFIAPI* EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT)(
    IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer OPTIONAL,
    IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, IN UINTN SourceX, IN UINTN SourceY, IN UINTN DestinationX,
    IN UINTN DestinationY, IN UINTN Width, IN UINTN Height, IN UINTN Delta OPTIONAL);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  // A pointer to shared state, not a snapshot: consumers see the new mode here after SetMode
  // succeeds.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};
UEFI_LAYOUT_SIZE(EFI_GRAPHICS_OUTPUT_PROTOCOL, 32);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL, QueryMode, 0);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode, 8);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt, 16);
UEFI_LAYOUT_AT(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode, 24);

// ---------------------------------------------------------------- EDID
#define EFI_EDID_DISCOVERED_PROTOCOL_GUID \
  {0x1C0C34F6, 0xD380, 0x41FA, {0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA}}
#define EFI_EDID_ACTIVE_PROTOCOL_GUID \
  {0xBD8C1056, 0x9F36, 0x44EC, {0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86}}
#define EFI_EDID_OVERRIDE_PROTOCOL_GUID \
  {0x48ECB431, 0xFB72, 0x45C0, {0xA9, 0x22, 0xF4, 0x58, 0xFE, 0x04, 0x0B, 0xD5}}

// The EDID as read from the display. SizeOfEdid is in bytes, in blocks of 128, so a base block
// with one extension gives 256; with nothing read, the size is 0 and the pointer null.
typedef struct {
  UINT32 SizeOfEdid;
  UINT8* Edid;
} EFI_EDID_DISCOVERED_PROTOCOL;
UEFI_LAYOUT_SIZE(EFI_EDID_DISCOVERED_PROTOCOL, 16);
UEFI_LAYOUT_AT(EFI_EDID_DISCOVERED_PROTOCOL, SizeOfEdid, 0);
UEFI_LAYOUT_AT(EFI_EDID_DISCOVERED_PROTOCOL, Edid, 8);
UEFI_LAYOUT_WIDTH(EFI_EDID_DISCOVERED_PROTOCOL, SizeOfEdid, 4);

// The EDID in effect, which may come from an override instead of the display. Its layout equals
// that of the discovered one, but each GUID keeps its own type.
typedef struct {
  UINT32 SizeOfEdid;
  UINT8* Edid;
} EFI_EDID_ACTIVE_PROTOCOL;
UEFI_LAYOUT_SIZE(EFI_EDID_ACTIVE_PROTOCOL, 16);
UEFI_LAYOUT_AT(EFI_EDID_ACTIVE_PROTOCOL, SizeOfEdid, 0);
UEFI_LAYOUT_AT(EFI_EDID_ACTIVE_PROTOCOL, Edid, 8);
UEFI_LAYOUT_WIDTH(EFI_EDID_ACTIVE_PROTOCOL, SizeOfEdid, 4);

// Bits returned through the Attributes of GetEdid. This one asks that the supplied EDID be used
// just when the display provides none of its own.
#define EFI_EDID_OVERRIDE_DONT_OVERRIDE 0x01u
#define EFI_EDID_OVERRIDE_ENABLE_HOT_PLUG 0x02u

typedef struct EFI_EDID_OVERRIDE_PROTOCOL EFI_EDID_OVERRIDE_PROTOCOL;
// ChildHandle is a pointer to the handle, so callers pass the address of their handle variable. A
// returned EdidSize of 0 means there is no override for that output.
typedef EFI_STATUS(EFIAPI* EFI_EDID_OVERRIDE_PROTOCOL_GET_EDID)(IN EFI_EDID_OVERRIDE_PROTOCOL* This,
                                                               IN EFI_HANDLE* ChildHandle, OUT UINT32* Attributes,
                                                               IN OUT UINTN* EdidSize, IN OUT UINT8** Edid);
struct EFI_EDID_OVERRIDE_PROTOCOL {
  EFI_EDID_OVERRIDE_PROTOCOL_GET_EDID GetEdid;
};
UEFI_LAYOUT_SIZE(EFI_EDID_OVERRIDE_PROTOCOL, 8);
UEFI_LAYOUT_AT(EFI_EDID_OVERRIDE_PROTOCOL, GetEdid, 0);
