#include "core/core_clock_tables.h"
#include "core/registers/core_clock_registers.h"


namespace {

// The code is twice the frequency in MHz less 2, rounded: 172.8 gives 343.6, stored as 344. Within
// one reference the keys must rise, because MinimumCoreClockForOutput takes the first row that
// fits.
constexpr CoreClockRow kCoreClockRowsVariants2To4[] = {
    {344, 172, kRefClock19200KHz},  {350, 176, kRefClock24000KHz},  {356, 179, kRefClock38400KHz},
    {382, 192, kRefClock19200KHz},  {382, 192, kRefClock24000KHz},  {382, 192, kRefClock38400KHz},
    {612, 307, kRefClock19200KHz},  {612, 307, kRefClock38400KHz},  {622, 312, kRefClock24000KHz},
    {1102, 552, kRefClock24000KHz}, {1112, 556, kRefClock19200KHz}, {1112, 556, kRefClock38400KHz},
    {1294, 648, kRefClock24000KHz}, {1304, 652, kRefClock19200KHz}, {1304, 652, kRefClock38400KHz},
};

// Key 326 exists only for this variant: the PLL runs at ratio 34 and is divided by 4, so 1,305.6 /
// 4 = 326.4 MHz.
constexpr CoreClockRow kCoreClockRowsVariant1[] = {
    {344, 172, kRefClock38400KHz}, {382, 192, kRefClock38400KHz},  {612, 307, kRefClock38400KHz},
    {651, 326, kRefClock38400KHz}, {1112, 556, kRefClock38400KHz}, {1304, 652, kRefClock38400KHz},
};

// Every row runs the PLL at ratio 34 (1,305.6 MHz) divided by 2; the pattern
// keeps (set slots / 16) of the pulses.
constexpr WaveformRow kWaveformRows[kWaveformTableRows] = {
    {163, 34, 0, kRefClock38400KHz, 324, 0x8888, 408},   {204, 34, 0, kRefClock38400KHz, 406, 0x9248, 510},
    {244, 34, 0, kRefClock38400KHz, 488, 0xA4A4, 612},   {285, 34, 0, kRefClock38400KHz, 569, 0xA54A, 714},
    {326, 34, 0, kRefClock38400KHz, 651, 0xAAAA, 816},   {367, 34, 0, kRefClock38400KHz, 732, 0xAD5A, 918},
    {408, 34, 0, kRefClock38400KHz, 814, 0xB6B6, 1020},  {448, 34, 0, kRefClock38400KHz, 896, 0xDBB6, 1122},
    {489, 34, 0, kRefClock38400KHz, 977, 0xEEEE, 1224},  {530, 34, 0, kRefClock38400KHz, 1059, 0xF7DE, 1326},
    {571, 34, 0, kRefClock38400KHz, 1140, 0xFEFE, 1428}, {612, 34, 0, kRefClock38400KHz, 1222, 0xFFFE, 1530},
    {652, 34, 0, kRefClock38400KHz, 1304, 0xFFFF, 1632},
};

// Variant 1 runs only from a 38.4 MHz reference.
constexpr PllRatioRow kPllRatiosVariant1[] = {
    {172, 0, 9, 0, 0},  {192, 0, 10, 0, 0}, {307, 0, 16, 0, 0},
    {326, 0, 34, 0, 0}, {556, 0, 29, 0, 0}, {652, 0, 34, 0, 0},
};

// Reference times ratio is the PLL output, which the divider then cuts down: key 176 is 24 x 22 =
// 528 MHz, divided by 3. A ratio of 0 makes CorePllEnable fail for that reference.
constexpr PllRatioRow kPllRatiosVariants2To4[] = {
    {172, 27, 0, 0, 0},  {176, 0, 0, 22, 0},  {179, 0, 14, 0, 0},  {192, 20, 10, 16, 0}, {307, 32, 16, 0, 0},
    {312, 0, 0, 26, 0},  {552, 0, 0, 46, 0},  {556, 58, 29, 0, 0}, {648, 0, 0, 54, 0},   {652, 68, 34, 0, 0},
};

// Pairs a key with its derived timer denominator. With the numerator fixed at 60, clock x 60 /
// denominator stays at 24 MHz: 652.8 x 60 / 1632 = 24.
struct KeyValue {
  UINT32 KeyMHz;
  UINT32 Value;
};

// 2.5 x the frequency in MHz.
constexpr KeyValue kTimerDenominators[] = {
    {172, 432}, {176, 440}, {179, 448},   {192, 480},   {307, 768},   {312, 780},
    {324, 810}, {326, 816}, {552, 1380}, {556, 1392}, {648, 1620}, {652, 1632},
};

constexpr UINT32 kFractionalKeys[] = {163, 172, 244, 285, 307, 326, 367, 448, 489, 530, 556, 571, 652};
// Contains every waveform key, so a low frequency does not imply a low level: 163 is a gated
// 1,305.6 MHz PLL and needs level 3 just as 652 does.
constexpr UINT32 kLevel3Keys[] = {163, 204, 244, 285, 326, 367, 408, 448, 489, 530, 571, 612, 648, 652};
constexpr UINT32 kLevel2Keys[] = {552, 556};

// Takes the length from the array type, so rows can be added without a separate count; a plain
// pointer does not compile.
template <typename T, UINTN N>
constexpr UINTN CountOf(const T (&)[N]) {
  return N;
}

template <UINTN N>
BOOLEAN Contains(const UINT32 (&keys)[N], UINT32 key) {
  for (UINTN i = 0; i < N; ++i)
    if (keys[i] == key) return TRUE;
  return FALSE;
}

}  // namespace

