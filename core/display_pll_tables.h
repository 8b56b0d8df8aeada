// Parameter rows of the port PLLs: 25 field values per supported link rate
// or pixel clock, and where each field goes in the PLL block.
#pragma once
#include "uefi/uefi.h"

constexpr UINTN kDisplayPllFieldCount = 25;

// Block registers, as offsets within a port's PLL block.
constexpr UINT32 kPllBlockReg0 = 0x0;
constexpr UINT32 kPllBlockReg4 = 0x4;
constexpr UINT32 kPllBlockReg8 = 0x8;
constexpr UINT32 kPllBlockRegC = 0xC;
constexpr UINT32 kPllBlockReg14 = 0x14;
constexpr UINT32 kPllBlockReg18 = 0x18;
constexpr UINT32 kPllBlockReg1C = 0x1C;
constexpr UINT32 kPllBlockReg188 = 0x188;
constexpr UINTN kPllBlockRegisterCount = 8;

struct DisplayPllField {
  UINT32 Register;  // block offset
  UINT32 Mask;
  UINT32 Shift;
};

struct DisplayPllRow {
  UINT32 Values[kDisplayPllFieldCount];
};

struct DisplayPllKeyedRow {
  UINT32 PixelClockKHz;
  DisplayPllRow Row;
};

extern const DisplayPllField kDisplayPllFields[kDisplayPllFieldCount];

// Link rates (kHz) in rate-index order.
constexpr UINTN kDpRateCount = 10;
constexpr UINTN kDpExternalRateCount = 6;
extern const UINT32 kDpLinkRatesKHz[kDpRateCount];

constexpr UINTN kHdmiPllRowCount = 28;
extern const DisplayPllKeyedRow kHdmiPllRows[kHdmiPllRowCount];

extern const DisplayPllRow kDpStandardRows[kDpRateCount];
extern const DisplayPllRow kDpSpreadRows[kDpExternalRateCount];
extern const DisplayPllRow kDpAlternateRows[kDpExternalRateCount];
extern const DisplayPllRow kDpAlternateSpreadRows[kDpExternalRateCount];
