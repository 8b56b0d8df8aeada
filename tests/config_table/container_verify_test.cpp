// Container verification: the chain from a trusted key digest through the
// RSA-PSS signature and the record digest to the configuration image, the
// key choice, strictness from register 0x9120, and buffer release.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "build_constants.h"
#include "config_table/container_verify.h"
#include "config_table/rom_image_search.h"
#include "tests/config_table/config_fixture.h"

namespace configtest {
namespace {

using sim::rom::Bytes;

// A small signed ROM and where its parts are.
struct SignedRom {
  // Everything below is derived from this one build result: the ROM bytes themselves, the image
  // offsets within them, and the configuration image's full and covered lengths.
  sim::rom::RomLayout layout;
  size_t container = 0;  // "$CPD" in the ROM
  // Counted from "$CPD", not from the start of the ROM. The 72-byte image record begins here, so
  // its ROM offset is container + payloadEnd.
  uint32_t payloadEnd = 0;
};

// Builds the "dvi" board and signs it with development key `key` (1..3). The offsets are worked
// out from the same options as the ROM, so a test that changes payloadSize still gets a matching
// payloadEnd.
SignedRom MakeRom(int key, sim::rom::ContainerOptions options = {}) {
  const sim::rom::BoardRom board = sim::rom::BuildBoardTable(Board("dvi"));
  SignedRom r;
  r.layout = sim::rom::BuildOptionRom(board.table, board.optionBits, DevKey(key), options);
  r.container = r.layout.containerImage + sim::rom::kPayloadOffset;
  r.payloadEnd = uint32_t(sim::rom::kContainerHeaderEnd + options.payloadSize);
  return r;
}

// Offers two ways into the verifier. Chain names the trusted key itself and depends on no key
// choice. Verify goes through the driver's entry point, which settles strictness and the key from
// gDriver and the hardware, so its result depends on the state a test sets up first.
class ContainerTest : public ConfigFixture {
 protected:
  // Runs the chain on `rom` against trusted key `key` (1..3).
  EFI_STATUS Chain(const Bytes& rom, const SignedRom& layout, int key, ContainerCheck* failed = nullptr) {
    // Both pointers are taken from `rom`, while the offsets come from `layout`. A test can
    // therefore damage a copy of the bytes and keep the intact ROM's offsets, as long as the copy
    // has the same size.
    const uint8_t* c = rom.data() + layout.container;
    return VerifyContainerChain(c, layout.payloadEnd, rom.data() + layout.layout.configImage,
                                layout.layout.configImageLength, build::kTrustedKeyDigest[key - 1], failed);
  }
  EFI_STATUS Verify(const Bytes& rom, const SignedRom& layout) {
    // The container may use all bytes up to the configuration image. This relies on the image
    // lying behind the container in the ROM, otherwise the subtraction would wrap.
    const size_t available = layout.layout.configImage - layout.container;
    return VerifyConfigContainer(rom.data() + layout.container, available, rom.data() + layout.layout.configImage,
                                 layout.layout.configImageLength);
  }
};

TEST_F(ContainerTest, TrustedDigestsAreThoseOfTheDevelopmentKeyBlocks) {
  // The key block as the container stores it: modulus then exponent, least
  // significant byte first.
  for (int k = 1; k <= 3; ++k) {
    Bytes block = DevKey(k).modulus();
    // modulus() gives the most significant byte first, so it is reversed before hashing. The loop
    // below appends the exponent low byte first: 65537 would become 01 00 01 00.
    std::reverse(block.begin(), block.end());
    const uint32_t e = DevKey(k).exponent();
    for (int i = 0; i < 4; ++i) block.push_back(uint8_t(e >> (8 * i)));
    const Bytes digest = sim::rom::Sha384(block.data(), block.size());
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), build::kTrustedKeyDigest[k - 1])) << "key " << k;
  }
}

