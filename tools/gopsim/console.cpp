/*
 * Plays a firmware console against the simulated machine and fills a ConsoleRecord with what
 * happened. Both entry points go through Draw: without a handle it locates a GOP, picks a mode and
 * calls SetMode; with one it takes the current mode as it is. The drawing then runs twice in step,
 * once through Blt on the device and once into the record's RGB copy, so the two must be changed
 * together. Failing to find, open or set the GOP returns the record early, with the fields not
 * reached at their defaults. A refused Blt instead lets the drawing finish and then empties the
 * copy.
 */
#include "tools/gopsim/console.h"

#include <algorithm>
#include <cstdio>

namespace gopsim {

namespace {

EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID kEdidActiveGuid = EFI_EDID_ACTIVE_PROTOCOL_GUID;

constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
constexpr uint32_t kImageWidth = 256, kImageHeight = 128, kScrollRows = 16;

// BLT pixels hold blue, green, red and a reserved byte in that order, so the low byte of 0xRRGGBB
// goes first: 0xFFFF00 becomes blue 0, green 255, red 255.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(uint32_t rgb) {
  return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0};
}

}  // namespace

namespace {

ConsoleRecord Draw(sim::Firmware& firmware, EFI_HANDLE bound, uint64_t failSetModeAllocation, int64_t chosen,
                   const ScreenObserver& screen = {});

}  // namespace

ConsoleRecord runConsole(sim::Firmware& firmware, uint64_t failSetModeAllocation, int64_t chosen,
                         const ScreenObserver& screen) {
  return Draw(firmware, nullptr, failSetModeAllocation, chosen, screen);
}

ConsoleRecord redrawConsole(sim::Firmware& firmware, EFI_HANDLE bound) { return Draw(firmware, bound, 0, -1); }

nlohmann::ordered_json firstFrameJson(const sim::DisplaySignal& f) {
  if (!f.signal) return {{"signal", false}, {"reason", f.reason}, {"shows", "no signal"}};
  nlohmann::ordered_json j = {{"signal", true}, {"plane_on", f.plane_on}};
  if (f.plane_on) {
    char surface[24];
    std::snprintf(surface, sizeof surface, "0x%llX", static_cast<unsigned long long>(f.surface));
    j["surface"] = surface;
    j["plane_size"] = {{"width", f.plane_width}, {"height", f.plane_height}};
  }
  j["shows"] = f.awaiting_latch.empty() ? "programmed state" : "previous state";
  if (!f.awaiting_latch.empty()) j["awaiting_latch"] = f.awaiting_latch;
  return j;
}

