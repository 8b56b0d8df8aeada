/*
 * Makes a DisplayPort sink act as a converter with an HDMI output: the constructor advertises it
 * in the DPCD, then a write observer turns link configuration writes into link status.
 */
#include "sim/sinks/protocol_converter.h"

#include "sim/sinks/dp_sink.h"

namespace sim {

namespace {
constexpr uint32_t kDownstreamPortPresent = 0x005;
constexpr uint8_t kPresentTmds = 0x01 | (2u << 1);
constexpr uint32_t kDownstreamPortCaps = 0x082;
constexpr uint8_t kRunsHdmiLink = 1u << 5;
constexpr uint8_t kStart = 0x08;
constexpr uint8_t kEnable = 0x80;
constexpr uint8_t kReady = 1u << 1;
constexpr uint8_t kActive = 1u << 0;
}  // namespace

ProtocolConverter::ProtocolConverter(DpSink& sink, ProtocolConverterConfig config) : sink_(sink), config_(config) {
  sink_.setDpcd(kDownstreamPortPresent, uint8_t(sink_.dpcd(kDownstreamPortPresent) | kPresentTmds));
  sink_.setDpcd(kDownstreamPortCaps, uint8_t(sink_.dpcd(kDownstreamPortCaps) | kRunsHdmiLink));
  sink_.setDpcd(kLinkStatus, 0);
  sink_.addWritableRange(kLinkConfig, kLinkConfig + 1);
  // The observer captures this, so the converter must stay in place while the sink can call it.
  sink_.addWriteObserver([this](uint32_t address, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      // A write may span several registers; only the byte landing on kLinkConfig counts.
      if (address + i != kLinkConfig) continue;
      const uint8_t v = bytes[i];
      // Start is handled before enable, so 0x88 in one write does both and gives status 0x03.
      if (v & kStart) started_ = true;
      if ((v & kEnable) && started_ && config_.hdmiLinkComesUp) active_ = true;
      if ((v & (kStart | kEnable)) == 0) started_ = active_ = false;
      sink_.setDpcd(kLinkStatus, uint8_t((started_ ? kReady : 0) | (active_ ? kActive : 0)));
    }
  });
}

}  // namespace sim
