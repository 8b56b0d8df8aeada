// What a mode set asks of one output: the resolution the framebuffer has,
// its bytes per pixel and the arrangement of the pair.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kArrangementTiled = 2;  // the pair forms one tiled display

struct ModeRequest {
  UINT32 Width;  // 0 with Height 0 switches the outputs off
  UINT32 Height;
  UINT32 Refresh;  // 60; not used by the programming
  UINT32 BytesPerPixel;
  UINT32 Arrangement;
};
