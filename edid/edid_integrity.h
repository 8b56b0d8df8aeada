// Integrity checks of EDID and DisplayID structures as read from a display:
// the EDID header, block checksums, the DisplayID section header and the
// checks an override EDID must pass. Pure functions over explicit lengths.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kEdidBlockSize = 128;
constexpr UINT32 kEdidHeaderSize = 8;
constexpr UINT32 kEdidExtensionCountOffset = 126;
constexpr UINT32 kDisplayIdSectionHeaderSize = 5;
constexpr UINT32 kDisplayIdUnitSize = 256;  // one buffer unit per section
constexpr UINT8 kDisplayIdMaxPayload = 251;
constexpr UINT8 kEdidCtaExtensionTag = 0x02;
constexpr UINT8 kCtaDataCollectionStart = 4;  // data blocks from byte 4 to the DTD offset (byte 2)
constexpr UINT8 kCtaExtendedTag = 7;          // data block tag: the first payload byte is an extended tag
constexpr UINT8 kCtaHdmiForumEeodbTag = 0x78;  // extended tag of the EDID extension override block
constexpr UINT8 kDisplayIdMinVersionByte = 0x10;  // bits 7:4 hold the version

enum class IdentificationKind { Edid, DisplayId, Unrecognised };

// TRUE when `length` >= 8 and the data begins 00 FF FF FF FF FF FF 00.
BOOLEAN EdidHeaderMatches(const UINT8* data, UINTN length);

// TRUE when the `length` bytes sum to 0 modulo 256.
BOOLEAN ByteSumIsZero(const UINT8* data, UINTN length);

// What the first eight bytes a display returns identify it as.
IdentificationKind ClassifyIdentificationProbe(const UINT8* probe, UINTN length);

// A DisplayID section header (5 bytes) is refused when its version nibble is
// 0 or its payload length (byte 1) is above 251.
BOOLEAN DisplayIdSectionHeaderAcceptable(const UINT8* header, UINTN length);
// Bytes of the section the header starts: payload + 5 (at most 256).
UINT32 DisplayIdSectionLength(const UINT8* header);
// Extension sections announced by a section header (byte 3).
UINT32 DisplayIdExtensionCount(const UINT8* header);

// The extension block count an HDMI Forum EDID Extension Override Data Block
// gives, when `block` (128 bytes) is a CTA-861 extension whose data block
// collection holds one with a count of at least 1. Sinks with more blocks
// than byte 126 can say announce the true count there (byte 126 then says
// 1). Every data block is checked to lie inside the collection.
BOOLEAN EdidOverrideBlockCount(const UINT8* block, UINTN length, UINT32* extensionCount);

// Whether an EDID the platform supplies may replace the one read: header,
// block 0 checksum, a size covering every announced extension, and every
// extension checksum.
BOOLEAN OverrideEdidAcceptable(const UINT8* data, UINTN size);
