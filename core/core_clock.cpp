#include "core/core_clock.h"

#include "core/core_clock_tables.h"
#include "core/power_level.h"
#include "core/register_access.h"
#include "state/driver_state.h"

namespace {

CoreClockState& Clock() { return gDriver.core.Clock; }

UINT32 Max(UINT32 a, UINT32 b) { return a > b ? a : b; }

// Writes a new frequency code and divider; bits 21:19 are written as 7 with
// every change.
VOID ProgramCoreClockControl(UINT32 code, UINT32 dividerSelect) {
  RegUpdate32(kCoreClockControl, kCoreClockDividerMask | kCoreClockCodeMask,
              (code & kCoreClockCodeMask) | dividerSelect | kCoreClockChangeField);
}

// Key 0, the "nothing fits" result of MinimumCoreClockForOutput, is in no row and so gives null.
const WaveformRow* WaveformRowForKey(UINT32 keyMHz) {
  const WaveformRow* rows = WaveformTable();
  for (UINT32 i = 0; i < kWaveformTableRows; ++i)
    if (rows[i].KeyMHz == keyMHz) return &rows[i];
  return nullptr;
}

// The variant is tested first, so the waveform register is read on variant 1 only.
BOOLEAN WaveformActive() {
  return gDriver.core.PlatformVariant == 1 && (RegRead32(kCoreClockWaveform) & kCoreClockWaveformEnable) != 0;
}

}  // namespace

VOID SetupPeripheralRefClock() {
  UINT32 fields = 0;
  switch (gDriver.core.PlatformVariant) {
    case 2:
    case 3:
      if ((RegRead32(kPeripheralRefClockStrap) & kPeripheralRefClockStrap24MHz) != 0) {
        Clock().PeripheralRefClockKHz = kRefClock24000KHz;
        fields = PeripheralRefClockFields(24, 0, 0);
      } else {
        Clock().PeripheralRefClockKHz = kRefClock19200KHz;
        fields = PeripheralRefClockFields(19, 1, 4);  // 19 + 1/5 MHz
      }
      break;
    case 1:
    case 4:
      Clock().PeripheralRefClockKHz = kRefClock38400KHz;
      fields = PeripheralRefClockFields(38, 2, 4);  // 38 + 2/5 MHz
      break;
    default:
      // Other variants leave both the register and PeripheralRefClockKHz as they were.
      return;
  }
  RegUpdate32(kPeripheralRefClock, kPeripheralRefClockFieldsMask, fields);
}

VOID SelectCoreClockTable() {
  UINT32 variant = gDriver.core.PlatformVariant;
  // Without a table the count keeps its default of 0, so the loops over the table do nothing.
  if (variant < 1 || variant > 4) return;
  CoreClockTableRef table = CoreClockTableForVariant(variant);
  Clock().CoreClockTable = table.Rows;
  Clock().CoreClockTableCount = table.Count;
}

VOID CoreClockCodeAndDivider(UINT32 keyMHz, UINT32* code, UINT32* dividerSelect) {
  *code = 0;
  for (UINT8 i = 0; i < Clock().CoreClockTableCount; ++i) {
    // Matching the key alone is enough, because rows that share a key share its code: 652 has code
    // 1304 at both 19.2 and 38.4 MHz.
    if (Clock().CoreClockTable[i].KeyMHz == keyMHz) {
      *code = Clock().CoreClockTable[i].Code;
      break;
    }
  }
  *dividerSelect = CoreClockDividerSelect(gDriver.core.PlatformVariant, keyMHz);
}

