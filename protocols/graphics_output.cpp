#include "protocols/graphics_output.h"

#include "core/graphics_memory.h"
#include "edid/builtin_timings.h"
#include "edid/detailed_timing.h"
#include "modeset/mode_list.h"
#include "modeset/mode_set.h"
#include "state/display_child.h"
#include "state/driver_state.h"
#include "state/mode_request.h"

namespace {

constexpr UINT32 kRefreshHz = 60;
constexpr UINT64 kFramebufferBytes = (UINT64)kFramebufferSizeMiB * 1024 * 1024;

DisplayChild* ChildOfGop(const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  return CHECKED_CONTAINER_OF(gop, DisplayChild, Gop, kDisplayChildSignature);
}

OutputPair* PairOf(const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  DisplayChild* child = ChildOfGop(gop);
  return child != nullptr ? child->Pair : nullptr;
}

UINT32 ModeCount(const OutputPair* pair) { return pair != nullptr && pair->ModeList != nullptr ? pair->ModeCount : 0; }

VOID FillInformation(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info, const ModeEntry& entry) {
  info->Version = 0;
  info->HorizontalResolution = entry.Width;
  info->VerticalResolution = entry.Height;
  info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info->PixelsPerScanLine = GopPixelsPerScanLine(entry.Width);
}

EFI_STATUS CreateModeRecord() {
  ModesState& state = gDriver.modes;
  if (state.GopMode != nullptr) return EFI_SUCCESS;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = nullptr;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (EFI_ERROR(PoolNewZeroed(&mode)) || EFI_ERROR(PoolNewZeroed(&info))) {
    PoolFree(mode);
    return EFI_DEVICE_ERROR;
  }
  info->Version = 0;
  info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  mode->Info = info;
  mode->Mode = kGopNoMode;
  mode->FrameBufferBase = gDriver.core.GraphicsMemory.FramebufferCpuAddress;
  mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  state.GopMode = mode;
  return EFI_SUCCESS;
}

// Outputs without identification data run the built-in timing of the size
// (on HDMI and DVI one the port PLLs can produce).
VOID ApplyBuiltinTimings(OutputPair* pair, UINT32 width, UINT32 height) {
  DisplayOutput* outputs[2] = {pair->First, pair->Second};
  for (DisplayOutput* output : outputs) {
    if (output == nullptr || (output->Edid != nullptr && output->EdidState != kEdidStateNone)) continue;
    UINT8 dtd[kDetailedTimingSize];
    if (EFI_ERROR(LookupBuiltinTiming(width, height, kRefreshHz, dtd))) continue;
    ApplyDescriptor(dtd, output);
    // A built-in size whose clock the port PLLs cannot produce would fail the enable.
    FitTimingToHdmiPll(output);
  }
}

UINT8* FramebufferPixel(UINTN x, UINTN y) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gDriver.modes.GopMode;
  const UINTN stride = (UINTN)mode->Info->PixelsPerScanLine * kGopBytesPerPixel;
  return (UINT8*)(UINTN)mode->FrameBufferBase + y * stride + x * kGopBytesPerPixel;
}

// Rectangle inside the screen. Compared without forming x + width, which a
// caller's huge origin would wrap around to a small value.
BOOLEAN Inside(UINT64 x, UINT64 y, UINT64 width, UINT64 height, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  const UINT64 w = info->HorizontalResolution, h = info->VerticalResolution;
  return x <= w && width <= w - x && y <= h && height <= h - y;
}

EFI_STATUS CheckBltRectangles(EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w,
                              UINTN h) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gDriver.modes.GopMode;
  if (mode == nullptr || mode->Info == nullptr || mode->Mode == kGopNoMode || mode->FrameBufferBase == 0)
    return EFI_INVALID_PARAMETER;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
  BOOLEAN ok = TRUE;
  if (op == EfiBltVideoToBltBuffer || op == EfiBltVideoToVideo) ok = ok && Inside(sx, sy, w, h, info);
  if (op != EfiBltVideoToBltBuffer) ok = ok && Inside(dx, dy, w, h, info);
  return ok ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Rows of whole scan lines (the rectangle spans the screen and the mode has
// no padding), with the caller's rows back to back, form one contiguous
// range on each side.
BOOLEAN WholeLines(UINTN rowBytes, UINTN delta) {
  const UINTN stride = (UINTN)gDriver.modes.GopMode->Info->PixelsPerScanLine * kGopBytesPerPixel;
  return rowBytes == stride && delta == rowBytes ? TRUE : FALSE;
}

// One contiguous range, through the platform's block move: its wide stores
// (which the driver's own loops cannot assume) carry a whole screen at the
// memory's speed, and it allows overlap. Row-sized pieces stay with MemCopy,
// which no alignment of source and destination slows down.
VOID BlockMove(VOID* destination, const VOID* source, UINTN length) { __builtin_memmove(destination, source, length); }

}  // namespace

const EFI_GRAPHICS_OUTPUT_PROTOCOL kGraphicsOutputTemplate = {GopQueryMode, GopSetMode, GopBlt, nullptr};

