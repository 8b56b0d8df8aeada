/*
 * Turns an eDP sink's capability bytes into a DscConfig and finds that config again from an
 * output. DscConfigOf picks the panel or port record by output kind and hands back a pointer into
 * it, so what a caller writes there stays in the record. DscCompressedBpp reads through the same
 * lookup and reports 0 unless an eDP or DSI output has DscEnabled set.
 */
#include "links/dsc_caps.h"

#include "common/efi_lib.h"
#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "state/display_output.h"

namespace {

constexpr UINT32 kRcBlockSizes[] = {8192, 32768, 131072, 524288};
constexpr UINT8 kLineBufferDepthExact = 8;
constexpr UINT8 kLineBufferDepthOffset = 9;
constexpr UINT8 kLineBufferDepthMax = 12;
constexpr UINT32 kEdpBitsPerComponentCode = 2;  // 8 bits per component

}  // namespace

VOID DscDecodeEdpSinkCaps(const UINT8 caps[kDpcdDscCapsSize], DscConfig* config) {
  MemSet(config, sizeof(*config), 0);
  if ((caps[0] & kDscSupported) == 0) return;
  config->DscVersionMinor = 1;
  config->DscVersionMajor = 1;
  config->DscEnabled = 1;
  config->RcBlockSizeBits = kRcBlockSizes[caps[2] & 0x3];
  config->RcBufferBlocks = (UINT8)(caps[3] + 1);
  config->SliceCountCap = (caps[4] & 0x08) ? 4 : (caps[4] & 0x02) ? 2 : (caps[4] & 0x01) ? 1 : 0;
  // The early return keeps the fields decoded so far, so a filled-in slice count does not mean
  // that compression is on.
  if (caps[5] > kLineBufferDepthExact) {
    config->DscEnabled = 0;
    return;
  }
  if (caps[5] == kLineBufferDepthExact) {
    config->LineBufferDepth = kLineBufferDepthExact;
  } else {
    // Codes 0 to 3 give 9 to 12 bits; 4 to 7 would give 13 to 16 and are held at 12.
    const UINT8 depth = (UINT8)(caps[5] + kLineBufferDepthOffset);
    config->LineBufferDepth = depth > kLineBufferDepthMax ? kLineBufferDepthMax : depth;
  }
  config->BlockPredEnable = caps[6] & 0x01;
  config->BitsPerPixelX16 = ((UINT32)(caps[8] & 0x03) << 8) | caps[7];
  config->RgbCapable = caps[9] & 0x01;
  const UINT8 bpc = caps[10];
  UINT32 code = (bpc & 0x08) ? 8 : (bpc & 0x04) ? 4 : (bpc & 0x02) ? 2 : 0;
  if (code > kEdpBitsPerComponentCode) code = kEdpBitsPerComponentCode;
  config->BitsPerComponentCode = code;
}

DscConfig* DscConfigOf(const DisplayOutput* output) {
  if (output == nullptr || output->KindRecord == nullptr) return nullptr;
  switch (output->OutputKind) {
    case kOutputKindEdp:
    case kOutputKindDsi:
      if (output->KindRecordSize < sizeof(PanelRecord)) return nullptr;
      return &((PanelRecord*)output->KindRecord)->Dsc;
    case kOutputKindDp:
    case kOutputKindHdmi:
    case kOutputKindDvi:
      if (output->KindRecordSize < sizeof(PortRecord)) return nullptr;
      return &((PortRecord*)output->KindRecord)->Dsc;
    default:
      return nullptr;
  }
}

UINT32 DscCompressedBpp(const DisplayOutput* output) {
  if (output == nullptr || (output->OutputKind != kOutputKindEdp && output->OutputKind != kOutputKindDsi)) return 0;
  const DscConfig* config = DscConfigOf(output);
  if (config == nullptr || !config->DscEnabled) return 0;
  // The division drops the fraction: 136 (8.5 bits) gives 8.
  return config->BitsPerPixelX16 / 16;
}
