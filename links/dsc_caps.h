// The compression configuration of an output (DscConfig) and the decoding of
// an eDP sink's DSC capability bytes (DPCD 0x060..0x06F) into it.
#pragma once
#include "state/dsc_config.h"
#include "uefi/uefi.h"

struct DisplayOutput;

constexpr UINT32 kDpcdDscCaps = 0x060;
constexpr UINT32 kDpcdDscCapsSize = 16;

// DPCD 0x060 bit 0: the sink decompresses.
constexpr UINT8 kDscSupported = 0x01;

// Fills `config` (cleared first) from the 16 capability bytes of an eDP
// sink. A sink without DSC, or whose line buffer depth byte is above 8,
// leaves compression off (DscEnabled 0). eDP panels run compressed at 8 bits
// per component, so a deeper component code is lowered to 2.
VOID DscDecodeEdpSinkCaps(const UINT8 caps[kDpcdDscCapsSize], DscConfig* config);

// The output's DscConfig (in its panel or port record), or NULL.
DscConfig* DscConfigOf(const DisplayOutput* output);

// Compressed bits per pixel of an eDP or DSI output running compressed
// (BitsPerPixelX16 / 16); 0 in every other case.
UINT32 DscCompressedBpp(const DisplayOutput* output);
