// Graphics Output Blt against the C library on the same bytes: video fill
// against memset, buffer-to-video and video-to-buffer against memcpy, and an
// overlapping video-to-video copy one row down against memmove, at 1920x1080
// and 3840x2160. The goal is each Blt at 0.9 or more of its reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/display_child.h"
#include "include/driver_state.h"
#include "modes/graphics_output.h"
#include "modes/mode_list.h"
#include "sim/firmware/firmware.h"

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

}  // namespace
