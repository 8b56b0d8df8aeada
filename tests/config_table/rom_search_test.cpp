// Option ROM image search: the walk over expansion ROM images and its stops.
#include <gtest/gtest.h>

#include "config_table/rom_image_search.h"
#include "sim/rom/efi_rom_image.h"
#include "tests/config_table/config_fixture.h"

namespace configtest {
namespace {

using sim::rom::Bytes;
using sim::rom::PackRomImage;

const Bytes kConfigPayload = [] {
  Bytes p(64, 0xEE);
  std::memcpy(p.data(), "MovarGraphicsMem", 16);
  return p;
}();

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SearchCase {
  const char* name;
  Bytes rom;
  bool found;
  size_t imageOffset;  // when found
};

// Image with its payload offset field rewritten.
Bytes WithPayloadOffset(Bytes image, uint16_t offset) {
  image[0x1A] = uint8_t(offset);
  image[0x1B] = uint8_t(offset >> 8);
  return image;
}

std::vector<SearchCase> Cases() {
  const Bytes config = PackRomImage(0xFF, kConfigPayload);          // 512 bytes
  const Bytes efi = PackRomImage(0x03, Bytes(100, 0x11));
  const Bytes unsigned0xFF = PackRomImage(0xFF, Bytes(64, 0x22));   // code type matches, no signature
  const Bytes big = PackRomImage(0x03, Bytes(10, 0), 0x7E57, 0x7E00, 200 * 512);  // 200 units
  Bytes garbage(512, 0x5A);
  Bytes noPcir = efi;
  noPcir[0x18] = 0xF0;  // PCI data structure pointer near the end of a short ROM
  noPcir[0x19] = 0x01;
  Bytes zeroLength = efi;
  zeroLength[0x1C + 0x10] = 0;
  zeroLength[0x1C + 0x11] = 0;
  const Bytes sigPastEnd = WithPayloadOffset(config, 512 - 8);      // 16 signature bytes would cross the end
  const Bytes payloadAtEnd = WithPayloadOffset(config, 512);
  // Exactly 1 MiB: a filler image of 2047 units, then the configuration image.
  const Bytes filler = PackRomImage(0x03, Bytes(10, 0), 0x7E57, 0x7E00, 2047 * 512);
  // A driver image as firmware loads it: the EFI header fills the bytes before the PCI data structure.
  const Bytes driver = sim::rom::PackEfiRomImage(MinimalPe(0x8664, 0x20B, 11, 3000));
  Bytes oversize = Concat({filler, config});
  oversize.push_back(0);
  return {
      {"FirstImageMatches", config, true, 0},
      {"SecondImageAfterOtherCodeType", Concat({efi, config}), true, 512},
      {"BehindAnEfiDriverImage", Concat({driver, config}), true, 3072},
      {"SecondOfTwoConfigImagesHasTheSignature", Concat({unsigned0xFF, config}), true, 512},
      {"LargeImageSteppedOverByFullLength", Concat({big, config}), true, 200 * 512},
      {"RomOfExactlyOneMiB", Concat({filler, config}), true, 2047 * 512},
      {"RomOfOneMiBPlusOneByte", oversize, false, 0},
      {"EmptyRom", Bytes{}, false, 0},
      {"GarbageAfterNonMatchingImage", Concat({efi, garbage, config}), false, 0},
      {"PayloadOffsetEqualsImageLength", Concat({payloadAtEnd, config}), false, 0},
      {"SignatureWouldCrossImageEnd", Concat({sigPastEnd, config}), false, 0},
      {"FewerThan52BytesAfterLastImage", Concat({efi, Bytes{0x55, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0}}), false, 0},
      {"PciDataStructureOutsideRom", noPcir, false, 0},
      {"ImageLengthZero", Concat({zeroLength, config}), false, 0},
      {"ConfigImageRunsPastRomEnd", Bytes(config.begin(), config.begin() + 300), false, 0},
  };
}

class RomSearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(RomSearchTest, FindsTheConfigurationImageOrStops) {
  const SearchCase& c = GetParam();
  // An exact-size heap copy: reads past the ROM are caught by the sanitizer build.
  const std::vector<uint8_t> copy = c.rom;
  const uint8_t* rom = copy.data();
  RomImageMatch match{reinterpret_cast<const UINT8*>(1), 7, reinterpret_cast<const UINT8*>(1)};
  const EFI_STATUS status = SearchRomImages(rom, copy.size(), kRomCodeTypeConfigImage, kConfigImageSignature,
                                            sizeof(kConfigImageSignature), &match);
  if (c.found) {
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(match.ImageStart, rom + c.imageOffset);
    EXPECT_EQ(match.ImageLength, 512u);
    EXPECT_EQ(match.Payload, rom + c.imageOffset + 0x40);
  } else {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(match.ImageStart, nullptr);
    EXPECT_EQ(match.ImageLength, 0u);
    EXPECT_EQ(match.Payload, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Roms, RomSearchTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.name); });

using FindRomImageTest = ConfigFixture;

TEST_F(FindRomImageTest, ReadsTheRomOfTheSupportedControllerInPlace) {
  setRom(sim::rom::PackOptionRom({PackRomImage(0x03, Bytes(8, 0)), PackRomImage(0xFF, kConfigPayload)}));
  RomImageMatch match{};
  ASSERT_EQ(FindRomImage(kRomCodeTypeConfigImage, kConfigImageSignature, 16, &match), EFI_SUCCESS);
  EXPECT_EQ(match.ImageStart, machine().optionRom().data() + 512);

  // No controller recorded, a NULL signature, or no ROM: nothing is found.
  gDriver.lifecycle.SupportedController = nullptr;
  EXPECT_EQ(FindRomImage(kRomCodeTypeConfigImage, kConfigImageSignature, 16, &match), EFI_NOT_FOUND);
  EXPECT_EQ(match.ImageStart, nullptr);
  gDriver.lifecycle.SupportedController = controllerHandle();
  EXPECT_EQ(FindRomImage(kRomCodeTypeConfigImage, nullptr, 16, &match), EFI_NOT_FOUND);
  setRom(Bytes{});
  EXPECT_EQ(FindRomImage(kRomCodeTypeConfigImage, kConfigImageSignature, 16, &match), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace configtest
