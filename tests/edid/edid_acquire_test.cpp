// EDID and DisplayID acquisition over both display data channels against the
// simulated monitors (real EDID files in E-DDC memories), the channel of
// each output, and the override EDID.
#include <gtest/gtest.h>

#include <filesystem>

#include "aux/sink_rig.h"
#include "edid/edid_integrity.h"
#include "links/aux_channel.h"
#include "links/edid_acquire.h"
#include "sim/sinks/edid_builder.h"
#include "support/real_edids.h"

namespace auxtest {
namespace {

// The two ways to reach a monitor's identification memory; most tests run their cases over both
// and expect the same result.
enum class Path { I2c, Aux };

// Adds to the shared sink rig what acquisition tests need: choosing the output and monitor memory
// for a path, calling the driver with spoiled output arguments, and finding segment pointer writes
// in either bus log.
class EdidAcquireTest : public SinkRig {
 protected:
  // An HDMI output stands for the I2C path and a DisplayPort output for AUX, as the output's kind
  // decides which channel the driver picks.
  DisplayOutput outputFor(Path path) { return output(path == Path::I2c ? kOutputKindHdmi : kOutputKindDp); }
  void attach(Path path, const Bytes& data) {
    (path == Path::I2c ? hdmiEeprom_ : dpEeprom_).setData(data);
  }

