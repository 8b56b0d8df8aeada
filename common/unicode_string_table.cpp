/*
 * Keeps tables that map a language code to a display string, as pool-allocated arrays ended by an
 * entry whose Language is null. Adding builds a larger array and replaces the caller's pointer,
 * lookup walks the array, and freeing releases the strings and then the array. Adding and lookup
 * both first check the language against the caller's list of supported codes.
 */
#include "common/unicode_string_table.h"

#include "common/efi_lib.h"

namespace {

constexpr UINTN kLanguageStep = 3;

// Equal over the first three characters, where a NUL ends both strings; never
// reads past a terminator.
bool FirstThreeEqual(const CHAR8* a, const CHAR8* b) {
  for (UINTN k = 0; k < kLanguageStep; ++k) {
    if (a[k] != b[k]) return false;
    if (a[k] == 0) return true;
  }
  return true;
}

// The supported list is packed three-character codes without separators. With "engfra" and "fra",
// offset 0 fails and offset 3 matches. The inner loop looks for the terminator before the offset
// advances, so the scan never steps past the end.
bool LanguageSupported(const CHAR8* language, const CHAR8* supported) {
  for (UINTN i = 0;; i += kLanguageStep) {
    if (FirstThreeEqual(supported + i, language)) return true;
    for (UINTN k = 0; k < kLanguageStep; ++k) {
      if (supported[i + k] == 0) return false;
    }
  }
}

// Whether the ';'-separated list holds an item equal to `language` over the
// item's length.
bool ListNamesLanguage(const CHAR8* list, const CHAR8* language) {
  // With "eng;fra" and "fra", the first item fails at once, the step of length + 1 skips the
  // semicolon, and the second item matches.
  const CHAR8* item = list;
  for (;;) {
    UINTN length = 0;
    while (item[length] != 0 && item[length] != ';') ++length;
    UINTN k = 0;
    while (k < length && language[k] == item[k]) ++k;
    if (length != 0 && k == length) return true;
    if (item[length] == 0) return false;
    item += length + 1;
  }
}

// A null table counts as zero entries, so a caller can start adding from a null pointer.
UINTN EntryCount(const EFI_UNICODE_STRING_TABLE* table) {
  UINTN n = 0;
  if (table != nullptr) {
    while (table[n].Language != nullptr) ++n;
  }
  return n;
}

}  // namespace

EFI_STATUS LookupUnicodeString(const CHAR8* language, const CHAR8* supportedLanguages,
                               const EFI_UNICODE_STRING_TABLE* table, CHAR16** unicodeString) {
  if (unicodeString == nullptr || language == nullptr) return EFI_INVALID_PARAMETER;
  if (supportedLanguages == nullptr || supportedLanguages[0] == 0 || table == nullptr) return EFI_UNSUPPORTED;
  if (!LanguageSupported(language, supportedLanguages)) return EFI_UNSUPPORTED;
  for (const EFI_UNICODE_STRING_TABLE* entry = table; entry->Language != nullptr; ++entry) {
    if (FirstThreeEqual(entry->Language, language)) {
      *unicodeString = entry->UnicodeString;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS AddUnicodeString(const CHAR8* language, const CHAR8* supportedLanguages, EFI_UNICODE_STRING_TABLE** table,
                            const CHAR16* unicodeString) {
  if (unicodeString == nullptr || table == nullptr || unicodeString[0] == 0 || language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (supportedLanguages == nullptr || supportedLanguages[0] == 0) return EFI_UNSUPPORTED;
  if (!LanguageSupported(language, supportedLanguages)) return EFI_UNSUPPORTED;

  UINTN count = EntryCount(*table);
  for (UINTN i = 0; i < count; ++i) {
    if (ListNamesLanguage((*table)[i].Language, language)) return EFI_ALREADY_STARTED;
  }

  EFI_UNICODE_STRING_TABLE* grown = nullptr;
  CHAR8* languageCopy = nullptr;
  CHAR16* stringCopy = nullptr;
  UINTN languageBytes = AsciiStrLen(language) + 1;
  UINTN stringBytes = (StrLen16(unicodeString) + 1) * sizeof(CHAR16);
  // The two extra entries are the new one and the zeroed terminator. All allocation happens before
  // the caller's table is touched, so a failure leaves it unchanged, and pointers still null are
  // ignored by PoolFree.
  if (EFI_ERROR(PoolNewArrayZeroed(count + 2, &grown)) ||
      EFI_ERROR(PoolAllocate(languageBytes, (VOID**)&languageCopy)) ||
      EFI_ERROR(PoolAllocate(stringBytes, (VOID**)&stringCopy))) {
    PoolFree(grown);
    PoolFree(languageCopy);
    PoolFree(stringCopy);
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy(languageCopy, language, languageBytes);
  MemCopy(stringCopy, unicodeString, stringBytes);
  if (count != 0) MemCopy(grown, *table, count * sizeof(EFI_UNICODE_STRING_TABLE));
  grown[count].Language = languageCopy;
  grown[count].UnicodeString = stringCopy;
  // The old strings moved to the new array; only the old array goes.
  PoolFree(*table);
  *table = grown;
  return EFI_SUCCESS;
}

// Every string is freed too, so pass only tables whose strings came from the pool.
VOID FreeUnicodeStringTable(EFI_UNICODE_STRING_TABLE* table) {
  if (table == nullptr) return;
  for (EFI_UNICODE_STRING_TABLE* entry = table; entry->Language != nullptr; ++entry) {
    PoolFree(entry->Language);
    PoolFree(entry->UnicodeString);
  }
  PoolFree(table);
}
