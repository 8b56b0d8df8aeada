// EDID and DisplayID acquisition: the display data channel of each output
// (DDC pins through the I2C bus controller, or I2C-over-AUX), segmented
// display data reads, reading and verifying a whole EDID or DisplayID
// structure, and adopting an override EDID the platform supplies.
#pragma once
#include "uefi/uefi.h"

struct DisplayOutput;

enum class EdidChannelKind : UINT8 { I2c, Aux };

struct EdidChannel {
  EdidChannelKind Kind;
  UINT8 Id;        // DDC pin pair (I2C) or AUX channel code (AUX)
  UINT32 AuxKind;  // AUX only
};

// Outputs without a display data channel (a kind and ACPI display type
// outside the four known combinations, or no kind record) fail with this.
constexpr EFI_STATUS kNoEdidChannel = EFI_UNSUPPORTED;

// The channel the output's EDID is read over.
EFI_STATUS EdidChannelOf(const DisplayOutput* output, EdidChannel* channel);

// Reads `length` bytes at the 16-bit display data offset (bits 15:8 segment,
// bits 7:0 offset in the segment) over the output's channel.
EFI_STATUS DisplayDataRead(const DisplayOutput* output, UINT32 length, UINT16 offset, UINT8* buffer);

// The one seam acquisition reads through: `length` bytes at a 16-bit display
// data offset.
struct DisplayDataSource {
  EFI_STATUS (*Read)(VOID* context, UINT32 length, UINT16 offset, UINT8* buffer);
  VOID* Context;
};

// Reads and verifies a whole EDID (state 1) or DisplayID structure (state 3)
// into a new pool buffer owned by the caller. On failure *buffer is NULL,
// *size 0 and *edidState 0. EFI_CRC_ERROR: bad EDID base block.
EFI_STATUS AcquireDisplayIdentificationFrom(const DisplayDataSource* source, UINT32* edidState, UINT8** buffer,
                                            UINT32* size);

// The same over the output's channel; sets the output's EdidState.
EFI_STATUS AcquireDisplayIdentification(DisplayOutput* output, UINT8** buffer, UINT32* size);

// Replaces the output's EDID with a copy of an acceptable override. A
// refused override leaves the output's EDID as it was.
VOID InstallOverrideEdid(DisplayOutput* output, const UINT8* edid, UINTN size);
