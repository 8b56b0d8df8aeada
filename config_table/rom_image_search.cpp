#include "config_table/rom_image_search.h"

#include "common/efi_lib.h"
#include "state/driver_state.h"

namespace {

// Assembles a little-endian value byte by byte, so p needs no alignment: bytes 0x34 0x12 give
// 0x1234.
UINT16 Read16(const UINT8* p) { return (UINT16)(p[0] | (p[1] << 8)); }

const EFI_GUID kPciIoProtocolGuid = EFI_PCI_IO_PROTOCOL_GUID;

}  // namespace

EFI_STATUS SearchRomImages(const UINT8* rom, UINT64 romSize, UINT8 codeType, const UINT8* signature,
                           UINT8 signatureLength, RomImageMatch* match) {
  if (match == nullptr) return EFI_NOT_FOUND;
  match->ImageStart = nullptr;
  match->ImageLength = 0;
  match->Payload = nullptr;
  if (rom == nullptr || signature == nullptr) return EFI_NOT_FOUND;
  if (romSize < 1 || romSize > kRomSizeLimit) return EFI_NOT_FOUND;

  UINT64 offset = 0;
  while (offset < romSize) {
    const UINT64 remaining = romSize - offset;
    const UINT8* image = rom + offset;
    if (remaining < kRomHeaderMinimum) return EFI_NOT_FOUND;
    // A malformed header ends the walk; images are never skipped over blindly.
    if (image[0] != 0x55 || image[1] != 0xAA) return EFI_NOT_FOUND;
    const UINT64 pciData = Read16(image + kRomPciDataOffset);
    // The 24 bytes guaranteed here cover the signature, the length at 0x10 and the code type at
    // 0x14. The 64-bit sum cannot wrap, as pciData is at most 0xFFFF.
    if (pciData + kPciDataMinimum > remaining) return EFI_NOT_FOUND;
    const UINT8* pcir = image + pciData;
    if (pcir[0] != 'P' || pcir[1] != 'C' || pcir[2] != 'I' || pcir[3] != 'R') return EFI_NOT_FOUND;
    // A length field of 0x80 gives 128 * 512 = 65536 bytes. The largest field value gives under 32
    // MiB, so the later cast to UINT32 loses nothing.
    const UINT64 imageLength = (UINT64)Read16(pcir + kPciDataImageLength) * kRomImageUnit;
    // A zero length would leave offset unchanged and the loop would never end.
    if (imageLength == 0) return EFI_NOT_FOUND;

    if (pcir[kPciDataCodeType] == codeType) {
      const UINT64 payloadOffset = Read16(image + kRomPayloadOffset);
      // Bounds are checked only for an image of the wanted type, and a failure here ends the whole
      // search. A mere signature mismatch moves on to the next image.
      if (imageLength > remaining) return EFI_NOT_FOUND;
      if (payloadOffset > remaining) return EFI_NOT_FOUND;
      if (payloadOffset >= imageLength) return EFI_NOT_FOUND;
      if (payloadOffset + signatureLength > imageLength) return EFI_NOT_FOUND;
      if (MemCompare(image + payloadOffset, signature, signatureLength) == 0) {
        match->ImageStart = image;
        match->ImageLength = (UINT32)imageLength;
        match->Payload = image + payloadOffset;
        return EFI_SUCCESS;
      }
    }
    // If the stated length runs past the ROM, offset passes romSize and the loop ends.
    offset += imageLength;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FindRomImage(UINT8 codeType, const UINT8* signature, UINT8 signatureLength, RomImageMatch* match) {
  if (match == nullptr) return EFI_NOT_FOUND;
  // Cleared before the first lookup so that the early returns below also leave an empty match.
  match->ImageStart = nullptr;
  match->ImageLength = 0;
  match->Payload = nullptr;
  EFI_HANDLE controller = gDriver.lifecycle.SupportedController;
  EFI_BOOT_SERVICES* bs = BootServices();
  if (controller == nullptr || signature == nullptr || bs == nullptr) return EFI_NOT_FOUND;

  VOID* interface = nullptr;
  EFI_STATUS status = bs->HandleProtocol(controller, const_cast<EFI_GUID*>(&kPciIoProtocolGuid), &interface);
  if (EFI_ERROR(status) || interface == nullptr) return EFI_NOT_FOUND;
  const EFI_PCI_IO_PROTOCOL* pciIo = (const EFI_PCI_IO_PROTOCOL*)interface;
  if (pciIo->RomImage == nullptr) return EFI_NOT_FOUND;
  return SearchRomImages((const UINT8*)pciIo->RomImage, pciIo->RomSize, codeType, signature, signatureLength,
                         match);
}
