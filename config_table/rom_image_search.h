// Search of the controller's PCI option ROM for an image of a given code type
// whose payload begins with a given signature.
#pragma once
#include "uefi/uefi.h"

constexpr UINT8 kRomCodeTypeSignedContainer = 0xF0;
constexpr UINT8 kRomCodeTypeConfigImage = 0xFF;
constexpr UINT8 kSignedContainerSignature[4] = {'$', 'C', 'P', 'D'};
constexpr UINT8 kConfigImageSignature[16] = {'M', 'o', 'v', 'a', 'r', 'G', 'r', 'a',
                                             'p', 'h', 'i', 'c', 's', 'M', 'e', 'm'};

// Expansion ROM image header and PCI data structure fields.
constexpr UINTN kRomHeaderMinimum = 0x34;       // bytes an image header needs
constexpr UINTN kRomPciDataOffset = 0x18;       // 16-bit offset of "PCIR"
constexpr UINTN kRomPayloadOffset = 0x1A;       // 16-bit offset of the payload
constexpr UINTN kPciDataMinimum = 24;
constexpr UINTN kPciDataImageLength = 0x10;     // 16 bits, 512-byte units
constexpr UINTN kPciDataCodeType = 0x14;
constexpr UINTN kRomImageUnit = 512;
constexpr UINT64 kRomSizeLimit = 0x100000;      // 1 MiB

struct RomImageMatch {
  const UINT8* ImageStart;
  UINT32 ImageLength;  // bytes
  const UINT8* Payload;
};

// Walks the images of `rom` (read in place). EFI_SUCCESS with the match, or
// EFI_NOT_FOUND with `match` cleared. Pure: no firmware access.
EFI_STATUS SearchRomImages(const UINT8* rom, UINT64 romSize, UINT8 codeType, const UINT8* signature,
                           UINT8 signatureLength, RomImageMatch* match);

// The same search over the option ROM of the supported controller, reached
// through its PCI I/O protocol.
EFI_STATUS FindRomImage(UINT8 codeType, const UINT8* signature, UINT8 signatureLength, RomImageMatch* match);