UINT32 GopPixelsPerScanLine(UINT32 width) { return (UINT32)(((4ull * width + 63) / 4) & ~15ull); }

BOOLEAN GopModeFitsFramebuffer(UINT32 width, UINT32 height) {
  const UINT64 bytes = (UINT64)GopPixelsPerScanLine(width) * kGopBytesPerPixel * height;
  return bytes <= kFramebufferBytes && RequestFramebufferBytes(width, height, kGopBytesPerPixel) <= kFramebufferBytes;
}

VOID DropModesBeyondFramebuffer(OutputPair* pair) {
  if (pair == nullptr || pair->ModeList == nullptr) return;
  UINT32 kept = 0;
  for (UINT32 i = 0; i < pair->ModeCount; ++i)
    if (GopModeFitsFramebuffer(pair->ModeList[i].Width, pair->ModeList[i].Height))
      pair->ModeList[kept++] = pair->ModeList[i];
  pair->ModeCount = kept;
}

EFI_STATUS GopModeSetEntry(OutputPair* pair, EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** mode, UINT32 modeNumber) {
  if (pair == nullptr) return EFI_DEVICE_ERROR;
  ModeRequest request{0, 0, kRefreshHz, kGopBytesPerPixel, kArrangementSingle};
  if (modeNumber == kGopModeSwitchOff) {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* current = gDriver.modes.GopMode;
    if (current != nullptr && current->Mode != kGopNoMode && current->Mode < ModeCount(pair))
      request.Arrangement = pair->ModeList[current->Mode].Arrangement;
  } else {
    if (modeNumber >= ModeCount(pair)) return EFI_UNSUPPORTED;
    const ModeEntry& entry = pair->ModeList[modeNumber];
    if (!GopModeFitsFramebuffer(entry.Width, entry.Height)) return EFI_UNSUPPORTED;
    if (EFI_ERROR(CreateModeRecord())) return EFI_DEVICE_ERROR;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* record = gDriver.modes.GopMode;
    FillInformation(record->Info, entry);
    record->FrameBufferSize = (UINTN)(record->Info->PixelsPerScanLine * entry.Height * kGopBytesPerPixel);
    record->Mode = modeNumber;
    record->MaxMode = pair->ModeCount;
    request.Width = entry.Width;
    request.Height = entry.Height;
    request.Arrangement = entry.Arrangement;
    ApplyBuiltinTimings(pair, entry.Width, entry.Height);
  }
  const EFI_STATUS status = SetDisplayMode(pair, &request);
  // A mode that did not get set is no mode: the next SetMode of the same
  // number programs the hardware again, and Blt refuses a dark screen.
  if (EFI_ERROR(status) && modeNumber != kGopModeSwitchOff && gDriver.modes.GopMode != nullptr)
    gDriver.modes.GopMode->Mode = kGopNoMode;
  if (!EFI_ERROR(status) && mode != nullptr) *mode = gDriver.modes.GopMode;
  return status;
}

EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* GopNoModeRecord() {
  if (EFI_ERROR(CreateModeRecord())) return nullptr;
  gDriver.modes.GopMode->Mode = kGopNoMode;
  return gDriver.modes.GopMode;
}

VOID ReleaseGopMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gDriver.modes.GopMode;
  if (mode == nullptr) return;
  PoolFree(mode->Info);
  PoolFree(mode);
  gDriver.modes.GopMode = nullptr;
}

