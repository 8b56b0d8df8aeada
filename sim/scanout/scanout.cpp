#include "sim/scanout/scanout.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "sim/display/controller.h"
#include "sim/display/graphics_page_table.h"
#include "sim/machine/display_hookup.h"
#include "sim/machine/machine.h"
#include "sim/scanout/engine_map.h"
#include "sim/scanout/fetch_rules.h"
#include "sim/scanout/monitor_timings.h"
#include "sim/sinks/display.h"
#include "sim/sinks/dsc_sink.h"
#include "sim/sinks/hdmi_link_view.h"
#include "sim/sinks/hdmi_sink_rules.h"

namespace {

// Every scan-out builds pictures of several megabytes and drops them soon
// after; the allocator would give each back to the system and take fresh,
// zeroed pages for the next (a page fault per 4 KiB). Kept in the heap, the
// next frame reuses them.
[[maybe_unused]] const bool kFramesStayMapped = [] {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return true;
}();

}  // namespace

namespace sim {

using namespace engine;

namespace {

// The M/N a source programs is truncated; the link is exact to this fraction.
constexpr double kMNTolerance = 1e-3;
// A PLL's output against the trained link rate (down-spread included).
constexpr double kLinkClockTolerance = 0.006;
constexpr uint32_t kBytesPerPixel = 4;

// Size and position registers hold the value minus one in each half: 0x0897077F reads as 1920 in
// the low half and 2200 in the high half.
uint32_t low(uint32_t v) { return (v & 0xFFFF) + 1; }
uint32_t high(uint32_t v) { return (v >> 16) + 1; }
// bits is a mask applied after the shift, not a count: a three-bit field takes 7.
uint32_t field(uint32_t v, uint32_t shift, uint32_t bits) { return (v >> shift) & bits; }

// Bits per colour of the main stream attribute (DisplayPort MSA MISC0 bits
// 7:5).
uint32_t msaBpc(uint32_t code) {
  // Codes 5 to 7 give 0, and the mask keeps the index inside the table.
  static constexpr uint32_t kBpc[8] = {6, 8, 10, 12, 16, 0, 0, 0};
  return kBpc[code & 7];
}

const char* modeName(uint32_t mode) {
  switch (mode) {
    case kModeHdmi: return "HDMI";
    case kModeDvi: return "DVI";
    case kModeDp: return "DisplayPort";
    default: return "an unknown signal";
  }
}

// HDMI and DVI displays take either TMDS mode, while DisplayPort and eDP take DisplayPort alone.
bool modeFits(Display::Kind kind, uint32_t mode) {
  switch (kind) {
    case Display::Kind::Hdmi:
    case Display::Kind::Dvi: return mode == kModeHdmi || mode == kModeDvi;
    case Display::Kind::Dp:
    case Display::Kind::Edp: return mode == kModeDp;
    default: return false;
  }
}

std::string gbps(uint32_t symbolKHz) { return fmt::format("{:g} Gb/s", symbolKHz / 100000.0); }

class Tracer {
 public:
  Tracer(Machine& machine, DisplayController& controller, const DisplayHookup::Hooked& hooked, DisplaySignal& out,
         bool pictures)
      : machine_(machine),
        engine_(controller.engine()),
        pages_(controller.pageTable()),
        hooked_(hooked),
        out_(out),
        pictures_(pictures) {}

  // The first reason the chain gives no signal, or nothing.
  std::optional<std::string> trace();

 private:
  // What the frame is scanned with: the live copy of a double-buffered
  // register. The bits of one that `fields` names and whose armed copy
  // differs are noted as waiting for their latch.
  uint32_t reg(uint32_t offset, uint32_t fields = ~0u) const {
    const uint32_t v = engine_.live(offset);
    if (((v ^ engine_.value(offset)) & fields) != 0) {
      std::string name = DisplayEngineModel::bufferedName(offset);
      if (std::find(out_.awaiting_latch.begin(), out_.awaiting_latch.end(), name) == out_.awaiting_latch.end())
        out_.awaiting_latch.push_back(std::move(name));
    }
    return v;
  }
  uint32_t trans(uint32_t r) const { return reg(kTransBlock + kTransStride * t_ + r); }
  uint32_t pipe(uint32_t r, uint32_t fields = ~0u) const { return reg(kPipeBlock + kPipeStride * p_ + r, fields); }
  std::optional<std::string> port();
  std::optional<std::string> timing();
  std::optional<std::string> link();
  std::optional<std::string> tmds();
  std::optional<std::string> aviInfoFrame();
  std::optional<std::string> hdmiSink();
  std::optional<std::string> compression(uint32_t& bitsPerPixel);
  std::optional<std::string> accepted();
  std::optional<std::string> fed();
  std::optional<std::string> compose();
  std::optional<std::string> readPlane(std::vector<uint8_t>& canvas, uint32_t width, uint32_t height);

