// One way of driving one connector or panel (DisplayOutput), and the one or
// two outputs a child display path drives (OutputPair).
#pragma once
#include "common/efi_lib.h"
#include "state/display_timing.h"
#include "uefi/uefi.h"

struct TileIdentity;  // built from a display's DisplayID tiled-topology block
// The tile identity record is 28 bytes; its first byte is 1 when valid.
constexpr UINTN kTileIdentitySize = 28;
constexpr UINT8 kTileIdentityValid = 1;

constexpr UINT64 kDisplayOutputSignature = RecordSignature("DDEV");

// Output kinds.
constexpr UINT32 kOutputKindEdp = 1;
constexpr UINT32 kOutputKindHdmi = 2;
constexpr UINT32 kOutputKindDp = 3;
constexpr UINT32 kOutputKindDvi = 4;
constexpr UINT32 kOutputKindDsi = 5;

// ACPI display types (the _ADR display-type field).
constexpr UINT64 kAcpiDisplayExternal = 3;
constexpr UINT64 kAcpiDisplayInternalPanel = 4;

// EdidState values.
constexpr UINT32 kEdidStateNone = 0;
constexpr UINT32 kEdidStatePresent = 1;
constexpr UINT32 kEdidStateDisplayIdOnly = 3;

struct DisplayOutput {
  UINT64 Signature;  // kDisplayOutputSignature
  LIST_ENTRY Link;   // ConfiguredOutputList or DetectedOutputList
  UINT64 AcpiDisplayType;
  UINT32 OutputKind;
  UINT32 PortNumber;  // 0..9
  UINT64 DisplayIndex;
  UINT8 HiddenTile;  // shows a tile of a tiled display another output drives
  UINT8 TileMaster;  // drives a tiled display together with a partner
  UINT8* Edid;       // owned
  UINT32 EdidSize;
  UINT32 EdidState;
  DisplayTiming Timing;
  // Chosen by the mode-set driver.
  UINT32 Pipe;
  UINT32 Pll;
  UINT32 Plane;
  UINT32 Transcoder;
  // Resources of a tiled-display partner.
  UINT32 PartnerPipe;
  UINT32 PartnerPlane;
  UINT32 PartnerTranscoder;
  VOID* KindRecord;  // PortRecord or PanelRecord, owned
  UINT64 KindRecordSize;
  struct TileIdentity* TileIdentity;  // owned; first byte 1 when valid
  // Partner output of a tiled display, and the member that refers back here.
  DisplayOutput* TilePartner;
  DisplayOutput** TilePartnerBackReference;
  // Watermark and line-time values, recomputed at every mode set.
  UINT32 LineTime;  // eighths of a microsecond per line
  UINT32 WatermarkBlocks;
  UINT32 WatermarkLines;
  UINT32 TransitionWatermarkBlocks;
  UINT32 TransitionWatermarkLines;
  UINT8 EdidOverridden;  // EDID taken from EFI_EDID_OVERRIDE_PROTOCOL
  // TilePartner is this output's own copy of the partner, released with it
  // (a copied tile master); otherwise it refers to a listed output.
  UINT8 OwnsTilePartner;
};

constexpr UINT32 kPairSingle = 0;
constexpr UINT32 kPairClone = 1;

struct ModeEntry;

struct OutputPair {
  UINT32 PairKind;  // kPairSingle or kPairClone
  DisplayOutput* First;   // owned copy
  DisplayOutput* Second;  // owned copy; NULL for a single output
  UINT8 Arrangement;
  ModeEntry* ModeList;  // built on activation, freed on deactivation
  UINT32 ModeCount;
};
