// Host-side builders of the controller's option ROM: PCI expansion ROM images,
// the configuration image carrying a display configuration table, and the
// signed container that vouches for it. Written from the ROM formats, not from
// the driver's reader, so that tests of the reader mean something.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::rom {

using Bytes = std::vector<uint8_t>;

class RomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint8_t kCodeTypeEfi = 0x03;
inline constexpr uint8_t kCodeTypeContainer = 0xF0;
inline constexpr uint8_t kCodeTypeConfig = 0xFF;
inline constexpr char kConfigSignature[] = "MovarGraphicsMem";  // 16 bytes
inline constexpr char kContainerSignature[] = "$CPD";

// Where the header fields of the images this tool writes sit.
inline constexpr uint16_t kPcirOffset = 0x1C;
inline constexpr uint16_t kPayloadOffset = 0x40;
inline constexpr size_t kImageUnit = 512;

// One expansion ROM image: 0x55AA, "PCIR" data structure, payload, padded to
// whole 512-byte units (at least `minimumLength` bytes).
Bytes PackRomImage(uint8_t codeType, const Bytes& payload, uint16_t vendorId = 0x7E57, uint16_t deviceId = 0x7E00,
                   size_t minimumLength = 0);
// Concatenates images; the last one gets the last-image indicator.
Bytes PackOptionRom(const std::vector<Bytes>& images);

// Configuration image payload: signature, option bits (byte 97), the 64-bit
// table offset (byte 954) and the table at `tableOffset`.
inline constexpr size_t kConfigOptionByte = 97;
inline constexpr size_t kConfigTableOffsetField = 954;
inline constexpr size_t kDefaultTableOffset = 1024;
Bytes BuildConfigPayload(const Bytes& table, uint8_t optionBits, size_t tableOffset = kDefaultTableOffset);

// A PEM key file is a few kilobytes; a larger one is refused unread.
inline constexpr size_t kKeyFileLimit = 64u << 10;

// An RSA-3072 private key used to sign containers.
class SigningKey {
 public:
  static SigningKey FromPemFile(const std::string& path);
  static SigningKey FromPem(const std::string& pem);
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();
  // Big-endian modulus (384 bytes) and public exponent.
  Bytes modulus() const;
  uint32_t exponent() const;
  // RSA-PSS, SHA-384, MGF1-SHA-384 with the given salt length; big-endian.
  Bytes SignPss(const Bytes& message, int saltLength) const;
  // The SubjectPublicKeyInfo in PEM, for checks with other tools.
  std::string PublicPem() const;

 private:
  explicit SigningKey(void* pkey) : pkey_(pkey) {}
  void* pkey_ = nullptr;  // EVP_PKEY
};

// Container layout (offsets from "$CPD").
inline constexpr size_t kContainerHeaderEnd = 992;  // the payload starts here
inline constexpr size_t kRecordDigestOffset = 1064;
inline constexpr size_t kImageRecordSize = 72;

struct ContainerOptions {
  uint16_t major = 20;
  uint16_t build = 1053;
  uint32_t flags = 0;            // bit 31: ask for the first trusted key
  uint32_t payloadSize = 1024;   // at least 120 (the record digest lies inside)
  std::optional<uint32_t> coveredLength;  // default: the image up to the table end
  int saltLength = 48;
};

// The container ("$CPD" onward) for `configImage` (the whole 0xFF image, from
// 0x55AA), signed with `key`. `defaultCovered` is used when the options give
// no covered length.
Bytes BuildSignedContainer(const Bytes& configImage, uint32_t defaultCovered, const SigningKey& key,
                           const ContainerOptions& options);
// The signed message of a container: 128 header bytes at 92, then the payload.
Bytes ContainerSignedMessage(const Bytes& container);
// Replaces the container's signature (given big-endian) in place.
void SetContainerSignature(Bytes& container, const Bytes& bigEndianSignature);

struct RomLayout {
  Bytes rom;
  size_t containerImage = 0;    // offset of the 0xF0 image in the ROM
  size_t configImage = 0;       // offset of the 0xFF image in the ROM
  size_t configImageLength = 0;
  uint32_t coveredLength = 0;
  size_t tableInRom = 0;        // offset of the table in the ROM
};

// The whole option ROM: signed container image, then configuration image.
RomLayout BuildOptionRom(const Bytes& table, uint8_t optionBits, const SigningKey& key,
                         const ContainerOptions& options);

Bytes Sha384(const uint8_t* data, size_t length);

}  // namespace sim::rom
