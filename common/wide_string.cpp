#include "common/wide_string.h"

#include "common/efi_lib.h"

VOID StrCopyBounded(CHAR16* destination, UINTN capacity, const CHAR16* source) {
  if (capacity == 0) return;
  destination[0] = 0;
  StrAppendBounded(destination, capacity, source);
}

VOID StrAppendBounded(CHAR16* destination, UINTN capacity, const CHAR16* source) {
  if (capacity == 0) return;
  UINTN length = 0;
  while (length < capacity - 1 && destination[length] != 0) ++length;
  for (UINTN i = 0; source[i] != 0 && length < capacity - 1; ++i) destination[length++] = source[i];
  destination[length] = 0;
}

UINTN StrDecimalToUintn(const CHAR16* s) {
  UINTN value = 0;
  for (; *s >= u'0' && *s <= u'9'; ++s) value = value * 10 + (UINTN)(*s - u'0');
  return value;
}
