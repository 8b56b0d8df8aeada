#include "sim/rom/option_rom.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/common/bounded_file.h"

namespace sim::rom {
namespace {

// Stores least significant byte first, so 0x7E57 becomes 57 7E. The at() calls make a write past
// the end throw instead of corrupting memory.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}

EVP_PKEY* Key(void* p) { return static_cast<EVP_PKEY*>(p); }

// Takes the oldest queued OpenSSL error as the text, then empties the queue so that leftovers
// cannot be blamed on a later, unrelated call. With nothing queued the result is just `what`.
std::string OpensslError(const char* what) {
  unsigned long e = ERR_get_error();
  char text[256] = {};
  if (e != 0) ERR_error_string_n(e, text, sizeof(text));
  ERR_clear_error();
  return std::string(what) + (e != 0 ? std::string(": ") + text : std::string());
}

// PCI data structure fields.
// Revision 3 (PCI Firmware 3.0) is 0x1C bytes long: after the indicator come
// the maximum runtime image length (512-byte units), the configuration
// utility code header pointer and the DMTF CLP entry point pointer.
constexpr size_t kPcirVendor = 4, kPcirDevice = 6, kPcirLength = 0x0A, kPcirRevision = 0x0C, kPcirClass = 0x0D,
                 kPcirImageLength = 0x10, kPcirCodeType = 0x14, kPcirIndicator = 0x15, kPcirMaxRuntimeLength = 0x16,
                 kPcirConfigUtility = 0x18, kPcirDmtfClp = 0x1A;
constexpr uint16_t kPcirRevision3Length = 0x1C;
constexpr uint8_t kPcirRevision3 = 3;
static_assert(kPcirOffset + kPcirRevision3Length <= kPayloadOffset, "the PCI data structure overlaps the payload");
constexpr uint8_t kLastImage = 0x80;

// Container header fields.
constexpr size_t kPayloadEnd = 80, kSignedHeader = 92, kSignedHeaderSize = 128, kFlags = 104, kMajor = 128,
                 kBuild = 130, kModulus = 220, kModulusSize = 384, kExponent = 604, kSignature = 608,
                 kSignatureSize = 384, kRecordCovered = 12, kRecordDigest = 24;

}  // namespace

Bytes Sha384(const uint8_t* data, size_t length) {
  Bytes digest(48);
  unsigned int n = 0;
  if (EVP_Digest(data, length, digest.data(), &n, EVP_sha384(), nullptr) != 1 || n != 48) {
    throw RomError(OpensslError("SHA-384 failed"));
  }
  return digest;
}

Bytes PackRomImage(uint8_t codeType, const Bytes& payload, uint16_t vendorId, uint16_t deviceId,
                   size_t minimumLength) {
  size_t length = std::max<size_t>(kPayloadOffset + payload.size(), minimumLength);
  length = (length + kImageUnit - 1) / kImageUnit * kImageUnit;
  if (length / kImageUnit > 0xFFFF) throw RomError("image larger than a PCI expansion ROM image can be");
  Bytes image(length, 0);
  image[0] = 0x55;
  image[1] = 0xAA;
  image[2] = uint8_t(length / kImageUnit > 0xFF ? 0xFF : length / kImageUnit);
  Put16(image, 0x18, kPcirOffset);
  Put16(image, 0x1A, kPayloadOffset);
  std::memcpy(&image[kPcirOffset], "PCIR", 4);
  Put16(image, kPcirOffset + kPcirVendor, vendorId);
  Put16(image, kPcirOffset + kPcirDevice, deviceId);
  Put16(image, kPcirOffset + kPcirLength, kPcirRevision3Length);
  image[kPcirOffset + kPcirRevision] = kPcirRevision3;
  image[kPcirOffset + kPcirClass + 1] = 0x00;  // display controller, VGA-compatible: 03/00/00
  image[kPcirOffset + kPcirClass + 2] = 0x03;
  Put16(image, kPcirOffset + kPcirImageLength, uint16_t(length / kImageUnit));
  image[kPcirOffset + kPcirCodeType] = codeType;
  // Nothing of the image is discarded after initialization, and it has no
  // configuration utility or DMTF CLP entry point.
  Put16(image, kPcirOffset + kPcirMaxRuntimeLength, uint16_t(length / kImageUnit));
  Put16(image, kPcirOffset + kPcirConfigUtility, 0);
  Put16(image, kPcirOffset + kPcirDmtfClp, 0);
  std::copy(payload.begin(), payload.end(), image.begin() + kPayloadOffset);
  return image;
}

Bytes PackOptionRom(const std::vector<Bytes>& images) {
  Bytes rom;
  for (size_t i = 0; i < images.size(); ++i) {
    Bytes image = images[i];
    // Only the final image is marked, and one too short to hold the indicator byte is left as it
    // is. Setting a bit that is already set changes nothing, so a configuration image marked
    // before digesting still matches its digest.
    if (i + 1 == images.size() && image.size() > kPcirOffset + kPcirIndicator) {
      image[kPcirOffset + kPcirIndicator] |= kLastImage;
    }
    rom.insert(rom.end(), image.begin(), image.end());
  }
  return rom;
}

Bytes BuildConfigPayload(const Bytes& table, uint8_t optionBits, size_t tableOffset) {
  // The offset field is 8 bytes wide, so the table may start right behind it at the earliest.
  if (tableOffset < kConfigTableOffsetField + 8) throw RomError("table offset overlaps the configuration header");
  Bytes payload(tableOffset + table.size(), 0);
  std::memcpy(payload.data(), kConfigSignature, 16);
  payload[kConfigOptionByte] = optionBits;
  // Counted from the start of the payload, not of the image or the ROM; BuildOptionRom adds those
  // bases for its layout.
  Put64(payload, kConfigTableOffsetField, tableOffset);
  std::copy(table.begin(), table.end(), payload.begin() + tableOffset);
  return payload;
}

// ------------------------------------------------------------------ keys
namespace {

// Asked for the pass phrase of an encrypted key: gives none (OpenSSL would
// otherwise prompt on the terminal) and notes that it was asked.
int RefusePassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

}  // namespace

SigningKey SigningKey::FromPem(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
  if (!bio) throw RomError("out of memory");
  bool asked = false;
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassphrase, &asked);
  if (pkey == nullptr && asked) {
    ERR_clear_error();
    throw RomError("the private key is encrypted; give it unencrypted (openssl pkey -in KEY -out PLAIN.pem)");
  }
  if (pkey == nullptr) throw RomError(OpensslError("not a PEM private key"));
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA || EVP_PKEY_get_bits(pkey) != 3072) {
    EVP_PKEY_free(pkey);
    throw RomError("the key must be an RSA-3072 private key");
  }
  return SigningKey(pkey);
}

