/*
 * Expands the board table's child-device entries into output records on ConfiguredOutputList. The
 * device type of an entry selects up to three output kinds; each kind becomes a separate output
 * that shares the entry's port and output bit but is filled with its own kind record.
 * BuildConfiguredOutputs empties the list before building, so a rebuild does not add duplicates.
 */
#include "outputs/configured_outputs.h"

#include "common/efi_lib.h"
#include "config_table/config_table.h"
#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "outputs/output_ids.h"
#include "outputs/output_records.h"
#include "state/driver_state.h"

namespace {

struct OutputKinds {
  UINT32 Kind[kMaxOutputsPerEntry];
  UINTN Count;
};

// The outputs an entry's device type stands for, in creation order.
OutputKinds KindsOfDeviceType(UINT16 deviceType) {
  switch (deviceType) {
    case kDeviceTypeDsi: return {{kOutputKindDsi}, 1};
    case kDeviceTypeEdp: return {{kOutputKindEdp}, 1};
    case kDeviceTypeDp: return {{kOutputKindDp}, 1};
    case kDeviceTypeHdmiDvi: return {{kOutputKindHdmi, kOutputKindDvi}, 2};
    case kDeviceTypeDpHdmiDvi: return {{kOutputKindDp, kOutputKindHdmi, kOutputKindDvi}, 3};
    case kDeviceTypeDpAlt: return {{kOutputKindDp}, 1};
    case kDeviceTypeDvi: return {{kOutputKindDvi}, 1};
    case kDeviceTypeDpDvi: return {{kOutputKindDp, kOutputKindDvi}, 2};
    // An unlisted device type yields a count of 0, so its table entry adds no output.
    default: return {{}, 0};
  }
}

BOOLEAN IsPanelKind(UINT32 kind) { return kind == kOutputKindEdp || kind == kOutputKindDsi; }

VOID BuildFromTable() {
  LIST_ENTRY* list = ListHead(&gDriver.outputs.ConfiguredOutputList);
  const BlockIndex* index = nullptr;
  if (EFI_ERROR(GetBlockIndex(&index))) return;
  const ByteSpan children = BlockData(index, kSlotChildDevice);

  for (UINTN j = 0; j < kChildDeviceEntryCount; ++j) {
    const ChildDeviceEntry entry =
        DecodeChildDeviceEntry(children, j, gDriver.config.TableVersion, gDriver.core.PlatformVariant);
    const OutputKinds kinds = KindsOfDeviceType(entry.DeviceType);
    for (UINTN k = 0; k < kinds.Count; ++k) {
      DisplayOutput* output = nullptr;
      // Nothing is half built at this point: the outputs already linked are complete list members
      // and stay.
      if (EFI_ERROR(PoolNewZeroed(&output))) return;
      output->Signature = kDisplayOutputSignature;
      output->OutputKind = kinds.Kind[k];
      output->PortNumber = entry.PortNumber;
      if (IsPanelKind(output->OutputKind)) {
        output->AcpiDisplayType = kAcpiDisplayInternalPanel;
        output->DisplayIndex = PanelDisplayIndexFromBit(entry.OutputBit);
      } else {
        output->AcpiDisplayType = kAcpiDisplayExternal;
        output->DisplayIndex = ExternalDisplayIndexFromBit(entry.OutputBit);
      }
      // The output is linked before its kind record is filled, so a failed fill cannot lose it.
      InsertTailList(list, &output->Link);

      // A failed fill leaves the output without (part of) its kind record;
      // what follows copes with that.
      switch (output->OutputKind) {
        case kOutputKindEdp:
          FillEdpPanelRecordBasic(output, j);
          break;
        case kOutputKindDsi:
          FillDsiPanelRecord(output, j);
          // This has to follow the fill, which attaches the record; the null check covers a fill
          // that attached none.
          if (output->KindRecord != nullptr) ((PanelRecord*)output->KindRecord)->BacklightMethod = kBacklightMethodPwm;
          break;
        default:
          FillPortRecord(output, j);
          break;
      }
    }
  }
}

}  // namespace

VOID BuildConfiguredOutputs() {
  // Anything left from before is released, not lost.
  ReleaseConfiguredOutputs();
  // Comparing the counter before and after also catches refusals inside the fill functions, whose
  // results BuildFromTable does not look at.
  const UINT64 refusedBefore = gDriver.firmware.PoolAllocationsRefused;
  BuildFromTable();
  gDriver.outputs.ConfiguredOutputsShort = gDriver.firmware.PoolAllocationsRefused != refusedBefore;
}
