// Blt over a framebuffer in host memory: the rectangle limits of each
// operation, the caller's stride, overlapping video-to-video copies, and
// parameter errors that touch no pixel; QueryMode's scan line and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/efi_lib.h"
#include "modeset/mode_list.h"
#include "protocols/graphics_output.h"
#include "state/display_child.h"
#include "state/driver_state.h"
#include "tests/support/driver_rig.h"

namespace {

// The visible screen. The rectangle cases below are written relative to these two, so a limit test
// stays at the edge when they change.
constexpr uint32_t kW = 40, kH = 24;
constexpr uint32_t kStride = 48;  // pixels per scan line, as a 40-pixel mode would not have: catches stride mix-ups

// Stands up a display child whose protocol and whose driver-wide GopMode share one mode structure
// over fb_, so a call through gop() writes pixels the test can read back directly. No hardware
// model is needed.
class BltTest : public support::RigTest {
 protected:
  BltTest() {
    build({support::Hardware::kNone});
    info_.HorizontalResolution = kW;
    info_.VerticalResolution = kH;
    info_.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    info_.PixelsPerScanLine = kStride;
    mode_.MaxMode = 2;
    mode_.Mode = 0;
    mode_.Info = &info_;
    mode_.SizeOfInfo = sizeof info_;
    mode_.FrameBufferBase = (EFI_PHYSICAL_ADDRESS)(UINTN)fb_.data();
    // The driver state now points into this fixture, which is why the destructor has to clear it
    // before mode_ goes away.
    gDriver.modes.GopMode = &mode_;
    modes_[0] = {kW, kH, 32, kArrangementSingle};
    // 1366 is not a multiple of 16, which gives the QueryMode test a scan line that has to be
    // rounded.
    modes_[1] = {1366, 768, 32, kArrangementSingle};
    pair_.ModeList = modes_;
    pair_.ModeCount = 2;
    child_.Signature = kDisplayChildSignature;
    child_.Gop = kGraphicsOutputTemplate;
    child_.Gop.Mode = &mode_;
    child_.Pair = &pair_;
    // Values run from 0x01000000 to 0x0100047F (48 x 24 pixels, padding included). None is zero or
    // equals the fill colour used below, so a cleared, filled or misplaced pixel differs from an
    // untouched one.
    for (uint32_t i = 0; i < fb_.size(); ++i) fb_[i] = 0x01000000u + i;  // every pixel distinct
  }
  ~BltTest() override { gDriver.modes.GopMode = nullptr; }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop() { return &child_.Gop; }
  // Steps by kStride, not by the width: px(7, 5) is index 247. An x of 40 to 47 reaches the row's
  // padding. It does not follow a test that changes PixelsPerScanLine.
  uint32_t& px(uint32_t x, uint32_t y) { return fb_[size_t(y) * kStride + x]; }

