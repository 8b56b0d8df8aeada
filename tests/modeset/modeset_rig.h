// A machine with the display controller and displays on its ports, the
// driver's state as bring-up leaves it (variant, framebuffer mapped), and the
// enable sequences of a mode set for HDMI and DisplayPort written out as
// named steps, so a test can run them in order, reorder or drop one. The
// DisplayPort enable trains the link with the sink at the test's rate and
// lane count.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bringup/core_machine.h"
#include "config_table/port_records.h"
#include "core/display_pll.h"
#include "core/graphics_memory.h"
#include "links/color_depth.h"
#include "links/dp_training.h"
#include "links/hotplug.h"
#include "links/port_function.h"
#include "modeset/pipe_timing.h"
#include "modeset/plane.h"
#include "sim/display/controller.h"
#include "sim/machine/display_hookup.h"
#include "sim/scanout/display_engine_model.h"
#include "sim/scanout/scanout.h"
#include "sim/sinks/video_timing.h"
#include "state/display_output.h"
#include "state/display_timing.h"
#include "state/mode_request.h"

namespace modesettest {

using nlohmann::json;

inline DisplayTiming TimingOf(const sim::VideoTiming& v) {
  DisplayTiming t{};
  t.PixelClockKHz = v.pixel_khz;
  t.HorizontalActive = v.h_active;
  t.HorizontalBlank = v.hBlank();
  t.HorizontalSyncOffset = v.h_front;
  t.HorizontalSyncWidth = v.h_sync;
  t.VerticalActive = v.v_active;
  t.VerticalBlank = v.vBlank();
  t.VerticalSyncOffset = v.v_front;
  t.VerticalSyncWidth = v.v_sync;
  t.Interlaced = v.interlaced ? kTimingInterlaced : 0;
  t.HorizontalSyncPolarity = v.h_positive ? kSyncPolarityPositive : kSyncPolarityNegative;
  t.VerticalSyncPolarity = v.v_positive ? kSyncPolarityPositive : kSyncPolarityNegative;
  return t;
}

// A display description whose EDID offers exactly `timing`.
inline json DisplayOffering(const char* kind, const sim::VideoTiming& v) {
  json t = {{"pixel_khz", v.pixel_khz}, {"h_active", v.h_active}, {"h_front", v.h_front}, {"h_sync", v.h_sync},
            {"h_back", v.h_back},       {"v_active", v.v_active}, {"v_front", v.v_front}, {"v_sync", v.v_sync},
            {"v_back", v.v_back},       {"hsync", v.h_positive ? "+" : "-"}, {"vsync", v.v_positive ? "+" : "-"},
            {"interlaced", v.interlaced}};
  return {{"kind", kind}, {"name", std::string(kind) + " monitor"}, {"edid", {{"build", {{"detailed", {t}}}}}}};
}

// One output on one port with its kind record, assigned pipe, plane and
// transcoder `index` as a mode set would.
struct TestOutput {
  DisplayOutput output{};
  PortRecord port{};
  TestOutput(UINT32 kind, UINT32 portNumber, const DisplayTiming& timing, UINT32 index = 0) {
    output.Signature = kDisplayOutputSignature;
    output.OutputKind = kind;
    output.PortNumber = portNumber;
    output.AcpiDisplayType = kAcpiDisplayExternal;
    output.Timing = timing;
    output.Pipe = output.Plane = output.Transcoder = index;
    output.Pll = DisplayPllSelectorOfPort(portNumber);
    output.KindRecord = &port;
    output.KindRecordSize = sizeof port;
  }
};

struct Step {
  std::string name;
  std::function<void()> run;
};
using Sequence = std::vector<Step>;

// Moves step `name` to just before step `before`.
inline void MoveBefore(Sequence& s, const std::string& name, const std::string& before) {
  auto it = std::find_if(s.begin(), s.end(), [&](const Step& x) { return x.name == name; });
  ASSERT_NE(it, s.end()) << name;
  Step moved = *it;
  s.erase(it);
  auto at = std::find_if(s.begin(), s.end(), [&](const Step& x) { return x.name == before; });
  ASSERT_NE(at, s.end()) << before;
  s.insert(at, moved);
}
inline void Drop(Sequence& s, const std::string& name) {
  auto it = std::find_if(s.begin(), s.end(), [&](const Step& x) { return x.name == name; });
  ASSERT_NE(it, s.end()) << name;
  s.erase(it);
}
inline void RunSteps(const Sequence& s) {
  for (const Step& step : s) step.run();
}

class ModesetMachine {
 public:
  // `attach` is the scenario's "ports"/"attach" list; `extra` more sections.
  ModesetMachine(uint32_t variant, json attach, json extra = json::object())
      : core_(variant, Scenario(std::move(attach), std::move(extra))) {
    EXPECT_EQ(SizeGraphicsMemory(), EFI_SUCCESS);
    MapFramebuffer();
  }

