// The list of expansion ROM images in a ROM, as firmware walks it: each
// image's place, code type, IDs and last-image flag, and for a UEFI driver
// image (code type 3) its EFI header.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace romtool {

// Stops at the first image whose header is missing or runs past the ROM
// (DescribeRomProblem says why).
nlohmann::ordered_json DescribeRomImages(const std::vector<uint8_t>& rom);

}  // namespace romtool