  struct Result {
    EFI_STATUS status;
    Bytes bytes;
    uint32_t state;
  };
  // Runs one acquisition and copies its outcome out, freeing the driver's buffer on the way.
  // Callers can therefore expect zero live blocks afterwards, unless they hold some themselves.
  Result acquire(DisplayOutput& o) {
    // Pointer and size start as junk on purpose, so the call has to set both even when it fails: a
    // null buffer must come with size 0.
    UINT8* buffer = reinterpret_cast<UINT8*>(1);
    UINT32 size = 1234;
    // Braced initializers are evaluated left to right, so EdidState is read after the call has
    // updated it. Reordering the members of Result would break this.
    Result r{AcquireDisplayIdentification(&o, &buffer, &size), {}, o.EdidState};
    if (buffer != nullptr) {
      r.bytes.assign(buffer, buffer + size);
      // The returned buffer comes from the pool and belongs to the caller, who must free it.
      poolFree(buffer);
    } else {
      EXPECT_EQ(size, 0u);
    }
    return r;
  }
  bool segmentPointerWritten(Path path) {
    // 0x60 is the 7-bit address 0x30 shifted left with the write bit clear. The transfer must not
    // end with STOP, because the segment applies only to a read that follows by repeated START.
    if (path == Path::I2c) {
      for (const auto& t : i2c_.log())
        if (t.address_byte == 0x60 && !t.stop) return true;
      return false;
    }
    // Over AUX the same write is an I2C-over-AUX request to 0x30 that carries one byte. A write of
    // segment 0 is not counted, since it selects what is already the default.
    for (const auto& t : auxLog())
      if (t.decoded && !t.decoded->native() && t.decoded->address == 0x30 && !t.decoded->read() &&
          t.decoded->length == 1 && t.decoded->data[0] != 0)
        return true;
    return false;
  }
};

// A block is valid when its 128 bytes add up to 0 modulo 256. A block that does not lie wholly
// inside the image counts as bad, so callers need no length check of their own.
bool blockSumOk(const Bytes& edid, size_t k) {
  if ((k + 1) * 128 > edid.size()) return false;
  uint8_t sum = 0;
  for (size_t i = k * 128; i < (k + 1) * 128; ++i) sum = uint8_t(sum + edid[i]);
  return sum == 0;
}

// What a correct reader makes of an EDID image, from the E-EDID rules.
EFI_STATUS ExpectedStatus(const Bytes& edid) {
  // Checked first for two reasons: a bad base block has its own status, and passing proves that
  // byte 126 exists before it is read.
  if (!blockSumOk(edid, 0)) return EFI_CRC_ERROR;
  // Byte 126 counts the extensions without the base block, so a value of 1 means two blocks or 256
  // bytes.
  size_t blocks = size_t(edid[126]) + 1;
  for (size_t k = 1; k < blocks; ++k)
    if (k * 128 + 128 > edid.size() || !blockSumOk(edid, k)) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

TEST_F(EdidAcquireTest, EveryRealEdidIsReadByteIdenticalOverBothChannels) {
  REQUIRE_REAL_EDIDS();
  std::vector<std::pair<std::string, Bytes>> edids;
  for (const auto& entry : std::filesystem::directory_iterator(support::RealEdidDir()))
    if (entry.path().extension() == ".bin") edids.emplace_back(entry.path().filename().string(), readFile(entry.path()));
  // Directory order is unspecified. Sorting makes edids[0], the one damaged below, the same file
  // in every run.
  std::sort(edids.begin(), edids.end());
  // The fixed count keeps the test from passing on an incomplete set of files, and must be raised
  // when files are added.
  ASSERT_EQ(edids.size(), 30u);
  // One with its base block damaged.
  Bytes damaged = edids[0].second;
  // Flipping one bit changes the block's sum by one, so the base checksum can no longer come out
  // as zero.
  damaged[20] ^= 0x01;
  edids.emplace_back("damaged base block", damaged);

  for (Path path : {Path::I2c, Path::Aux}) {
    for (const auto& [name, edid] : edids) {
      SCOPED_TRACE(name + (path == Path::I2c ? " over I2C" : " over AUX"));
      attach(path, edid);
      i2c_.clearLog();
      aux_.clearLog(dpEngine());
      DisplayOutput o = outputFor(path);
      Result r = acquire(o);
      EFI_STATUS expected = ExpectedStatus(edid);
      EXPECT_EQ(r.status, expected);
      if (expected == EFI_SUCCESS) {
        // Only the announced blocks may be returned, even if the file holds more after them.
        EXPECT_EQ(r.bytes, Bytes(edid.begin(), edid.begin() + (edid[126] + 1) * 128));
        EXPECT_EQ(r.state, kEdidStatePresent);
        // Blocks 0 and 1 fill the 256 bytes that a one-byte offset can reach. From two extensions
        // on, block 2 starts at 256 and needs the segment pointer; with fewer, the pointer must
        // stay untouched.
        EXPECT_EQ(segmentPointerWritten(path), edid[126] >= 2);
      } else {
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_EQ(r.state, kEdidStateNone);
      }
      EXPECT_EQ(liveBlocks(), 0u);
    }
  }
}

// Address phases (START or repeated START) to `address7` in a DDC log, and
// how many of them the device refused.
size_t AddressPhases(const std::vector<sim::I2cBusEvent>& log, uint8_t address7, bool nackedOnly) {
  size_t n = 0;
  // The shift drops the read/write bit, so 0xA0 and 0xA1 both count as address 0x50.
  for (const auto& e : log)
    if ((e.kind == sim::I2cBusEvent::Start || e.kind == sim::I2cBusEvent::RepeatedStart) && e.byte >> 1 == address7)
      n += !nackedOnly || e.ack == sim::I2cAck::Nack;
  return n;
}

// Makes one clean pass to learn how many address phases come before segment 1, then repeats it
// with a NACK placed exactly there. Only comparing the bytes can reveal a retry that lost the
// segment.
TEST_F(EdidAcquireTest, BlockReadRetriedAfterASegmentWriteStaysInThatSegment) {
  // Four blocks, so blocks 2 and 3 sit in segment 1; blocks 0 and 1 of
  // segment 0 are valid blocks too, so a retry in the wrong segment would
  // pass every checksum.
  REQUIRE_REAL_EDIDS();
  const Bytes edid = readFile(support::RealEdid("416-sam-ext3-3840x1080.bin").string());
  ASSERT_EQ(edid.size(), 512u);
  for (Path path : {Path::I2c, Path::Aux}) {
    SCOPED_TRACE(path == Path::I2c ? "I2C" : "AUX");
    sim::DdcBus& ddc = path == Path::I2c ? hdmiDdc_ : dpDdc_;
    attach(path, edid);
    // The address phases to 0x50 before the segment pointer is first written
    // are those of blocks 0 and 1: the NACK hits the first one of block 2.
    DisplayOutput o = outputFor(path);
    ddc.clearLog();
    ASSERT_EQ(acquire(o).status, EFI_SUCCESS);
    size_t before = 0;
    for (const auto& e : ddc.log()) {
      // The first START to 0x30 opens the segment write, so counting stops there and leaves just
      // the phases of segment 0.
      if (e.kind == sim::I2cBusEvent::Start && e.byte >> 1 == 0x30) break;
      before += (e.kind == sim::I2cBusEvent::Start || e.kind == sim::I2cBusEvent::RepeatedStart) && e.byte >> 1 == 0x50;
    }
    ddc.clearLog();
    // One NACK, let through until `before` phases to 0x50 have passed. If blocks 0 and 1 took 4
    // phases, the fifth is refused, which is the first of block 2.
    ddc.injectFault(0x50, sim::DdcBus::Fault::Nack, 1, unsigned(before));
    Result r = acquire(o);
    // Guards the test itself: if the driver's access pattern changed and the NACK never hit, the
    // read would succeed without any retry.
    EXPECT_EQ(AddressPhases(ddc.log(), 0x50, true), 1u) << "the injected NACK was not met";
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.bytes, edid);
    EXPECT_EQ(liveBlocks(), 0u);
  }
}

// The monitor memory refuses any segment byte after the first. Blocks 2 and 3 of this four-block
// EDID lie in segment 1, so a complete read shows that the driver managed with a single byte.
TEST_F(EdidAcquireTest, SegmentPointerThatRefusesASecondByteIsWrittenWithOne) {
  REQUIRE_REAL_EDIDS();
  const Bytes edid = readFile(support::RealEdid("416-sam-ext3-3840x1080.bin").string());
  for (Path path : {Path::I2c, Path::Aux}) {
    SCOPED_TRACE(path == Path::I2c ? "I2C" : "AUX");
    (path == Path::I2c ? hdmiEeprom_ : dpEeprom_).setExtraSegmentBytes(sim::EddcEeprom::ExtraSegmentBytes::Refuse);
    attach(path, edid);
    DisplayOutput o = outputFor(path);
    Result r = acquire(o);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.bytes, edid);
  }
}

// An HDMI 2.1 style EDID: byte 126 says 1, the extension override data block
// in the first (CTA-861) extension gives `overrideCount`; `blocks`
// extensions are really there, each with content of its own.
Bytes EeodbEdid(unsigned blocks, uint8_t overrideCount) {
  sim::EdidBuilder b;
  b.addExtension(sim::CtaExtensionBuilder().setEeodb(overrideCount).addVic(16).build());
  // Starts at 1 because the CTA-861 extension is already the first one. With `blocks` = 3, two
  // fillers follow and the image is 4 blocks or 512 bytes.
  for (unsigned k = 1; k < blocks; ++k) {
    Bytes ext(128);
    // The start value depends on k, 0x30 for the first filler and 0x60 for the second, so swapped
    // or repeated blocks would show in the comparison.
    for (size_t i = 0; i < 127; ++i) ext[i] = uint8_t(0x30 * k + i);
    ext[0] = 0xF0;
    b.addExtension(ext);
  }
  return b.build();
}

// Checks that the override count wins over byte 126, which is 1 in every case. Three extensions
// must give 512 bytes, while the same memory without a recognizable override block gives only 256.
TEST_F(EdidAcquireTest, ExtensionOverrideDataBlockGivesTheBlockCount) {
  struct Case {
    const char* name;
    Bytes memory;
    EFI_STATUS expected;
    size_t size;
  };
  Bytes byte126Rules = EeodbEdid(3, 0);
  // Without the override block the same memory is read as byte 126 says.
  byte126Rules[128 + 5] = 0x77;  // no longer the override block's extended tag
  // The tag byte went from 0x78 to 0x77, which lowers the sum by 1, so the checksum byte is raised
  // by 1 to keep the extension valid.
  byte126Rules[255] = uint8_t(byte126Rules[255] - 0x77 + 0x78);
  const Case cases[] = {
      {"three extensions, byte 126 says 1", EeodbEdid(3, 0), EFI_SUCCESS, 512},
      {"override count matches byte 126", EeodbEdid(1, 0), EFI_SUCCESS, 256},
      {"override claims blocks the display lacks", EeodbEdid(3, 5), EFI_DEVICE_ERROR, 0},
      {"no override block: byte 126", byte126Rules, EFI_SUCCESS, 256},
  };
  for (Path path : {Path::I2c, Path::Aux}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::I2c ? " over I2C" : " over AUX"));
      ASSERT_EQ(c.memory[126], 1);
      attach(path, c.memory);
      DisplayOutput o = outputFor(path);
      Result r = acquire(o);
      EXPECT_EQ(r.status, c.expected);
      // For the failing case the size is 0, so this compares with an empty range and demands that
      // no bytes came back.
      EXPECT_EQ(r.bytes, Bytes(c.memory.begin(), c.memory.begin() + c.size));
      EXPECT_EQ(liveBlocks(), 0u);
    }
  }
}

