#include "sim/rom/efi_rom_image.h"

#include <algorithm>

namespace sim::rom {
namespace {

uint16_t Get16(const Bytes& b, size_t at) {
  if (at + 2 > b.size()) throw RomError("PE image truncated");
  return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t Get32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) throw RomError("PE image truncated");
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// PE/COFF layout: the DOS header points at "PE\0\0", then the 20-byte file
// header (machine first), then the optional header (magic first; the
// subsystem at 68 in both PE32 and PE32+).
constexpr size_t kDosNewHeaderField = 0x3C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kOptionalSubsystem = 68;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// PCI data structure: the indicator byte with its last-image bit.
constexpr size_t kPcirIndicator = 0x15;
constexpr size_t kPcirMinimumLength = 0x18;
constexpr uint8_t kLastImage = 0x80;

}  // namespace

PeImageInfo ReadPeImageInfo(const Bytes& pe) {
  if (pe.size() < 2 || pe[0] != 'M' || pe[1] != 'Z') throw RomError("not a PE image (no MZ header)");
  const size_t peHeader = Get32(pe, kDosNewHeaderField);
  if (peHeader > pe.size() || Get32(pe, peHeader) != 0x00004550) throw RomError("not a PE image (no PE signature)");
  PeImageInfo info;
  info.machine = Get16(pe, peHeader + 4);
  const size_t optional = peHeader + 4 + kFileHeaderSize;
  info.magic = Get16(pe, optional);
  info.subsystem = Get16(pe, optional + kOptionalSubsystem);
  return info;
}

Bytes PackEfiRomImage(const Bytes& pe, uint16_t vendorId, uint16_t deviceId) {
  const PeImageInfo info = ReadPeImageInfo(pe);
  if (info.magic != kPe32PlusMagic) throw RomError("the EFI image is not PE32+");
  if (info.machine != kEfiMachineX64) throw RomError("the EFI image is not an x64 image");
  if (info.subsystem != kEfiSubsystemBootServiceDriver) throw RomError("the EFI image is not a boot-service driver");
  Bytes image = PackRomImage(kCodeTypeEfi, pe, vendorId, deviceId);
  // The EFI header overlays the legacy size byte and the bytes after it; the
  // PCI data structure pointer at 0x18 stays where PackRomImage put it, and
  // the PE image starts at the payload offset.
  Put16(image, kEfiInitializationSize, uint16_t(image.size() / kImageUnit));
  Put32(image, kEfiSignatureField, kEfiRomSignature);
  Put16(image, kEfiSubsystemField, info.subsystem);
  Put16(image, kEfiMachineField, info.machine);
  Put16(image, kEfiCompressionField, kEfiUncompressed);
  std::fill(image.begin() + kEfiCompressionField + 2, image.begin() + kEfiImageOffsetField, uint8_t(0));
  Put16(image, kEfiImageOffsetField, kPayloadOffset);
  return image;
}

RomLayout PrependRomImage(const Bytes& image, RomLayout layout) {
  if (image.size() < kPcirOffset + kPcirMinimumLength || image.size() % kImageUnit != 0) {
    throw RomError("not a whole ROM image");
  }
  if (image[kPcirOffset + kPcirIndicator] & kLastImage) throw RomError("a leading ROM image must not be marked last");
  layout.rom.insert(layout.rom.begin(), image.begin(), image.end());
  layout.containerImage += image.size();
  layout.configImage += image.size();
  layout.tableInRom += image.size();
  return layout;
}

}  // namespace sim::rom
