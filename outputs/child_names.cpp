#include "outputs/child_names.h"

#include "common/unicode_string_table.h"
#include "common/wide_string.h"

CHAR8 kNameLanguages[] = "en-US";

namespace {

CHAR8 kEnUs[] = "en-US";

// Child names hold at most 49 characters.
constexpr UINTN kChildNameCapacity = 50;

const CHAR16* OutputKindName(UINT32 kind) {
  switch (kind) {
    case kOutputKindEdp:
      return u"EDP";
    case kOutputKindHdmi:
      return u"HDMI";
    case kOutputKindDp:
      return u"DP";
    case kOutputKindDvi:
      return u"DVI";
    case kOutputKindDsi:
      return u"MIPI";
    default:
      return u"UNKNOWN MONITOR";
  }
}

// Display indexes 0..6 are shown as 1..7; anything else as 0.
CHAR16 DisplayIndexDigit(UINT64 index) { return index <= 6 ? (CHAR16)(u'1' + index) : u'0'; }

VOID AppendOutputName(CHAR16* name, const DisplayOutput* output) {
  StrAppendBounded(name, kChildNameCapacity, OutputKindName(output->OutputKind));
  CHAR16 digit[2] = {DisplayIndexDigit(output->DisplayIndex), 0};
  StrAppendBounded(name, kChildNameCapacity, digit);
}

}  // namespace

EFI_STATUS BuildChildName(DisplayChild* child) {
  if (child == nullptr || child->Pair == nullptr || child->Pair->First == nullptr) return EFI_INVALID_PARAMETER;
  CHAR16 name[kChildNameCapacity] = {};
  const OutputPair* pair = child->Pair;
  AppendOutputName(name, pair->First);
  if (pair->PairKind == kPairClone && pair->Second != nullptr) {
    StrAppendBounded(name, kChildNameCapacity, u" + ");
    AppendOutputName(name, pair->Second);
  }
  return AddUnicodeString(kEnUs, kNameLanguages, &child->NameTable, name);
}

EFI_STATUS MarkChildNameActive(DisplayChild* child) {
  if (child == nullptr || child->NameTable == nullptr || child->NameTable[0].UnicodeString == nullptr)
    return EFI_INVALID_PARAMETER;
  CHAR16 name[kChildNameCapacity] = {};
  StrAppendBounded(name, kChildNameCapacity, child->NameTable[0].UnicodeString);
  StrAppendBounded(name, kChildNameCapacity, u"[ACTIVE]");
  EFI_UNICODE_STRING_TABLE* table = nullptr;
  const EFI_STATUS status = AddUnicodeString(kEnUs, kNameLanguages, &table, name);
  if (EFI_ERROR(status)) return status;
  FreeUnicodeStringTable(child->NameTable);
  child->NameTable = table;
  return EFI_SUCCESS;
}