namespace {

EFI_STATUS QueryModeHeld(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN UINT32 ModeNumber, OUT UINTN* SizeOfInfo,
                         OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (This == nullptr || SizeOfInfo == nullptr || Info == nullptr) return EFI_INVALID_PARAMETER;
  const OutputPair* pair = PairOf(This);
  const UINT32 count = ModeCount(pair);
  if (count == 0 || ModeNumber > count - 1) return EFI_INVALID_PARAMETER;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (EFI_ERROR(PoolNewZeroed(&info))) return EFI_OUT_OF_RESOURCES;
  FillInformation(info, pair->ModeList[ModeNumber]);
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  *Info = info;
  return EFI_SUCCESS;
}

// A failed mode set is reported to the caller (EFI_DEVICE_ERROR) instead of
// success: a console must not draw on a screen that shows nothing.
EFI_STATUS SetModeHeld(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN UINT32 ModeNumber) {
  if (This == nullptr) return EFI_UNSUPPORTED;
  DisplayChild* child = ChildOfGop(This);
  OutputPair* pair = child != nullptr ? child->Pair : nullptr;
  if (pair == nullptr || ModeNumber >= ModeCount(pair)) return EFI_UNSUPPORTED;
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* current = gDriver.modes.GopMode;
  if (current != nullptr && current->Info != nullptr && ModeNumber == current->Mode) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = {0, 0, 0, 0};
    GopBlt(This, &black, EfiBltVideoFill, 0, 0, 0, 0, current->Info->HorizontalResolution,
           current->Info->VerticalResolution, 0);
    return EFI_SUCCESS;
  }
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  const EFI_STATUS queried = QueryModeHeld(This, ModeNumber, &size, &info);
  if (queried == EFI_OUT_OF_RESOURCES) return queried;
  if (EFI_ERROR(queried)) return EFI_UNSUPPORTED;
  PoolFree(info);
  const EFI_STATUS status = GopModeSetEntry(pair, &child->Gop.Mode, ModeNumber);
  if (status == EFI_UNSUPPORTED) return EFI_UNSUPPORTED;
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

// QueryMode and SetMode read the child's mode list and SetMode programs the
// outputs, which a hot-plug tick may rebuild: both hold the tick off.
EFI_STATUS EFIAPI GopQueryMode(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN UINT32 ModeNumber, OUT UINTN* SizeOfInfo,
                               OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = QueryModeHeld(This, ModeNumber, SizeOfInfo, Info);
  LeaveDisplayCallLevel(previous);
  return status;
}

EFI_STATUS EFIAPI GopSetMode(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN UINT32 ModeNumber) {
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = SetModeHeld(This, ModeNumber);
  LeaveDisplayCallLevel(previous);
  return status;
}

EFI_STATUS EFIAPI GopBlt(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                         IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, IN UINTN SourceX, IN UINTN SourceY,
                         IN UINTN DestinationX, IN UINTN DestinationY, IN UINTN Width, IN UINTN Height,
                         IN UINTN Delta) {
  if (This == nullptr || Width == 0 || Height == 0 || (UINT32)BltOperation > (UINT32)EfiBltVideoToVideo)
    return EFI_INVALID_PARAMETER;
  // Every operation but the video-to-video copy reads or writes the caller's
  // buffer.
  if (BltOperation != EfiBltVideoToVideo && BltBuffer == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(CheckBltRectangles(BltOperation, SourceX, SourceY, DestinationX, DestinationY, Width, Height)))
    return EFI_INVALID_PARAMETER;
  if (Delta == 0) Delta = Width * kGopBytesPerPixel;
  const UINTN rowBytes = Width * kGopBytesPerPixel;

  EFI_BOOT_SERVICES* bs = BootServices();
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS status = EFI_SUCCESS;
  UINT8* buffer = (UINT8*)BltBuffer;
  // Row loops step pointers by the scan line and the caller's delta, found
  // once: a row of a small rectangle or a glyph costs little more than its
  // copy.
  const UINTN stride = (UINTN)gDriver.modes.GopMode->Info->PixelsPerScanLine * kGopBytesPerPixel;
  switch (BltOperation) {
    case EfiBltVideoFill: {
      // Framebuffer pixels are 4-byte aligned (the framebuffer starts on a
      // page and every scan line is a multiple of 64 bytes), so each row is
      // one fill of 32-bit words: no line buffer to allocate.
      UINT32 pixel;
      MemCopy(&pixel, BltBuffer, sizeof pixel);
      UINT8* video = FramebufferPixel(DestinationX, DestinationY);
      if (WholeLines(rowBytes, rowBytes)) {
        MemFill32(video, Width * Height, pixel);
        break;
      }
      for (UINTN y = 0; y < Height; ++y, video += stride) MemFill32(video, Width, pixel);
      break;
    }
    case EfiBltVideoToBltBuffer: {
      UINT8* to = buffer + DestinationY * Delta + DestinationX * kGopBytesPerPixel;
      const UINT8* video = FramebufferPixel(SourceX, SourceY);
      if (WholeLines(rowBytes, Delta)) {
        BlockMove(to, video, Height * rowBytes);
        break;
      }
      for (UINTN y = 0; y < Height; ++y, to += Delta, video += stride) MemCopy(to, video, rowBytes);
      break;
    }
    case EfiBltBufferToVideo: {
      UINT8* video = FramebufferPixel(DestinationX, DestinationY);
      const UINT8* from = buffer + SourceY * Delta + SourceX * kGopBytesPerPixel;
      if (WholeLines(rowBytes, Delta)) {
        BlockMove(video, from, Height * rowBytes);
        break;
      }
      for (UINTN y = 0; y < Height; ++y, video += stride, from += Delta) MemCopy(video, from, rowBytes);
      break;
    }
    default: {
      // Overlapping rectangles move intact: as one block, or row by row from
      // the top when moving up and from the bottom when moving down, each
      // row copy allowing overlap.
      UINT8* to = FramebufferPixel(DestinationX, DestinationY);
      const UINT8* from = FramebufferPixel(SourceX, SourceY);
      if (WholeLines(rowBytes, rowBytes)) {
        BlockMove(to, from, Height * rowBytes);
      } else if (DestinationY <= SourceY) {
        for (UINTN y = 0; y < Height; ++y, to += stride, from += stride) MemCopy(to, from, rowBytes);
      } else {
        to += (Height - 1) * stride;
        from += (Height - 1) * stride;
        for (UINTN y = 0; y < Height; ++y, to -= stride, from -= stride) MemCopy(to, from, rowBytes);
      }
      break;
    }
  }
  bs->RestoreTPL(old);
  return status;
}
