// DisplayID sections: the data-block search and the display's timing from
// the type I, II and VII detailed timing blocks.
#pragma once
#include "common/byte_span.h"
#include "state/display_output.h"
#include "uefi/uefi.h"

constexpr UINT8 kEdidExtensionTagDisplayId = 0x70;

constexpr UINT8 kDisplayIdTagDisplayParameters = 0x01;
constexpr UINT8 kDisplayIdTagTypeI = 0x03;
constexpr UINT8 kDisplayIdTagTypeII = 0x04;
constexpr UINT8 kDisplayIdTagVesaTimings = 0x07;
constexpr UINT8 kDisplayIdTagTypeVII = 0x22;

constexpr UINTN kDisplayIdBlockHeaderSize = 3;  // tag, revision, payload length
constexpr UINTN kDisplayIdTypeIDescriptorSize = 20;
constexpr UINTN kDisplayIdTypeIIDescriptorSize = 11;

// The DisplayID major version of a section (version byte bits 7..4).
inline UINT8 DisplayIdMajorVersion(ByteSpan section) { return (UINT8)(SpanRead8(section, 0) >> 4); }

// The section an EDID DisplayID extension carries: the block from its second
// byte, without the EDID checksum byte.
ByteSpan DisplayIdSectionOfExtension(const UINT8* block128);

// The first data block with `tag` in the section and its extension
// sections, as a span from its tag byte over header and payload.
// EFI_DEVICE_ERROR when there is none. A block or section that claims more
// bytes than the data holds ends the search there.
EFI_STATUS DisplayIdFindBlock(ByteSpan section, UINT8 tag, ByteSpan* block);

// Fills the output's DisplayTiming from the section's preferred timing (or,
// for a tile of a tiled display, the timing of the tile's size).
// EFI_DEVICE_ERROR: no such descriptor; EFI_NOT_FOUND: not a version 1 or 2
// section.
EFI_STATUS DisplayIdExtractTiming(DisplayOutput* output, ByteSpan section);
