// The firmware image's own memory and string functions (platform/efi),
// built here under other names beside the host's C library and checked
// against it.
#define memset RuntimeMemset
// The renames must stand before the two .cpp includes and be undone right after them, so that
// std::memcpy and the rest in the tests below mean the host's functions.
#define memcpy RuntimeMemcpy
#define memmove RuntimeMemmove
#define memcmp RuntimeMemcmp
#define strlen RuntimeStrlen
#define strncmp RuntimeStrncmp
#define strcmp RuntimeStrcmp
#define _fltused RuntimeFltused
#include "platform/efi/libc_shim.cpp"
#include "platform/efi/runtime.cpp"
#undef memset
#undef memcpy
#undef memmove
#undef memcmp
#undef strlen
#undef strncmp
#undef strcmp
#undef _fltused

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Counts up from 1 and wraps after 255, so the 64 bytes of the move test all differ and a
// misplaced byte is visible.
std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), (unsigned char)1);
  return v;
}

// Moves within one buffer, overlapping forwards and backwards, against memmove.
TEST(EfiRuntime, MemmoveHandlesEveryOverlap) {
  // A move from 0 to 1 must run from the end and one from 1 to 0 from the start, or bytes are
  // overwritten before they are read. The other rows add a zero length, the last byte, and ranges
  // that touch or lie apart.
  struct Case {
    size_t from, to, length;
  } cases[] = {{0, 0, 16}, {0, 1, 40}, {1, 0, 40}, {0, 7, 33}, {7, 0, 33}, {3, 40, 20},
               {40, 3, 20}, {0, 63, 1}, {10, 11, 0}, {0, 32, 32}, {32, 0, 32}};
  for (const Case& c : cases) {
    std::vector<unsigned char> mine = Pattern(64), expected = Pattern(64);
    EXPECT_EQ(RuntimeMemmove(mine.data() + c.to, mine.data() + c.from, c.length), mine.data() + c.to);
    std::memmove(expected.data() + c.to, expected.data() + c.from, c.length);
    // The whole buffer is compared, so writes outside the target range fail too.
    EXPECT_EQ(mine, expected) << c.from << " -> " << c.to << ", " << c.length << " bytes";
  }
}

// Every length through the small cases and a few loop turns, at every
// alignment of destination and source and every overlap in both directions
// up to beyond a loop turn, against memmove; bytes beside the destination stay.
TEST(EfiRuntime, MemmoveAtEveryLengthAlignmentAndOverlap) {
  const std::vector<unsigned char> base = Pattern(1024);
  for (size_t length = 0; length <= 300; ++length)
    for (size_t to = 200; to < 216; ++to)
      for (long shift = -70; shift <= 70; ++shift) {
        const size_t from = size_t(long(to) + shift);
        std::vector<unsigned char> mine = base, expected = base;
        RuntimeMemmove(mine.data() + to, mine.data() + from, length);
        std::memmove(expected.data() + to, expected.data() + from, length);
        ASSERT_EQ(mine, expected) << from << " -> " << to << ", " << length << " bytes";
      }
}

// Blocks long enough for the streaming stores, at odd addresses: apart,
// overlapping forwards (no streaming) and backwards; and fills of every small
// length at every alignment and a long one.
TEST(EfiRuntime, LongMovesAndFillsAtOddAddresses) {
  const size_t n = (4u << 20) + 77;
  std::vector<unsigned char> base(2 * n + 300);
  for (size_t i = 0; i < base.size(); ++i) base[i] = (unsigned char)(i * 131 + i / 251);
  struct Case {
    size_t from, to;
  } cases[] = {{3, n + 150}, {n + 150, 5}, {101, 37}, {37, 101}, {9, 9 + 4096 + 3}};
  for (const Case& c : cases) {
    std::vector<unsigned char> mine = base, expected = base;
    RuntimeMemmove(mine.data() + c.to, mine.data() + c.from, n);
    std::memmove(expected.data() + c.to, expected.data() + c.from, n);
    ASSERT_TRUE(mine == expected) << c.from << " -> " << c.to;
  }
  for (size_t length : {size_t(0), size_t(1), size_t(3), size_t(15), size_t(33), size_t(64), size_t(65), size_t(200), n})
    for (size_t at = 0; at < 16; ++at) {
      std::vector<unsigned char> mine(n + 64, 0xEE), expected = mine;
      RuntimeMemset(mine.data() + at, 0x5A, length);
      std::memset(expected.data() + at, 0x5A, length);
      ASSERT_TRUE(mine == expected) << length << " bytes at " << at;
    }
}

TEST(EfiRuntime, SetCopyAndCompare) {
  for (size_t n : {0u, 1u, 7u, 64u, 1000u}) {
    // One guard byte of 0xEE lies on each side of the n bytes written.
    std::vector<unsigned char> a(n + 2, 0xEE), b = Pattern(n + 2);
    EXPECT_EQ(RuntimeMemset(a.data() + 1, 0x5A, n), a.data() + 1);
    for (size_t i = 0; i < n + 2; ++i) EXPECT_EQ(a[i], (i == 0 || i == n + 1) ? 0xEE : 0x5A) << n << " at " << i;
    EXPECT_EQ(RuntimeMemcpy(a.data() + 1, b.data(), n), a.data() + 1);
    EXPECT_EQ(std::memcmp(a.data() + 1, b.data(), n), 0) << n;
    EXPECT_EQ(a[n + 1], 0xEE) << n;
  }
  const unsigned char x[] = {1, 2, 3, 0x80}, y[] = {1, 2, 4, 0x01};
  EXPECT_EQ(RuntimeMemcmp(x, y, 2), 0);
  EXPECT_LT(RuntimeMemcmp(x, y, 3), 0);
  EXPECT_GT(RuntimeMemcmp(y, x, 3), 0);
  // Bytes compare as unsigned.
  EXPECT_GT(RuntimeMemcmp(x + 3, y + 3, 1), 0);
}

TEST(EfiRuntime, StringsCompareAsTheCLibraryDoes) {
  const char* words[] = {"", "a", "ab", "abc", "abd", "b", "\x80"};
  for (const char* a : words) {
    EXPECT_EQ(RuntimeStrlen(a), std::strlen(a)) << a;
    for (const char* b : words) {
      // The C standard fixes only the sign of the result, not its size, so signs are compared.
      auto sign = [](int v) { return (v > 0) - (v < 0); };
      EXPECT_EQ(sign(RuntimeStrcmp(a, b)), sign(std::strcmp(a, b))) << a << " vs " << b;
      // 5 is longer than any of the words, so the comparison must stop at the terminator; 0 must
      // call any two strings equal.
      for (size_t n : {0u, 1u, 2u, 5u}) {
        EXPECT_EQ(sign(RuntimeStrncmp(a, b, n)), sign(std::strncmp(a, b, n))) << a << " vs " << b << ", " << n;
      }
    }
  }
}

}  // namespace