// The ratio comes from the current key and the reference. Key 652 at 19.2 MHz gives 68: 19.2 x 68
// = 1,305.6 MHz, halved by the divider to 652.8. The caller must have stored the key already.
EFI_STATUS CorePllEnable() {
  const UINT32 variant = gDriver.core.PlatformVariant;
  const UINT32 ref = DisplayRefClockKHz();
  if (variant == 1 && ref != kRefClock38400KHz) return EFI_DEVICE_ERROR;
  PllRatioTableRef table = PllRatioTableForVariant(variant);
  UINT32 ratio = 0;
  for (UINT8 i = 0; i < table.Count; ++i) {
    if (table.Rows[i].KeyMHz == Clock().CurrentCoreClockMHz) {
      ratio = PllRatioForReference(table.Rows[i], ref);
      break;
    }
  }
  // Covers a key outside the table, a reference the row does not support and a variant without a
  // table, all before the PLL register is touched.
  if (ratio == 0) return EFI_DEVICE_ERROR;

  // The ratio is written with the enable still off, then the PLL enabled.
  RegUpdate32(kCorePll, kCorePllEnable | kCorePllRatioMask, ratio);
  RegSetBits32(kCorePll, kCorePllEnable);
  // Relaxed mode replaces the lock poll with a fixed wait and reports success without looking at
  // the lock bit.
  if (gDriver.lifecycle.RelaxedHardwareMode) {
    Stall(kCorePllRelaxedSettleUs);
    return EFI_SUCCESS;
  }
  return PollRegister(kCorePll, kCorePllLocked, PollWant::Set, kCorePllLockBudgetUs, kCorePllLockStepUs) == EFI_SUCCESS
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

EFI_STATUS CorePllDisable() {
  RegClearBits32(kCorePll, kCorePllEnable);
  if (gDriver.lifecycle.RelaxedHardwareMode) return EFI_SUCCESS;
  return PollRegister(kCorePll, kCorePllLocked, PollWant::Clear, kCorePllLockBudgetUs, kCorePllLockStepUs) ==
                 EFI_SUCCESS
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

// Needs CurrentCoreClockMHz to be the new key. Only bits 23:0 are replaced, so the enable bit in
// the numerator register keeps its state and the caller switches the timer on afterwards.
VOID UpdateDerivedTimer() {
  const UINT32 denominatorReg = RegRead32(kDerivedTimerDenominator);
  const UINT32 numeratorReg = RegRead32(kDerivedTimerNumerator);
  // Preloaded from the register because a key without a denominator entry leaves the variable
  // alone; the old value is then written back.
  UINT32 denominator = denominatorReg & kDerivedTimerValueMask;
  DerivedTimerDenominator(Clock().CurrentCoreClockMHz, &denominator);
  RegWrite32(kDerivedTimerDenominator, (denominatorReg & ~kDerivedTimerValueMask) | denominator);
  RegWrite32(kDerivedTimerNumerator, (numeratorReg & ~kDerivedTimerValueMask) | kDerivedTimerNumeratorValue);
}

// Brings the clock up at the frequency found at boot. With code 612 at 38.4 MHz the key is 307,
// and the PLL restarts at ratio 16: 614.4 MHz, halved to 307.2.
EFI_STATUS CoreClockInit() {
  // The timer stays off until its ratio matches the new clock; an error return on the way leaves
  // it off.
  RegClearBits32(kDerivedTimerNumerator, kDerivedTimerEnable);
  const UINT32 ref = DisplayRefClockKHz();
  if (ref == 0) return EFI_DEVICE_ERROR;

  // Taken before anything writes the control register, since it is the only source of the boot
  // frequency.
  const UINT32 bootCode = RegRead32(kCoreClockControl) & kCoreClockCodeMask;
  // Must precede the lookup, which searches the selected table first.
  SelectCoreClockTable();
  RegUpdate32(kBootCoreClockCode, kCoreClockCodeMask, bootCode);
  UINT32 key = CoreClockFrequencyLookup(bootCode);
  if (key == 0) {
    // A code no table knows: run the highest clock of the reference instead.
    UINT32 code = ref == kRefClock24000KHz ? kFallbackCodeRef24MHz : kFallbackCode;
    key = ref == kRefClock24000KHz ? kFallbackKeyRef24MHz : kFallbackKey;
    // Replaces the unknown code saved just above, so the kept code and the key in use agree.
    RegUpdate32(kBootCoreClockCode, kCoreClockCodeMask, code);
  }
  Clock().BootCoreClockMHz = key;
  // CorePllEnable below picks its ratio from this field.
  Clock().CurrentCoreClockMHz = key;

  EFI_STATUS status;
  if ((RegRead32(kCorePll) & kCorePllEnable) != 0) {
    status = CorePllDisable();
    if (status != EFI_SUCCESS) return status;
  }
  // Power is requested before the PLL starts at the new ratio; a refusal ends the bring-up with
  // the PLL off.
  status = PowerLevelRequest(PowerLevelDataWord(PowerLevelWordKind::PreChange, key));
  if (status != EFI_SUCCESS) return status;
  UINT32 code = 0;
  UINT32 divider = 0;
  CoreClockCodeAndDivider(key, &code, &divider);
  status = CorePllEnable();
  if (status != EFI_SUCCESS) return status;
  ProgramCoreClockControl(code, divider);
  PowerLevelNotification(PowerLevelDataWord(PowerLevelWordKind::PostChange, key));
  UpdateDerivedTimer();
  RegSetBits32(kDerivedTimerNumerator, kDerivedTimerEnable);
  return EFI_SUCCESS;
}

// Does not compare the new key with the running one; CoreClockUpdate filters out equal keys so
// that the PLL is not cycled for nothing.
EFI_STATUS CoreClockChange(UINT32 keyMHz) {
  RegClearBits32(kDerivedTimerNumerator, kDerivedTimerEnable);
  // The request covers the higher of the two clocks, as the old one still runs at this point.
  // Going from 652 to 307 asks for 652 first, and the notification at the end brings it down to
  // 307.
  EFI_STATUS status =
      PowerLevelRequest(PowerLevelDataWord(PowerLevelWordKind::PreChange, Max(Clock().CurrentCoreClockMHz, keyMHz)));
  if (status != EFI_SUCCESS) return status;
  status = CorePllDisable();
  if (status != EFI_SUCCESS) return status;
  // Belongs between the two PLL calls: CorePllEnable would otherwise restart at the old ratio.
  Clock().CurrentCoreClockMHz = keyMHz;
  status = CorePllEnable();
  if (status != EFI_SUCCESS) return status;
  UINT32 code = 0;
  UINT32 divider = 0;
  CoreClockCodeAndDivider(keyMHz, &code, &divider);
  ProgramCoreClockControl(code, divider);
  PowerLevelNotification(PowerLevelDataWord(PowerLevelWordKind::PostChange, keyMHz));
  UpdateDerivedTimer();
  RegSetBits32(kDerivedTimerNumerator, kDerivedTimerEnable);
  return EFI_SUCCESS;
}

UINT32 MinimumCoreClockForOutput(const CoreClockDemand& output, CoreClockTableChoice table) {
  // Held in 64 bits so that the multiplication by the percentage cannot overflow.
  UINT64 pixelRateKHz = output.PixelClockKHz;
  if (output.OutputKind == kOutputKindDsi) pixelRateKHz = pixelRateKHz * output.DsiBandwidthPercent / 100;
  // Normally two pixels pass per clock; a compressed eDP or DSI output with slice setting 1 gets
  // only one. At 533,250 kHz on variant 1, two pixels per clock need key 307 (614,000), while one
  // needs 556.
  UINT64 pixelsPerClock = 2;
  if ((output.OutputKind == kOutputKindEdp || output.OutputKind == kOutputKindDsi) && output.CompressionEnabled)
    pixelsPerClock = output.SlicePerLineSetting == 1 ? 1 : 2;

  const UINT32 ref = DisplayRefClockKHz();
  if (table == CoreClockTableChoice::WaveformTable) {
    const WaveformRow* rows = WaveformTable();
    for (UINT32 i = 0; i < kWaveformTableRows; ++i)
      if (rows[i].RefClockKHz == ref && pixelRateKHz < pixelsPerClock * rows[i].KeyMHz * 1000) return rows[i].KeyMHz;
    return 0;
  }
  // Rows of one reference rise by key, so the first that fits is the smallest. The comparison is
  // strict: a rate equal to the limit moves on to the next row.
  for (UINT8 i = 0; i < Clock().CoreClockTableCount; ++i) {
    const CoreClockRow& row = Clock().CoreClockTable[i];
    if (row.RefClockKHz == ref && pixelRateKHz < pixelsPerClock * row.KeyMHz * 1000) return row.KeyMHz;
  }
  return 0;
}

namespace {

UINT64 PixelRateKHz(const CoreClockDemand& output) {
  UINT64 rate = output.PixelClockKHz;
  if (output.OutputKind == kOutputKindDsi) rate = rate * output.DsiBandwidthPercent / 100;
  return rate;
}

// The pipes share the core's blend and fetch path, which moves two pixels
// per core clock cycle in all: two driven outputs need a clock that also
// carries their summed pixel rate. The sum as one demand at two pixels per
// clock; FALSE for a single output.
BOOLEAN SummedDemand(const CoreClockDemand* outputs, UINTN outputCount, CoreClockDemand* sum) {
  if (outputCount < 2) return FALSE;
  UINT64 total = 0;
  for (UINTN i = 0; i < outputCount; ++i) total += PixelRateKHz(outputs[i]);
  *sum = CoreClockDemand{};
  sum->OutputKind = kOutputKindHdmi;
  sum->PixelClockKHz = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (UINT32)total;
  return TRUE;
}

// Raises `target` to the smallest key of `table` that also carries the
// outputs' summed pixel rate, when `target` does not. FALSE when no key of
// the table carries it.
BOOLEAN RaiseForSummedRate(const CoreClockDemand* outputs, UINTN outputCount, CoreClockTableChoice table,
                           UINT32* target) {
  CoreClockDemand sum;
  if (!SummedDemand(outputs, outputCount, &sum) || CoreClockCarriesSum(*target, outputs, outputCount)) return TRUE;
  const UINT32 key = MinimumCoreClockForOutput(sum, table);
  if (key == 0) return FALSE;
  *target = Max(*target, key);
  return TRUE;
}

}  // namespace

BOOLEAN CoreClockCarriesSum(UINT32 keyMHz, const CoreClockDemand* outputs, UINTN outputCount) {
  CoreClockDemand sum;
  return !SummedDemand(outputs, outputCount, &sum) || (UINT64)sum.PixelClockKHz < 2ull * keyMHz * 1000;
}

EFI_STATUS CoreClockWaveformChange(const CoreClockDemand* outputs, UINTN outputCount) {
  UINT32 target = 0;
  for (UINTN i = 0; i < outputCount; ++i)
    target = Max(target, MinimumCoreClockForOutput(outputs[i], CoreClockTableChoice::WaveformTable));
  if (target != 0 && !RaiseForSummedRate(outputs, outputCount, CoreClockTableChoice::WaveformTable, &target))
    return EFI_DEVICE_ERROR;
  const WaveformRow* row = WaveformRowForKey(target);
  if (row == nullptr) return EFI_DEVICE_ERROR;

  RegClearBits32(kDerivedTimerNumerator, kDerivedTimerEnable);
  if (PowerLevelRequest(PowerLevelDataWord(PowerLevelWordKind::PreChange, Max(Clock().CurrentCoreClockMHz, target))) !=
      EFI_SUCCESS)
    return EFI_DEVICE_ERROR;
  ProgramCoreClockControl(row->Code, row->DividerSelect);
  RegUpdate32(kCoreClockWaveform, kCoreClockWaveformPatternMask, row->Waveform | kCoreClockWaveformEnable);
  Clock().CurrentCoreClockMHz = target;
  PowerLevelNotification(PowerLevelDataWord(PowerLevelWordKind::PostChange, target));
  RegUpdate32(kDerivedTimerDenominator, kDerivedTimerValueMask, row->TimerDenominator);
  RegUpdate32(kDerivedTimerNumerator, kDerivedTimerValueMask, kDerivedTimerNumeratorValue);
  RegSetBits32(kDerivedTimerNumerator, kDerivedTimerEnable);
  return EFI_SUCCESS;
}

EFI_STATUS CoreClockUpdate(BOOLEAN fit, const CoreClockDemand* outputs, UINTN outputCount) {
  const BOOLEAN waveformActive = WaveformActive();
  UINT32 target;
  if (fit) {
    if (waveformActive || (gDriver.core.PlatformVariant == 1 && Clock().CurrentCoreClockMHz == kWaveformBaseKeyMHz))
      return CoreClockWaveformChange(outputs, outputCount);
    target = 0;
    for (UINTN i = 0; i < outputCount; ++i) {
      UINT32 need = outputs[i].AcpiDisplayType == kAcpiDisplayTypeInternalPanel
                        ? MinimumCoreClockForOutput(outputs[i], CoreClockTableChoice::VariantTable)
                        : Clock().BootCoreClockMHz;
      target = Max(target, need);
    }
    if (target != 0 && !RaiseForSummedRate(outputs, outputCount, CoreClockTableChoice::VariantTable, &target))
      return EFI_DEVICE_ERROR;
    if (target == Clock().CurrentCoreClockMHz) return EFI_SUCCESS;
    // No clock carries the outputs: keep the running clock rather than stop
    // the PLL for a frequency it cannot produce.
    if (target == 0) return EFI_DEVICE_ERROR;
  } else {
    // The boot clock, unless the driven outputs need more than it carries.
    target = Clock().BootCoreClockMHz;
    if (!RaiseForSummedRate(outputs, outputCount, CoreClockTableChoice::VariantTable, &target)) return EFI_DEVICE_ERROR;
    if (target == Clock().CurrentCoreClockMHz) return EFI_SUCCESS;
    if (waveformActive) RegClearBits32(kCoreClockWaveform, kCoreClockWaveformEnable);
  }
  return CoreClockChange(target) == EFI_SUCCESS ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