// The count is narrowed to 8 bits, which limits a table to 255 rows. Callers loop on it, so the
// null table of an unknown variant is never dereferenced.
CoreClockTableRef CoreClockTableForVariant(UINT32 variant) {
  if (variant == 1) return {kCoreClockRowsVariant1, (UINT8)CountOf(kCoreClockRowsVariant1)};
  if (variant >= 2 && variant <= 4) return {kCoreClockRowsVariants2To4, (UINT8)CountOf(kCoreClockRowsVariants2To4)};
  return {nullptr, 0};
}

PllRatioTableRef PllRatioTableForVariant(UINT32 variant) {
  if (variant == 1) return {kPllRatiosVariant1, (UINT8)CountOf(kPllRatiosVariant1)};
  if (variant >= 2 && variant <= 4) return {kPllRatiosVariants2To4, (UINT8)CountOf(kPllRatiosVariants2To4)};
  return {nullptr, 0};
}

UINT32 PllRatioForReference(const PllRatioRow& row, UINT32 refClockKHz) {
  switch (refClockKHz) {
    case kRefClock19200KHz:
      return row.Ratio19200;
    case kRefClock38400KHz:
      return row.Ratio38400;
    case kRefClock24000KHz:
      return row.Ratio24000;
    // Includes reference 0, the result for an unsupported strap.
    default:
      return 0;
  }
}

// Carries no count; callers must bound their loops with kWaveformTableRows.
const WaveformRow* WaveformTable() { return kWaveformRows; }

// Has to agree with the PLL ratios: key 172 runs the PLL at 518.4 MHz and reaches 172.8 only with
// divide by 3. The result is already in register position.
UINT32 CoreClockDividerSelect(UINT32 variant, UINT32 keyMHz) {
  if (variant == 1) return keyMHz == 326 ? kCoreClockDivideBy4 : kCoreClockDivideBy2;
  if (variant >= 2 && variant <= 4)
    return (keyMHz == 172 || keyMHz == 176 || keyMHz == 179) ? kCoreClockDivideBy3 : kCoreClockDivideBy2;
  return kCoreClockDivideBy2;
}

// On a miss the output is left untouched, and UpdateDerivedTimer relies on that to keep the
// register's present value.
BOOLEAN DerivedTimerDenominator(UINT32 keyMHz, UINT32* denominator) {
  for (const KeyValue& entry : kTimerDenominators) {
    if (entry.KeyMHz == keyMHz) {
      *denominator = entry.Value;
      return TRUE;
    }
  }
  return FALSE;
}

// Listed keys go up by one whatever the size of their fraction: 172 (172.8) becomes 173 and 163
// (163.2) becomes 164. Keys not listed, such as 192, come back unchanged.
UINT32 RoundedMHz(UINT32 keyMHz) { return Contains(kFractionalKeys, keyMHz) ? keyMHz + 1 : keyMHz; }

UINT32 FrequencyPowerLevel(UINT32 keyMHz) {
  if (Contains(kLevel3Keys, keyMHz)) return 3;
  if (Contains(kLevel2Keys, keyMHz)) return 2;
  // Level 0 takes all keys in neither list, such as 172, 192 and 307, and unknown ones too, so a
  // new fast clock must be added to a list.
  return 0;
}