  coretest::CoreMachine& core() { return core_; }
  sim::RegisterBus& bus() { return core_.bus(); }
  uint32_t reg(uint32_t offset) { return core_.reg(offset); }
  sim::DisplayEngineModel& engine() { return core_.controller().engine(); }

  std::vector<sim::DisplaySignal> scanOut() { return sim::scanOut(core_.machine(), core_.controller()); }
  sim::DisplaySignal signalOf(int port) {
    for (sim::DisplaySignal& s : scanOut())
      if (s.port == port) return s;
    ADD_FAILURE() << "no display on port " << port;
    return {};
  }

  // The framebuffer as the CPU draws it: `pixel(x, y)` gives 0x00RRGGBB,
  // stored blue, green, red, reserved, rows `strideBytes` apart.
  void fill(uint32_t width, uint32_t height, uint32_t strideBytes, const std::function<uint32_t(uint32_t, uint32_t)>& pixel) {
    std::span<uint8_t> memory = core_.machine().aperture();
    const uint64_t base = gDriver.core.GraphicsMemory.FramebufferDeviceAddress;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = pixel(x, y);
        uint8_t* p = &memory[base + uint64_t(y) * strideBytes + uint64_t(x) * 4];
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = 0xA5;
      }
  }

  // What every enable begins with: the output's resources made current, its
  // watermarks computed, the plane laid out, its buffer share and the pipe
  // tuning.
  static Sequence Preparation(DisplayOutput* out, const ModeRequest* req) {
    return {
        {"current", [out] { SetCurrent(out); }},
        {"watermarks", [out, req] { ComputeLineTimeAndWatermarks(out, req); }},
        {"plane layout", [out, req] { ProgramPlaneLayout(out, req); }},
        {"plane buffer", [] { AllocatePlaneBuffer(); }},
        {"pipe tuning", [] { ApplyPipeTuning(); }},
    };
  }
  static Sequence Then(Sequence first, const Sequence& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  }

  // The HDMI enable of a mode set, from the plane preparation to the plane.
  Sequence hdmiEnable(TestOutput& o, const ModeRequest& request) {
    DisplayOutput* out = &o.output;
    const ModeRequest* req = &request;
    auto code = std::make_shared<UINT32>(0);
    return Then(Preparation(out, req), {
        {"depth", [out, code] { *code = ColorDepthCode(out); }},
        {"pll", [out] { DisplayPllEnable(out, out->Timing.PixelClockKHz); }},
        {"port power", [out] { EXPECT_EQ(PowerUpPort(out->PortNumber), EFI_SUCCESS); }},
        {"clock select", [out] { SelectTranscoderClock(out); }},
        {"line time", [out] { SetLineTime(out); }},
        {"pipe source", [out, req] { ProgramPipeSourceSize(out, req); }},
        {"plane size", [out, req] { ProgramPlaneSize(out, req); }},
        {"scaler", [out] { EnableScaler(out); }},
        {"vblank unmask", [] { UnmaskVblankEvent(); }},
        {"timing", [out] { ProgramTranscoderTiming(out, &out->Timing); }},
        {"port depth", [code] { SetPortFunctionDepth(*code); }},
        {"pipe depth", [code] { SetPipeColorDepth(*code); }},
        {"port function", [out] { ProgramPortFunction(out, 0); }},
        {"polarity", [out] { SetSyncPolarity(&out->Timing); }},
        {"port function on", [] { EnablePortFunction(); }},
        {"transcoder on", [] { EnableTranscoder(); }},
        {"port buffer on", [out] { EnablePortBuffer(out->PortNumber); }},
        {"plane on", [out] { EnablePlane(out); }},
        {"record", [out] { RecordActiveOutput(out); }},
    });
  }

