// Parsing the DSI sequence block: where each panel's sequences are, and
// refusal of every entry or sequence that does not lie inside the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "config_table/dsi_sequence.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value low byte first, so a length of 7 becomes 7, 0, 0, 0.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The length field counts the elements alone, not the five bytes of number and length before them:
// seven elements make a sequence of 12 bytes.
Bytes sequence(uint8_t number, const Bytes& elements) {
  Bytes s = {number};
  put32(s, uint32_t(elements.size()));
  s.insert(s.end(), elements.begin(), elements.end());
  return s;
}

// sizeDelta falsifies only the written size; the content keeps its real length. That is how a case
// claims more bytes than its entry holds.
Bytes entry(uint8_t panel, const Bytes& content, int64_t sizeDelta = 0) {
  Bytes e = {panel};
  put32(e, uint32_t(int64_t(content.size()) + sizeDelta));
  e.insert(e.end(), content.begin(), content.end());
  return e;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The block from its id byte: id, 16-bit size, version, area size S, entries.
Bytes block(const Bytes& entries, int64_t areaDelta = 0, size_t trailing = 0) {
  // The 16-bit size stays 0 and such blocks still parse, since the parser is handed the length as
  // an argument. Entries start at offset 8, after these four bytes and the 32-bit area size.
  Bytes b = {53, 0, 0, 4};
  put32(b, uint32_t(int64_t(entries.size()) + areaDelta));
  b.insert(b.end(), entries.begin(), entries.end());
  b.insert(b.end(), trailing, 0);
  return b;
}

const Bytes kSeq1 = sequence(1, {2, 0, 0x10, 0, 0, 0, 0});
const Bytes kSeq11 = sequence(11, {0});

TEST(ParseSequenceBlock, RecordsTheSequencesOfTheMatchingEntry) {
  const Bytes other = entry(0, cat({sequence(1, {0}), {0}}));
  const Bytes mine = entry(2, cat({kSeq1, kSeq11, {0}}));
  const Bytes b = block(cat({other, mine}));
  DsiSequenceSet set;
  ASSERT_EQ(ParseSequenceBlock(b.data(), b.size(), 2, &set), EFI_SUCCESS);
  EXPECT_EQ(set.Version, 4);
  // The skipped entry takes 5 + 6 + 1 = 12 bytes, so this one starts at 20 and its first sequence
  // at 25, behind the entry's five-byte header. Sequence 11 follows the 12 bytes of sequence 1, at
  // 37. Sequence n is stored at index n - 1, as a pointer into the block at its number byte, with
  // a length that includes the header.
  const size_t mineAt = 8 + other.size();
  EXPECT_EQ(set.Sequence[0], b.data() + mineAt + 5);
  EXPECT_EQ(set.SequenceLength[0], kSeq1.size());
  EXPECT_EQ(set.Sequence[10], b.data() + mineAt + 5 + kSeq1.size());
  EXPECT_EQ(set.SequenceLength[10], kSeq11.size());
  for (size_t n = 1; n < 10; ++n) EXPECT_EQ(set.Sequence[n], nullptr) << n;
}

// The content is the end marker alone, which is a valid entry: success with no sequence recorded,
// unlike a panel that has no entry.
TEST(ParseSequenceBlock, AnEntryWithoutSequencesParses) {
  const Bytes b = block(entry(0, {0}));
  DsiSequenceSet set;
  ASSERT_EQ(ParseSequenceBlock(b.data(), b.size(), 0, &set), EFI_SUCCESS);
  for (auto* s : set.Sequence) EXPECT_EQ(s, nullptr);
}

struct MalformedCase {
  const char* name;
  Bytes block;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedSequenceBlock : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSequenceBlock, IsRefusedWithoutReadingPastIt) {
  // The block is copied to a buffer of exactly its size so that a read past
  // it is caught by the address sanitizer build.
  const Bytes& source = GetParam().block;
  std::vector<uint8_t> exact(source.begin(), source.end());
  DsiSequenceSet set;
  std::memset(&set, 0xA5, sizeof(set));
  EXPECT_EQ(ParseSequenceBlock(exact.empty() ? nullptr : exact.data(), exact.size(), 2, &set),
            EFI_INVALID_PARAMETER);
  // The 0xA5 fill above shows that a refusal resets the whole set, so no stale pointer is left
  // even when a sequence was accepted before the error.
  EXPECT_EQ(set.Version, 0);
  for (auto* s : set.Sequence) EXPECT_EQ(s, nullptr);
  for (auto l : set.SequenceLength) EXPECT_EQ(l, 0u);
}

// Most cases break one length by a little, the huge ones by overflow: a size of 0xFFFFFFFF plus
// the five header bytes wraps to 4 in 32 bits, which would seem to lie inside the block. Trailing
// bytes keep an overlong entry within the block, so that only the check against the area can
// refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedSequenceBlock,
    ::testing::Values(
        MalformedCase{"NoBlock", {}},
        MalformedCase{"ShorterThanItsHeader", {53, 0, 0, 4, 1, 0}},
        MalformedCase{"EmptyEntriesArea", block({}, 0, 16)},
        MalformedCase{"AreaLargerThanTheBlock", block(entry(2, cat({kSeq1, {0}})), 1)},
        MalformedCase{"NoEntryForThePanel", block(entry(0, cat({kSeq1, {0}})))},
        MalformedCase{"EntryHeaderCutByTheArea", block(cat({entry(0, {0}), {2, 9, 0}}))},
        MalformedCase{"EntryLargerThanTheArea", block(entry(2, cat({kSeq1, {0}}), 1), 0, 8)},
        MalformedCase{"EntrySizeHuge", block(cat({{2, 0xFF, 0xFF, 0xFF, 0xFF}, kSeq1, {0}}))},
        MalformedCase{"SkippedEntrySizeHuge", block(cat({{0, 0xFF, 0xFF, 0xFF, 0xFF}, entry(2, {0})}))},
        MalformedCase{"SkippedEntryRunsPastTheArea", block(cat({entry(0, {0}, 50), entry(2, {0})}))},
        MalformedCase{"SequenceNumberTwelve", block(entry(2, cat({sequence(12, {0}), {0}})))},
        // Sequence 1 claims 20 element bytes; its entry holds 3 (the next
        // entry's bytes follow inside the block).
        MalformedCase{"SequenceLargerThanItsEntry",
                      block(cat({entry(2, {1, 20, 0, 0, 0, 0, 0, 0}), entry(3, Bytes(20, 0))}))},
        MalformedCase{"SequenceHeaderCutByTheEntry", block(entry(2, {1, 4, 0}))},
        MalformedCase{"NoEndOfEntry", block(entry(2, kSeq1))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
