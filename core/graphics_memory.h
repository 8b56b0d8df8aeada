// Where the controller's registers and the 64 MiB framebuffer live: the
// register aperture (BAR0), the graphics memory aperture (BAR2), the graphics
// address space the page table covers, and the page-table entries that map
// the framebuffer.
#pragma once
#include "uefi/uefi.h"

// Page-table size control: bits 7:6 index {0, 2, 4, 8} MiB of page table.
constexpr UINT32 kPageTableSizeControl = 0x108040;
constexpr UINT32 kPageTableSizeShift = 6;
constexpr UINT32 kPageTableSizeMask = 0x3;
// Device memory reserved for graphics: base (low, high) and the framebuffer's
// offset into it in MiB (0 means the framebuffer starts at device address 0).
// Bits 11:0 of the low base register are flags, not address.
constexpr UINT32 kGraphicsMemoryBaseLow = 0x102010;
constexpr UINT32 kGraphicsMemoryBaseFlagsMask = 0xFFF;
constexpr UINT32 kGraphicsMemoryBaseHigh = 0x102014;
constexpr UINT32 kGraphicsMemoryFramebufferOffsetMiB = 0x102018;
// The graphics page table: one 64-bit entry per 4 KiB graphics page.
constexpr UINT32 kGraphicsPageTable = 0x800000;
constexpr UINT64 kPageTableEntryValid = 0x1;
constexpr UINT64 kPageTableEntryFlags = 0x3;  // valid, and bit 1 which the hardware expects set too
constexpr UINT32 kGraphicsPageSize = 4096;

constexpr UINT32 kFramebufferSizeMiB = 64;

// MmioBase from BAR0 (32- or 64-bit). EFI_NOT_READY when memory decoding is
// off or BAR0 is unimplemented.
EFI_STATUS LocateRegisterAperture();

// Sizes BAR2 (decoding off while it is probed, then restored), reads the
// page-table coverage and the graphics memory base, and places the
// framebuffer at the top of the usable graphics address space, filling
// GraphicsMemoryLayout. EFI_DEVICE_ERROR when the usable space cannot hold
// the framebuffer.
EFI_STATUS SizeGraphicsMemory();

// Writes the framebuffer's 16,384 page-table entries in ascending order, one
// 64-bit write each. Requires a successful SizeGraphicsMemory.
VOID MapFramebuffer();