  // The sink's capabilities as the DisplayPort probe records them, for a
  // link at `symbolKHz` on `lanes` (the default simulated sink: DPCD 1.2,
  // pattern 3, enhanced framing).
  static void DescribeSink(TestOutput& o, UINT32 symbolKHz, UINT32 lanes) {
    o.port.AuxChannel = *sim::DisplayHookup::defaultAuxChannel(int(o.output.PortNumber));
    o.port.DpcdRevision = 0x12;
    o.port.EqPattern = kDpEqPattern3;
    o.port.SinkLaneCaps = o.port.DpLaneCaps = uint8_t(lanes | 0xC0);
    o.port.LinkRate = uint8_t(symbolKHz / 27000);
    o.port.LaneCount = uint8_t(lanes);
  }

  // The DisplayPort enable at one link (symbol clock kHz, lanes), trained
  // with the sink.
  Sequence dpEnable(TestOutput& o, const ModeRequest& request, UINT32 symbolKHz, UINT32 lanes) {
    DisplayOutput* out = &o.output;
    const ModeRequest* req = &request;
    auto bpp = std::make_shared<UINT32>(0);
    auto code = std::make_shared<UINT32>(0);
    DescribeSink(o, symbolKHz, lanes);
    return Then(Preparation(out, req), {
        {"aux power", [out] { EXPECT_EQ(PowerUpAux(out), EFI_SUCCESS); }},
        {"depth", [out, bpp, code] { *bpp = ChooseBitsPerPixel(out), *code = ColorDepthCode(out); }},
        {"fit", [out, bpp, code, symbolKHz, lanes] {
           EXPECT_EQ(FitLinkBandwidth(out, lanes, symbolKHz, bpp.get(), code.get()), EFI_SUCCESS);
         }},
        {"transport reset", [] { ResetTransport(); }},
        {"pll", [out, symbolKHz] { DisplayPllEnable(out, symbolKHz); }},
        {"port power", [out] { EXPECT_EQ(PowerUpPort(out->PortNumber), EFI_SUCCESS); }},
        {"clock select", [out] { SelectTranscoderClock(out); }},
        {"port function", [out, lanes] { ProgramPortFunction(out, lanes); }},
        {"transport on", [o = &o] { EnableTransport(o->port.DpLaneCaps); }},
        {"port lanes", [out, lanes] { SetPortLanes(out->PortNumber, lanes, FALSE); }},
        {"port buffer on", [out] { EnablePortBuffer(out->PortNumber); }},
        {"train", [out] { EXPECT_EQ(DpTrainLink(out), kDpTrainLinkTrained); }},
        {"pixel data", [] { SetTransportPixelData(); }},
        {"line time", [out] { SetLineTime(out); }},
        {"pipe source", [out, req] { ProgramPipeSourceSize(out, req); }},
        {"plane size", [out, req] { ProgramPlaneSize(out, req); }},
        {"scaler", [out] { EnableScaler(out); }},
        {"vblank unmask", [] { UnmaskVblankEvent(); }},
        {"link m/n", [out, bpp, symbolKHz, lanes] {
           ProgramLinkMN(out, out->Timing.PixelClockKHz, symbolKHz, lanes, *bpp);
         }},
        {"timing", [out] { ProgramTranscoderTiming(out, &out->Timing); }},
        {"port depth", [code] { SetPortFunctionDepth(*code); }},
        {"pipe depth", [code] { SetPipeColorDepth(*code); }},
        {"polarity", [out] { SetSyncPolarity(&out->Timing); }},
        {"stream depth", [code] { SetStreamAttributeDepth(*code); }},
        {"port function on", [] { EnablePortFunction(); }},
        {"transcoder on", [] { EnableTranscoder(); }},
        {"plane on", [out] { EnablePlane(out); }},
        {"record", [out] { RecordActiveOutput(out); }},
    });
  }

  static void SetCurrent(const DisplayOutput* out) {
    gDriver.modeset.CurrentPipe = out->Pipe;
    gDriver.modeset.CurrentPlane = out->Plane;
    gDriver.modeset.CurrentTranscoder = out->Transcoder;
  }

 private:
  // No bring-up runs here: the display core's power domains are up from
  // reset, as earlier firmware leaves them, so the gated blocks work.
  static json Scenario(json attach, json extra) {
    extra["ports"]["attach"] = std::move(attach);
    return support::WithDisplayCorePowered(std::move(extra));
  }
  coretest::CoreMachine core_;
};

}  // namespace modesettest