  // FrameBufferBase holds this vector's address from the constructor on, so tests restore the
  // contents by assigning a vector of equal size and must not grow it.
  std::vector<uint32_t> fb_ = std::vector<uint32_t>(size_t(kStride) * kH);
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  ModeEntry modes_[2]{};
  OutputPair pair_{};
  DisplayChild child_{};
};

// The coordinates go to Blt unchanged, so sx, sy or dx, dy are offsets in the caller's buffer when
// that side of the operation is the buffer.
struct RectCase {
  const char* name;
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
  UINTN sx, sy, dx, dy, w, h;
  EFI_STATUS expected;
};

TEST_F(BltTest, RectanglesEndingAtTheEdgeAreAcceptedOnePixelMoreIsRefusedUntouched) {
  // Accepted and refused cases come in pairs around the limit: a fill from x = 35 with width 5
  // ends at 40 and passes, width 6 ends at 41 and does not. In the wrapping case the sum of x and
  // width overflows to 1, so a limit check on the plain sum would let it through.
  const RectCase cases[] = {
      {"fill to the right edge", EfiBltVideoFill, 0, 0, kW - 5, 0, 5, 1, EFI_SUCCESS},
      {"fill one past the right edge", EfiBltVideoFill, 0, 0, kW - 5, 0, 6, 1, EFI_INVALID_PARAMETER},
      {"fill to the bottom edge", EfiBltVideoFill, 0, 0, 0, kH - 3, 1, 3, EFI_SUCCESS},
      {"fill one past the bottom edge", EfiBltVideoFill, 0, 0, 0, kH - 3, 1, 4, EFI_INVALID_PARAMETER},
      {"fill origin past the edge", EfiBltVideoFill, 0, 0, kW, 0, 1, 1, EFI_INVALID_PARAMETER},
      {"fill whose end wraps around", EfiBltVideoFill, 0, 0, ~UINTN(0), 0, 2, 1, EFI_INVALID_PARAMETER},
      {"to buffer from the corner", EfiBltVideoToBltBuffer, kW - 2, kH - 2, 0, 0, 2, 2, EFI_SUCCESS},
      {"to buffer one past", EfiBltVideoToBltBuffer, kW - 2, kH - 2, 0, 0, 3, 2, EFI_INVALID_PARAMETER},
      {"from buffer to the corner", EfiBltBufferToVideo, 0, 0, kW - 2, kH - 2, 2, 2, EFI_SUCCESS},
      {"from buffer one past", EfiBltBufferToVideo, 0, 0, kW - 2, kH - 2, 2, 3, EFI_INVALID_PARAMETER},
      {"video to video at both edges", EfiBltVideoToVideo, kW - 4, kH - 1, 0, 0, 4, 1, EFI_SUCCESS},
      {"video source one past", EfiBltVideoToVideo, kW - 4, kH - 1, 0, 0, 5, 1, EFI_INVALID_PARAMETER},
      {"video destination one past", EfiBltVideoToVideo, 0, 0, kW - 4, kH - 1, 4, 2, EFI_INVALID_PARAMETER},
      {"width 0", EfiBltVideoFill, 0, 0, 0, 0, 0, 1, EFI_INVALID_PARAMETER},
      {"height 0", EfiBltBufferToVideo, 0, 0, 0, 0, 1, 0, EFI_INVALID_PARAMETER},
      {"unknown operation", EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1, EFI_INVALID_PARAMETER},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> before = fb_;
    // As a 32-bit little-endian value this pixel is 0x00030201, the colour checked below. A fill
    // takes its colour from the first pixel, a buffer-to-video copy reads one for each pixel of
    // the rectangle, and with a uniform buffer both give the same result.
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(64, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{1, 2, 3, 0});
    const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> bufferBefore = buffer;
    EXPECT_EQ(gop()->Blt(gop(), buffer.data(), c.op, c.sx, c.sy, c.dx, c.dy, c.w, c.h, 0), c.expected);
    // Checked after refusals as well: an early return must leave the task priority level where the
    // caller had it.
    EXPECT_EQ(firmware().currentTpl(), TPL_APPLICATION);
    if (c.expected != EFI_SUCCESS) {
      EXPECT_EQ(fb_, before) << "a refused Blt wrote the framebuffer";
      EXPECT_EQ(std::memcmp(buffer.data(), bufferBefore.data(), buffer.size() * 4), 0) << "and the caller's buffer";
    } else if (c.op == EfiBltVideoFill || c.op == EfiBltBufferToVideo) {
      // The far corner is the pixel a loop ending one short would miss; for the fill at (35, 0)
      // with width 5 it is (39, 0).
      EXPECT_EQ(px(c.dx + c.w - 1, c.dy + c.h - 1), 0x00030201u) << "the last pixel of the rectangle";
    }
    // Gives the next case distinct pixels again, and keeps its snapshot independent of what this
    // one drew.
    fb_ = before;
  }
  // Both rectangles are valid, so only the null pointer can cause the refusal: here the protocol
  // itself, in the next call the buffer a fill needs for its colour.
  EXPECT_EQ(gop()->Blt(nullptr, nullptr, EfiBltVideoToVideo, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop()->Blt(gop(), nullptr, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
}

TEST_F(BltTest, WidthOneWithDeltaZeroUsesAFourByteStrideInTheCallersBuffer) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL column[3] = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
  ASSERT_EQ(gop()->Blt(gop(), column, EfiBltBufferToVideo, 0, 0, 7, 5, 1, 3, 0), EFI_SUCCESS);
  // The pixels have only Blue set, the lowest byte, so the framebuffer words are plainly 1, 2 and
  // 3. A wrong row step in the buffer would fetch something else for the second and third.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(px(7, 5 + i), i + 1u);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL back[3] = {};
  ASSERT_EQ(gop()->Blt(gop(), back, EfiBltVideoToBltBuffer, 7, 5, 0, 0, 1, 3, 0), EFI_SUCCESS);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(back[i].Blue, i + 1u);
}

TEST_F(BltTest, ACallerDeltaPlacesRowsAndTheOffsetsInsideTheBuffer) {
  constexpr uint32_t kDeltaPixels = 10;
  std::vector<uint32_t> buffer(kDeltaPixels * 4, 0);
  // Delta is in bytes, the offsets in pixels: with 40 bytes to a row, screen pixel (4, 3) lands in
  // buffer row 2, column 5, index 25.
  ASSERT_EQ(gop()->Blt(gop(), (EFI_GRAPHICS_OUTPUT_BLT_PIXEL*)buffer.data(), EfiBltVideoToBltBuffer, 3, 2, 4, 1, 2,
                       2, kDeltaPixels * 4),
            EFI_SUCCESS);
  EXPECT_EQ(buffer[1 * kDeltaPixels + 4], px(3, 2));
  EXPECT_EQ(buffer[2 * kDeltaPixels + 5], px(4, 3));
  // Just left of the rectangle. Screen pixels are never zero here, so a zero shows that nothing
  // was copied to it.
  EXPECT_EQ(buffer[1 * kDeltaPixels + 3], 0u);
}

struct OverlapCase {
  const char* name;
  UINTN sx, sy, dx, dy;
};

TEST_F(BltTest, OverlappingVideoToVideoCopiesEqualTheSourceBeforeTheCopy) {
  // Each direction breaks a different naive loop. One row down, copying from the top would
  // overwrite row 4 before it is read for row 5; one pixel right has the same trouble within a
  // row.
  const OverlapCase cases[] = {
      {"one row down", 2, 3, 2, 4}, {"one row up", 2, 4, 2, 3}, {"one pixel right", 2, 3, 3, 3},
      {"one pixel left", 3, 3, 2, 3}, {"down and right", 2, 3, 5, 6},
  };
  // Large enough to overlap at every shift above, and small enough to stay on screen: the furthest
  // case ends at column 25 and row 16.
  constexpr UINTN kRw = 20, kRh = 10;
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> before = fb_;
    ASSERT_EQ(gop()->Blt(gop(), nullptr, EfiBltVideoToVideo, c.sx, c.sy, c.dx, c.dy, kRw, kRh, 0), EFI_SUCCESS);
    for (UINTN y = 0; y < kRh; ++y)
      for (UINTN x = 0; x < kRw; ++x)
        ASSERT_EQ(px(uint32_t(c.dx + x), uint32_t(c.dy + y)), before[(c.sy + y) * kStride + c.sx + x]) << x << "," << y;
    fb_ = before;
  }
}

// A mode without scan-line padding: rectangles spanning the screen are one
// contiguous block and move as one, the others row by row.
TEST_F(BltTest, WholeScanLinesMoveAsOneBlockAndEqualTheRowByRowResult) {
  // The screen now takes the first 960 pixels of fb_ and the 192 behind it belong to no row, so
  // the comparison of the whole vector also catches a block move that runs too far. Indices below
  // use kW instead of px().
  info_.PixelsPerScanLine = kW;
  struct Case {
    const char* name;
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
    UINTN sx, sy, dx, dy, w, h, delta;
  } cases[] = {
      {"scroll one row down", EfiBltVideoToVideo, 0, 0, 0, 1, kW, kH - 1, 0},
      {"scroll three rows up", EfiBltVideoToVideo, 0, 3, 0, 0, kW, kH - 3, 0},
      {"to buffer, rows back to back", EfiBltVideoToBltBuffer, 0, 2, 0, 1, kW, 5, 0},
      {"to buffer, padded rows", EfiBltVideoToBltBuffer, 0, 2, 1, 1, kW, 5, (kW + 3) * 4},
      {"from buffer, rows back to back", EfiBltBufferToVideo, 0, 1, 0, 4, kW, 6, 0},
      {"from buffer, padded rows", EfiBltBufferToVideo, 2, 1, 0, 4, kW, 6, (kW + 3) * 4},
      {"narrower than the screen", EfiBltVideoToVideo, 0, 0, 1, 1, kW - 1, kH - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < fb_.size(); ++i) fb_[i] = 0x01000000u + i;
    const std::vector<uint32_t> before = fb_;
    // Two rows more than the screen is high, which covers the buffer offsets in the table and
    // leaves rows that must come back unchanged. A delta of 0 means rows of w pixels back to back.
    const UINTN bufferPixels = (c.delta != 0 ? c.delta / 4 : c.w) * (kH + 2);
    std::vector<uint32_t> buffer(bufferPixels);
    // A different top byte from the framebuffer's, so a wrong pixel in a failure tells which side
    // and which index it came from.
    for (uint32_t i = 0; i < buffer.size(); ++i) buffer[i] = 0x02000000u + i;
    const std::vector<uint32_t> bufferBefore = buffer;
    ASSERT_EQ(gop()->Blt(gop(), (EFI_GRAPHICS_OUTPUT_BLT_PIXEL*)buffer.data(), c.op, c.sx, c.sy, c.dx, c.dy, c.w, c.h,
                         c.delta),
              EFI_SUCCESS);
    // The expected result, pixel by pixel from the contents before the call.
    std::vector<uint32_t> fbWant = before, bufWant = bufferBefore;
    const UINTN pitch = c.delta != 0 ? c.delta / 4 : c.w;
    for (UINTN y = 0; y < c.h; ++y)
      for (UINTN x = 0; x < c.w; ++x) {
        const UINTN fromFb = (c.sy + y) * kW + c.sx + x, toFb = (c.dy + y) * kW + c.dx + x;
        const UINTN fromBuf = (c.sy + y) * pitch + c.sx + x, toBuf = (c.dy + y) * pitch + c.dx + x;
        // Reads the snapshot, not the vector being built, so for the scrolls the expected rows are
        // those from before the call even where source and destination overlap.
        if (c.op == EfiBltVideoToVideo) fbWant[toFb] = before[fromFb];
        if (c.op == EfiBltVideoToBltBuffer) bufWant[toBuf] = before[fromFb];
        if (c.op == EfiBltBufferToVideo) fbWant[toFb] = bufferBefore[fromBuf];
      }
    EXPECT_EQ(fb_, fbWant);
    EXPECT_EQ(buffer, bufWant);
  }
}

// Fills and overlapping copies of every length near the block sizes, at
// every 4-byte alignment, against the C library.
TEST(MemoryPrimitives, CopiesAndFillsMatchTheCLibraryAtEveryLengthAndOverlap) {
  std::vector<uint8_t> base(512);
  // Since 7 is odd the pattern repeats only after 256 bytes, more than any shift tried, so a byte
  // copied from the wrong place nearby shows up.
  for (size_t i = 0; i < base.size(); ++i) base[i] = uint8_t(i * 7 + 3);
  for (size_t length : {size_t(1), size_t(15), size_t(16), size_t(63), size_t(64), size_t(65), size_t(200)})
    for (size_t from : {size_t(0), size_t(4), size_t(100)})
      for (long shift : {-65L, -16L, -1L, 1L, 4L, 16L, 63L, 64L, 130L}) {
        // The 80-byte margin keeps negative shifts inside the vector: the lowest destination is 0
        // - 65 + 80 = 15, and the highest ends at 100 + 130 + 80 + 200 = 510 of 512.
        const size_t to = size_t(long(from) + shift + 80);
        std::vector<uint8_t> got = base, want = base;
        MemCopy(got.data() + to, got.data() + from + 80, length);
        std::memmove(want.data() + to, want.data() + from + 80, length);
        ASSERT_EQ(got, want) << "length " << length << " from " << from << " shift " << shift;
      }
  for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(8), size_t(9),
                       size_t(17), size_t(100), size_t(1) << 20})
    for (size_t at : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5)}) {
      // With at no larger than 5, at least 11 of the 16 extra words lie behind the fill and the
      // ones skipped lie before it, so a write past either end is seen. A count of 0 must leave
      // them all.
      std::vector<uint32_t> got(count + 16, 0xEEEEEEEEu), want = got;
      MemFill32(got.data() + at, count, 0x00ABCDEFu);
      std::fill(want.begin() + long(at), want.begin() + long(at + count), 0x00ABCDEFu);
      ASSERT_EQ(got, want) << "count " << count << " at " << at;
    }
}

