#include "core/graphics_memory.h"

#include "core/pci_config_regs.h"
#include "core/register_access.h"
#include "state/driver_state.h"

namespace {

constexpr UINT64 kMiB = 1ull << 20;
constexpr UINT64 kUnimplementedBar = 0xFFFFFFFFFFFFFFF0ull;
constexpr UINT32 kAllOnes = 0xFFFFFFFFu;
// Page-table size in MiB by size code; each MiB of 8-byte entries covers
// 512 MiB of graphics address space.
constexpr UINT32 kPageTableSizeMiB[4] = {0, 2, 4, 8};
constexpr UINT32 kCoveredMiBPerTableMiB = 512;
constexpr UINT32 kEntriesPerMiB = 256;

bool Is64BitBar(UINT32 low) { return (low & kPciBarTypeMask) == kPciBarType64; }

}  // namespace

EFI_STATUS LocateRegisterAperture() {
  if ((PciCfgRead32(kPciCfgCommand) & kPciCommandMemoryEnable) == 0) return EFI_NOT_READY;
  UINT32 low = PciCfgRead32(kPciCfgBar0);
  UINT64 bar = low;
  if (Is64BitBar(low)) bar |= (UINT64)PciCfgRead32(kPciCfgBar0High) << 32;
  UINT64 base = bar & ~kPciBarFlagMask;
  // A BAR that reads all ones (nothing decodes it) is unimplemented whatever
  // its type bits claim.
  if (base == 0 || base == kUnimplementedBar || low == kAllOnes) return EFI_NOT_READY;
  gDriver.core.MmioBase = base;
  return EFI_SUCCESS;
}

EFI_STATUS SizeGraphicsMemory() {
  GraphicsMemoryLayout& layout = gDriver.core.GraphicsMemory;

  UINT32 rawLow = PciCfgRead32(kPciCfgBar2);
  bool wide = Is64BitBar(rawLow);
  UINT32 rawHigh = wide ? PciCfgRead32(kPciCfgBar2High) : 0;
  layout.ApertureBase = (((UINT64)rawHigh << 32) | rawLow) & ~kPciBarFlagMask;
  layout.FramebufferSizeMiB = kFramebufferSizeMiB;

  // Probe the BAR size with decoding off so that the all-ones address never
  // decodes, then put everything back.
  UINT16 command = PciCfgRead16(kPciCfgCommand);
  PciCfgWrite16(kPciCfgCommand, (UINT16)(command & ~(kPciCommandIoEnable | kPciCommandMemoryEnable)));
  PciCfgWrite32(kPciCfgBar2, kAllOnes);
  UINT32 maskLow = PciCfgRead32(kPciCfgBar2);
  // A 32-bit BAR decodes nothing above 4 GiB: its mask is all ones up there.
  UINT32 maskHigh = kAllOnes;
  if (wide) {
    PciCfgWrite32(kPciCfgBar2High, kAllOnes);
    maskHigh = PciCfgRead32(kPciCfgBar2High);
  }
  PciCfgWrite32(kPciCfgBar2, rawLow);
  if (wide) PciCfgWrite32(kPciCfgBar2High, rawHigh);
  PciCfgWrite16(kPciCfgCommand, command);

  UINT64 mask = (((UINT64)maskHigh << 32) | maskLow) & ~kPciBarFlagMask;
  if (!wide && maskLow == 0) mask = 0;  // a 32-bit BAR that decodes nothing
  UINT64 sizeMiB = (~mask + 1) / kMiB;
  layout.ApertureSizeMiB = sizeMiB > kAllOnes ? kAllOnes : (UINT32)sizeMiB;

  UINT32 sizeCode = (RegRead32(kPageTableSizeControl) >> kPageTableSizeShift) & kPageTableSizeMask;
  UINT32 coveredMiB = kPageTableSizeMiB[sizeCode] * kCoveredMiBPerTableMiB;
  UINT32 usableMiB = layout.ApertureSizeMiB < coveredMiB ? layout.ApertureSizeMiB : coveredMiB;
  if (usableMiB < kFramebufferSizeMiB) return EFI_DEVICE_ERROR;
  layout.FramebufferGfxAddress = (UINT32)((usableMiB - kFramebufferSizeMiB) * kMiB);

  UINT64 deviceAddress = 0;
  UINT32 offsetMiB = RegRead32(kGraphicsMemoryFramebufferOffsetMiB);
  if (offsetMiB != 0) {
    UINT64 baseLow = RegRead32(kGraphicsMemoryBaseLow) & ~kGraphicsMemoryBaseFlagsMask;
    UINT64 baseHigh = RegRead32(kGraphicsMemoryBaseHigh);
    UINT64 base = (baseHigh << 32) | baseLow;
    deviceAddress = base + (UINT64)offsetMiB * kMiB;
    if (deviceAddress < base) return EFI_DEVICE_ERROR;
  }
  // The CPU reaches the framebuffer at the same offset in the aperture; a
  // framebuffer that does not lie wholly inside it cannot be drawn safely.
  UINT64 apertureBytes = (UINT64)layout.ApertureSizeMiB * kMiB;
  UINT64 framebufferBytes = (UINT64)kFramebufferSizeMiB * kMiB;
  if (deviceAddress > apertureBytes - framebufferBytes) return EFI_DEVICE_ERROR;
  layout.FramebufferDeviceAddress = deviceAddress;
  layout.FramebufferCpuAddress = layout.ApertureBase + deviceAddress;
  return EFI_SUCCESS;
}

VOID MapFramebuffer() {
  const GraphicsMemoryLayout& layout = gDriver.core.GraphicsMemory;
  UINT32 firstEntry = layout.FramebufferGfxAddress / kGraphicsPageSize;
  UINT32 entries = layout.FramebufferSizeMiB * kEntriesPerMiB;
  for (UINT32 i = 0; i < entries; ++i) {
    RegWrite64(kGraphicsPageTable + (firstEntry + i) * 8,
               (layout.FramebufferDeviceAddress + (UINT64)i * kGraphicsPageSize) | kPageTableEntryFlags);
  }
}
