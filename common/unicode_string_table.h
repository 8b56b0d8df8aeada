// Language-tagged string tables (EFI_UNICODE_STRING_TABLE arrays ended by a
// NULL entry) and the three-character language matching of the name protocols.
#pragma once
#include "uefi/uefi.h"

// Finds the string for `language`. The language must match one three-character
// step of `supportedLanguages` (a terminating NUL counts as a character), then
// the first table entry whose language agrees in its first three characters.
EFI_STATUS LookupUnicodeString(const CHAR8* language, const CHAR8* supportedLanguages,
                               const EFI_UNICODE_STRING_TABLE* table, CHAR16** unicodeString);

// Adds pool copies of `language` and `unicodeString` to `*table` (which may be
// NULL), replacing the array. EFI_ALREADY_STARTED when an entry already names
// the language.
EFI_STATUS AddUnicodeString(const CHAR8* language, const CHAR8* supportedLanguages, EFI_UNICODE_STRING_TABLE** table,
                            const CHAR16* unicodeString);

// Frees every entry's language and string, then the array. NULL is accepted.
VOID FreeUnicodeStringTable(EFI_UNICODE_STRING_TABLE* table);
