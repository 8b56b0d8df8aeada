// Device path protocol and the node types the driver and simulator use.
#pragma once
#include "uefi/uefi_base.h"

#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}

#pragma pack(push, 1)
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

#define HARDWARE_DEVICE_PATH 0x01
#define HW_PCI_DP 0x01
#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
#define ACPI_ADR_DP 0x03
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;

// ACPI _ADR node: the display output's ACPI address.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
} ACPI_ADR_DEVICE_PATH;
#pragma pack(pop)

// Device-path nodes are byte-packed; lengths as the UEFI standard gives them.
UEFI_LAYOUT_SIZE(EFI_DEVICE_PATH_PROTOCOL, 4);
UEFI_LAYOUT_AT(EFI_DEVICE_PATH_PROTOCOL, Type, 0);
UEFI_LAYOUT_AT(EFI_DEVICE_PATH_PROTOCOL, SubType, 1);
UEFI_LAYOUT_AT(EFI_DEVICE_PATH_PROTOCOL, Length, 2);
UEFI_LAYOUT_SIZE(PCI_DEVICE_PATH, 6);
UEFI_LAYOUT_AT(PCI_DEVICE_PATH, Function, 4);
UEFI_LAYOUT_AT(PCI_DEVICE_PATH, Device, 5);
UEFI_LAYOUT_SIZE(ACPI_HID_DEVICE_PATH, 12);
UEFI_LAYOUT_AT(ACPI_HID_DEVICE_PATH, HID, 4);
UEFI_LAYOUT_AT(ACPI_HID_DEVICE_PATH, UID, 8);
UEFI_LAYOUT_SIZE(ACPI_ADR_DEVICE_PATH, 8);
UEFI_LAYOUT_AT(ACPI_ADR_DEVICE_PATH, ADR, 4);

// EISA ID of a PCI root bridge ("PNP0A03") as carried in an ACPI HID node.
#define EFI_PNP_ID(id) ((UINT32)(((id) << 16) | 0x41D0))
#define EISA_PNP_ID_PCI_ROOT EFI_PNP_ID(0x0A03)

static inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return (UINT16)(node->Length[0] | (node->Length[1] << 8));
}
static inline void SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL* node, UINT16 length) {
  node->Length[0] = (UINT8)(length & 0xFF);
  node->Length[1] = (UINT8)(length >> 8);
}
static inline BOOLEAN IsDevicePathEnd(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
             ? TRUE
             : FALSE;
}
static inline const EFI_DEVICE_PATH_PROTOCOL* NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return (const EFI_DEVICE_PATH_PROTOCOL*)((const UINT8*)node + DevicePathNodeLength(node));
}
