// Driver Binding: which PCI controller the driver claims, and the order in
// which Start brings it up and Stop takes it down.
#pragma once
#include "uefi/uefi.h"

// Bits 31 and 29 of this register mark hardware (or a model of it) on which
// handshakes are skipped and poll budgets stretched.
constexpr UINT32 kRelaxedHardwareModeIndicator = 0x180F08;
constexpr UINT32 kRelaxedHardwareModeBits = 0xA0000000u;

// IO, memory and bus-master decoding.
constexpr UINT64 kControllerDecodeAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

// The binding instance installed on the image handle (static data).
extern EFI_DRIVER_BINDING_PROTOCOL gDisplayDriverBinding;

EFI_STATUS EFIAPI DisplayBindingSupported(IN EFI_DRIVER_BINDING_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                          IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath OPTIONAL);
EFI_STATUS EFIAPI DisplayBindingStart(IN EFI_DRIVER_BINDING_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                      IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath OPTIONAL);
EFI_STATUS EFIAPI DisplayBindingStop(IN EFI_DRIVER_BINDING_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                     IN UINTN NumberOfChildren, IN EFI_HANDLE* ChildHandleBuffer OPTIONAL);
