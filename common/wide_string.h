// Bounded wide-string helpers and the ASCII language-code comparisons the
// name protocols use. Capacities are in characters, terminator included.
#pragma once
#include "uefi/uefi.h"

// Copies `source` into `destination`, truncating to capacity - 1 characters.
VOID StrCopyBounded(CHAR16* destination, UINTN capacity, const CHAR16* source);
// Appends `source`, truncating so that the result keeps its terminator.
VOID StrAppendBounded(CHAR16* destination, UINTN capacity, const CHAR16* source);
// Decimal digits at the start of `s`; stops at the first non-digit.
UINTN StrDecimalToUintn(const CHAR16* s);
