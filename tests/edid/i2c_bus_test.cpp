// The I2C bus controller driver against the simulated controller and the
// devices on a display's DDC wires: limits, retries, the final attempt, bus
// release after every transfer, stalls, and the write forms.
#include <gtest/gtest.h>

#include "aux/sink_rig.h"
#include "links/i2c_bus.h"

namespace auxtest {
namespace {

using Transfer = sim::I2cControllerModel::Transfer;

// Runs the driver's I2C calls against a simulated controller, then judges them from two logs: the
// register accesses on the bus and the transfers the controller recorded. The release check
// replays the whole register log, so its count covers everything since that log was last cleared,
// and a test that loops over cases must clear both logs each time. Reads name the EEPROM by its
// shifted address 0xA0, while faults are injected at the unshifted 0x50.
class I2cBusTest : public SinkRig {
 protected:
  void SetUp() override {
    SinkRig::SetUp();
    Bytes edid(256);
    // The step of 7 is odd, so all 256 bytes differ and data read from a wrong offset cannot
    // match. Offset 0x40 holds 64 * 7 + 3 = 451, cut to 195.
    for (size_t i = 0; i < edid.size(); ++i) edid[i] = uint8_t(i * 7 + 3);
    hdmiEeprom_.setData(edid);
  }

  // Every transfer the driver started (command write with the start bits)
  // is followed by select 0 and the in-use bit written, before the next
  // transfer selects a bus again.
  void expectBusReleasedAfterEveryTransfer(size_t expectedAttempts) {
    // A small state machine over the register writes: a non-zero select opens an attempt, select 0
    // marks it cleared, and 0x8000 written to the status register closes it.
    size_t attempts = 0;
    bool open = false;
    bool selectCleared = false;
    for (const auto& a : bus_.log()) {
      if (a.kind != sim::RegisterAccess::Write) continue;
      if (a.offset == kI2cSelect && a.value != 0) {
        EXPECT_FALSE(open) << "bus selected again before it was released";
        open = true;
        // Reset for each attempt, so that an earlier attempt's select 0 cannot vouch for this one.
        selectCleared = false;
        ++attempts;
      } else if (a.offset == kI2cSelect && a.value == 0) {
        selectCleared = true;
      } else if (a.offset == kI2cStatus && a.value == 0x8000) {
        EXPECT_TRUE(selectCleared) << "in-use bit written before select 0";
        open = false;
      }
    }
    EXPECT_FALSE(open) << "last transfer left the bus selected";
    EXPECT_EQ(attempts, expectedAttempts);
  }
};

TEST_F(I2cBusTest, LengthAndBufferAreCheckedBeforeAnyRegisterAccess) {
  // One byte more than the longest accepted read, so even the rejected length of 509 would fit the
  // buffer.
  Bytes buffer(509);
  EXPECT_EQ(I2cRead(0xA0, kDdcPin, 0, 0, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cRead(0xA0, kDdcPin, 0, 509, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cRead(0xA0, kDdcPin, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cRegisterWrite(0x54, kDdcPin, 0x20, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bus_.log().empty());

  // The longest accepted length. It runs past the end of the memory, so buffer[300] must equal
  // data()[44].
  ASSERT_EQ(I2cRead(0xA0, kDdcPin, 0, 508, buffer.data()), EFI_SUCCESS);
  // A 256-byte E-DDC memory wraps its offset within the segment.
  for (size_t i = 0; i < 508; ++i) ASSERT_EQ(buffer[i], hdmiEeprom_.data()[i % 256]) << i;
}

TEST_F(I2cBusTest, ReadWithIndexAndAddressBitForcedToRead) {
  Bytes buffer(10);
  ASSERT_EQ(I2cRead(0xA0, kDdcPin, 0x40, 10, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(buffer, Bytes(hdmiEeprom_.data().begin() + 0x40, hdmiEeprom_.data().begin() + 0x4A));
  ASSERT_EQ(i2c_.log().size(), 1u);
  const Transfer& t = i2c_.log()[0];
  // The caller passes the write form 0xA0; the driver sets bit 0 itself.
  EXPECT_EQ(t.address_byte, 0xA1);
  EXPECT_TRUE(t.use_index);
  EXPECT_EQ(t.index, 0x40);
  EXPECT_TRUE(t.stop);
  expectBusReleasedAfterEveryTransfer(1);
}

TEST_F(I2cBusTest, RetryableFailuresAreRetriedThreeTimesAndTheFourthIsFinal) {
  struct Case {
    const char* name;
    sim::DdcBus::Fault fault;
    unsigned times;
    EFI_STATUS expected;
    size_t attempts;
  };
  // A fault count of 3 uses up the first attempt and two retries, so the fourth attempt gets data.
  // A count of 4 spoils that one too, and the error is returned.
  const Case cases[] = {
      {"three no-acknowledges, then data", sim::DdcBus::Fault::Nack, 3, EFI_SUCCESS, 4},
      {"four no-acknowledges", sim::DdcBus::Fault::Nack, 4, EFI_DEVICE_ERROR, 4},
      {"absent device", sim::DdcBus::Fault::Nack, sim::DdcBus::kForever, EFI_DEVICE_ERROR, 4},
      {"stalls reported as bus errors", sim::DdcBus::Fault::Stall, 3, EFI_SUCCESS, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The absent-device fault never runs out, so without this it would spill into the next case.
    hdmiDdc_.clearFaults();
    hdmiDdc_.injectFault(0x50, c.fault, c.times);
    bus_.clearLog();
    i2c_.clearLog();
    // None of the first 16 pattern bytes (3, 10, up to 108) is 0x55, so a read that reports
    // success without filling the buffer is caught.
    Bytes buffer(16, 0x55);
    EXPECT_EQ(I2cRead(0xA0, kDdcPin, 0, 16, buffer.data()), c.expected);
    EXPECT_EQ(i2c_.log().size(), c.attempts);
    expectBusReleasedAfterEveryTransfer(c.attempts);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(buffer, Bytes(hdmiEeprom_.data().begin(), hdmiEeprom_.data().begin() + 16));
    }
  }
}

TEST_F(I2cBusTest, TargetThatNeverAnswersFailsWithoutRetry) {
  // With detection off the controller does not report the stall as a bus error. The same fault
  // that is retried in the table above must now end after a single transfer.
  i2c_.setStallDetection(false);
  hdmiDdc_.injectFault(0x50, sim::DdcBus::Fault::Stall, sim::DdcBus::kForever);
  Bytes buffer(8);
  EXPECT_EQ(I2cRead(0xA0, kDdcPin, 0, 8, buffer.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(i2c_.log().size(), 1u);
  expectBusReleasedAfterEveryTransfer(1);
}

TEST_F(I2cBusTest, ControllerHeldByAnotherAgentIsRetriedAndReleased) {
  i2c_.holdInUse(sim::I2cControllerModel::kForever);
  Bytes buffer(8);
  EXPECT_EQ(I2cRead(0xA0, kDdcPin, 0, 8, buffer.data()), EFI_DEVICE_ERROR);
  EXPECT_TRUE(i2c_.log().empty()) << "a transfer started on a busy controller";
  EXPECT_EQ(bus_.accessesTo(kI2cCommand).size(), 0u);
  size_t releases = 0;
  for (const auto& a : bus_.accessesTo(kI2cStatus))
    if (a.kind == sim::RegisterAccess::Write && a.value == 0x8000) ++releases;
  // One release for the first attempt and one for each of three retries, although no transfer was
  // started.
  EXPECT_EQ(releases, 4u);
}

TEST_F(I2cBusTest, WritesReachSevenAndTenBitTargetsAndTheSegmentPointer) {
  sim::RegisterFileDevice scdc, tenBit;
  scdc.setWritable(0x00, 0xFF);
  tenBit.setWritable(0x00, 0xFF);
  hdmiDdc_.attach(0x54, &scdc);
  hdmiDdc_.attachTenBit(0x2A5, &tenBit);

  const uint8_t value = 0x03;
  // Register writes take the unshifted 7-bit address, unlike I2cRead, which is given 0xA0 for the
  // device at 0x50.
  ASSERT_EQ(I2cRegisterWrite(0x54, kDdcPin, 0x20, &value), EFI_SUCCESS);
  EXPECT_EQ(scdc.get(0x20), 0x03);
  // 0x2A5 is above 0x7F, so it can only be reached with 10-bit addressing.
  ASSERT_EQ(I2cRegisterWrite(0x2A5, kDdcPin, 0x11, &value), EFI_SUCCESS);
  EXPECT_EQ(tenBit.get(0x11), 0x03);

  ASSERT_EQ(I2cSegmentPointerWrite(kDdcPin, 2), EFI_SUCCESS);
  const Transfer& seg = i2c_.log().back();
  EXPECT_EQ(seg.address_byte, 0x60);
  // In E-DDC a STOP sets the segment pointer back to 0, so the read that follows would get the
  // wrong segment.
  EXPECT_FALSE(seg.stop) << "segment pointer write must not end with STOP";
  EXPECT_EQ(seg.bytes, (Bytes{0x02})) << "the segment pointer is one byte";
  EXPECT_EQ(hdmiEeprom_.segment(), 2);
  expectBusReleasedAfterEveryTransfer(3);
  // Register writes allocate a buffer, as the allocation failure test shows; it must be freed by
  // the time they return.
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(I2cBusTest, DriverTransfersGiveTheControllerNoMisuseToReport) {
  // The controller reports a transfer without the in-use bit taken, or data
  // read before it was ready, to the firmware's diagnostics.
  Bytes buffer(128);
  ASSERT_EQ(I2cRead(0xA0, kDdcPin, 0, 128, buffer.data()), EFI_SUCCESS);
  ASSERT_EQ(I2cSegmentedRead(0xA0, kDdcPin, 0, 0x80, 16, buffer.data()), EFI_SUCCESS);
  const uint8_t value = 1;
  sim::RegisterFileDevice scdc;
  scdc.setWritable(0x00, 0xFF);
  hdmiDdc_.attach(0x54, &scdc);
  ASSERT_EQ(I2cRegisterWrite(0x54, kDdcPin, 0x20, &value), EFI_SUCCESS);
  // Two failures make the third attempt succeed, so the retry path is also covered by the misuse
  // check below.
  hdmiDdc_.injectFault(0x50, sim::DdcBus::Fault::Nack, 2);
  ASSERT_EQ(I2cRead(0xA0, kDdcPin, 0, 8, buffer.data()), EFI_SUCCESS);
  EXPECT_TRUE(i2c_.misuse().empty());
  EXPECT_TRUE(rig_.firmware().diagnostics().empty()) << rig_.poolReport();

  // What a careless driver does (data read at once) reaches the firmware.
  bus_.write32(kI2cSelect, kDdcPin);
  bus_.write32(kI2cCommand, 0x6E000000u | (4u << 16) | 0xA1);
  bus_.read32(kI2cData);
  ASSERT_FALSE(rig_.firmware().diagnostics().empty());
  EXPECT_NE(rig_.firmware().diagnostics().front().find("I2C controller"), std::string::npos);
  rig_.firmware().clearDiagnostics();
}

TEST_F(I2cBusTest, WriteBufferAllocationFailureIsReported) {
  failAllocation(1);
  const uint8_t value = 1;
  EXPECT_EQ(I2cRegisterWrite(0x54, kDdcPin, 0, &value), EFI_OUT_OF_RESOURCES);
  // The buffer is allocated before the controller is touched, so this failure leaves no bus to
  // release.
  EXPECT_TRUE(bus_.log().empty());
}

}  // namespace
}  // namespace auxtest
