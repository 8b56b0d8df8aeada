#include "config_table/port_records.h"

#include "common/efi_lib.h"
#include "config_table/config_table.h"
#include "config_table/panel_timing.h"
#include "state/display_output.h"
#include "state/driver_state.h"

// The record buffer below is sized by one constant and handed to ApplyPanelTiming without a
// length, so the two sizes must agree.
static_assert(kTimingRecordSize == kPanelTimingRecordSize, "timing records are 28 bytes");

namespace {

// HDMI and DVI on ports 4..7 always use the AUX controller of their port,
// whatever the entry says.
UINT8 HdmiDviAuxChannel(UINT32 port, UINT8 fromEntry) {
  switch (port) {
    case 4: return 0x60;
    case 5: return 0x70;
    case 6: return 0x80;
    case 7: return 0x90;
    default: return fromEntry;
  }
}

}  // namespace

EFI_STATUS FillPortRecord(DisplayOutput* output, UINTN entryIndex) {
  if (output == nullptr) return EFI_INVALID_PARAMETER;
  const BlockIndex* index = nullptr;
  EFI_STATUS status = GetBlockIndex(&index);
  if (EFI_ERROR(status)) return status;

  // Allocating after the index lookup means a missing table leaves the output untouched. Once the
  // record is attached, no later step returns an error.
  PortRecord* port = nullptr;
  status = PoolNewZeroed(&port);
  if (EFI_ERROR(status)) return status;
  output->KindRecord = port;
  output->KindRecordSize = sizeof(PortRecord);

  const UINT16 version = gDriver.config.TableVersion;
  const FeatureSettings feature = DecodeFeatureBlock(BlockData(index, kSlotFeature));
  const ChildDeviceEntry entry = DecodeChildDeviceEntry(BlockData(index, kSlotChildDevice), entryIndex, version,
                                                        gDriver.core.PlatformVariant);
  const BOOLEAN hdmiOrDvi = output->OutputKind == kOutputKindHdmi || output->OutputKind == kOutputKindDvi;

  port->FeatureFlag = feature.FeatureFlag;
  // For example, HDMI on port 5 with entry code 0x10 gets 0x70, while a DisplayPort output on port
  // 5 keeps 0x10.
  port->AuxChannel = hdmiOrDvi ? HdmiDviAuxChannel(output->PortNumber, entry.AuxChannel) : entry.AuxChannel;
  port->DdcPin = entry.DdcPin;
  port->SscAllowedDirect = feature.SscAllowedDirect;
  port->SscAllowedBranch = feature.SscAllowedBranch;
  port->PortOption7 = entry.PortOption7;
  port->HdmiRateCode = entry.HdmiRateCode;
  port->HotPlugPolling = feature.HotPlugPolling;
  port->PortFlag0 = entry.PortFlag0;
  port->PortOption6High = entry.PortOption6High;
  port->PortOption5High = entry.PortOption5High;
  port->PortOption6Low = entry.PortOption6Low;
  port->PortOption5Low = entry.PortOption5Low;
  port->DualModeHdmi =
      (output->OutputKind == kOutputKindHdmi && entry.DeviceType == kDeviceTypeDpHdmiDvi) ? 1 : 0;
  port->FixedBitsPerPixel = 0;
  port->LaneReversal = entry.LaneReversal;
  port->AdaptorHighRate = entry.AdaptorHighRate;
  port->ConnectorFlagB = entry.ConnectorFlagB;
  port->ConnectorFlagA = (entry.ConnectorFlagA || entry.ConnectorFlagB) ? 1 : 0;
  port->RateLimitCode = entry.RateLimitCode;
  port->LaneLimit = entry.LaneLimit;
  port->AuxKind = 0;
  port->ReadEdidToDetect = entry.ReadEdidToDetect;

  UINT8 record[kTimingRecordSize];
  // Without a timing record for this display index, output->Timing keeps its earlier contents and
  // the call still succeeds.
  if (CopyExternalTimingRecord(BlockData(index, kSlotTiming), (UINTN)output->DisplayIndex, record))
    ApplyPanelTiming(record, &output->Timing);
  return EFI_SUCCESS;
}
