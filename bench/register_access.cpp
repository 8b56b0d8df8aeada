// Cost of the driver's register access through the host backend into the
// simulated controller, and of the framebuffer's 16,384-entry page-table
// fill (which must stay well under 10 ms so the simulated bring-up is not
// slowed by the backend).
#include <benchmark/benchmark.h>

#include <memory>

#include "core/graphics_memory.h"
#include "core/register_access.h"
#include "sim/display/controller.h"
#include "sim/machine/machine.h"
#include "state/driver_state.h"

namespace {

constexpr uint32_t kScratch = 0x4F100;  // plain storage

struct Bench {
  sim::VirtualClock clock;
  sim::Machine machine{clock};
  sim::DisplayController controller{machine};
  Bench() {
    ResetDriverState();
    sim::PciFunction& pci = machine.pci();
    gDriver.core.Location = ControllerLocation{pci.bus(), pci.device(), pci.function()};
    gDriver.core.MmioBase = machine.registerBase();
  }
  ~Bench() { ResetDriverState(); }
};

void BM_RegRead32(benchmark::State& state) {
  Bench b;
  b.machine.bus().setLogging(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(RegRead32(kScratch));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegRead32)->Arg(0)->Arg(1)->ArgName("logging");

void BM_RegUpdate32(benchmark::State& state) {
  Bench b;
  b.machine.bus().setLogging(false);
  for (auto _ : state) RegUpdate32(kScratch, 0xFF, 0x42);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegUpdate32);

void BM_PciCfgRead32(benchmark::State& state) {
  Bench b;
  for (auto _ : state) benchmark::DoNotOptimize(PciCfgRead32(0x10));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PciCfgRead32);

// The whole fill, with the bus logging every access as it does in tests and
// gopsim runs.
void BM_PageTableFill(benchmark::State& state) {
  Bench b;
  if (SizeGraphicsMemory() != EFI_SUCCESS) {
    state.SkipWithError("graphics memory sizing failed");
    return;
  }
  for (auto _ : state) {
    MapFramebuffer();
    state.PauseTiming();
    b.machine.bus().clearLog();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_PageTableFill)->Unit(benchmark::kMillisecond);

}  // namespace