namespace {

ConsoleRecord Draw(sim::Firmware& firmware, EFI_HANDLE bound, uint64_t failSetModeAllocation, int64_t chosen,
                   const ScreenObserver& screen) {
  ConsoleRecord r;
  r.ran = true;
  EFI_BOOT_SERVICES* bs = firmware.bootServices();
  EFI_HANDLE handle = bound;
  if (handle == nullptr) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    r.locateStatus = bs->LocateHandleBuffer(ByProtocol, &kGopGuid, nullptr, &count, &handles);
    // Success means at least one handle, since LocateHandleBuffer reports EFI_NOT_FOUND for none,
    // so handles[0] exists below.
    if (EFI_ERROR(r.locateStatus)) return r;
    r.gopHandles = count;
    handle = handles[0];
    bs->FreePool(handles);
  } else {
    r.locateStatus = EFI_SUCCESS;
    r.gopHandles = 1;
  }
  r.gopHandle = firmware.handleSerial(handle);
  void* interface = nullptr;
  if (EFI_ERROR(bs->OpenProtocol(handle, &kGopGuid, &interface, handle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return r;
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
  void* active = nullptr;
  if (!EFI_ERROR(bs->HandleProtocol(handle, &kEdidActiveGuid, &active)) && active != nullptr) {
    const auto* edid = static_cast<EFI_EDID_ACTIVE_PROTOCOL*>(active);
    r.edidActive = true;
    r.edidActiveSize = edid->SizeOfEdid;
    // The product code is little-endian: bytes 0x34, 0x12 give 0x1234. Twelve bytes must be there
    // before byte 11 is read.
    if (edid->Edid != nullptr && edid->SizeOfEdid >= 12) r.edidActiveProduct = edid->Edid[10] | edid->Edid[11] << 8;
  }
  r.maxMode = gop->Mode != nullptr ? gop->Mode->MaxMode : 0;

  // The native mode: the largest the list offers.
  uint64_t best = 0;
  for (uint32_t m = 0; m < r.maxMode; ++m) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, m, &size, &info))) continue;
    const uint64_t area = uint64_t(info->HorizontalResolution) * info->VerticalResolution;
    // The comparison is strict, so the first of equally large modes wins: 1920x1080 (2073600)
    // replaces 1280x1024 (1310720). If nothing is picked, width and height stay 0 and nothing is
    // drawn.
    const bool pick = chosen < 0 ? area > best : int64_t(m) == chosen;
    if (pick) best = area, r.mode = m, r.width = info->HorizontalResolution, r.height = info->VerticalResolution;
    bs->FreePool(info);
  }
  if (bound != nullptr) {
    // A console already bound keeps the mode the GOP is in and only redraws.
    r.width = r.height = 0;
    if (gop->Mode == nullptr || gop->Mode->Info == nullptr) return r;
    r.mode = gop->Mode->Mode;
    r.width = gop->Mode->Info->HorizontalResolution;
    r.height = gop->Mode->Info->VerticalResolution;
    r.setModeStatus = EFI_NOT_STARTED;
  } else {
    const uint64_t before = firmware.poolStatistics().totalAllocations;
    r.setModeAttemptsBefore = firmware.allocationAttempts();
    // Armed directly before SetMode, so that the count starts with its allocations and not with
    // those of QueryMode above.
    if (failSetModeAllocation != 0) firmware.failAllocation(failSetModeAllocation);
    r.setModeStartUs = firmware.clock().now();
    r.setModeStatus = gop->SetMode(gop, r.mode);
    r.setModeEndUs = firmware.clock().now();
    if (screen && !EFI_ERROR(r.setModeStatus)) {
      r.firstFrame = screen();
      for (sim::DisplaySignal& s : r.firstFrame) s.picture = s.source = {};
    }
    // Cleared before drawing, or a fault that SetMode did not reach could hit a later allocation.
    if (failSetModeAllocation != 0) firmware.clearAllocationFaults();
    r.setModeAllocations = firmware.poolStatistics().totalAllocations - before;
    r.setModeAttempts = firmware.allocationAttempts() - r.setModeAttemptsBefore;
  }
  if ((bound == nullptr && EFI_ERROR(r.setModeStatus)) || r.width == 0 || r.height == 0) return r;

  // What the screen shows is kept as the console draws it, row by row.
  const uint32_t w = r.width, h = r.height;
  r.drawn.width = w;
  r.drawn.height = h;
  r.drawn.rgb.resize(size_t(w) * h * 3);
  const size_t rowBytes = size_t(w) * 3;
  auto put = [](uint8_t* d, uint32_t rgb) { d[0] = uint8_t(rgb >> 16), d[1] = uint8_t(rgb >> 8), d[2] = uint8_t(rgb); };
  for (uint32_t i = 0; i < 8; ++i) {
    // Computing both edges from w leaves no gap or overlap when w is not a multiple of 8: at 1366
    // the first bars span 0..170 and 170..341, and the last ends at 1366.
    const uint32_t x0 = w * i / 8, x1 = w * (i + 1) / 8;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = Pixel(kBars[i]);
    r.blts.emplace_back("video_fill", gop->Blt(gop, &p, EfiBltVideoFill, 0, 0, x0, 0, x1 - x0, h, 0));
    for (uint32_t x = x0; x < x1; ++x) put(r.drawn.at(x, 0), kBars[i]);
  }
  // Every row of the bars is the first one.
  for (uint32_t y = 1; y < h; ++y) std::copy_n(r.drawn.at(0, 0), rowBytes, r.drawn.at(0, y));
  // Clipping the image to the screen keeps the centring subtraction from wrapping; at 1920x1080
  // the image lands at 832, 476.
  const uint32_t iw = std::min(kImageWidth, w), ih = std::min(kImageHeight, h);
  const uint32_t ix = (w - iw) / 2, iy = (h - ih) / 2;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> image(size_t(iw) * ih);
  for (uint32_t y = 0; y < ih; ++y)
    for (uint32_t x = 0; x < iw; ++x) {
      // Red follows x, green twice y and blue their XOR, so a shifted or swapped picture differs:
      // x = 10, y = 3 gives 0x0A0609.
      const uint32_t rgb = (x << 16) | ((y * 2) << 8) | ((x ^ y) & 0xFF);
      image[size_t(y) * iw + x] = Pixel(rgb & 0xFFFFFF);
      put(r.drawn.at(ix + x, iy + y), rgb & 0xFFFFFF);
    }
  r.blts.emplace_back("buffer_to_video",
                      gop->Blt(gop, image.data(), EfiBltBufferToVideo, 0, 0, ix, iy, iw, ih, iw * 4));
  // Scroll everything up and clear the rows that come free.
  if (h > kScrollRows) {
    r.blts.emplace_back("video_to_video",
                        gop->Blt(gop, nullptr, EfiBltVideoToVideo, 0, kScrollRows, 0, 0, w, h - kScrollRows, 0));
    // The destination starts before the source, so the forward copy may overlap. With h = 1080,
    // rows 16..1079 move to 0..1063 and the fill below blackens 1064..1079.
    std::copy_n(r.drawn.at(0, kScrollRows), rowBytes * (h - kScrollRows), r.drawn.at(0, 0));
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = Pixel(0);
    r.blts.emplace_back("video_fill",
                        gop->Blt(gop, &black, EfiBltVideoFill, 0, 0, 0, h - kScrollRows, w, kScrollRows, 0));
    std::fill_n(r.drawn.at(0, h - kScrollRows), rowBytes * kScrollRows, uint8_t(0));
  }
  // Nothing refused is nothing drawn: a GOP whose Blt fails (no mode set)
  // shows no picture of the console's.
  for (const auto& [operation, status] : r.blts)
    if (EFI_ERROR(status)) {
      r.drawn = {};
      break;
    }
  return r;
}

}  // namespace

}  // namespace gopsim
