// The host crypto backend (OpenSSL) and the firmware one (Mbed TLS, as built
// into the image, here built for the host) give the same verdict on every
// container: intact or with one signed region changed, under each key and
// salt length.
#include <gtest/gtest.h>

#include "build_constants.h"
#include "config_table/container_verify.h"
#include "tests/config_table/config_fixture.h"
#include "tests/crypto_agreement/firmware_backend_names.h"

// The container verification linked with the firmware backend.
#undef VerifyContainerChain
EFI_STATUS FwVerifyContainerChain(const UINT8* container, UINT32 payloadEnd, const UINT8* configImage,
                                  UINTN configImageLength, const UINT8* expectedKeyDigest, ContainerCheck* failed);

namespace configtest {
namespace {

using sim::rom::Bytes;

struct Tamper {
  const char* region;
  // Offset of the changed byte: from "$CPD", from the payload end, or into
  // the configuration image.
  enum From { kNone, kContainer, kPayloadEnd, kConfigImage } from;
  size_t offset;
};

constexpr Tamper kTampers[] = {
    {"intact", Tamper::kNone, 0},
    {"signed header", Tamper::kContainer, 100},
    {"payload", Tamper::kContainer, 992 + 10},
    {"record digest in the payload", Tamper::kContainer, 1064 + 5},
    {"image record", Tamper::kPayloadEnd, 30},
    {"configuration image", Tamper::kConfigImage, 1024 + 7},
    {"signature", Tamper::kContainer, 608 + 5},
    {"key block", Tamper::kContainer, 220 + 7},
};

// The largest PSS salt under a 3072-bit key and SHA-384: 384 - 48 - 2.
constexpr int kSalts[] = {0, 20, 48, 334};

class CryptoAgreementTest : public ConfigFixture {};

TEST_F(CryptoAgreementTest, BothBackendsGiveTheSameVerdictOnEveryContainer) {
  const sim::rom::BoardRom board = sim::rom::BuildBoardTable(Board("dvi"));
  for (int key = 1; key <= 3; ++key) {
    for (int salt : kSalts) {
      sim::rom::ContainerOptions options;
      options.saltLength = salt;
      const sim::rom::RomLayout layout = sim::rom::BuildOptionRom(board.table, board.optionBits, DevKey(key), options);
      const size_t container = layout.containerImage + sim::rom::kPayloadOffset;
      const uint32_t payloadEnd = uint32_t(sim::rom::kContainerHeaderEnd + options.payloadSize);
      for (const Tamper& t : kTampers) {
        Bytes rom = layout.rom;
        const size_t at = t.from == Tamper::kContainer     ? container + t.offset
                          : t.from == Tamper::kPayloadEnd  ? container + payloadEnd + t.offset
                          : t.from == Tamper::kConfigImage ? layout.configImage + sim::rom::kPayloadOffset + t.offset
                                                           : 0;
        if (t.from != Tamper::kNone) rom.at(at) ^= 0x01;
        const std::string row = std::string(t.region) + ", key " + std::to_string(key) + ", salt " +
                                std::to_string(salt);
        const uint8_t* c = rom.data() + container;
        const uint8_t* image = rom.data() + layout.configImage;
        ContainerCheck hostCheck = ContainerCheck::kNone, firmwareCheck = ContainerCheck::kNone;
        const EFI_STATUS host = VerifyContainerChain(c, payloadEnd, image, layout.configImageLength,
                                                     build::kTrustedKeyDigest[key - 1], &hostCheck);
        const EFI_STATUS firmware = FwVerifyContainerChain(c, payloadEnd, image, layout.configImageLength,
                                                           build::kTrustedKeyDigest[key - 1], &firmwareCheck);
        EXPECT_EQ(host, firmware) << row;
        EXPECT_EQ(hostCheck, firmwareCheck) << row;
        EXPECT_EQ(firmware == EFI_SUCCESS, t.from == Tamper::kNone) << row;
        // The firmware backend's library memory is all back in the pool.
        EXPECT_EQ(liveBuffers(), 0u) << row;
      }
      // A container signed with another key fails the key check in both.
      const int other = key % 3 + 1;
      ContainerCheck hostCheck = ContainerCheck::kNone, firmwareCheck = ContainerCheck::kNone;
      const uint8_t* c = layout.rom.data() + container;
      const uint8_t* image = layout.rom.data() + layout.configImage;
      EXPECT_EQ(VerifyContainerChain(c, payloadEnd, image, layout.configImageLength,
                                     build::kTrustedKeyDigest[other - 1], &hostCheck),
                FwVerifyContainerChain(c, payloadEnd, image, layout.configImageLength,
                                       build::kTrustedKeyDigest[other - 1], &firmwareCheck));
      EXPECT_EQ(firmwareCheck, ContainerCheck::kKeyDigest) << "key " << key << " against key " << other;
      EXPECT_EQ(hostCheck, firmwareCheck);
    }
  }
}

}  // namespace
}  // namespace configtest