TEST_F(BltTest, QueryModeRoundsTheScanLineAndRefusesTheModeCount) {
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  ASSERT_EQ(gop()->QueryMode(gop(), 1, &size, &info), EFI_SUCCESS);
  // Five 32-bit fields and the 16-byte pixel bit masks.
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(info->HorizontalResolution, 1366u);
  // 1366 rounded up to a multiple of 16: 86 x 16.
  EXPECT_EQ(info->PixelsPerScanLine, 1376u);
  EXPECT_EQ(info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  // QueryMode allocates the information for the caller, who has to free it.
  rig().poolFree(info);
  // Mode numbers end at 1, so 2 is the first invalid one. The two calls refuse it with different
  // statuses.
  EXPECT_EQ(gop()->QueryMode(gop(), 2, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop()->SetMode(gop(), 2), EFI_UNSUPPORTED);
  EXPECT_EQ(gop()->QueryMode(gop(), 0, nullptr, &info), EFI_INVALID_PARAMETER);
}

TEST_F(BltTest, SetModeToTheCurrentModeOnlyClearsTheScreen) {
  ASSERT_EQ(gop()->SetMode(gop(), 0), EFI_SUCCESS);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) ASSERT_EQ(px(x, y), 0u) << x << "," << y;
    // The first padding pixel still holds its nonzero start value, so a clear over the full stride
    // would fail here.
    EXPECT_NE(px(kW, y), 0u) << "the scan line's padding is not part of the screen";
  }
}

TEST_F(BltTest, AModeBeyondTheFramebufferIsNeverOffered) {
  ModeEntry list[3] = {{7680, 4320, 32, 1}, {3840, 2160, 32, 1}, {4096, 4096, 32, 1}};
  OutputPair pair{};
  pair.ModeList = list;
  pair.ModeCount = 3;
  // The list is compacted in place: 7680 x 4320 x 4 bytes is about 127 MiB and goes, the later
  // entries move up, and ModeCount drops to match.
  DropModesBeyondFramebuffer(&pair);
  ASSERT_EQ(pair.ModeCount, 2u);  // 4096 x 4096 x 4 is exactly 64 MiB
  EXPECT_EQ(list[0].Width, 3840u);
  EXPECT_EQ(list[1].Width, 4096u);
  EXPECT_FALSE(GopModeFitsFramebuffer(7680, 4320));
  // One row more than the mode that fits exactly, 16,384 bytes too many.
  EXPECT_FALSE(GopModeFitsFramebuffer(4096, 4097));
}

}  // namespace
