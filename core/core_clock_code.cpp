#include "core/core_clock_code.h"

#include "core/core_clock_tables.h"
#include "core/register_access.h"
#include "core/registers/core_clock_registers.h"
#include "state/driver_state.h"

namespace {

CoreClockState& Clock() { return gDriver.core.Clock; }

}  // namespace

UINT32 DisplayRefClockKHz() {
  UINT32 strap = (RegRead32(kDisplayRefClockStrap) >> kDisplayRefClockStrapShift) & kDisplayRefClockStrapMask;
  UINT32 khz = 0;
  if (strap == 0) khz = kRefClock24000KHz;
  if (strap == 1) khz = kRefClock19200KHz;
  if (strap == 2) khz = kRefClock38400KHz;
  if (gDriver.core.PlatformVariant == 1 && khz != kRefClock38400KHz) khz = 0;
  return khz;
}

UINT32 CoreClockFrequencyLookup(UINT32 code) {
  const UINT32 ref = DisplayRefClockKHz();
  for (UINT8 i = 0; i < Clock().CoreClockTableCount; ++i) {
    const CoreClockRow& row = Clock().CoreClockTable[i];
    if (row.Code == code && row.RefClockKHz == ref) {
      if (row.KeyMHz != 0) return row.KeyMHz;
      break;
    }
  }
  const WaveformRow* rows = WaveformTable();
  for (UINT32 i = 0; i < kWaveformTableRows; ++i)
    if (rows[i].Code == code && rows[i].RefClockKHz == ref) return rows[i].KeyMHz;
  return 0;
}