  Machine& machine_;
  DisplayEngineModel& engine_;
  GraphicsPageTable& pages_;
  const DisplayHookup::Hooked& hooked_;
  DisplaySignal& out_;
  uint32_t port_ = 0, t_ = 0, p_ = 0, mode_ = 0;
  const bool pictures_;
};

std::optional<std::string> Tracer::trace() {
  if (auto r = port()) return r;
  if (auto r = timing()) return r;
  if (mode_ == kModeDp) {
    if (auto r = link()) return r;
  } else {
    out_.pixel_khz = engine_.streamClockKHz(t_);
    if (auto r = tmds()) return r;
    if (mode_ == kModeHdmi) {
      if (auto r = hdmiSink()) return r;
      if (auto r = aviInfoFrame()) return r;
    }
  }
  out_.timing.pixel_khz = uint32_t(std::lround(out_.pixel_khz));
  if (auto r = accepted()) return r;
  if (auto r = fed()) return r;
  return compose();
}

// The core clock and the plane's fetch keep the pipe fed (fetch_rules.h).
std::optional<std::string> Tracer::fed() {
  const PipeLoad load{p_, out_.pixel_khz, uint32_t(out_.timing.h_active + out_.timing.hBlank()), out_.slices == 1,
                      out_.timing.interlaced};
  if (auto r = CoreClockVerdict(machine_, engine_, load)) return r;
  return PlaneFetchVerdict(machine_, engine_, load);
}

std::optional<std::string> Tracer::port() {
  port_ = uint32_t(hooked_.port);
  if (port_ >= kPorts) return fmt::format("port {} has no port buffer", port_);
  std::optional<uint32_t> driver;
  for (uint32_t t = 0; t < kTranscoders && !driver; ++t) {
    const uint32_t func = reg(kTransBlock + kTransStride * t + kFuncCtl);
    if ((func & kFuncEnable) && field(func, kFuncPortShift, kFuncPortBits) == kPortSelect[port_]) driver = t;
  }
  if (!driver) return fmt::format("no transcoder drives port {}", port_);
  t_ = *driver;
  out_.transcoder = t_;
  if ((reg(kPortBuffer[port_]) & kBufferEnable) == 0) return fmt::format("port buffer {} is off", port_);
  for (const std::string& fault : engine_.faults()) {
    if (fault == engine_.bufferFault(port_) || fault == engine_.transcoderFault(t_)) return fault;
    for (uint32_t p = 0; p < kPipes; ++p)
      if (fault == engine_.planeFault(p)) return fault;
  }
  if ((reg(kPipeBlock + kPipeStride * t_ + kTransConf) & kConfEnable) == 0)
    return fmt::format("transcoder {} is not enabled", t_);
  const std::optional<uint32_t> clockPort = engine_.clockPortOf(t_);
  if (clockPort != port_) return fmt::format("transcoder {} is not clocked from port {}", t_, port_);
  if (!engine_.portClockRunning(port_)) return fmt::format("port {} PLL is not locked", port_);
  if (!engine_.portPowered(port_)) return fmt::format("port {} has no power", port_);
  const uint32_t func = trans(kFuncCtl);
  mode_ = field(func, kFuncModeShift, kFuncModeBits);
  out_.mode = modeName(mode_);
  if (!modeFits(hooked_.display->kind(), mode_))
    return fmt::format("transcoder {} sends {} to a {} display", t_, out_.mode, Display::kindName(hooked_.display->kind()));
  p_ = field(func, kFuncInputShift, kFuncInputBits);
  if (p_ >= kPipes) return fmt::format("transcoder {} takes its input from pipe {}, which does not exist", t_, p_);
  out_.pipe = p_;
  return std::nullopt;
}

std::optional<std::string> Tracer::timing() {
  const uint32_t ht = trans(kHTotal), hs = trans(kHSync), vt = trans(kVTotal), vs = trans(kVSync);
  const bool interlaced =
      field(reg(kPipeBlock + kPipeStride * t_ + kTransConf), kConfScanShift, kConfScanBits) == 1;
  const uint32_t ha = low(ht), htot = high(ht), hss = low(hs), hse = high(hs);
  const uint32_t va = low(vt), vtot = high(vt), vss = low(vs), vse = high(vs);
  if (!(ha < hss && hss < hse && hse <= htot && va < vss && vss < vse && vse <= vtot))
    return fmt::format("transcoder {} timing is inconsistent: {}/{}/{}/{} x {}/{}/{}/{}", t_, ha, hss, hse, htot, va,
                       vss, vse, vtot);
  const uint32_t fields = interlaced ? 2 : 1;
  VideoTiming& t = out_.timing;
  t.h_active = uint16_t(ha);
  t.h_front = uint16_t(hss - ha);
  t.h_sync = uint16_t(hse - hss);
  t.h_back = uint16_t(htot - hse);
  t.v_active = uint16_t(va / fields);
  t.v_front = uint16_t((vss - va) / fields);
  t.v_sync = uint16_t((vse - vss) / fields);
  t.v_back = uint16_t((vtot - vse) / fields);
  t.interlaced = interlaced;
  const uint32_t func = trans(kFuncCtl);
  t.h_positive = (func & kFuncHPositive) != 0;
  t.v_positive = (func & kFuncVPositive) != 0;
  const uint32_t bpc = engineBpc(field(func, kFuncDepthShift, kFuncDepthBits));
  out_.bits_per_color = bpc;
  const uint32_t pipeBpc = engineBpc(field(pipe(kPipeMisc), kPipeMiscDepthShift, kPipeMiscDepthBits));
  if (pipeBpc != bpc)
    return fmt::format("pipe {} runs {} bits per colour, transcoder {} sends {}", p_, pipeBpc, t_, bpc);
  if (mode_ == kModeDp) {
    const uint32_t msa = msaBpc(field(trans(kMsaMisc), 5, 7));
    if (msa != bpc) return fmt::format("transcoder {} announces {} bits per colour, sends {}", t_, msa, bpc);
  }
  return std::nullopt;
}

std::optional<std::string> Tracer::link() {
  DpSink* sink = hooked_.display->dpSink();
  const std::optional<DpLinkTraining::Link> sinkLink = sink ? sink->training().trained() : std::nullopt;
  if (sink && ((sink->dpcd(0x600) & 0x7) == 0x2 || (sink->dpcd(0x600) & 0x7) == 0x5))
    return fmt::format("port {} sink is in power state D3", port_);
  if (!sinkLink || sinkLink->lanes == 0 || sinkLink->symbol_khz == 0)
    return fmt::format("port {} link is not trained", port_);
  if (const ProtocolConverter* converter = hooked_.display->converter(); converter && !converter->hdmiLinkActive())
    return fmt::format("port {} protocol converter's HDMI link is {}", port_, converter->started() ? "not up" : "not started");
  const std::optional<TrainedLink> trained = TrainedLink{sinkLink->symbol_khz, sinkLink->lanes};
  out_.link = trained;
  const uint32_t lanes = trained->lanes;
  static constexpr uint32_t kFuncLanes[8] = {1, 2, 0, 4, 0, 0, 0, 0};
  const uint32_t funcLanes = kFuncLanes[field(trans(kFuncCtl), kFuncLanesShift, kFuncLanesBits)];
  const uint32_t bufferLanes = field(reg(kPortBuffer[port_]), kBufferLanesShift, kBufferLanesBits) + 1;
  if (funcLanes != lanes || bufferLanes != lanes)
    return fmt::format("port {} trained {} lanes, transcoder {} drives {} and the port buffer {}", port_, lanes, t_,
                       funcLanes, bufferLanes);
  const double clock = engine_.portClockKHz(port_);
  if (std::abs(clock - trained->symbol_clock_khz) > trained->symbol_clock_khz * kLinkClockTolerance)
    return fmt::format("port {} clock {:.2f} MHz does not carry the trained {}", port_, clock / 1000,
                       gbps(trained->symbol_clock_khz));
  const uint32_t transport = trans(kTransport);
  if (!(transport & kTransportEnable)) return fmt::format("transcoder {} transport is off", t_);
  const uint32_t pattern = field(transport, kTransportPatternShift, kTransportPatternBits);
  if (pattern != kTransportPixelData) return fmt::format("transcoder {} transport sends pattern {}", t_, pattern);
  // The sink deframes as ENHANCED_FRAME_EN (DPCD 0x101 bit 7) tells it; a
  // panel trained without handshake is told nothing and deframes as its
  // capability (DPCD 0x002 bit 7) announces.
  const auto& attempts = sink->training().attempts();
  const bool fast = !attempts.empty() && attempts.back().fast;
  const bool sinkEnhanced = (sink->dpcd(fast ? 0x002 : 0x101) & 0x80) != 0;
  if (sinkEnhanced != ((transport & kTransportEnhancedFraming) != 0))
    return fmt::format("port {} sink expects {} framing, transcoder {} sends {}", port_, sinkEnhanced ? "enhanced" : "normal",
                       t_, sinkEnhanced ? "normal" : "enhanced");

  uint32_t bpp = 3 * out_.bits_per_color;
  if (auto r = compression(bpp)) return r;
  const std::optional<DpStream> stream =
      dpStreamOf({trans(kDataM), trans(kDataN), trans(kLinkM), trans(kLinkN)}, *trained, bpp);
  if (!stream) return fmt::format("transcoder {} has no M/N", t_);
  out_.pixel_khz = stream->pixel_khz;
  const double dataRatio = stream->data_ratio, expected = stream->expected_data_ratio;
  const std::string where = fmt::format("{:g} MHz at {} bpp on {} x {}", std::round(out_.pixel_khz / 10) / 100, bpp,
                                        lanes, gbps(trained->symbol_clock_khz));
  if (std::abs(dataRatio - expected) > expected * kMNTolerance)
    return fmt::format("data M/N {:.4f} does not match {}", dataRatio, where);
  if (expected > 1.0) return fmt::format("a stream of {} does not fit the link", where);
  return std::nullopt;
}

// A panel decodes a compressed stream when it was told to (DPCD 0x160 bit
// 0) and the PPS it received agrees with its capabilities, the mode, the
// pipe's engines and the link; the stream then runs at the PPS's bits per
// pixel.
std::optional<std::string> Tracer::compression(uint32_t& bitsPerPixel) {
  constexpr uint32_t kDpcdDscCaps = 0x060, kDpcdDscEnable = 0x160;
  DpSink* sink = hooked_.display->dpSink();
  const DscPpsPacket packet = ReadDscPpsPacket(machine_.bus(), t_);
  const bool expects = sink && (sink->dpcd(kDpcdDscEnable) & 1) != 0;
  if (!packet.sent && !expects) return std::nullopt;
  if (!packet.sent) return fmt::format("port {} sink expects a compressed stream, transcoder {} sends no PPS", port_, t_);
  if (!expects) return fmt::format("transcoder {} sends a PPS, the port {} sink was not told to decompress", t_, port_);
  const DscPps pps = DecodeDscPps(packet.pps);
  DscPanelCaps caps;
  const std::vector<uint8_t> bytes = sink->dpcd(kDpcdDscCaps, caps.bytes.size());
  std::copy(bytes.begin(), bytes.end(), caps.bytes.begin());
  const uint64_t payloadKbps = uint64_t(out_.link->symbol_clock_khz) * 8 * out_.link->lanes;
  std::vector<std::string> findings = CheckDscStream(
      pps, caps, {out_.timing.h_active, out_.timing.v_active, uint64_t(std::llround(out_.pixel_khz)), payloadKbps});
  for (std::string& f : CheckDscEngines(pps, ReadDscEngines(machine_.bus(), p_), out_.timing.h_active))
    findings.push_back(std::move(f));
  if (!findings.empty()) return fmt::format("port {} panel cannot decode the compressed stream: {}", port_, findings.front());
  out_.compressed_bpp_x16 = pps.bitsPerPixelX16;
  out_.slices = pps.sliceWidth ? (pps.picWidth + pps.sliceWidth - 1) / pps.sliceWidth : 0;
  bitsPerPixel = pps.bitsPerPixelX16 / 16;
  return std::nullopt;
}

std::optional<std::string> Tracer::tmds() {
  // Deep colour sends bpc/8 characters per pixel.
  out_.tmds_char_khz = out_.pixel_khz * out_.bits_per_color / 8;
  RegisterFileDevice* scdc = hooked_.display->scdc();
  const uint8_t config = scdc ? scdc->get(hdmimap::kScdcTmdsConfig) : 0;
  const TmdsLinkView view = ObserveTmdsLink(config, trans(kFuncCtl), uint64_t(std::llround(out_.tmds_char_khz)));
  out_.scrambled = view.scramblingDetected;
  out_.tmds_ratio_1_40 = view.sourceRatio40;
  if (!view.picture) return fmt::format("port {} at {:.2f} Mcsc: {}", port_, out_.tmds_char_khz / 1000, view.reason);
  return std::nullopt;
}

// An HDMI sink (not a DVI one) shows HDMI signalling only with a valid AVI
// InfoFrame: enabled, type 0x82, version 2, length 13, and a checksum that
// makes header and payload sum to 0 (CTA-861).
std::optional<std::string> Tracer::aviInfoFrame() {
  if (mode_ != kModeHdmi || hooked_.display->kind() != Display::Kind::Hdmi) return std::nullopt;
  const AviInfoframeView avi = ReadAviInfoframe(machine_.bus(), p_);
  if (!avi.enabled) return fmt::format("port {} HDMI sink receives no AVI InfoFrame", port_);
  if (avi.type != 0x82 || avi.version != 0x02 || avi.length != 0x0D || !avi.checksumValid)
    return fmt::format("port {} HDMI sink receives no valid AVI InfoFrame", port_);
  return std::nullopt;
}

std::optional<std::string> Tracer::hdmiSink() {
  const std::vector<uint8_t>& id = hooked_.display->identification();
  if (!id.empty() && !edidHasHdmiVsdb(id))
    return fmt::format("port {} sink has no HDMI vendor-specific data block: a DVI sink takes no HDMI signal", port_);
  const AviInfoframeView avi = ReadAviInfoframe(machine_.bus(), p_);
  if (!avi.enabled || !avi.checksumValid || avi.colorSpace != 0) return std::nullopt;
  const bool selectable = edidRgbRangeSelectable(id);
  const RgbRange range = sinkRgbRange(selectable, avi.quantization, avi.vic);
  out_.rgb_range = rgbRangeName(range);
  if (range == RgbRange::Limited)
    return fmt::format("range: port {} sink takes the full-range picture as limited range (VIC {}, Q {}, {})", port_,
                       avi.vic, avi.quantization, selectable ? "range selectable" : "range not selectable");
  return std::nullopt;
}

std::optional<std::string> Tracer::accepted() {
  const std::vector<uint8_t>& id = hooked_.display->identification();
  if (id.empty() && withinSyncRanges(kMonitorWithoutEdidRanges, out_.timing, out_.pixel_khz)) return std::nullopt;
  const Display::Kind kind = hooked_.display->kind();
  const bool failSafe = kind == Display::Kind::Dp || kind == Display::Kind::Hdmi;
  const bool tmds = kind == Display::Kind::Hdmi || kind == Display::Kind::Dvi;
  const MonitorVerdict verdict = judgeSignal(id, failSafe, out_.timing, out_.pixel_khz, tmds);
  out_.accepted_as = verdict.rule;
  if (verdict.shown) return std::nullopt;
  const VideoTiming& t = out_.timing;
  if (!verdict.mismatch.empty())
    return fmt::format("the display takes {}x{}{} at {:.2f} MHz, {:.2f} Hz for its {} timing but refuses the signal's {}",
                       t.h_active, t.v_active * (t.interlaced ? 2 : 1), t.interlaced ? "i" : "", out_.pixel_khz / 1000,
                       verticalRateHz(t, out_.pixel_khz), verdict.rule, verdict.mismatch);
  return fmt::format("the display does not offer {}x{}{} (total {}x{}) at {:.2f} MHz, {:.2f} Hz ({})", t.h_active,
                     t.v_active * (t.interlaced ? 2 : 1), t.interlaced ? "i" : "", t.h_active + t.hBlank(),
                     t.v_active + t.vBlank(), out_.pixel_khz / 1000, verticalRateHz(t, out_.pixel_khz), verdict.rule);
}

std::optional<std::string> Tracer::readPlane(std::vector<uint8_t>& canvas, uint32_t width, uint32_t height) {
  // An empty canvas: the fetch is checked, nothing is copied.
  const bool copy = !canvas.empty();
  const uint32_t ctl = pipe(kPlaneCtl, kPlaneFormatBits << kPlaneFormatShift | kPlaneRotationBits);
  const uint32_t format = field(ctl, kPlaneFormatShift, kPlaneFormatBits);
  if (format != kPlaneFormatXbgr8888) return fmt::format("plane {} pixel format {} is not one the scanout shows", p_, format);
  const uint32_t size = pipe(kPlaneSize);
  const uint32_t pw = low(size), ph = high(size);
  const uint64_t stride = uint64_t(pipe(kPlaneStrideReg)) * 64;
  if (stride < uint64_t(pw) * kBytesPerPixel)
    return fmt::format("plane {} stride {} bytes is shorter than its {} pixels", p_, stride, pw);
  const uint64_t surface = pipe(kPlaneSurface);
  out_.surface = surface;
  out_.plane_width = pw, out_.plane_height = ph;
  const uint32_t offset = pipe(kPlaneOffset);
  const uint32_t x0 = (offset & 0xFFFF) + (pipe(kPlaneXOffset) & 0xFFFF), y0 = offset >> 16;
  const bool rotated = (ctl & kPlaneRotationBits) == kPlaneRotation180;
  std::span<uint8_t> memory = machine_.aperture();
  const uint32_t w = std::min(pw, width), h = std::min(ph, height);
  // The engine fetches through the page table one page at a time; the last
  // page's translation serves every pixel on it.
  constexpr uint64_t kPage = gfxmem::kPageSize;
  uint64_t cachedPage = UINT64_MAX;
  std::optional<uint64_t> cachedDevice;
  if (!rotated) {
    // Row by row, one translation per run of pixels on the same page.
    for (uint32_t y = 0; y < h; ++y) {
      const uint64_t rowAddress = surface + uint64_t(y0 + y) * stride + uint64_t(x0) * kBytesPerPixel;
      uint8_t* dst = copy ? &canvas[size_t(y) * width * 3] : nullptr;
      for (uint32_t x = 0; x < w;) {
        const uint64_t address = rowAddress + uint64_t(x) * kBytesPerPixel;
        const uint64_t page = address / kPage;
        // Pixels that start on this page (a pixel never straddles a page:
        // both are multiples of four bytes).
        const uint32_t run = uint32_t(std::min<uint64_t>(w - x, ((page + 1) * kPage - address + kBytesPerPixel - 1) / kBytesPerPixel));
        if (page != cachedPage) {
          cachedPage = page;
          cachedDevice = pages_.translate(page * kPage);
        }
        const uint64_t device = cachedDevice ? *cachedDevice + address % kPage : 0;
        if (!cachedDevice || device + uint64_t(run) * kBytesPerPixel > memory.size()) {
          // The first pixel of the run that falls outside names the address.
          for (uint32_t i = 0; i < run; ++i)
            if (!cachedDevice || device + uint64_t(i + 1) * kBytesPerPixel > memory.size())
              return fmt::format("plane {} surface outside graphics memory (graphics address 0x{:X})", p_,
                                 address + uint64_t(i) * kBytesPerPixel);
        }
        x += run;
        if (!copy) continue;
        const uint8_t* src = &memory[device];
        for (uint32_t i = 0; i < run; ++i, src += kBytesPerPixel, dst += 3) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
      }
    }
    return std::nullopt;
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t sx = rotated ? pw - 1 - x : x, sy = rotated ? ph - 1 - y : y;
      const uint64_t address = surface + uint64_t(y0 + sy) * stride + uint64_t(x0 + sx) * kBytesPerPixel;
      if (address / kPage != cachedPage) {
        cachedPage = address / kPage;
        cachedDevice = pages_.translate(cachedPage * kPage);
      }
      const std::optional<uint64_t> device =
          cachedDevice ? std::optional<uint64_t>(*cachedDevice + address % kPage) : std::nullopt;
      if (!device || *device + kBytesPerPixel > memory.size())
        return fmt::format("plane {} surface outside graphics memory (graphics address 0x{:X})", p_, address);
      if (!copy) continue;
      uint8_t* dst = &canvas[(size_t(y) * width + x) * 3];
      dst[0] = memory[*device + 2];
      dst[1] = memory[*device + 1];
      dst[2] = memory[*device + 0];
    }
  }
  return std::nullopt;
}

std::optional<std::string> Tracer::compose() {
  const VideoTiming& t = out_.timing;
  const uint32_t aw = t.h_active, ah = uint32_t(t.v_active) * (t.interlaced ? 2 : 1);
  const uint32_t src = reg(kTransBlock + kTransStride * p_ + kPipeSrc);
  const uint32_t sw = high(src), sh = low(src);
  const uint32_t scaler = kScalerBlock + kScalerStride * p_;
  uint32_t wx = 0, wy = 0, ww = aw, wh = ah;
  out_.scaled = (reg(scaler + kScalerCtl, kScalerEnable) & kScalerEnable) != 0;
  if (out_.scaled) {
    const uint32_t pos = reg(scaler + kScalerWinPos), size = reg(scaler + kScalerWinSize);
    wx = pos >> 16, wy = pos & 0xFFFF, ww = size >> 16, wh = size & 0xFFFF;
    if (ww == 0 || wh == 0 || wx + ww > aw || wy + wh > ah)
      return fmt::format("scaler {} window {}x{} at {},{} is outside the {}x{} active area", p_, ww, wh, wx, wy, aw, ah);
  } else if (sw != aw || sh != ah) {
    return fmt::format("pipe {} source {}x{} does not fill transcoder {} active {}x{} without the scaler", p_, sw, sh,
                       t_, aw, ah);
  }
  out_.plane = p_;
  if (engine_.planeFault(p_)) return engine_.planeFault(p_);
  out_.plane_on = (pipe(kPlaneCtl, kPlaneEnable) & kPlaneEnable) != 0;
  Picture& pic = out_.picture;
  pic.width = aw;
  pic.height = ah;
  if (!pictures_) {
    // The plane's memory is walked as the fetch would, no pixel kept.
    std::vector<uint8_t> none;
    if (out_.plane_on)
      if (auto r = readPlane(none, sw, sh)) return r;
    return std::nullopt;
  }
  if (!out_.scaled) {
    // The pipe's source is the active area: the plane is read straight into
    // the picture.
    pic.rgb.assign(size_t(aw) * ah * 3, 0);
    if (out_.plane_on)
      if (auto r = readPlane(pic.rgb, sw, sh)) return r;
    return std::nullopt;
  }
  // The scaler's source, in a buffer kept for the next frame of this thread
  // unless the picture keeps it.
  thread_local std::vector<uint8_t> scratch;
  std::vector<uint8_t> canvas = std::move(scratch);
  canvas.assign(size_t(sw) * sh * 3, 0);
  if (out_.plane_on) {
    if (auto r = readPlane(canvas, sw, sh)) {
      scratch = std::move(canvas);
      return r;
    }
  }
  pic.rgb.assign(size_t(aw) * ah * 3, 0);
  if (ww == sw && wh == sh) {
    // One source pixel per output pixel: the filter below reduces to a copy.
    for (uint32_t y = 0; y < wh; ++y)
      std::copy_n(&canvas[size_t(y) * sw * 3], size_t(sw) * 3, pic.at(wx, wy + y));
    out_.source = Picture{sw, sh, std::move(canvas)};
    return std::nullopt;
  }
  // Bilinear filter in exact integer arithmetic. Output pixel x samples the
  // source at fx = (x + 1/2) * sw / ww - 1/2 (clamped to the source), that is
  // ((2x + 1) * sw - ww) / (2 ww): a whole part, the left column, and a
  // remainder out of 2 ww, the right column's weight. The columns and weights
  // are the same on every row and are computed once per frame; the rows'
  // likewise once per row. The value is rounded half up, as the filter's
  // real-valued result would be.
  const uint64_t dx = 2 * uint64_t(ww), dy = 2 * uint64_t(wh);
  struct Tap {
    uint32_t first, second;  // byte offsets of the two source pixels in a row
    uint64_t weight;         // of the second, out of dx
  };
  std::vector<Tap> taps(ww);
  for (uint32_t x = 0; x < ww; ++x) {
    const int64_t n = std::clamp<int64_t>(int64_t(2 * uint64_t(x) + 1) * sw - int64_t(ww), 0, int64_t(sw - 1) * int64_t(dx));
    const uint32_t x1 = uint32_t(uint64_t(n) / dx);
    taps[x] = {x1 * 3, std::min(x1 + 1, sw - 1) * 3, uint64_t(n) % dx};
  }
  const uint64_t scale = dx * dy, half = scale / 2;
  // The quotient by `scale` as a product with its reciprocal: the sum is
  // below 256 * scale, so the quotient is below 256 and a remainder of r
  // leaves it at least 1/scale below the next whole number; the product's
  // rounding error (under 2^-44) and the 2^-40 added for an exact quotient
  // stay inside that gap while scale is below 2^30, so the whole part is
  // exactly the integer quotient.
  const bool reciprocal = scale < (uint64_t(1) << 30);
  const double inverse = 1.0 / double(scale);
  auto divide = [&](uint64_t v) {
    return reciprocal ? uint8_t(double(v) * inverse + 0x1p-40) : uint8_t(v / scale);
  };
  // The horizontal pass of a source row (each channel times dx, exact) is
  // computed once and kept while the next output rows sample it.
  const size_t lineSize = size_t(ww) * 3;
  std::vector<uint32_t> upper(lineSize), lower(lineSize);
  uint32_t upperRow = UINT32_MAX, lowerRow = UINT32_MAX;
  auto fill = [&](std::vector<uint32_t>& line, uint32_t row) {
    const uint8_t* src = &canvas[size_t(row) * sw * 3];
    uint32_t* out = line.data();
    for (const Tap& tap : taps) {
      const uint32_t bx = uint32_t(tap.weight), tx = uint32_t(dx) - bx;
      const uint8_t *a = src + tap.first, *b = src + tap.second;
      *out++ = a[0] * tx + b[0] * bx;
      *out++ = a[1] * tx + b[1] * bx;
      *out++ = a[2] * tx + b[2] * bx;
    }
  };
  for (uint32_t y = 0; y < wh; ++y) {
    const int64_t n = std::clamp<int64_t>(int64_t(2 * uint64_t(y) + 1) * sh - int64_t(wh), 0, int64_t(sh - 1) * int64_t(dy));
    const uint32_t y1 = uint32_t(uint64_t(n) / dy), y2 = std::min(y1 + 1, sh - 1);
    const uint64_t by = uint64_t(n) % dy, ty = dy - by;
    // Output rows walk down the source: the lower line of one row is often
    // the upper line of the next.
    if (upperRow != y1) {
      if (lowerRow == y1) {
        std::swap(upper, lower);
        std::swap(upperRow, lowerRow);
      } else {
        fill(upper, y1);
        upperRow = y1;
      }
    }
    if (y2 != y1 && lowerRow != y2) {
      fill(lower, y2);
      lowerRow = y2;
    }
    const uint32_t* top = upper.data();
    const uint32_t* bottom = y2 != y1 ? lower.data() : upper.data();
    uint8_t* dst = pic.at(wx, wy + y);
    for (size_t i = 0; i < lineSize; ++i) dst[i] = divide(top[i] * ty + bottom[i] * by + half);
  }
  out_.source = Picture{sw, sh, std::move(canvas)};
  return std::nullopt;
}

}  // namespace

