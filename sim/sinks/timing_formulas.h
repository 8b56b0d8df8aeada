// The VESA timing formulas a monitor derives a standard timing from when no
// DMT has its size and rate: the Coordinated Video Timings (CVT 1.2: CRT
// blanking, reduced blanking and reduced blanking version 2) and the
// Generalized Timing Formula (GTF 1.1 with its default parameters C = 40 %,
// M = 600 %/kHz, K = 128, J = 20 %). No margins; progressive scan.
#pragma once
#include <cstdint>

#include "sim/sinks/video_timing.h"

namespace sim {

enum class CvtBlanking { Crt, Reduced, ReducedV2 };

VideoTiming cvtTiming(uint32_t width, uint32_t height, double refreshHz, CvtBlanking blanking = CvtBlanking::Crt);
VideoTiming gtfTiming(uint32_t width, uint32_t height, double refreshHz);

}  // namespace sim
