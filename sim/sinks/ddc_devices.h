// Devices found on a display's DDC wires.
//
// EddcEeprom: the EDID memory at 0x50 with the E-DDC segment pointer at 0x30.
//  - A write to 0x50 sets the word offset (first byte); further bytes are
//    acknowledged and ignored (the EDID memory is write-protected).
//  - Reads return data[segment * 256 + offset] and advance the offset, which
//    wraps within the 256-byte segment (as a 256-byte E-DDC memory does).
//    Bytes past the end of the data read 0xFF (nothing drives the bus).
//    The memory remembers which of its bytes it has served (servedBlocks),
//    so a report can tell what a master actually read from it.
//  - The segment pointer at 0x30 is what E-DDC defines: one 8-bit,
//    write-only register. A write to 0x30 carries one data byte, the
//    segment; the standard gives further data bytes in the same write no
//    meaning, so the pointer keeps the first byte. By default a further byte
//    is acknowledged and ignored; a device set to refuse them NACKs it
//    (setExtraSegmentBytes). 0x30 NACKs a read address. A STOP resets the
//    pointer to 0, so a segment written without STOP applies to the access
//    that follows through repeated STARTs only.
//
// RegisterFileDevice: a 256-byte register file with an auto-incrementing
// index: the first byte written after START sets the index, further bytes
// are stored at index++ where writable (others are acknowledged and
// ignored), reads return index++. Used for the dual-mode adaptor (0x40) and
// SCDC (0x54).
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/sinks/i2c_bus.h"

namespace sim {

class EddcEeprom {
 public:
  static constexpr uint8_t kEdidAddress = 0x50;
  static constexpr uint8_t kSegmentAddress = 0x30;

  explicit EddcEeprom(std::vector<uint8_t> data = {}) : data_(std::move(data)) {}
  EddcEeprom(const EddcEeprom&) = delete;
  EddcEeprom& operator=(const EddcEeprom&) = delete;

  void setData(std::vector<uint8_t> data) {
    data_ = std::move(data);
    served_.assign(data_.size(), false);
  }
  const std::vector<uint8_t>& data() const { return data_; }
  // How many 128-byte blocks of the data (a shorter last one included) a
  // master has read every byte of, and how many data bytes it has read in
  // all (repeats counted).
  size_t servedBlocks() const;
  uint64_t bytesServed() const { return bytes_served_; }

  // Attaches the memory (and, when `withSegmentPointer`, the pointer).
  void attachTo(DdcBus& bus, bool withSegmentPointer = true);

  enum class ExtraSegmentBytes : uint8_t { Ignore, Refuse };
  void setExtraSegmentBytes(ExtraSegmentBytes mode) { extra_segment_bytes_ = mode; }

  uint8_t segment() const { return segment_; }
  uint8_t offset() const { return offset_; }

 private:
  class Memory : public I2cDevice {
   public:
    explicit Memory(EddcEeprom& owner) : owner_(owner) {}
    I2cAck start(bool read) override;
    I2cAck write(uint8_t byte) override;
    uint8_t read(bool masterAcks) override;
    void stop() override;

   private:
    EddcEeprom& owner_;
    bool expect_offset_ = false;
  };
  class SegmentPointer : public I2cDevice {
   public:
    explicit SegmentPointer(EddcEeprom& owner) : owner_(owner) {}
    I2cAck start(bool read) override;
    I2cAck write(uint8_t byte) override;
    uint8_t read(bool) override { return 0xFF; }
    void stop() override { owner_.segment_ = 0; }

   private:
    EddcEeprom& owner_;
    unsigned bytes_in_write_ = 0;
  };

  std::vector<uint8_t> data_;
  std::vector<bool> served_ = std::vector<bool>(data_.size(), false);
  uint64_t bytes_served_ = 0;
  uint8_t segment_ = 0;
  uint8_t offset_ = 0;
  ExtraSegmentBytes extra_segment_bytes_ = ExtraSegmentBytes::Ignore;
  Memory memory_{*this};
  SegmentPointer pointer_{*this};
};

class RegisterFileDevice : public I2cDevice {
 public:
  using WriteObserver = std::function<void(uint8_t index, uint8_t value)>;

  RegisterFileDevice() { regs_.fill(0); }

  void set(uint8_t index, uint8_t value) { regs_[index] = value; }
  void set(uint8_t index, std::span<const uint8_t> bytes);
  uint8_t get(uint8_t index) const { return regs_[index]; }
  void setWritable(uint8_t first, uint8_t last, bool writable = true);
  bool writable(uint8_t index) const { return writable_[index]; }
  // Runs after a master's write stored a byte.
  void setWriteObserver(WriteObserver observer) { observer_ = std::move(observer); }
  // A register whose value the device works out when it is read (a status
  // that follows what the device sees on its link); gets the stored value.
  using ReadHook = std::function<uint8_t(uint8_t stored)>;
  void setReadHook(uint8_t index, ReadHook hook) { read_hooks_[index] = std::move(hook); }
  // What a master reading the register now would get (no side effects).
  uint8_t peek(uint8_t index) const { return read_hooks_[index] ? read_hooks_[index](regs_[index]) : regs_[index]; }

  I2cAck start(bool read) override;
  I2cAck write(uint8_t byte) override;
  uint8_t read(bool masterAcks) override;

 private:
  std::array<uint8_t, 256> regs_;
  std::bitset<256> writable_;
  uint8_t index_ = 0;
  bool expect_index_ = false;
  WriteObserver observer_;
  std::array<ReadHook, 256> read_hooks_;
};

// DP dual-mode adaptor registers: the identification string
// "DP-HDMI ADAPTOR\x04" at 0x00, the adaptor ID at 0x10 (0xA0 for type 2),
// for type 2 the maximum TMDS clock at 0x1D in 2.5 MHz units, and the
// writable control registers 0x20..0x22 (TMDS output enable, HDMI pin
// control, I2C speed control).
struct DualModeAdaptorConfig {
  unsigned type = 1;  // 1 or 2
  unsigned max_tmds_mhz = 165;
};
void configureDualModeAdaptor(RegisterFileDevice& device, const DualModeAdaptorConfig& config);

// HDMI 2.0 SCDC registers: Sink_Version 0x01, Source_Version 0x02 (W),
// Update_0/1 0x10/0x11, TMDS_Config 0x20 (W: bit 1 clock ratio, bit 0
// scrambling enable), Scrambler_Status 0x21 (bit 0), Config_0 0x30 (W),
// Status_Flags 0x40 (clock detected, channel locks). Scrambler_Status follows
// the scrambling enable bit of TMDS_Config when `status_follows_config`.
struct ScdcConfig {
  uint8_t sink_version = 1;
  bool status_follows_config = true;
  uint8_t status_flags = 0x0F;  // clock detected, channels 0..2 locked
  // TMDS configuration (0x20) at power-up: what earlier firmware or an
  // operating system left there (bit 0 scrambling, bit 1 the 1/40 ratio);
  // the sink keeps it until a source writes it.
  uint8_t tmds_config = 0;
};
void configureScdc(RegisterFileDevice& device, const ScdcConfig& config);

namespace scdc {
constexpr uint8_t kSinkVersion = 0x01;
constexpr uint8_t kSourceVersion = 0x02;
constexpr uint8_t kUpdate0 = 0x10;
constexpr uint8_t kUpdate1 = 0x11;
constexpr uint8_t kTmdsConfig = 0x20;
constexpr uint8_t kScramblerStatus = 0x21;
constexpr uint8_t kConfig0 = 0x30;
constexpr uint8_t kStatusFlags0 = 0x40;
}  // namespace scdc

}  // namespace sim