TEST_F(ContainerTest, EveryCoveredByteIsProtectedAndBytesBeyondTheCoveredLengthAreNot) {
  const SignedRom r = MakeRom(3);
  Bytes rom = r.layout.rom;
  ASSERT_EQ(Chain(rom, r, 3), EFI_SUCCESS);
  struct Range {
    const char* name;
    size_t begin, end;
    // True when a flip of any single byte in the range must make the chain fail, false when no
    // such flip may matter.
    bool protectedRange;
  };
  const size_t image = r.layout.configImage;
  // Ranges are half open. The signed header covers 128 bytes from "$CPD" + 92. Bytes 220 to 991,
  // with the key block and the signature, are left out here; EachCheckReportsItsOwnFailure samples
  // both.
  const Range ranges[] = {
      {"signed header", r.container + 92, r.container + 220, true},
      {"payload", r.container + 992, r.container + r.payloadEnd, true},
      {"image record", r.container + r.payloadEnd, r.container + r.payloadEnd + 72, true},
      {"covered image bytes", image, image + r.layout.coveredLength, true},
      {"image bytes beyond the covered length", image + r.layout.coveredLength, image + r.layout.configImageLength,
       false},
  };
  for (const Range& range : ranges) {
    // An empty range would pass without testing anything. The last one would be empty if the
    // covered length equalled the image length.
    ASSERT_LT(range.begin, range.end) << range.name;
    size_t wrong = 0;
    for (size_t at = range.begin; at < range.end; ++at) {
      rom[at] ^= 0x01;
      const EFI_STATUS s = Chain(rom, r, 3);
      // The same XOR restores the byte before the next step, so each run sees exactly one changed
      // byte.
      rom[at] ^= 0x01;
      // Counts results that contradict the range: success in a protected range (true == true) or
      // failure in an unprotected one (false == false). Counting gives one message per range
      // instead of one per byte.
      if ((s == EFI_SUCCESS) == range.protectedRange) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << range.name;
  }
  EXPECT_EQ(liveBuffers(), 0u);
}

TEST_F(ContainerTest, EachCheckReportsItsOwnFailure) {
  const SignedRom r = MakeRom(3);
  struct Case {
    const char* name;
    int trustedKey;
    size_t flipAt;  // ROM offset, or SIZE_MAX for none
    ContainerCheck expected;
  };
  const size_t c = r.container;
  // The chain stops at the first check that fails, so each flip must hit data that the earlier
  // checks do not cover. An image byte, for example, leaves key, signature and record intact and
  // is caught only by the image digest.
  const Case cases[] = {
      {"intact", 3, SIZE_MAX, ContainerCheck::kNone},
      {"other trusted key", 2, SIZE_MAX, ContainerCheck::kKeyDigest},
      {"modulus byte", 3, c + 300, ContainerCheck::kKeyDigest},
      {"signature byte", 3, c + 700, ContainerCheck::kSignature},
      {"signed header byte", 3, c + 150, ContainerCheck::kSignature},
      {"record byte", 3, c + r.payloadEnd + 40, ContainerCheck::kRecordDigest},
      {"image byte", 3, r.layout.configImage + 100, ContainerCheck::kImageDigest},
  };
  for (const Case& k : cases) {
    Bytes rom = r.layout.rom;
    if (k.flipAt != SIZE_MAX) rom[k.flipAt] ^= 0x80;
    // Starts with a value that no case expects, so a chain that forgets to write the result is
    // noticed, on success too.
    ContainerCheck failed = ContainerCheck::kResources;
    const EFI_STATUS s = Chain(rom, r, k.trustedKey, &failed);
    EXPECT_EQ(failed, k.expected) << k.name;
    EXPECT_EQ(s, k.expected == ContainerCheck::kNone ? EFI_SUCCESS : EFI_DEVICE_ERROR) << k.name;
  }
}

TEST_F(ContainerTest, CoveredLengthBeyondTheImageFailsBeforeTheImageIsDigested) {
  sim::rom::ContainerOptions options;
  const SignedRom base = MakeRom(3);
  // The covered length is part of the built container, so the image length has to be known first.
  // The base ROM is built only to obtain it.
  options.coveredLength = uint32_t(base.layout.configImageLength);  // the whole image: valid
  SignedRom r = MakeRom(3, options);
  ContainerCheck failed{};
  EXPECT_EQ(Chain(r.layout.rom, r, 3, &failed), EFI_SUCCESS);
  // Same container against an image one byte shorter than it covers.
  const uint8_t* c = r.layout.rom.data() + r.container;
  // Only the stated length shrinks; the last byte is still in memory and the digest over the full
  // covered length would still match. Nothing but the length comparison can reject this call.
  // Index 2 is the third key.
  EXPECT_EQ(VerifyContainerChain(c, r.payloadEnd, r.layout.rom.data() + r.layout.configImage,
                                 r.layout.configImageLength - 1, build::kTrustedKeyDigest[2], &failed),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(failed, ContainerCheck::kCoveredLength);
}

TEST_F(ContainerTest, LayoutChecksRejectShortContainersAndRecordsOutsideTheImage) {
  const SignedRom r = MakeRom(3);
  const uint8_t* c = r.layout.rom.data() + r.container;
  const uint8_t* image = r.layout.rom.data() + r.layout.configImage;
  UINT32 end = 0;
  // The smallest acceptable size: everything up to the payload end plus the 72-byte record. One
  // byte less must fail.
  const size_t need = r.payloadEnd + 72;
  // An image length of 100 is enough here because the layout check does not compare the covered
  // length with the image. It does refuse a length of 0, as tested below.
  EXPECT_EQ(CheckContainerLayout(c, need, image, 100, &end), EFI_SUCCESS);
  EXPECT_EQ(end, r.payloadEnd);
  EXPECT_EQ(CheckContainerLayout(c, need - 1, image, 100, &end), EFI_DEVICE_ERROR);
  EXPECT_EQ(CheckContainerLayout(c, 991, image, 100, &end), EFI_DEVICE_ERROR);
  EXPECT_EQ(CheckContainerLayout(c, need, image, 0, &end), EFI_DEVICE_ERROR);
  EXPECT_EQ(CheckContainerLayout(nullptr, need, image, 100, &end), EFI_DEVICE_ERROR);
  Bytes rom = r.layout.rom;
  // 991 puts the payload end one byte inside the 992-byte header. 0xFFFFFFF0 + 72 wraps to 0x38 in
  // 32-bit arithmetic, which would look as if it fitted. The whole rest of the ROM is offered as
  // available, so a short buffer is not what makes the first value fail.
  for (uint32_t p : {991u, 0xFFFFFFF0u}) {
    std::memcpy(&rom[r.container + 80], &p, 4);
    EXPECT_EQ(CheckContainerLayout(rom.data() + r.container, rom.size() - r.container, image, 100, &end),
              EFI_DEVICE_ERROR)
        << p;
  }
}

TEST_F(ContainerTest, KeyChoiceFollowsVersionFlagsAndStrictness) {
  struct Case {
    uint16_t major, build;
    bool firstKeyFlag, strict;
    // The expected result is a zero-based index into the trusted digests, unlike the 1..3 that
    // Chain and DevKey take.
    size_t key;
  };
  // Version 20.1036 selects index 1, while 20.1037, 19.100 and 21.5 select index 2. The flag
  // overrides the version with index 0, but only when not strict: 21.5 with the flag gives 0, and
  // 2 once strict is set.
  const Case cases[] = {
      {20, 1036, false, false, 1}, {20, 1037, false, false, 2}, {19, 100, false, false, 2},
      {20, 1036, true, false, 0},  {20, 1036, true, true, 1},   {21, 5, true, true, 2},
      {21, 5, true, false, 0},
  };
  for (const Case& k : cases) {
    // Only the three fields written below differ from zero: major at 128, build at 130 and the
    // flags at 104, where bit 31 is the first-key flag.
    uint8_t header[992] = {};
    std::memcpy(header + 128, &k.major, 2);
    std::memcpy(header + 130, &k.build, 2);
    const uint32_t flags = k.firstKeyFlag ? 0x80000000u : 0;
    std::memcpy(header + 104, &flags, 4);
    EXPECT_EQ(ChooseTrustedKey(header, k.strict ? TRUE : FALSE), k.key)
        << k.major << "." << k.build << " flag " << k.firstKeyFlag << " strict " << k.strict;
  }
}

TEST_F(ContainerTest, StrictnessComesFromRegister9120ThroughTheWakeHandshake) {
  sim::rom::ContainerOptions firstKey;
  firstKey.flags = 0x80000000u;
  // Signed with the first key and flagged for it, so the status reveals the strictness: the
  // container verifies only while the flag is honoured.
  const SignedRom r = MakeRom(1, firstKey);
  // Case keeps a reference to one of these, so they have to outlive the table.
  const nlohmann::json answers = true, never = false, assertOnly = "assert_only";
  struct Case {
    const char* name;
    uint32_t reg9120;
    uint32_t variant;
    bool relaxed;
    const nlohmann::json& acknowledge;
    EFI_STATUS status;
    // The value StrictVerification must have afterwards. It is checked apart from the status
    // because the "no handshake" case fails without becoming strict.
    bool strict;
    bool readsRegister;
  };
  const Case cases[] = {
      // Not strict: the first key is honoured and the container verifies.
      {"bit 2 clear", 0x0, 1, false, answers, EFI_SUCCESS, false, true},
      // Strict: the flag is ignored, the build selects the third key, which fails.
      {"bit 2 set", 0x4, 1, false, answers, EFI_DEVICE_ERROR, true, true},
      {"variant 5 handshake", 0x4, 5, false, answers, EFI_DEVICE_ERROR, true, true},
      // The register could not be woken: strictness unknown counts as set.
      {"wake never acknowledged", 0x0, 1, false, never, EFI_DEVICE_ERROR, true, false},
      // The release times out after the read: what was read holds.
      {"release unanswered, bit 2 clear", 0x0, 1, false, assertOnly, EFI_SUCCESS, false, true},
      {"release unanswered, bit 2 set", 0x4, 1, false, assertOnly, EFI_DEVICE_ERROR, true, true},
      // No handshake on variant 2: the verifier gives up before strictness is known.
      {"no handshake", 0x4, 2, false, answers, EFI_DEVICE_ERROR, false, false},
      // Relaxed hardware: the register is not read and strictness stays clear.
      {"relaxed", 0x4, 1, true, answers, EFI_SUCCESS, false, false},
  };
  for (const Case& k : cases) {
    // The machine is rebuilt for each case, so the access count checked below belongs to this case
    // alone.
    build({{"device_wake", {{"acknowledge", k.acknowledge}, {"verification_control", k.reg9120}}}});
    gDriver.core.PlatformVariant = k.variant;
    gDriver.lifecycle.RelaxedHardwareMode = k.relaxed ? TRUE : FALSE;
    gDriver.config.StrictVerification = TRUE;  // recomputed by every verification
    EXPECT_EQ(Verify(r.layout.rom, r), k.status) << k.name;
    EXPECT_EQ(bool(gDriver.config.StrictVerification), k.strict) << k.name;
    EXPECT_EQ(bus().accessesTo(0x9120).size(), k.readsRegister ? 1u : 0u) << k.name;
    EXPECT_EQ(liveBuffers(), 0u) << k.name;
  }
}

// Too short to be judged: no register access, and on a platform whose
// register could demand verification that counts as strict.
TEST_F(ContainerTest, ShortAvailableLengthFailsWithoutRegisterAccess) {
  const SignedRom r = MakeRom(3);
  struct Case {
    uint32_t variant;
    bool relaxed, strict;
  };
  for (const Case& k : {Case{1, false, true}, Case{5, false, true}, Case{2, false, false}, Case{1, true, false}}) {
    // Bit 2 is clear, so reading the register would give "not strict". A strict result can then
    // come only from the rule for containers that are too short.
    build({{"device_wake", {{"verification_control", 0x0}}}});
    gDriver.core.PlatformVariant = k.variant;
    gDriver.lifecycle.RelaxedHardwareMode = k.relaxed ? TRUE : FALSE;
    // 991 is one byte less than the fixed header, so neither key nor version may be judged.
    EXPECT_EQ(VerifyConfigContainer(r.layout.rom.data() + r.container, 991,
                                    r.layout.rom.data() + r.layout.configImage, r.layout.configImageLength),
              EFI_DEVICE_ERROR);
    EXPECT_EQ(bus().accessCount(), 0u) << k.variant;
    EXPECT_EQ(bool(gDriver.config.StrictVerification), k.strict) << k.variant << " relaxed " << k.relaxed;
  }
}

TEST_F(ContainerTest, EveryAllocationFailureFailsAndReleasesWhatWasTaken) {
  const SignedRom r = MakeRom(3);
  ASSERT_EQ(Chain(r.layout.rom, r, 3), EFI_SUCCESS);
  // The successful run above tells how many allocations the chain makes, and the loop then fails
  // each of them in turn. A new allocation in the chain is covered without changing this test.
  const size_t used = allocations();
  ASSERT_GT(used, 0u);
  for (size_t n = 1; n <= used; ++n) {
    // Counting restarts with this call: the n-th allocation from here on fails.
    failAllocation(n);
    EXPECT_EQ(Chain(r.layout.rom, r, 3), EFI_DEVICE_ERROR) << "allocation " << n;
    EXPECT_EQ(liveBuffers(), 0u) << "allocation " << n;
  }
  // Zero switches the injected failure off again.
  failAllocation(0);
}

TEST_F(ContainerTest, ReversalHelpers) {
  const uint8_t data[] = {1, 2, 3};
  uint8_t* copy = NewReversedCopy(data, 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[0], 3);
  EXPECT_EQ(copy[2], 1);
  // The caller owns the copy and has to free it.
  PoolFree(copy);
  EXPECT_EQ(NewReversedCopy(nullptr, 3), nullptr);
  EXPECT_EQ(NewReversedCopy(data, 0), nullptr);
  failAllocation(1);
  EXPECT_EQ(NewReversedCopy(data, 3), nullptr);
  // SHA-384("abc"), from the SHA-2 standard's examples, stored byte-reversed.
  const Bytes abc = sim::rom::Sha384(reinterpret_cast<const uint8_t*>("abc"), 3);
  // Confirms that Sha384 returns the digest in its usual order, which the reversed and unreversed
  // comparisons below depend on.
  ASSERT_EQ(abc[0], 0xCB);
  Bytes reversed(abc.rbegin(), abc.rend());
  EXPECT_EQ(VerifyReversedDigest(reinterpret_cast<const UINT8*>("abc"), 3, reversed.data(), TRUE), EFI_SUCCESS);
  EXPECT_EQ(VerifyReversedDigest(reinterpret_cast<const UINT8*>("abc"), 3, abc.data(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(VerifyReversedDigest(reinterpret_cast<const UINT8*>("abc"), 3, abc.data(), TRUE), EFI_DEVICE_ERROR);
  EXPECT_EQ(VerifyReversedDigest(reinterpret_cast<const UINT8*>("abc"), 0, abc.data(), FALSE), EFI_DEVICE_ERROR);
}

// ---------------------------------------------------------------- openssl CLI
class OpensslCliTest : public ContainerTest {
 protected:
  void SetUp() override {
    // After a skip the test body does not run but TearDown does, with dir_ still empty.
    if (!std::filesystem::exists("/usr/bin/openssl")) GTEST_SKIP() << "no openssl command line";
    dir_ = std::filesystem::temp_directory_path() /
           ("config_table_openssl_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& name, const Bytes& data) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    return path;
  }
  // Returns the raw status of std::system, not an exit code. Callers may only compare it with 0.
  int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  Bytes read(const std::string& name) {
    // A missing file reads as empty; the caller's size check catches that.
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
};

TEST_F(OpensslCliTest, ToolSignedContainersVerifyWithOpensslForAnySaltLength) {
  // 334 is the longest salt a 384-byte modulus allows with SHA-384: 384 - 48 - 2.
  for (int salt : {0, 20, 48, 334}) {
    sim::rom::ContainerOptions options;
    options.saltLength = salt;
    const SignedRom r = MakeRom(3, options);
    const Bytes container(r.layout.rom.begin() + r.container, r.layout.rom.begin() + r.layout.configImage);
    const std::string message = write("message.bin", sim::rom::ContainerSignedMessage(container));
    Bytes signature(container.begin() + 608, container.begin() + 992);
    // The container stores the signature least significant byte first, while openssl expects the
    // most significant byte first.
    std::reverse(signature.begin(), signature.end());
    const std::string sig = write("signature.bin", signature);
    std::ofstream(dir_ / "key.pub.pem") << DevKey(3).PublicPem();
    const std::string verify = "/usr/bin/openssl dgst -sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:auto "
                               "-sigopt rsa_mgf1_md:sha384 -verify " + (dir_ / "key.pub.pem").string() +
                               " -signature " + sig + " " + message;
    EXPECT_EQ(run(verify), 0) << "salt " << salt;
    // One flipped bit, written to the same path so that the same command can be reused, shows that
    // the success above was a real verification.
    signature[100] ^= 1;
    write("signature.bin", signature);
    EXPECT_NE(run(verify), 0) << "salt " << salt;
  }
}

TEST_F(OpensslCliTest, OpensslSignaturesVerifyInTheDriver) {
  for (const char* salt : {"0", "32", "max"}) {
    const SignedRom r = MakeRom(2);
    Bytes rom = r.layout.rom;
    Bytes container(rom.begin() + r.container, rom.begin() + r.layout.configImage);
    // The message is computed before the signature is replaced, which works because the signature
    // is not part of what it signs.
    const std::string message = write("message.bin", sim::rom::ContainerSignedMessage(container));
    const std::string sig = (dir_ / "openssl.sig").string();
    ASSERT_EQ(run("/usr/bin/openssl dgst -sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" +
                  std::string(salt) + " -sigopt rsa_mgf1_md:sha384 -sign " + KeyPath(2) + " -out " + sig + " " +
                  message),
              0);
    const Bytes signature = read("openssl.sig");
    ASSERT_EQ(signature.size(), 384u);
    sim::rom::SetContainerSignature(container, signature);
    // `container` is a copy, so the new signature has to be put back into the ROM before the chain
    // reads it.
    std::copy(container.begin(), container.end(), rom.begin() + r.container);
    EXPECT_EQ(Chain(rom, r, 2), EFI_SUCCESS) << "salt " << salt;
  }
}

}  // namespace
}  // namespace configtest
