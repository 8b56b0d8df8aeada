// The PCI expansion ROM image that carries a UEFI driver (code type 3): the
// EFI ROM header in front of an uncompressed PE32+ image, which the firmware's
// PCI bus driver loads and starts by itself.
#pragma once
#include "sim/rom/option_rom.h"

namespace sim::rom {

// EFI expansion ROM header fields (offsets from 0x55AA).
inline constexpr size_t kEfiInitializationSize = 0x02;  // 16 bits, 512-byte units
inline constexpr size_t kEfiSignatureField = 0x04;      // 32 bits
inline constexpr uint32_t kEfiRomSignature = 0x0EF1;
inline constexpr size_t kEfiSubsystemField = 0x08;
inline constexpr size_t kEfiMachineField = 0x0A;
inline constexpr size_t kEfiCompressionField = 0x0C;
inline constexpr size_t kEfiImageOffsetField = 0x16;
inline constexpr uint16_t kEfiSubsystemBootServiceDriver = 11;
inline constexpr uint16_t kEfiMachineX64 = 0x8664;
inline constexpr uint16_t kEfiUncompressed = 0;

// What a PE32+ file says about itself, read with bounds checks.
struct PeImageInfo {
  uint16_t machine = 0;
  uint16_t magic = 0;
  uint16_t subsystem = 0;
};
// RomError unless `pe` is a whole PE32+ header (MZ, "PE\0\0", optional header).
PeImageInfo ReadPeImageInfo(const Bytes& pe);

// The code type 3 image for `pe`, which must be an x64 PE32+ boot-service
// driver. The PCI data structure carries `vendorId`/`deviceId`; the last-image
// indicator is left to PackOptionRom.
Bytes PackEfiRomImage(const Bytes& pe, uint16_t vendorId = 0x7E57, uint16_t deviceId = 0x7E00);

// The option ROM with `image` in front of its images (which keep their
// last-image flags); the layout's offsets move behind it.
RomLayout PrependRomImage(const Bytes& image, RomLayout layout);

}  // namespace sim::rom