SigningKey SigningKey::FromPemFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadBoundedFile(path, kKeyFileLimit, "key file", bytes, error)) throw RomError(error);
  const std::string pem(bytes.begin(), bytes.end());
  try {
    return FromPem(pem);
  } catch (const RomError& e) {
    // Parsing errors do not know the file, so the path is put in front here.
    throw RomError(path + ": " + e.what());
  }
}

SigningKey::SigningKey(SigningKey&& other) noexcept : pkey_(other.pkey_) { other.pkey_ = nullptr; }
SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  // Swapping hands the old key to `other`, whose destructor releases it; assigning an object to
  // itself is harmless.
  std::swap(pkey_, other.pkey_);
  return *this;
}
// A moved-from object holds null, which EVP_PKEY_free ignores.
SigningKey::~SigningKey() { EVP_PKEY_free(Key(pkey_)); }

Bytes SigningKey::modulus() const {
  BIGNUM* n = nullptr;
  // OpenSSL allocates the number because `n` starts as null, so it has to be freed here, before
  // any throw.
  if (EVP_PKEY_get_bn_param(Key(pkey_), OSSL_PKEY_PARAM_RSA_N, &n) != 1) throw RomError(OpensslError("no modulus"));
  Bytes out(kModulusSize);
  // Writes most significant byte first, padded with leading zeros to the full width; a value that
  // does not fit returns -1.
  int ok = BN_bn2binpad(n, out.data(), int(out.size()));
  BN_free(n);
  if (ok != int(kModulusSize)) throw RomError("modulus is not 3072 bits");
  return out;
}

uint32_t SigningKey::exponent() const {
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(Key(pkey_), OSSL_PKEY_PARAM_RSA_E, &e) != 1) throw RomError(OpensslError("no exponent"));
  uint8_t be[4] = {};
  int ok = BN_bn2binpad(e, be, 4);
  BN_free(e);
  if (ok != 4) throw RomError("public exponent wider than 32 bits");
  // The usual exponent 65537 arrives as 00 01 00 01 and yields 0x00010001.
  return uint32_t(be[0]) << 24 | uint32_t(be[1]) << 16 | uint32_t(be[2]) << 8 | be[3];
}

// Hashes the message itself, so callers pass the raw bytes and not a digest. The context owns
// `pctx`, which must not be freed separately. With a nonzero salt, signing the same message twice
// gives different signatures.
Bytes SigningKey::SignPss(const Bytes& message, int saltLength) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  size_t length = 0;
  if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha384(), nullptr, Key(pkey_)) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha384()) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLength) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &length, message.data(), message.size()) != 1) {
    throw RomError(OpensslError("cannot set up RSA-PSS signing"));
  }
  Bytes signature(length);
  // The call above with a null buffer only asked for the maximum size; this one signs and sets
  // `length` to the bytes written.
  if (EVP_DigestSign(md.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    throw RomError(OpensslError("RSA-PSS signing failed"));
  }
  signature.resize(length);
  return signature;
}

std::string SigningKey::PublicPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), Key(pkey_)) != 1) throw RomError(OpensslError("cannot write key"));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so it is copied before the BIO is released.
  return std::string(data, size_t(n));
}

