// Graphics Output Blt against the C library on the same bytes: video fill
// against memset, buffer-to-video and video-to-buffer against memcpy, and an
// overlapping video-to-video copy one row down against memmove, at 1920x1080
// and 3840x2160. The goal is each Blt at 0.9 or more of its reference.
// bench_blt is this file in the host build; bench_blt_image runs it with the
// Blt and the memory helpers compiled as the firmware image compiles them
// (cmake/ImageFlagBench.cmake).
//
// Besides each operation's own figure, the BM_Paired benchmarks run the
// reference and the Blt one after the other in every iteration on the same
// memory and report `ratio` = reference time / Blt time: on a machine whose
// load changes between two separate benchmarks, the paired ratio compares
// like with like.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "modeset/mode_list.h"
#include "protocols/graphics_output.h"
#include "sim/firmware/firmware.h"
#include "state/display_child.h"
#include "state/driver_state.h"

namespace {

struct Screen {
  sim::VirtualClock clock;
  sim::Firmware firmware{clock};
  uint32_t width, height;
  std::vector<uint32_t> framebuffer, buffer;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  ModeEntry entry{};
  OutputPair pair{};
  DisplayChild child{};

  explicit Screen(const benchmark::State& state)
      : width(uint32_t(state.range(0))), height(uint32_t(state.range(1))),
        framebuffer(size_t(width) * height, 0x00123456), buffer(size_t(width) * height, 0x00654321) {
    ResetDriverState();
    gDriver.firmware.SystemTable = firmware.systemTable();
    gDriver.firmware.BootServices = gDriver.firmware.BootServicesCopy = firmware.bootServices();
    info.HorizontalResolution = width;
    info.VerticalResolution = height;
    info.PixelsPerScanLine = width;  // both sizes are multiples of 16
    mode.MaxMode = 1;
    mode.Info = &info;
    mode.FrameBufferBase = (EFI_PHYSICAL_ADDRESS)(UINTN)framebuffer.data();
    gDriver.modes.GopMode = &mode;
    entry = {width, height, 32, kArrangementSingle};
    pair.ModeList = &entry;
    pair.ModeCount = 1;
    child.Signature = kDisplayChildSignature;
    child.Gop = kGraphicsOutputTemplate;
    child.Gop.Mode = &mode;
    child.Pair = &pair;
    // The memory both sides write is visible outside: no store to it is dead.
    benchmark::DoNotOptimize(framebuffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  ~Screen() {
    gDriver.modes.GopMode = nullptr;
    ResetDriverState();
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop() { return &child.Gop; }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt() { return (EFI_GRAPHICS_OUTPUT_BLT_PIXEL*)buffer.data(); }
  size_t bytes() const { return size_t(width) * height * 4; }
};

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);
}

// Runs `step` per iteration over `bytes` bytes; a failing Blt ends the run.
template <typename Step>
void Measure(benchmark::State& state, size_t bytes, Step step) {
  for (auto _ : state) {
    if (step() != EFI_SUCCESS) state.SkipWithError("Blt failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_BltVideoFill(benchmark::State& state) {
  Screen s(state);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = {1, 2, 3, 0};
  Measure(state, s.bytes(),
          [&] { return s.gop()->Blt(s.gop(), &pixel, EfiBltVideoFill, 0, 0, 0, 0, s.width, s.height, 0); });
}
BENCHMARK(BM_BltVideoFill)->Apply(Sizes);

void BM_Memset(benchmark::State& state) {
  Screen s(state);
  Measure(state, s.bytes(), [&] { return std::memset(s.framebuffer.data(), 0x5A, s.bytes()), EFI_SUCCESS; });
}
BENCHMARK(BM_Memset)->Apply(Sizes);

void BM_BltBufferToVideo(benchmark::State& state) {
  Screen s(state);
  Measure(state, s.bytes(),
          [&] { return s.gop()->Blt(s.gop(), s.blt(), EfiBltBufferToVideo, 0, 0, 0, 0, s.width, s.height, 0); });
}
BENCHMARK(BM_BltBufferToVideo)->Apply(Sizes);

void BM_BltVideoToBltBuffer(benchmark::State& state) {
  Screen s(state);
  Measure(state, s.bytes(),
          [&] { return s.gop()->Blt(s.gop(), s.blt(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, s.width, s.height, 0); });
}
BENCHMARK(BM_BltVideoToBltBuffer)->Apply(Sizes);

void BM_Memcpy(benchmark::State& state) {
  Screen s(state);
  Measure(state, s.bytes(),
          [&] { return std::memcpy(s.framebuffer.data(), s.buffer.data(), s.bytes()), EFI_SUCCESS; });
}
BENCHMARK(BM_Memcpy)->Apply(Sizes);

// One row down over the whole screen: every row overlaps the next.
void BM_BltVideoToVideoOneRowDown(benchmark::State& state) {
  Screen s(state);
  Measure(state, s.bytes() - size_t(s.width) * 4, [&] {
    return s.gop()->Blt(s.gop(), nullptr, EfiBltVideoToVideo, 0, 0, 0, 1, s.width, s.height - 1, 0);
  });
}
BENCHMARK(BM_BltVideoToVideoOneRowDown)->Apply(Sizes);

// The same overlapping move of the same bytes in one call (memcpy may not
// overlap).
void BM_MemmoveOneRowDown(benchmark::State& state) {
  Screen s(state);
  const size_t row = size_t(s.width) * 4;
  Measure(state, s.bytes() - row, [&] {
    return std::memmove((uint8_t*)s.framebuffer.data() + row, s.framebuffer.data(), s.bytes() - row), EFI_SUCCESS;
  });
}
BENCHMARK(BM_MemmoveOneRowDown)->Apply(Sizes);

// The reference and the Blt alternate in each iteration on the same memory:
// each Blt operation beside the C library doing the same rows (one memset,
// memcpy or memmove per row of the rectangle; one call when the rows are
// contiguous). A small operation runs `reps` times per side per iteration so
// that the clock's own cost stays out of the figures. The iteration's time is
// the Blt batch's; `blt_us` and `reference_us` are one call's, and `ratio` =
// reference time / Blt time.
struct PairedOp {
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION op;
  // Rectangle; for the whole-screen operations width/height 0 mean the
  // screen's and the signed offsets below are added to them.
  UINTN sx, sy, dx, dy;
  int64_t w, h;  // > 0: pixels; <= 0: the screen's size plus this
  // The caller's buffer: its pixels per row (0: the rectangle's width).
  UINTN bufferWidth;
};

enum PairedName {
  kFullFill, kFullBufferToVideo, kFullVideoToBuffer, kScrollUp, kScrollDown, kLeft1, kRight1,
  kRectFill, kRectBufferToVideo, kRectVideoToBuffer, kRectVideoToVideo, kGlyph,
};
constexpr UINTN kTextRow = 19;  // an 8x19 console glyph's height
const PairedOp kPaired[] = {
    {EfiBltVideoFill, 0, 0, 0, 0, 0, 0, 0},
    {EfiBltBufferToVideo, 0, 0, 0, 0, 0, 0, 0},
    {EfiBltVideoToBltBuffer, 0, 0, 0, 0, 0, 0, 0},
    // Text scrolled up one glyph row (moving to lower addresses), and down.
    {EfiBltVideoToVideo, 0, kTextRow, 0, 0, 0, -int64_t(kTextRow), 0},
    {EfiBltVideoToVideo, 0, 0, 0, kTextRow, 0, -int64_t(kTextRow), 0},
    // The whole picture one pixel left, and right: every row an overlapping
    // move of all but one pixel.
    {EfiBltVideoToVideo, 1, 0, 0, 0, -1, 0, 0},
    {EfiBltVideoToVideo, 0, 0, 1, 0, -1, 0, 0},
    // 100x100 at odd offsets, on the screen and from or to a buffer of
    // another width.
    {EfiBltVideoFill, 0, 0, 101, 37, 100, 100, 0},
    {EfiBltBufferToVideo, 3, 5, 101, 37, 100, 100, 333},
    {EfiBltVideoToBltBuffer, 101, 37, 3, 5, 100, 100, 333},
    {EfiBltVideoToVideo, 13, 7, 301, 211, 100, 100, 0},
    {EfiBltBufferToVideo, 0, 0, 17 * 8, 23 * kTextRow, 8, kTextRow, 0},
};

void BM_Paired(benchmark::State& state, PairedName name) {
  using Clock = std::chrono::steady_clock;
  const PairedOp& p = kPaired[name];
  Screen s(state);
  const UINTN w = p.w > 0 ? UINTN(p.w) : UINTN(s.width + p.w);
  const UINTN h = p.h > 0 ? UINTN(p.h) : UINTN(s.height + p.h);
  const UINTN stride = s.width * 4, rowBytes = w * 4;
  const UINTN delta = (p.bufferWidth != 0 ? p.bufferWidth : w) * 4;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = {1, 2, 3, 0};
  uint8_t* fb = (uint8_t*)s.framebuffer.data();
  uint8_t* buf = (uint8_t*)s.buffer.data();
  uint8_t* video = fb + p.dy * stride + p.dx * 4;
  const uint8_t* videoSource = fb + p.sy * stride + p.sx * 4;
  const bool contiguous = rowBytes == stride && (p.op == EfiBltVideoFill || p.op == EfiBltVideoToVideo || delta == stride);
  const bool downwards = p.dy > p.sy;  // rows move to higher addresses: last row first
  auto reference = [&] {
    switch (p.op) {
      case EfiBltVideoFill:
        if (contiguous) std::memset(video, 0x5A, h * rowBytes);
        else for (UINTN y = 0; y < h; ++y) std::memset(video + y * stride, 0x5A, rowBytes);
        break;
      case EfiBltBufferToVideo:
        if (contiguous) std::memcpy(video, buf, h * rowBytes);
        else for (UINTN y = 0; y < h; ++y) std::memcpy(video + y * stride, buf + (p.sy + y) * delta + p.sx * 4, rowBytes);
        break;
      case EfiBltVideoToBltBuffer:
        if (contiguous) std::memcpy(buf, videoSource, h * rowBytes);
        else
          for (UINTN y = 0; y < h; ++y)
            std::memcpy(buf + (p.dy + y) * delta + p.dx * 4, videoSource + y * stride, rowBytes);
        break;
      default:
        if (contiguous) std::memmove(video, videoSource, h * rowBytes);
        else if (downwards) for (UINTN y = h; y > 0; --y) std::memmove(video + (y - 1) * stride, videoSource + (y - 1) * stride, rowBytes);
        else for (UINTN y = 0; y < h; ++y) std::memmove(video + y * stride, videoSource + y * stride, rowBytes);
        break;
    }
  };
  EFI_GRAPHICS_OUTPUT_PROTOCOL* g = s.gop();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* bltBuffer = p.op == EfiBltVideoFill ? &pixel : p.op == EfiBltVideoToVideo ? nullptr : s.blt();
  const UINTN bltDelta = p.bufferWidth != 0 ? delta : 0;
  auto blt = [&] { return g->Blt(g, bltBuffer, p.op, p.sx, p.sy, p.dx, p.dy, w, h, bltDelta); };
  const size_t bytes = size_t(h) * rowBytes;
  const int reps = int(std::max<size_t>(1, (size_t(1) << 21) / bytes));
  double referenceSeconds = 0, bltSeconds = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int r = 0; r < reps; ++r) {
      reference();
      benchmark::ClobberMemory();
    }
    const Clock::time_point t1 = Clock::now();
    for (int r = 0; r < reps; ++r) {
      if (blt() != EFI_SUCCESS) state.SkipWithError("Blt failed");
      benchmark::ClobberMemory();
    }
    const Clock::time_point t2 = Clock::now();
    referenceSeconds += std::chrono::duration<double>(t1 - t0).count();
    bltSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["ratio"] = bltSeconds > 0 ? referenceSeconds / bltSeconds : 0;
  const double calls = double(state.iterations()) * reps;
  state.counters["blt_us"] = calls > 0 ? bltSeconds / calls * 1e6 : 0;
  state.counters["reference_us"] = calls > 0 ? referenceSeconds / calls * 1e6 : 0;
  state.SetBytesProcessed(int64_t(calls) * int64_t(bytes));
}
#define PAIRED(name, label) BENCHMARK_CAPTURE(BM_Paired, label, name)->Apply(Sizes)->UseManualTime()
PAIRED(kFullFill, Fill_vs_memset);
PAIRED(kFullBufferToVideo, BufferToVideo_vs_memcpy);
PAIRED(kFullVideoToBuffer, VideoToBltBuffer_vs_memcpy);
PAIRED(kScrollUp, ScrollUp_vs_memmove);
PAIRED(kScrollDown, ScrollDown_vs_memmove);
PAIRED(kLeft1, Left1_vs_memmove_rows);
PAIRED(kRight1, Right1_vs_memmove_rows);
PAIRED(kRectFill, Rect100Fill_vs_memset_rows);
PAIRED(kRectBufferToVideo, Rect100BufferToVideo_vs_memcpy_rows);
PAIRED(kRectVideoToBuffer, Rect100VideoToBltBuffer_vs_memcpy_rows);
PAIRED(kRectVideoToVideo, Rect100VideoToVideo_vs_memmove_rows);
PAIRED(kGlyph, Glyph8x19_vs_memcpy_rows);

}  // namespace
