// Constant tables of the display core clock: the frequency codes per variant,
// the variant-1 waveform table, the core PLL ratios, divider selects and the
// derived timer denominators, all keyed by integer-MHz frequency keys.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kRefClock19200KHz = 19200;
constexpr UINT32 kRefClock24000KHz = 24000;
constexpr UINT32 kRefClock38400KHz = 38400;

// Frequency code of the core clock control register for one key at one
// display reference clock.
struct CoreClockRow {
  UINT32 Code;
  UINT32 KeyMHz;
  UINT32 RefClockKHz;
};

// Variant 1 gates a fixed PLL output with a 16-slot pulse pattern.
struct WaveformRow {
  UINT32 KeyMHz;
  UINT32 PllRatio;
  UINT32 DividerSelect;  // register field value, already in bits 23:22
  UINT32 RefClockKHz;
  UINT32 Code;
  UINT16 Waveform;
  UINT16 TimerDenominator;
};
static_assert(sizeof(WaveformRow) == 24, "waveform rows are 24 bytes");

// Core PLL ratio per reference clock; 0 = not supported from that reference.
struct PllRatioRow {
  UINT32 KeyMHz;
  UINT8 Ratio19200;
  UINT8 Ratio38400;
  UINT8 Ratio24000;
  UINT8 Pad;
};

struct CoreClockTableRef {
  const CoreClockRow* Rows;
  UINT8 Count;
};
struct PllRatioTableRef {
  const PllRatioRow* Rows;
  UINT8 Count;
};

// Core clock table of a platform variant (count 0 for variants without one).
CoreClockTableRef CoreClockTableForVariant(UINT32 variant);
// Core PLL ratio table of a variant (count 0 when the variant has none).
PllRatioTableRef PllRatioTableForVariant(UINT32 variant);
// Ratio of a row for a reference clock; 0 when unsupported.
UINT32 PllRatioForReference(const PllRatioRow& row, UINT32 refClockKHz);

const WaveformRow* WaveformTable();
constexpr UINT32 kWaveformTableRows = 13;

// Divider select field value (bits 23:22 of the core clock control) of a key.
UINT32 CoreClockDividerSelect(UINT32 variant, UINT32 keyMHz);
// Derived timer denominator of a key; FALSE for keys that have none.
BOOLEAN DerivedTimerDenominator(UINT32 keyMHz, UINT32* denominator);

// The key rounded to the nearest MHz (one more for keys with a fraction).
UINT32 RoundedMHz(UINT32 keyMHz);
// Power level (0..3) the firmware must grant for a core clock frequency.
UINT32 FrequencyPowerLevel(UINT32 keyMHz);