// ------------------------------------------------------------------ container
Bytes ContainerSignedMessage(const Bytes& container) {
  const uint32_t end = Get32(container, kPayloadEnd);
  // Keeps the payload range below valid; an end equal to the header end means an empty payload.
  if (end < kContainerHeaderEnd || end > container.size()) throw RomError("container payload end out of range");
  // Covers bytes 92 to 219, which include flags, major and build. The modulus starts at 220, so
  // the key block and signature are not part of the message, and the signature can be filled in
  // afterwards.
  Bytes message(container.begin() + kSignedHeader, container.begin() + kSignedHeader + kSignedHeaderSize);
  message.insert(message.end(), container.begin() + kContainerHeaderEnd, container.begin() + end);
  return message;
}

void SetContainerSignature(Bytes& container, const Bytes& bigEndianSignature) {
  if (bigEndianSignature.size() != kSignatureSize) throw RomError("signature must be 384 bytes");
  // OpenSSL delivers the most significant byte first and the container stores the least
  // significant first. The container must already reach byte 992 (608 + 384).
  std::reverse_copy(bigEndianSignature.begin(), bigEndianSignature.end(), container.begin() + kSignature);
}

Bytes BuildSignedContainer(const Bytes& configImage, uint32_t defaultCovered, const SigningKey& key,
                           const ContainerOptions& options) {
  // The payload has to hold the whole 48-byte record digest; with that digest at payload offset
  // 72, the minimum is 120 bytes.
  if (options.payloadSize < kRecordDigestOffset + 48 - kContainerHeaderEnd) {
    throw RomError("container payload too small to hold the record digest");
  }
  const uint32_t covered = options.coveredLength.value_or(defaultCovered);
  if (covered > configImage.size()) throw RomError("covered length beyond the configuration image");
  const size_t payloadEnd = kContainerHeaderEnd + options.payloadSize;
  // The image record follows the payload, outside the signed range; its digest inside the payload
  // ties it to the signature.
  Bytes c(payloadEnd + kImageRecordSize, 0);
  std::memcpy(c.data(), kContainerSignature, 4);
  // ContainerSignedMessage reads this field to find where the payload stops, so it must be set
  // before signing.
  Put32(c, kPayloadEnd, uint32_t(payloadEnd));
  // Signed header: a small self-description, then flags and version.
  std::memcpy(&c[kSignedHeader], "CFGSIGN1", 8);
  Put32(c, kFlags, options.flags);
  Put16(c, kMajor, options.major);
  Put16(c, kBuild, options.build);
  // Key block: modulus and exponent least significant byte first.
  const Bytes n = key.modulus();
  std::reverse_copy(n.begin(), n.end(), c.begin() + kModulus);
  Put32(c, kExponent, key.exponent());
  // Payload: a descriptive prefix; the record digest at payload offset 72.
  std::memcpy(&c[kContainerHeaderEnd], "config image manifest", 21);
  // Image record: covered length and the reversed digest of those bytes.
  Bytes record(kImageRecordSize, 0);
  Put32(record, 0, 1);  // record version
  Put32(record, kRecordCovered, covered);
  // Digests only the first `covered` bytes; changes to the image behind them do not affect the
  // record.
  const Bytes imageDigest = Sha384(configImage.data(), covered);
  std::reverse_copy(imageDigest.begin(), imageDigest.end(), record.begin() + kRecordDigest);
  std::copy(record.begin(), record.end(), c.begin() + payloadEnd);
  // Taken once the record is complete, since changing any of its bytes alters this digest.
  const Bytes recordDigest = Sha384(record.data(), record.size());
  std::reverse_copy(recordDigest.begin(), recordDigest.end(), c.begin() + kRecordDigestOffset);
  // Comes last: later changes to the signed header or payload would invalidate the signature.
  SetContainerSignature(c, key.SignPss(ContainerSignedMessage(c), options.saltLength));
  return c;
}

RomLayout BuildOptionRom(const Bytes& table, uint8_t optionBits, const SigningKey& key,
                         const ContainerOptions& options) {
  RomLayout layout;
  const Bytes payload = BuildConfigPayload(table, optionBits);
  Bytes configImage = PackRomImage(kCodeTypeConfig, payload);
  // The configuration image is the last one; mark it before it is digested.
  configImage[kPcirOffset + kPcirIndicator] |= kLastImage;
  // Counts from the image start through the table's last byte, so by default the header and table
  // are covered but the padding up to the next unit is not.
  const uint32_t tableEnd = uint32_t(kPayloadOffset + payload.size());
  const Bytes container = BuildSignedContainer(configImage, tableEnd, key, options);
  const Bytes containerImage = PackRomImage(kCodeTypeContainer, container);
  layout.rom = PackOptionRom({containerImage, configImage});
  layout.containerImage = 0;
  layout.configImage = containerImage.size();
  layout.configImageLength = configImage.size();
  // Repeats the fallback used in BuildSignedContainer; the two must stay in step for the layout to
  // report what was digested.
  layout.coveredLength = options.coveredLength.value_or(tableEnd);
  // Holds because the payload above was built with the default table offset; passing another one
  // there requires the same change here.
  layout.tableInRom = layout.configImage + kPayloadOffset + kDefaultTableOffset;
  return layout;
}

}  // namespace sim::rom