TEST(EdidOverrideBlockCount, FindsTheBlockOnlyInsideTheDataBlockCollection) {
  // A CTA-861 extension with data blocks from byte 4 up to byte 2's offset.
  auto cta = [](std::initializer_list<uint8_t> collection, int dtdOffset = -1) {
    Bytes b(128, 0);
    b[0] = 0x02;
    b[1] = 0x03;
    std::copy(collection.begin(), collection.end(), b.begin() + 4);
    // Byte 2 marks where the data blocks end. For {0xE2, 0x78, 0x03} the default is 4 + 3 = 7; a
    // case can pass its own value to cut the collection short or push its end too far.
    b[2] = uint8_t(dtdOffset >= 0 ? dtdOffset : 4 + int(collection.size()));
    return b;
  };
  struct Case {
    const char* name;
    Bytes block;
    bool found;
    UINT32 count;
  };
  Bytes notCta = cta({0xE2, 0x78, 0x03});
  notCta[0] = 0x70;
  Bytes runsPastBlock = cta({}, 0xFF);
  runsPastBlock[120] = 0x5F;  // a 31-byte block from byte 120 would run past the checksum
  // In a data block header the top three bits are the tag and the low five the length. 0xE2 is an
  // extended block with two payload bytes, here the tag 0x78 and the count. 0x42 is a video block
  // of length 2, so the next header comes three bytes later. With an end offset of 6, the block at
  // bytes 4 to 6 no longer fits.
  const Case cases[] = {
      {"first data block", cta({0xE2, 0x78, 0x03}), true, 3},
      {"after a video data block", cta({0x42, 0x10, 0x04, 0xE2, 0x78, 0x07}), true, 7},
      {"count 0", cta({0xE2, 0x78, 0x00}), false, 0},
      {"payload without the count", cta({0xE1, 0x78}), false, 0},
      {"another extended tag", cta({0xE2, 0x79, 0x03}), false, 0},
      {"not a CTA-861 extension", notCta, false, 0},
      {"no data blocks", cta({0xE2, 0x78, 0x03}, 0), false, 0},
      {"block runs past the collection", cta({0xE2, 0x78, 0x03}, 6), false, 0},
      {"collection offset past the block", runsPastBlock, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UINT32 count = 0;
    EXPECT_EQ(EdidOverrideBlockCount(c.block.data(), c.block.size(), &count) != FALSE, c.found);
    // Where nothing is found, the count must keep the 0 it was given.
    EXPECT_EQ(count, c.count);
  }
  Bytes shortBlock = cta({0xE2, 0x78, 0x03});
  UINT32 count = 0;
  // The block's contents are good here, and only the length of 127 is wrong: anything shorter than
  // a full 128-byte extension is refused.
  EXPECT_FALSE(EdidOverrideBlockCount(shortBlock.data(), 127, &count));
}

// A DisplayID structure of two sections: the base section (payload 0x20,
// one extension) and an extension section with a 16-byte payload.
Bytes TwoSectionDisplayId() {
  auto section = [](uint8_t version, uint8_t payload, uint8_t extensions) {
    // The 5 extra bytes are the four header bytes and the checksum. A payload of 0x20 gives 37
    // bytes and one of 0x10 gives 21, so the whole structure is 58 bytes long.
    Bytes s(payload + 5);
    s[0] = version;
    s[1] = payload;
    s[2] = 0x03;
    s[3] = extensions;
    for (size_t i = 4; i + 1 < s.size(); ++i) s[i] = uint8_t(i * 13);
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) sum = uint8_t(sum + s[i]);
    // The negated sum brings the section's total to 0 modulo 256.
    s.back() = uint8_t(-sum);
    return s;
  };
  Bytes a = section(0x12, 0x20, 1), b = section(0x12, 0x10, 0);
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(EdidAcquireTest, DisplayIdIsReadSectionBySectionIntoOneUnitPerSection) {
  Bytes did = TwoSectionDisplayId();
  for (Path path : {Path::I2c, Path::Aux}) {
    SCOPED_TRACE(path == Path::I2c ? "I2C" : "AUX");
    attach(path, did);
    DisplayOutput o = outputFor(path);
    Result r = acquire(o);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.state, kEdidStateDisplayIdOnly);
    // Each section is given 256 bytes of room, so two sections make 512. The 58 bytes really read
    // lie back to back at the front and the rest is zero.
    ASSERT_EQ(r.bytes.size(), 512u);
    EXPECT_TRUE(std::equal(did.begin(), did.end(), r.bytes.begin()));
    EXPECT_TRUE(std::all_of(r.bytes.begin() + did.size(), r.bytes.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(EdidAcquireTest, BadStructuresFailCleanly) {
  struct Case {
    const char* name;
    Bytes data;
    EFI_STATUS expected;
  };
  Bytes badSection = TwoSectionDisplayId();
  // The second section starts at byte 37, so byte 40 is the last byte of its header. Inverting it
  // leaves the length intact and spoils only the checksum.
  badSection[40] ^= 0xFF;  // inside the extension section
  Bytes badHeader = TwoSectionDisplayId();
  // 252 is one above the limit: four header bytes, 251 payload bytes and the checksum already fill
  // 256.
  badHeader[37 + 1] = 252;  // extension section payload too long
  Bytes unknown = {0x05, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes longPayload = {0x12, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Case cases[] = {
      {"DisplayID section checksum", badSection, EFI_DEVICE_ERROR},
      {"DisplayID section header", badHeader, EFI_DEVICE_ERROR},
      {"neither EDID nor DisplayID", unknown, EFI_DEVICE_ERROR},
      {"DisplayID payload above 251", longPayload, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attach(Path::I2c, c.data);
    DisplayOutput o = outputFor(Path::I2c);
    // Set to present beforehand, so the check below proves that a failed read clears the state and
    // does not just leave it alone.
    o.EdidState = kEdidStatePresent;
    Result r = acquire(o);
    EXPECT_EQ(r.status, c.expected);
    EXPECT_EQ(r.state, kEdidStateNone);
    EXPECT_EQ(liveBlocks(), 0u);
  }
}

TEST_F(EdidAcquireTest, AllocationFailureIsReported) {
  REQUIRE_REAL_EDIDS();
  attach(Path::I2c, readFile(support::RealEdid("408-qni-dp-2560x1440.bin")));
  // Armed after the monitor is attached, so that the failure meets the driver's own allocation.
  failAllocation(1);
  DisplayOutput o = outputFor(Path::I2c);
  Result r = acquire(o);
  EXPECT_EQ(r.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(r.state, kEdidStateNone);
}

// The channel follows from the output kind and its ACPI display type together, so the same kind
// may have a channel as external and none as built-in. Outputs without one must be refused before
// any bus traffic.
TEST_F(EdidAcquireTest, EachOutputUsesItsOwnChannel) {
  // The port's AuxKind and the panel's channel are given values that differ from the others, which
  // shows where each result came from. The built-in eDP must report kind 0 and not take over the
  // port's 2.
  port_.AuxKind = 2;
  panel_.AuxChannel = 0x40;
  struct Case {
    const char* name;
    uint32_t kind;
    uint64_t acpi;
    EFI_STATUS expected;
    EdidChannelKind channel;
    uint8_t id;
    uint32_t auxKind;
  };
  const Case cases[] = {
      {"external HDMI", kOutputKindHdmi, kAcpiDisplayExternal, EFI_SUCCESS, EdidChannelKind::I2c, kDdcPin, 0},
      {"external DVI", kOutputKindDvi, kAcpiDisplayExternal, EFI_SUCCESS, EdidChannelKind::I2c, kDdcPin, 0},
      {"external DP", kOutputKindDp, kAcpiDisplayExternal, EFI_SUCCESS, EdidChannelKind::Aux, kDpChannel, 2},
      {"built-in eDP", kOutputKindEdp, kAcpiDisplayInternalPanel, EFI_SUCCESS, EdidChannelKind::Aux, 0x40, 0},
      {"built-in HDMI", kOutputKindHdmi, kAcpiDisplayInternalPanel, kNoEdidChannel, {}, 0, 0},
      {"external eDP", kOutputKindEdp, kAcpiDisplayExternal, kNoEdidChannel, {}, 0, 0},
      {"built-in DP", kOutputKindDp, kAcpiDisplayInternalPanel, kNoEdidChannel, {}, 0, 0},
      {"unknown kind", 9, kAcpiDisplayExternal, kNoEdidChannel, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayOutput o = output(c.kind, c.acpi);
    EdidChannel channel{};
    EXPECT_EQ(EdidChannelOf(&o, &channel), c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(channel.Kind, c.channel);
      EXPECT_EQ(channel.Id, c.id);
      EXPECT_EQ(channel.AuxKind, c.auxKind);
    } else {
      // The log is emptied first, so an empty log afterwards means the refused read caused no
      // access at all.
      bus_.clearLog();
      uint8_t byte = 0;
      EXPECT_EQ(DisplayDataRead(&o, 1, 0, &byte), kNoEdidChannel);
      EXPECT_TRUE(bus_.log().empty());
    }
  }
  DisplayOutput bare = output(kOutputKindHdmi);
  bare.KindRecord = nullptr;
  EdidChannel channel{};
  EXPECT_EQ(EdidChannelOf(&bare, &channel), kNoEdidChannel);
}

TEST_F(EdidAcquireTest, OverrideIsAdoptedOnlyWhenComplete) {
  REQUIRE_REAL_EDIDS();
  const Bytes valid = readFile(support::RealEdid("417-gbt-hdmi-1920x1080.bin"));  // two blocks
  ASSERT_EQ(valid.size(), 256u);
  // The short image is just the base block. Its checksum is right, but byte 126 still announces an
  // extension that the 128 bytes do not hold.
  Bytes badBase = valid, badExt = valid, noHeader = valid, tooShort(valid.begin(), valid.begin() + 128);
  badBase[10] ^= 1;
  badExt[200] ^= 1;
  noHeader[0] = 0x01;
  // Byte 0 went up by 1, so the checksum goes down by 1. The sum stays valid and the header is the
  // only reason left to reject the image.
  noHeader[127] = uint8_t(noHeader[127] - 1);
  Bytes extra = valid;
  extra.resize(300, 0x77);  // bytes past the announced blocks are kept
  struct Case {
    const char* name;
    Bytes edid;
    size_t size;
    bool adopted;
  };
  const Case cases[] = {
      {"complete", valid, valid.size(), true},
      {"larger than its blocks", extra, extra.size(), true},
      {"extension count exceeds the size", tooShort, tooShort.size(), false},
      {"base checksum", badBase, badBase.size(), false},
      {"extension checksum", badExt, badExt.size(), false},
      {"no header", noHeader, noHeader.size(), false},
      {"shorter than a block", valid, 100, false},
  };
  const Bytes previous = readFile(support::RealEdid("406-ele-dp-1920x1080.bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayOutput o = output(kOutputKindEdp, kAcpiDisplayInternalPanel);
    // The output owns this pool block from here on, and a successful override has to free it when
    // it replaces the pointer.
    o.Edid = poolCopy(previous);
    o.EdidSize = uint32_t(previous.size());
    o.EdidState = kEdidStatePresent;
    InstallOverrideEdid(&o, c.edid.data(), c.size);
    if (c.adopted) {
      EXPECT_EQ(Bytes(o.Edid, o.Edid + o.EdidSize), Bytes(c.edid.begin(), c.edid.begin() + c.size));
      // The output must hold its own copy, as the caller's buffer is not a pool block and may go
      // away.
      EXPECT_NE(o.Edid, c.edid.data());
      EXPECT_EQ(o.EdidOverridden, 1);
    } else {
      EXPECT_EQ(Bytes(o.Edid, o.Edid + o.EdidSize), previous);
      EXPECT_EQ(o.EdidOverridden, 0);
    }
    EXPECT_EQ(o.EdidState, kEdidStatePresent);
    // One block in either outcome: the new copy with the old one freed, or the old one with
    // nothing left over from the attempt.
    EXPECT_EQ(liveBlocks(), 1u);
    poolFree(o.Edid);
  }
}

TEST_F(EdidAcquireTest, OverrideAllocationFailureLeavesTheOutputWithoutEdid) {
  REQUIRE_REAL_EDIDS();
  const Bytes valid = readFile(support::RealEdid("406-ele-dp-1920x1080.bin"));
  DisplayOutput o = output(kOutputKindEdp, kAcpiDisplayInternalPanel);
  o.Edid = poolCopy(valid);
  o.EdidSize = 128;
  o.EdidState = kEdidStatePresent;
  // Armed only after poolCopy has made the existing EDID, so the allocation that fails is the one
  // for the override.
  failAllocation(1);
  InstallOverrideEdid(&o, valid.data(), valid.size());
  EXPECT_EQ(o.Edid, nullptr);
  EXPECT_EQ(o.EdidSize, 0u);
  EXPECT_EQ(o.EdidState, kEdidStateNone);
  // The earlier EDID is released even though the copy failed, so the output ends with no EDID at
  // all rather than the one it had.
  EXPECT_EQ(liveBlocks(), 0u);
}

}  // namespace
}  // namespace auxtest
