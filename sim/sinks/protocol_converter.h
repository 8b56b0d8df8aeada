// A DisplayPort-to-HDMI protocol converter in front of a DisplayPort sink's
// DPCD: a branch device with one TMDS downstream port that can run the HDMI
// link itself (0x082 bit 5). Its HDMI link is started by writing 0x08 to
// 0x305A (the converter then reports itself ready, 0x303B bit 1) and enabled
// by setting bit 7 there; the link is up (0x303B bit 0) when the HDMI sink
// behind it takes it.
#pragma once
#include <cstdint>

namespace sim {

class DpSink;

struct ProtocolConverterConfig {
  bool hdmiLinkComesUp = true;
};

class ProtocolConverter {
 public:
  ProtocolConverter(DpSink& sink, ProtocolConverterConfig config);
  bool started() const { return started_; }
  bool hdmiLinkActive() const { return active_; }

  static constexpr uint32_t kLinkConfig = 0x305A;
  static constexpr uint32_t kLinkStatus = 0x303B;

 private:
  DpSink& sink_;
  ProtocolConverterConfig config_;
  bool started_ = false, active_ = false;
};

}  // namespace sim