std::optional<DpStream> dpStreamOf(const DpMN& mn, const TrainedLink& link, uint32_t bitsPerPixel) {
  const uint32_t linkN = mn.link_n & kMNValueMask, dataN = mn.data_n & kMNValueMask;
  // These four are divisors or factors of divisors below; a zero means there is no stream to
  // compute.
  if (linkN == 0 || dataN == 0 || link.lanes == 0 || link.symbol_clock_khz == 0) return std::nullopt;
  DpStream s;
  // Link M/N is the pixel clock as a fraction of the symbol clock: 0.55 at 270000 kHz gives 148500
  // kHz.
  s.pixel_khz = double(mn.link_m & kMNValueMask) / linkN * link.symbol_clock_khz;
  s.data_ratio = double(mn.data_m & kDataMValueMask) / dataN;
  // Bits needed over bits available: 148500 * 24 / (270000 * 4 * 8) = 0.4125. link() compares this
  // with the programmed ratio.
  s.expected_data_ratio = s.pixel_khz * bitsPerPixel / (double(link.symbol_clock_khz) * link.lanes * 8);
  return s;
}

std::vector<DisplaySignal> scanOut(Machine& machine, DisplayController& controller, bool pictures) {
  std::vector<DisplaySignal> out;
  for (const DisplayHookup::Hooked& hooked : controller.displays().displays()) {
    if (!hooked.wired || !hooked.display) continue;
    DisplaySignal s;
    s.port = hooked.port;
    s.display = hooked.display->name();
    Tracer tracer(machine, controller, hooked, s, pictures);
    if (std::optional<std::string> reason = tracer.trace()) {
      s.reason = *reason;
      s.picture = {};
    } else {
      s.signal = true;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace sim
