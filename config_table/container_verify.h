// Verification of the signed container that vouches for the configuration
// image: trusted key, RSA-PSS signature over header and payload, record
// digest, image digest.
#pragma once
#include "uefi/uefi.h"

// SignedContainer layout (offsets from "$CPD").
constexpr UINTN kContainerPayloadEndOffset = 80;
constexpr UINTN kContainerSignedHeaderOffset = 92;
constexpr UINTN kContainerSignedHeaderSize = 128;
constexpr UINTN kContainerFlagsOffset = 104;
constexpr UINT32 kContainerFlagFirstKey = 1u << 31;
constexpr UINTN kContainerMajorOffset = 128;
constexpr UINTN kContainerBuildOffset = 130;
constexpr UINTN kContainerModulusOffset = 220;
constexpr UINTN kContainerModulusSize = 384;
constexpr UINTN kContainerExponentOffset = 604;
constexpr UINTN kContainerExponentSize = 4;
constexpr UINTN kContainerKeyBlockSize = kContainerModulusSize + kContainerExponentSize;  // 388
constexpr UINTN kContainerSignatureOffset = 608;
constexpr UINTN kContainerSignatureSize = 384;
constexpr UINTN kContainerPayloadOffset = 992;
constexpr UINTN kContainerRecordDigestOffset = 1064;
constexpr UINTN kContainerRecordDigestEnd = kContainerRecordDigestOffset + 48;  // 1112
// ImageDigestRecord, at the payload end.
constexpr UINTN kImageRecordSize = 72;
constexpr UINTN kImageRecordCoveredLength = 12;
constexpr UINTN kImageRecordDigest = 24;
constexpr UINTN kSha384Size = 48;

// Containers of major version 20 up to this build were signed with the second key.
constexpr UINT16 kSecondKeyMajor = 20;
constexpr UINT16 kSecondKeyLastBuild = 1036;

// Register whose bit 2 makes a failed verification fatal.
constexpr UINT32 kVerificationControl = 0x9120;
constexpr UINT32 kVerificationStrictBit = 1u << 2;

// Which check of the chain failed (for tools and reports).
enum class ContainerCheck : UINT32 {
  kNone = 0,
  kLayout,         // lengths, payload end, record position
  kKeyDigest,      // key block against the trusted digest
  kSignature,      // RSA-PSS over signed header and payload
  kRecordDigest,   // image record against the digest in the payload
  kCoveredLength,  // covered length beyond the configuration image
  kImageDigest,    // configuration image against the record
  kResources,      // allocation or library failure
  kNoHandshake,    // no wake handshake for register 0x9120: the chain is not run
  kPartialCoverage,  // the signed length stops before the end of the table
};

// Where StrictVerification comes from on a platform.
enum class StrictnessSource : UINT32 {
  kNotRequired,  // RelaxedHardwareMode: the chain runs, its failure is never fatal
  kNoHandshake,  // variants without the wake handshake: the verification cannot
                 // complete and the table is used unverified
  kRegister,     // bit 2 of register 0x9120, read through the wake handshake
};

struct StrictnessProbe {
  StrictnessSource Source;
  // kRegister only: the strictness bit; TRUE when the register could not be read.
  BOOLEAN (*ReadStrict)(VOID* context);
  VOID* Context;
};

constexpr UINTN kNoTrustedKey = ~(UINTN)0;

// What a verification found besides its status.
struct ContainerVerdict {
  BOOLEAN Strict;         // StrictVerification
  ContainerCheck Failed;  // kNone when the whole chain held
  UINTN TrustedKey;       // index of the expected key digest; kNoTrustedKey when not chosen
};

// Whether the container's signed (covered) length reaches `tableEnd`, the
// offset from the configuration image's start just past the last table
// byte the loader reads. *covered (optional) receives the covered length
// (0 when the container's layout cannot be read, which covers nothing).
BOOLEAN SignatureCoversTable(const UINT8* container, UINTN availableLength, const UINT8* configImage,
                             UINTN configImageLength, UINTN tableEnd, UINT32* covered);

// Steps 2-3 of the verification: pointers, lengths and the payload end P.
EFI_STATUS CheckContainerLayout(const UINT8* container, UINTN availableLength, const UINT8* configImage,
                                UINTN configImageLength, UINT32* payloadEnd);
// Index 0, 1 or 2 of the trusted key digest that the container must carry.
UINTN ChooseTrustedKey(const UINT8* container, BOOLEAN strict);
// Key, signature, record and image checks against `expectedKeyDigest`, after
// CheckContainerLayout succeeded. `failed` (optional) names the failing check.
EFI_STATUS VerifyContainerChain(const UINT8* container, UINT32 payloadEnd, const UINT8* configImage,
                                UINTN configImageLength, const UINT8* expectedKeyDigest, ContainerCheck* failed);

// The whole verification with strictness from `probe`: the one decision that
// the driver and romtool share. Every way out sets `verdict->Strict`: a
// container too short to be judged fails at once without consulting the
// probe, and counts as strict where the platform has the register; otherwise
// strictness is read before the payload end is checked, so that no unsigned
// field can make a strict platform skip the read.
EFI_STATUS JudgeConfigContainer(const StrictnessProbe& probe, const UINT8* container, UINTN availableLength,
                                const UINT8* configImage, UINTN configImageLength, ContainerVerdict* verdict);

// The table loader's policy: after a verification that ended with `status`,
// the table may be used when the chain held or verification is not strict.
inline BOOLEAN ConfigTableUsable(EFI_STATUS status, BOOLEAN strict) {
  return (!EFI_ERROR(status) || !strict) ? TRUE : FALSE;
}

// The driver's verification: JudgeConfigContainer with strictness from
// register 0x9120 through the device wake handshake (none in
// RelaxedHardwareMode or on variants without the handshake). A handshake
// that fails before the read counts as strict; one that fails on release
// keeps what was read. Sets StrictVerification.
EFI_STATUS VerifyConfigContainer(const UINT8* container, UINTN availableLength, const UINT8* configImage,
                                 UINTN configImageLength);

// SHA-384 of `length` bytes compared with `expected` (48 bytes), the digest
// byte-reversed first when `reverse` is set.
EFI_STATUS VerifyReversedDigest(const UINT8* data, UINTN length, const UINT8* expected, BOOLEAN reverse);
// A pool copy of `length` bytes in reverse order; NULL for a NULL source, a
// zero length or no memory. The caller frees it.
UINT8* NewReversedCopy(const UINT8* source, UINTN length);
