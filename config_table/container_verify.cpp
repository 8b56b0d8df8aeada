#include "config_table/container_verify.h"

#include "build_constants.h"
#include "common/efi_lib.h"
#include "config_table/crypto.h"
#include "core/device_wake.h"
#include "core/register_access.h"
#include "state/driver_state.h"

namespace {

UINT16 Read16(const UINT8* p) { return (UINT16)(p[0] | (p[1] << 8)); }
UINT32 Read32(const UINT8* p) { return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24); }

// Takes the failure reason when a caller of VerifyContainerChain passes no `failed` pointer, so
// the chain can write it without a null test at each step.
ContainerCheck gUnusedCheck;

// The key block (modulus then exponent, as stored) must hash to the trusted digest.
EFI_STATUS CheckKeyDigest(const UINT8* container, const UINT8* expectedKeyDigest) {
  UINT8* digest = nullptr;
  if (EFI_ERROR(PoolAllocate(kSha384Size, (VOID**)&digest))) return EFI_DEVICE_ERROR;
  UINTN digestLength = 0;
  EFI_STATUS status = CryptoSha384(container + kContainerModulusOffset, kContainerKeyBlockSize, digest, kSha384Size,
                                   &digestLength);
  if (!EFI_ERROR(status)) {
    // The digest is compared in the order it was computed, unlike the record and image digests,
    // which are reversed first.
    status = (digestLength == kSha384Size && MemCompare(digest, expectedKeyDigest, kSha384Size) == 0)
                 ? EFI_SUCCESS
                 : EFI_DEVICE_ERROR;
  }
  PoolFree(digest);
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// RSA-PSS over the signed message with the container's own key; key and
// signature are stored least significant byte first.
EFI_STATUS CheckSignature(const UINT8* container, const UINT8* message, UINTN messageLength, BOOLEAN* resources) {
  // The reversed copies put the most significant byte first. The container itself is left
  // unchanged, because later checks read it again.
  UINT8* modulus = NewReversedCopy(container + kContainerModulusOffset, kContainerModulusSize);
  UINT8* exponent = NewReversedCopy(container + kContainerExponentOffset, kContainerExponentSize);
  UINT8* signature = NewReversedCopy(container + kContainerSignatureOffset, kContainerSignatureSize);
  EFI_STATUS status = EFI_DEVICE_ERROR;
  // Only a missing copy sets `resources`. The caller uses the flag to report kResources instead of
  // kSignature, as both return the same status.
  if (modulus == nullptr || exponent == nullptr || signature == nullptr) {
    *resources = TRUE;
  } else {
    status = CryptoRsaPssSha384Verify(modulus, kContainerModulusSize, exponent, kContainerExponentSize, message,
                                      messageLength, signature, kContainerSignatureSize);
  }
  // Reached on both paths. PoolFree ignores nullptr, so a partly failed set of copies needs no
  // special case.
  PoolFree(signature);
  PoolFree(exponent);
  PoolFree(modulus);
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

UINT8* NewReversedCopy(const UINT8* source, UINTN length) {
  if (source == nullptr || length == 0) return nullptr;
  UINT8* copy = nullptr;
  if (EFI_ERROR(PoolAllocate(length, (VOID**)&copy)) || copy == nullptr) return nullptr;
  // The last source byte lands first: 01 02 03 becomes 03 02 01.
  for (UINTN i = 0; i < length; ++i) copy[i] = source[length - 1 - i];
  return copy;
}

EFI_STATUS VerifyReversedDigest(const UINT8* data, UINTN length, const UINT8* expected, BOOLEAN reverse) {
  if (data == nullptr || length == 0 || expected == nullptr) return EFI_DEVICE_ERROR;
  UINT8* digest = nullptr;
  if (EFI_ERROR(PoolAllocate(kSha384Size, (VOID**)&digest))) return EFI_DEVICE_ERROR;
  UINTN digestLength = 0;
  EFI_STATUS status = CryptoSha384(data, length, digest, kSha384Size, &digestLength);
  if (!EFI_ERROR(status) && digestLength != kSha384Size) status = EFI_DEVICE_ERROR;
  if (!EFI_ERROR(status)) {
    UINT8* compared = digest;
    UINT8* reversed = nullptr;
    if (reverse) {
      reversed = NewReversedCopy(digest, kSha384Size);
      compared = reversed;
    }
    // If the reversed copy could not be allocated, `compared` is nullptr and the result is a
    // failure, never a match.
    status = (compared != nullptr && MemCompare(compared, expected, kSha384Size) == 0) ? EFI_SUCCESS
                                                                                        : EFI_DEVICE_ERROR;
    PoolFree(reversed);
  }
  PoolFree(digest);
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

namespace {

// The arguments, and a container long enough to hold its header.
BOOLEAN ContainerArgumentsValid(const UINT8* container, UINTN availableLength, const UINT8* configImage,
                                UINTN configImageLength) {
  // 992 bytes cover the payload end, flags, version, key and signature fields, so these can be
  // read afterwards. The record digest at 1064 lies further on and is left to
  // CheckContainerLayout.
  return (container != nullptr && configImage != nullptr && availableLength != 0 && configImageLength != 0 &&
          availableLength >= kContainerPayloadOffset)
             ? TRUE
             : FALSE;
}

}  // namespace

EFI_STATUS CheckContainerLayout(const UINT8* container, UINTN availableLength, const UINT8* configImage,
                                UINTN configImageLength, UINT32* payloadEnd) {
  // Cleared before any check, so a failed call leaves 0 and not an old value.
  if (payloadEnd != nullptr) *payloadEnd = 0;
  if (payloadEnd == nullptr || !ContainerArgumentsValid(container, availableLength, configImage, configImageLength)) {
    return EFI_DEVICE_ERROR;
  }
  const UINT32 end = Read32(container + kContainerPayloadEndOffset);
  // A smaller end would make the payload length, end minus 992, wrap to a huge number in
  // VerifyContainerChain.
  if (end < kContainerPayloadOffset) return EFI_DEVICE_ERROR;
  // The 72-byte record follows the payload, so an end of 2000 needs 2072 bytes. The sum is 64-bit
  // because in 32 bits an end of 0xFFFFFFF0 would wrap to 56 and pass.
  if ((UINT64)end + kImageRecordSize > availableLength) return EFI_DEVICE_ERROR;
  // Not implied by the test above: an end of 992 needs only 1064 bytes there, while the record
  // digest runs to 1112.
  if (kContainerRecordDigestEnd > availableLength) return EFI_DEVICE_ERROR;
  *payloadEnd = end;
  return EFI_SUCCESS;
}

BOOLEAN SignatureCoversTable(const UINT8* container, UINTN availableLength, const UINT8* configImage,
                             UINTN configImageLength, UINTN tableEnd, UINT32* covered) {
  UINT32 length = 0;
  UINT32 payloadEnd = 0;
  if (!EFI_ERROR(CheckContainerLayout(container, availableLength, configImage, configImageLength, &payloadEnd)))
    length = Read32(container + payloadEnd + kImageRecordCoveredLength);
  if (covered != nullptr) *covered = length;
  return (UINT64)length >= (UINT64)tableEnd ? TRUE : FALSE;
}

// Major 20 with build 1036 gives key 1, while build 1037 or another major gives key 2. The fields
// read here lie within the signed header bytes 92 to 219, so the later signature check covers them
// too.
UINTN ChooseTrustedKey(const UINT8* container, BOOLEAN strict) {
  UINTN key = 2;
  if (Read16(container + kContainerMajorOffset) == kSecondKeyMajor &&
      Read16(container + kContainerBuildOffset) <= kSecondKeyLastBuild) {
    key = 1;
  }
  // Development containers ask for the first key; honoured only when a failed
  // verification would not be fatal anyway.
  if ((Read32(container + kContainerFlagsOffset) & kContainerFlagFirstKey) != 0 && !strict) key = 0;
  return key;
}

// Each step runs only while `status` is still a success, so `check` keeps the first failure. The
// container's length is not passed in, so the caller must have bounded `payloadEnd` with
// CheckContainerLayout.
EFI_STATUS VerifyContainerChain(const UINT8* container, UINT32 payloadEnd, const UINT8* configImage,
                                UINTN configImageLength, const UINT8* expectedKeyDigest, ContainerCheck* failed) {
  ContainerCheck& check = failed != nullptr ? *failed : gUnusedCheck;
  check = ContainerCheck::kNone;
  if (container == nullptr || configImage == nullptr || expectedKeyDigest == nullptr ||
      payloadEnd < kContainerPayloadOffset) {
    check = ContainerCheck::kLayout;
    return EFI_DEVICE_ERROR;
  }

  UINT8* expected = nullptr;
  UINT8* message = nullptr;
  // With a payload end of 2016 the payload is 1024 bytes and the message 128 + 1024 = 1152.
  const UINTN payloadLength = payloadEnd - kContainerPayloadOffset;
  const UINTN messageLength = kContainerSignedHeaderSize + payloadLength;
  EFI_STATUS status = EFI_SUCCESS;

  // If the first allocation fails the second is not tried. `message` then stays nullptr, which
  // PoolFree accepts at the end.
  if (EFI_ERROR(PoolAllocate(kSha384Size, (VOID**)&expected)) ||
      EFI_ERROR(PoolAllocate(messageLength, (VOID**)&message))) {
    check = ContainerCheck::kResources;
    status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(status)) {
    MemCopy(expected, expectedKeyDigest, kSha384Size);
    // Signed message: the 128 signed header bytes, then the payload.
    MemCopy(message, container + kContainerSignedHeaderOffset, kContainerSignedHeaderSize);
    MemCopy(message + kContainerSignedHeaderSize, container + kContainerPayloadOffset, payloadLength);

    if (EFI_ERROR(CheckKeyDigest(container, expected))) {
      check = ContainerCheck::kKeyDigest;
      status = EFI_DEVICE_ERROR;
    }
  }
  if (!EFI_ERROR(status)) {
    BOOLEAN resources = FALSE;
    if (EFI_ERROR(CheckSignature(container, message, messageLength, &resources))) {
      check = resources ? ContainerCheck::kResources : ContainerCheck::kSignature;
      status = EFI_DEVICE_ERROR;
    }
  }
  // The record starts where the signed payload stops, so the signature does not cover it; the
  // digest at container offset 1064 is what checks it.
  const UINT8* record = container + payloadEnd;
  if (!EFI_ERROR(status) && EFI_ERROR(VerifyReversedDigest(record, kImageRecordSize,
                                                           container + kContainerRecordDigestOffset, TRUE))) {
    check = ContainerCheck::kRecordDigest;
    status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(status)) {
    // The covered length is read only after the record's digest has held, and is bounded before
    // hashing so the hash cannot run past the image. A length of 0 passes the bound but is refused
    // by VerifyReversedDigest and reported as kImageDigest.
    const UINT32 covered = Read32(record + kImageRecordCoveredLength);
    if (covered > configImageLength) {
      check = ContainerCheck::kCoveredLength;
      status = EFI_DEVICE_ERROR;
    } else if (EFI_ERROR(VerifyReversedDigest(configImage, covered, record + kImageRecordDigest, TRUE))) {
      check = ContainerCheck::kImageDigest;
      status = EFI_DEVICE_ERROR;
    }
  }
  PoolFree(message);
  PoolFree(expected);
  return status;
}

EFI_STATUS JudgeConfigContainer(const StrictnessProbe& probe, const UINT8* container, UINTN availableLength,
                                const UINT8* configImage, UINTN configImageLength, ContainerVerdict* verdict) {
  ContainerVerdict unused;
  ContainerVerdict& v = verdict != nullptr ? *verdict : unused;
  // Defaults for the early returns: until the chain runs, a failure reads as kLayout with no key
  // chosen.
  v.Strict = FALSE;
  v.Failed = ContainerCheck::kLayout;
  v.TrustedKey = kNoTrustedKey;
  const BOOLEAN hasRegister = probe.Source == StrictnessSource::kRegister ? TRUE : FALSE;
  if (!ContainerArgumentsValid(container, availableLength, configImage, configImageLength)) {
    // Judged without the register: strictness that was not read counts as set.
    v.Strict = hasRegister;
    return EFI_DEVICE_ERROR;
  }
  // Strict stays FALSE here, so ConfigTableUsable still accepts the table despite the error
  // status.
  if (probe.Source == StrictnessSource::kNoHandshake) {
    v.Failed = ContainerCheck::kNoHandshake;
    return EFI_DEVICE_ERROR;
  }
  // A register probe without a callback counts as strict. For kNotRequired, Strict keeps its
  // FALSE.
  if (hasRegister) v.Strict = probe.ReadStrict != nullptr ? probe.ReadStrict(probe.Context) : TRUE;

  UINT32 payloadEnd = 0;
  if (EFI_ERROR(CheckContainerLayout(container, availableLength, configImage, configImageLength, &payloadEnd))) {
    return EFI_DEVICE_ERROR;
  }
  // Needs the final strictness, since a strict platform ignores the container's request for key 0.
  // The result is 0, 1 or 2 and directly indexes the digest table below.
  v.TrustedKey = ChooseTrustedKey(container, v.Strict);
  return VerifyContainerChain(container, payloadEnd, configImage, configImageLength,
                              build::kTrustedKeyDigest[v.TrustedKey], &v.Failed);
}

namespace {

// Register 0x9120 sleeps with the device; the handshake keeps it awake for
// the one read. A register that could not be woken is taken as strict, and
// a release that times out does not undo what was read.
BOOLEAN ReadStrictnessRegister(VOID*) {
  if (EFI_ERROR(RequestDeviceWake(TRUE))) return TRUE;
  const UINT32 control = RegRead32(kVerificationControl);
  (void)RequestDeviceWake(FALSE);
  return (control & kVerificationStrictBit) != 0 ? TRUE : FALSE;
}

// RelaxedHardwareMode is tested first, so it wins over a missing handshake and the chain still
// runs. The callback stays set in each case, but the judge calls it only for kRegister.
StrictnessProbe DriverStrictnessProbe() {
  StrictnessProbe probe = {StrictnessSource::kRegister, ReadStrictnessRegister, nullptr};
  if (gDriver.lifecycle.RelaxedHardwareMode) {
    probe.Source = StrictnessSource::kNotRequired;
  } else if (!DeviceWakeAvailable()) {
    probe.Source = StrictnessSource::kNoHandshake;
  }
  return probe;
}

}  // namespace

// Publishes only StrictVerification. The returned status does not settle whether the table may be
// used; that takes ConfigTableUsable with both values.
EFI_STATUS VerifyConfigContainer(const UINT8* container, UINTN availableLength, const UINT8* configImage,
                                 UINTN configImageLength) {
  gDriver.config.StrictVerification = FALSE;
  // Needs no initial value, because JudgeConfigContainer sets Strict before its first return.
  ContainerVerdict verdict;
  const EFI_STATUS status = JudgeConfigContainer(DriverStrictnessProbe(), container, availableLength, configImage,
                                                 configImageLength, &verdict);
  gDriver.config.StrictVerification = verdict.Strict;
  return status;
}
