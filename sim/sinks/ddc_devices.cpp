/*
 * Answers the I2C traffic on a display's DDC wires one byte at a time: start() settles how the
 * next written byte is taken, write() consumes bytes and read() produces them. The EDID memory and
 * the segment pointer are separate bus devices that share state through their owner: the pointer
 * sets the segment, the memory joins it with the offset and notes what it served. The configure
 * functions give a plain register file its contents and writable ranges.
 */
#include "sim/sinks/ddc_devices.h"

#include <algorithm>
#include <cstring>

namespace sim {

void EddcEeprom::attachTo(DdcBus& bus, bool withSegmentPointer) {
  bus.attach(kEdidAddress, &memory_);
  if (withSegmentPointer) bus.attach(kSegmentAddress, &pointer_);
}

I2cAck EddcEeprom::Memory::start(bool read) {
  expect_offset_ = !read;
  return I2cAck::Ack;
}

I2cAck EddcEeprom::Memory::write(uint8_t byte) {
  if (expect_offset_) {
    owner_.offset_ = byte;
    expect_offset_ = false;
  }
  return I2cAck::Ack;
}

uint8_t EddcEeprom::Memory::read(bool) {
  const size_t at = size_t(owner_.segment_) * 256 + owner_.offset_;
  owner_.offset_ = uint8_t(owner_.offset_ + 1);  // wraps within the segment
  // The offset has already moved on, so a read past the data still advances it but is not counted
  // as served.
  if (at >= owner_.data_.size()) return 0xFF;
  owner_.served_[at] = true;
  ++owner_.bytes_served_;
  return owner_.data_[at];
}

size_t EddcEeprom::servedBlocks() const {
  size_t blocks = 0;
  for (size_t begin = 0; begin < data_.size(); begin += 128) {
    const size_t end = std::min(data_.size(), begin + 128);
    bool all = true;
    for (size_t i = begin; i < end && all; ++i) all = served_[i];
    if (all) ++blocks;
  }
  return blocks;
}

void EddcEeprom::Memory::stop() { expect_offset_ = false; }

I2cAck EddcEeprom::SegmentPointer::start(bool read) {
  if (read) return I2cAck::Nack;
  bytes_in_write_ = 0;
  return I2cAck::Ack;
}

I2cAck EddcEeprom::SegmentPointer::write(uint8_t byte) {
  if (bytes_in_write_++ == 0) {
    owner_.segment_ = byte;
    return I2cAck::Ack;
  }
  return owner_.extra_segment_bytes_ == ExtraSegmentBytes::Refuse ? I2cAck::Nack : I2cAck::Ack;
}

void RegisterFileDevice::set(uint8_t index, std::span<const uint8_t> bytes) {
  // The cast wraps the index at 256: four bytes set at 0xFE land in 0xFE, 0xFF, 0x00 and 0x01.
  for (size_t i = 0; i < bytes.size(); ++i) regs_[uint8_t(index + i)] = bytes[i];
}

void RegisterFileDevice::setWritable(uint8_t first, uint8_t last, bool writable) {
  // The counter is wider than uint8_t so that the loop ends when last is 255.
  for (unsigned i = first; i <= last; ++i) writable_[i] = writable;
}

I2cAck RegisterFileDevice::start(bool read) {
  expect_index_ = !read;
  return I2cAck::Ack;
}

I2cAck RegisterFileDevice::write(uint8_t byte) {
  if (expect_index_) {
    index_ = byte;
    expect_index_ = false;
    return I2cAck::Ack;
  }
  // The index advances past read-only registers too, so a burst stays in step with its addresses.
  const uint8_t at = index_++;
  if (writable_[at]) {
    regs_[at] = byte;
    if (observer_) observer_(at, byte);
  }
  return I2cAck::Ack;
}

uint8_t RegisterFileDevice::read(bool) {
  const uint8_t i = index_++;
  return read_hooks_[i] ? read_hooks_[i](regs_[i]) : regs_[i];
}

void configureDualModeAdaptor(RegisterFileDevice& device, const DualModeAdaptorConfig& config) {
  static constexpr char kId[16] = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ', 'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};
  device.set(0x00, std::span(reinterpret_cast<const uint8_t*>(kId), sizeof kId));
  if (config.type == 2) {
    device.set(0x10, 0xA0);
    // Tenths of a MHz over 25 give 2.5 MHz units: 165 MHz becomes 1650 / 25 = 66. The cap keeps
    // the result within one byte.
    device.set(0x1D, uint8_t(std::min(255u, config.max_tmds_mhz * 10 / 25)));
  } else {
    device.set(0x10, 0x00);
  }
  device.setWritable(0x20, 0x22);
}

void configureScdc(RegisterFileDevice& device, const ScdcConfig& config) {
  device.set(scdc::kSinkVersion, config.sink_version);
  device.set(scdc::kStatusFlags0, config.status_flags);
  device.set(scdc::kTmdsConfig, config.tmds_config);
  device.setWritable(scdc::kSourceVersion, scdc::kSourceVersion);
  device.setWritable(scdc::kUpdate0, scdc::kUpdate1);
  device.setWritable(scdc::kTmdsConfig, scdc::kTmdsConfig);
  device.setWritable(scdc::kConfig0, scdc::kConfig0);
  if (config.status_follows_config) {
    device.setWriteObserver([&device](uint8_t index, uint8_t value) {
      if (index == scdc::kTmdsConfig) device.set(scdc::kScramblerStatus, value & 0x01);
    });
  }
}

}  // namespace sim
