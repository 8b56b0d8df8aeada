// Graphics Output Blt against the C library on the same bytes: video fill
// against memset, buffer-to-video and video-to-buffer against memcpy, and an
// overlapping video-to-video copy one row down against memmove, at 1920x1080
// and 3840x2160. The goal is each Blt at 0.9 or more of its reference.
//
// Besides each operation's own figure, the BM_Paired benchmarks run the
// reference and the Blt one after the other in every iteration on the same
// memory and report `ratio` = reference time / Blt time: on a machine whose
// load changes between two separate benchmarks, the paired ratio compares
// like with like.
#include <benchmark/benchmark.h>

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

// The reference and the Blt alternate in each iteration; the iteration's
// time is the Blt's.
enum class Op { VideoFill, BufferToVideo, VideoToBltBuffer, VideoToVideoOneRowDown };

void BM_Paired(benchmark::State& state, Op op) {
  using Clock = std::chrono::steady_clock;
  Screen s(state);
  const size_t row = size_t(s.width) * 4;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = {1, 2, 3, 0};
  uint8_t* fb = (uint8_t*)s.framebuffer.data();
  uint8_t* buf = (uint8_t*)s.buffer.data();
  size_t bytes = s.bytes();
  auto reference = [&] {
    switch (op) {
      case Op::VideoFill: std::memset(fb, 0x5A, bytes); break;
      case Op::BufferToVideo: std::memcpy(fb, buf, bytes); break;
      case Op::VideoToBltBuffer: std::memcpy(buf, fb, bytes); break;
      case Op::VideoToVideoOneRowDown: std::memmove(fb + row, fb, bytes - row); break;
    }
  };
  auto blt = [&]() -> EFI_STATUS {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* g = s.gop();
    switch (op) {
      case Op::VideoFill: return g->Blt(g, &pixel, EfiBltVideoFill, 0, 0, 0, 0, s.width, s.height, 0);
      case Op::BufferToVideo: return g->Blt(g, s.blt(), EfiBltBufferToVideo, 0, 0, 0, 0, s.width, s.height, 0);
      case Op::VideoToBltBuffer: return g->Blt(g, s.blt(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, s.width, s.height, 0);
      case Op::VideoToVideoOneRowDown:
        return g->Blt(g, nullptr, EfiBltVideoToVideo, 0, 0, 0, 1, s.width, s.height - 1, 0);
    }
    return EFI_INVALID_PARAMETER;
  };
  if (op == Op::VideoToVideoOneRowDown) bytes -= row;
  double referenceSeconds = 0, bltSeconds = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    reference();
    benchmark::ClobberMemory();
    const Clock::time_point t1 = Clock::now();
    if (blt() != EFI_SUCCESS) state.SkipWithError("Blt failed");
    benchmark::ClobberMemory();
    const Clock::time_point t2 = Clock::now();
    referenceSeconds += std::chrono::duration<double>(t1 - t0).count();
    bltSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["ratio"] = bltSeconds > 0 ? referenceSeconds / bltSeconds : 0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK_CAPTURE(BM_Paired, VideoFill_vs_memset, Op::VideoFill)->Apply(Sizes)->UseManualTime();
BENCHMARK_CAPTURE(BM_Paired, BufferToVideo_vs_memcpy, Op::BufferToVideo)->Apply(Sizes)->UseManualTime();
BENCHMARK_CAPTURE(BM_Paired, VideoToBltBuffer_vs_memcpy, Op::VideoToBltBuffer)->Apply(Sizes)->UseManualTime();
BENCHMARK_CAPTURE(BM_Paired, VideoToVideoOneRowDown_vs_memmove, Op::VideoToVideoOneRowDown)
    ->Apply(Sizes)
    ->UseManualTime();

}  // namespace
