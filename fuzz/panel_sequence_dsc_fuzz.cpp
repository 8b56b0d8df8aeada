// libFuzzer target: a MIPI panel's sequence block through the parser and
// every sequence it finds through the interpreter (no hardware is attached:
// register reads see all ones, writes go nowhere), and DSC capability bytes
// through the decoder and the slice and rate-control derivation for a
// timing taken from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "config_table/dsi_sequence.h"
#include "config_table/panel_records.h"
#include "links/dsc.h"
#include "links/dsc_caps.h"
#include "links/dsi.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

void FuzzSequences(const uint8_t* data, size_t size, uint8_t panelIndex) {
  // An exact-size copy, so that a read past the block is caught.
  std::vector<uint8_t> block(data, data + size);
  DsiSequenceSet sequences;
  if (ParseSequenceBlock(block.empty() ? nullptr : block.data(), block.size(), panelIndex, &sequences) != EFI_SUCCESS)
    return;
  PanelRecord panel{};
  panel.DsiSequences = &sequences;
  DisplayOutput output{};
  output.Signature = kDisplayOutputSignature;
  output.OutputKind = kOutputKindDsi;
  output.PortNumber = kDsiPortA;
  output.KindRecord = &panel;
  output.KindRecordSize = sizeof(panel);
  for (UINT8 n = kDsiFirstSequence; n <= kDsiLastSequence; ++n) (void)RunPanelSequence(&output, n);
}

void FuzzDsc(const uint8_t* data, size_t size) {
  UINT8 caps[kDpcdDscCapsSize] = {};
  std::memcpy(caps, data, size < sizeof(caps) ? size : sizeof(caps));
  PanelRecord panel{};
  DscDecodeEdpSinkCaps(caps, &panel.Dsc);
  DisplayOutput output{};
  output.Signature = kDisplayOutputSignature;
  output.OutputKind = size > 20 && (data[20] & 1) ? kOutputKindDsi : kOutputKindEdp;
  output.KindRecord = &panel;
  output.KindRecordSize = sizeof(panel);
  if (size >= 20) {
    output.Timing.HorizontalActive = (UINT32)data[16] | ((UINT32)data[17] << 8);
    output.Timing.VerticalActive = (UINT32)data[18] | ((UINT32)data[19] << 8);
    panel.Dsc.SliceHeightCap = (UINT16)(data[16] ^ data[19]);
  }
  if (DscDeriveConfig(&output) != EFI_SUCCESS) return;
  // As the enable does: halve the slice height while the values do not fit.
  while (DscComputeRateControl(&output) != EFI_SUCCESS && panel.Dsc.SliceHeight >= 2) panel.Dsc.SliceHeight /= 2;
  UINT8 pps[kDscPpsSize];
  DscBuildPps(&output, pps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ResetDriverState();
  if (data[0] & 1) FuzzSequences(data + 1, size - 1, data[0] >> 1);
  else FuzzDsc(data + 1, size - 1);
  return 0;
}
