// Forced into the host build of the firmware crypto backend and of the
// container verification linked with it (gop_crypto_firmware_host), so that
// both run in one test beside the host backend under their own names.
#pragma once
#define CryptoSha384 FwCryptoSha384
#define CryptoSha384Begin FwCryptoSha384Begin
#define CryptoSha384Update FwCryptoSha384Update
#define CryptoSha384Finish FwCryptoSha384Finish
#define CryptoSha384Abort FwCryptoSha384Abort
#define CryptoRsaPssSha384Verify FwCryptoRsaPssSha384Verify
#define CryptoRsaArgumentsUsable FwCryptoRsaArgumentsUsable
#define CheckContainerLayout FwCheckContainerLayout
#define ChooseTrustedKey FwChooseTrustedKey
#define VerifyContainerChain FwVerifyContainerChain
#define JudgeConfigContainer FwJudgeConfigContainer
#define VerifyConfigContainer FwVerifyConfigContainer
#define VerifyReversedDigest FwVerifyReversedDigest
#define NewReversedCopy FwNewReversedCopy
#define SignatureCoversTable FwSignatureCoversTable
