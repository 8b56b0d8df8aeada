// Driver, version and child names, and the language matching of the name
// protocols (languages compared by their first three characters).
#include <gtest/gtest.h>

#include <string>

#include "common/unicode_string_table.h"
#include "driver/driver_names.h"
#include "support/driver_rig.h"

namespace drivertest {
namespace {

// Checks the string tables behind the driver's names, then the names themselves. Lookups run first
// on hand-made tables and then on ones grown by AddUnicodeString; BuildChildName leaves the same
// kind of table in child.NameTable, so child names are read back through LookupUnicodeString too.
// Tests that allocate create a Rig first and count its live blocks, and a table must be freed
// before that count can reach zero. Str turns a null result into visible text, as building a
// string from null is undefined.
std::u16string Str(const CHAR16* s) { return s == nullptr ? u"(null)" : std::u16string(s); }

CHAR8 kEnUs[] = "en-US";
CHAR8 kFrFr[] = "fr-FR";
CHAR16 kEnglish[] = u"English";
CHAR16 kFrench[] = u"French";

TEST(LookupUnicodeString, MatchesLanguagesByTheirFirstThreeCharacters) {
  // The entry with two null pointers ends the table; no length is passed to the lookup.
  EFI_UNICODE_STRING_TABLE table[] = {{kEnUs, kEnglish}, {kFrFr, kFrench}, {nullptr, nullptr}};
  struct Case {
    const char* name;
    const char* language;
    const char* supported;
    EFI_STATUS status;
    const CHAR16* found;
  } cases[] = {
      {"exact", "en-US", "en-US", EFI_SUCCESS, kEnglish},
      {"same prefix", "en-GB", "en-US", EFI_SUCCESS, kEnglish},
      {"two letters only", "en", "en-US", EFI_UNSUPPORTED, nullptr},
      {"three-letter code", "eng", "en-US", EFI_UNSUPPORTED, nullptr},
      {"empty language", "", "en-US", EFI_UNSUPPORTED, nullptr},
      // "US" plus its NUL is the second step of "en-US", but no entry starts so.
      {"second step but no entry", "US", "en-US", EFI_UNSUPPORTED, nullptr},
      {"later step of a list", "fr-CA", "en-US;fr-FR", EFI_SUCCESS, kFrench},
      {"not offered", "fr-FR", "en-US", EFI_UNSUPPORTED, nullptr},
      {"empty supported list", "en-US", "", EFI_UNSUPPORTED, nullptr},
  };
  // The language must match a step of the supported list and then a table entry. Steps are three
  // characters long: "en-US;fr-FR" splits into "en-", "US;", "fr-" and "FR", so "fr-CA" matches at
  // the third. "en" fails because its third character is the NUL, not a hyphen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHAR16* out = nullptr;
    EXPECT_EQ(LookupUnicodeString(c.language, c.supported, table, &out), c.status);
    // `out` starts as null for each case, so this also shows that a failed lookup writes no
    // string.
    EXPECT_EQ(out, c.found);
  }
}

TEST(LookupUnicodeString, RefusesMissingArguments) {
  EFI_UNICODE_STRING_TABLE table[] = {{kEnUs, kEnglish}, {nullptr, nullptr}};
  CHAR16* out = nullptr;
  // A missing output or language is a caller's error, while a missing supported list or table only
  // means that nothing is on offer, hence the two different codes.
  EXPECT_EQ(LookupUnicodeString("en-US", "en-US", table, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupUnicodeString(nullptr, "en-US", table, &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupUnicodeString("en-US", nullptr, table, &out), EFI_UNSUPPORTED);
  EXPECT_EQ(LookupUnicodeString("en-US", "en-US", nullptr, &out), EFI_UNSUPPORTED);
}

TEST(UnicodeStringTable, AddsCopiesAndRefusesDuplicatesAndBadArguments) {
  support::Rig pool{support::Hardware::kNone};
  EFI_UNICODE_STRING_TABLE* table = nullptr;
  CHAR16 name[] = u"HDMI3";
  // The table pointer starts as null and is passed by address, because the first add has to create
  // the table.
  ASSERT_EQ(AddUnicodeString("en-US", "en-US;fr-FR", &table, name), EFI_SUCCESS);
  name[0] = u'X';  // the table holds its own copy
  ASSERT_EQ(AddUnicodeString("fr-FR", "en-US;fr-FR", &table, u"HDMI3 fr"), EFI_SUCCESS);

  CHAR16* out = nullptr;
  ASSERT_EQ(LookupUnicodeString("en-US", "en-US;fr-FR", table, &out), EFI_SUCCESS);
  EXPECT_EQ(Str(out), u"HDMI3");
  ASSERT_EQ(LookupUnicodeString("fr-FR", "en-US;fr-FR", table, &out), EFI_SUCCESS);
  EXPECT_EQ(Str(out), u"HDMI3 fr");
  // Two entries are in, so index 2 must hold the terminator that lookups stop at.
  EXPECT_EQ(table[2].Language, nullptr);

  struct Case {
    const char* name;
    const char* language;
    const char* supported;
    bool nullTable;
    const CHAR16* string;
    EFI_STATUS status;
  } cases[] = {
      {"language already named", "en-US", "en-US;fr-FR", false, u"again", EFI_ALREADY_STARTED},
      {"empty string", "en-GB", "en-US", false, u"", EFI_INVALID_PARAMETER},
      {"no string", "en-GB", "en-US", false, nullptr, EFI_INVALID_PARAMETER},
      {"no table pointer", "en-GB", "en-US", true, u"x", EFI_INVALID_PARAMETER},
      {"no supported list", "en-GB", nullptr, false, u"x", EFI_UNSUPPORTED},
      {"language not offered", "de-DE", "en-US", false, u"x", EFI_UNSUPPORTED},
  };
  // Taken after the two good adds, so that each refused add below can be shown to leave no block
  // behind.
  size_t blocks = pool.liveBlocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad-argument cases use "en-GB" because it is on offer through "en-" yet does not count
    // as a duplicate of the stored "en-US", which leaves the bad argument as the only cause.
    EXPECT_EQ(AddUnicodeString(c.language, c.supported, c.nullTable ? nullptr : &table, c.string), c.status);
    EXPECT_EQ(pool.liveBlocks(), blocks);
  }
  FreeUnicodeStringTable(table);
  EXPECT_EQ(pool.liveBlocks(), 0u);
  // Freeing a null table must be harmless, since a table that never got an entry is still null.
  FreeUnicodeStringTable(nullptr);
}

// The duplicate check is finer than the lookup. "en-GB" is refused as the second item of the
// stored list, but "en-AU" is accepted although it shares "en-" with both items.
TEST(UnicodeStringTable, DuplicateCheckUsesEachItemOfAnEntrysLanguageList) {
  support::Rig pool{support::Hardware::kNone};
  EFI_UNICODE_STRING_TABLE* table = nullptr;
  ASSERT_EQ(AddUnicodeString("en-US;en-GB", "en-US", &table, u"name"), EFI_SUCCESS);
  EXPECT_EQ(AddUnicodeString("en-GB", "en-US", &table, u"other"), EFI_ALREADY_STARTED);
  EXPECT_EQ(AddUnicodeString("en-AU", "en-US", &table, u"other"), EFI_SUCCESS);
  FreeUnicodeStringTable(table);
  EXPECT_EQ(pool.liveBlocks(), 0u);
}

TEST(UnicodeStringTable, AllocationFailureLeavesTableAndPoolAsTheyWere) {
  // Fails the first, second and third allocation of the second add in turn, so each partly
  // finished state has to be undone.
  for (size_t failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    support::Rig pool{support::Hardware::kNone};
    EFI_UNICODE_STRING_TABLE* table = nullptr;
    ASSERT_EQ(AddUnicodeString("en-US", "en-US;fr-FR", &table, u"first"), EFI_SUCCESS);
    // The caller's pointer may change only once everything has succeeded; after a failure it must
    // still lead to the old, intact table.
    EFI_UNICODE_STRING_TABLE* before = table;
    size_t blocks = pool.liveBlocks();
    pool.failAllocation(failing);
    EXPECT_EQ(AddUnicodeString("fr-FR", "en-US;fr-FR", &table, u"second"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(table, before);
    EXPECT_EQ(pool.liveBlocks(), blocks);
    FreeUnicodeStringTable(table);
    EXPECT_EQ(pool.liveBlocks(), 0u);
  }
}

TEST(DriverNames, NameVersionStringAndBindingVersionAreExact) {
  support::Rig pool{support::Hardware::kNone};
  // Run before any name is asked for, as the queries below rely on what it sets up.
  InitializeDriverNames();
  CHAR16* out = nullptr;
  CHAR8 enUs[] = "en-US", enGb[] = "en-GB", en[] = "en";
  ASSERT_EQ(GetDriverName(&gDisplayComponentName2, enUs, &out), EFI_SUCCESS);
  EXPECT_EQ(Str(out), u"Movar(R) GOP Driver [20.0.1053]");
  // "en-GB" gets the English name through the shared "en-" prefix, while plain "en" is refused
  // below, the same rule as in the lookup tests.
  ASSERT_EQ(gDisplayDriverVersionName.GetDriverName(&gDisplayDriverVersionName, enGb, &out), EFI_SUCCESS);
  EXPECT_EQ(Str(out), u"Movar(R) GOP Driver [20.0.1053]");
  EXPECT_EQ(GetDriverName(&gDisplayComponentName2, en, &out), EFI_UNSUPPORTED);
  EXPECT_EQ(GetDriverName(&gDisplayComponentName2, nullptr, &out), EFI_INVALID_PARAMETER);

  ASSERT_EQ(GetDriverVersion(&gDisplayDriverVersionName, enUs, &out), EFI_SUCCESS);
  EXPECT_EQ(Str(out), u"20.0.1053");
  EXPECT_EQ(GetDriverVersion(&gDisplayDriverVersionName, nullptr, &out), EFI_INVALID_PARAMETER);

  CHAR16* driverString = gDisplayDriverString.GetDriverString();
  ASSERT_NE(driverString, nullptr);
  EXPECT_EQ(Str(driverString), u"");
  EXPECT_EQ(gDisplayDriverString.Revision, 1u);

  // The numeric form of the version string above: 20 is 0x14 in the top byte and 1053 is 0x41D in
  // the low bits. A new version has to change both.
  EXPECT_EQ(DriverBindingVersion(), 0x1400041Du);
  EXPECT_EQ(std::string(gDisplayComponentName2.SupportedLanguages), "en-US");
  EXPECT_EQ(std::string(gDisplayDriverVersionName.SupportedLanguages), "en-US");
  // Nothing was freed in this test, so the names handed out are not pool blocks the caller would
  // have to release.
  EXPECT_EQ(pool.liveBlocks(), 0u);
}

// Sets the signature as well, which the test below uses to tell a filled second output from an
// empty one.
DisplayOutput Output(UINT32 kind, UINT64 index) {
  DisplayOutput o{};
  o.Signature = kDisplayOutputSignature;
  o.OutputKind = kind;
  o.DisplayIndex = index;
  return o;
}

TEST(ChildNames, NameFollowsKindsAndDisplayIndexes) {
  struct Case {
    const char* name;
    DisplayOutput first;
    bool clone;
    DisplayOutput second;
    std::u16string expected;
  } cases[] = {
      {"single HDMI", Output(kOutputKindHdmi, 2), false, {}, u"HDMI3"},
      {"clone of panel and DP", Output(kOutputKindEdp, 0), true, Output(kOutputKindDp, 1), u"EDP1 + DP2"},
      {"DSI panel, last digit", Output(kOutputKindDsi, 6), false, {}, u"MIPI7"},
      {"index 7 shows 0", Output(kOutputKindDvi, 7), false, {}, u"DVI0"},
      {"unknown kind", Output(9, 0), false, {}, u"UNKNOWN MONITOR1"},
      {"second slot of a single pair is not named", Output(kOutputKindDp, 3), false, Output(kOutputKindHdmi, 4),
       u"DP4"},
  };
  // Taken by non-const reference because the pair stores pointers to the outputs inside the case
  // itself.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::Rig pool{support::Hardware::kNone};
    OutputPair pair{};
    pair.PairKind = c.clone ? kPairClone : kPairSingle;
    pair.First = &c.first;
    // An output left as {} has signature 0 and becomes a null pointer. In the last case the second
    // output is set but the pair is single, so only the pair kind keeps it out of the name.
    pair.Second = c.second.Signature != 0 ? &c.second : nullptr;
    DisplayChild child{};
    child.Signature = kDisplayChildSignature;
    child.Pair = &pair;
    ASSERT_EQ(BuildChildName(&child), EFI_SUCCESS);
    CHAR16* out = nullptr;
    ASSERT_EQ(LookupUnicodeString("en-US", kNameLanguages, child.NameTable, &out), EFI_SUCCESS);
    // The digit is the index plus one, so index 6 gives 7, but index 7 gives 0 and not 8. A clone
    // joins both names with " + ".
    EXPECT_EQ(Str(out), c.expected);
    FreeUnicodeStringTable(child.NameTable);
    EXPECT_EQ(pool.liveBlocks(), 0u);
  }
}

// Tried first with no pair at all, then with a pair whose outputs are null; neither attempt may
// leave a name table behind.
TEST(ChildNames, ChildWithoutOutputsIsRefused) {
  support::Rig pool{support::Hardware::kNone};
  DisplayChild child{};
  EXPECT_EQ(BuildChildName(&child), EFI_INVALID_PARAMETER);
  OutputPair pair{};
  child.Pair = &pair;
  EXPECT_EQ(BuildChildName(&child), EFI_INVALID_PARAMETER);
  EXPECT_EQ(child.NameTable, nullptr);
}

}  // namespace
}  // namespace drivertest
