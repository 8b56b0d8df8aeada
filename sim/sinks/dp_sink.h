// A DisplayPort (or eDP) sink as seen over its AUX channel: the DPCD map,
// native reads and writes, and an I2C-over-AUX bridge to the display's DDC
// bus with middle-of-transaction (MOT) semantics.
//
// Native access: reads of any address inside the 20-bit space ACK with the
// stored bytes (unset bytes read 0); a read running past 0xFFFFF NACKs. A
// write stores bytes while they fall into writable ranges; the first byte
// outside them ends it with a NACK whose data byte is the number of bytes
// written.
//
// I2C-over-AUX: an I2C request opens the I2C transaction (START, or repeated
// START when the address or direction changes) and keeps it open while MOT
// is set; a request without MOT ends it with a STOP after its data, and an
// address-only request without MOT is just the STOP. An address the bus
// NACKs replies I2C_NACK (for a write with the count of data bytes written
// when that is not 0); a stalled bus replies I2C_DEFER.
//
// eDP panels answer only while the panel is powered (`setPanelPowered`).
//
// A request for more than 16 data bytes (the AUX limit) is refused with
// AUX_NACK, native and I2C alike, and counted (oversizeRequests). A sink set
// busy (`setBusyFor`) answers every request with AUX_DEFER for that long
// from the first request it receives, as a sink still waking up does.
//
// Faults (`injectFault`) replace the next matching replies.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sim/sinks/aux_message.h"
#include "sim/sinks/dp_link_training.h"
#include "sim/sinks/i2c_bus.h"

namespace sim {

namespace dpcd {
constexpr uint32_t kRevision = 0x000;
constexpr uint32_t kMaxLinkRate = 0x001;
constexpr uint32_t kMaxLaneCount = 0x002;
constexpr uint32_t kMaxDownspread = 0x003;
constexpr uint32_t kDownstreamPortPresent = 0x005;
constexpr uint32_t kMainLinkCoding = 0x006;
constexpr uint32_t kTrainingAuxInterval = 0x00E;
constexpr uint32_t kMstmCap = 0x021;
constexpr uint32_t kMstmCtrl = 0x111;
constexpr uint32_t kSinkCount = 0x200;
constexpr uint32_t kSourceOui = 0x300;
constexpr uint32_t kSetPower = 0x600;
constexpr uint32_t kEdpRevision = 0x700;
constexpr uint32_t kEdpGeneralCap1 = 0x701;
constexpr uint32_t kEdpDisplayControl = 0x720;
constexpr uint32_t kSinkCountEsi = 0x2002;
constexpr uint32_t kExtendedCaps = 0x2200;
constexpr uint32_t kLttprRevision = 0xF0000;
constexpr uint32_t kLttprMaxLinkRate = 0xF0001;
constexpr uint32_t kLttprCount = 0xF0002;
constexpr uint32_t kLttprMode = 0xF0003;
constexpr uint32_t kLttprMaxLanes = 0xF0004;
constexpr uint32_t kAddressSpace = 0x100000;

constexpr uint8_t kExtendedCapsPresent = 0x80;  // in kTrainingAuxInterval
constexpr uint8_t kEnhancedFraming = 0x80;      // in kMaxLaneCount
constexpr uint8_t kTps3Supported = 0x40;        // in kMaxLaneCount
constexpr uint8_t kTps4Supported = 0x80;        // in kMaxDownspread
constexpr uint8_t kDownspread = 0x01;           // in kMaxDownspread
constexpr uint8_t kBacklightAuxEnableCap = 0x04;  // in kEdpGeneralCap1
constexpr uint8_t kBacklightEnable = 0x01;        // in kEdpDisplayControl
}  // namespace dpcd

// The capability set a scenario describes; `DpSink::applyCapabilities`
// writes it into the DPCD map.
struct DpCapabilities {
  uint8_t revision = 0x12;
  uint8_t max_link_rate = 0x14;
  uint8_t max_lanes = 4;
  bool enhanced_framing = true;
  bool tps3 = true;
  bool tps4 = false;
  bool downspread = true;
  bool branch = false;  // DOWNSTREAMPORT_PRESENT bit 0
  uint8_t training_interval = 0;
  bool mst = false;
  uint8_t sink_count = 1;
  // The extended receiver capability field at 0x2200 (present when set).
  struct Extended {
    uint8_t revision = 0x14;
    uint8_t max_link_rate = 0x1E;
  };
  std::optional<Extended> extended;
  // LTTPR capabilities at 0xF0000 (present when set).
  struct Lttpr {
    uint8_t revision = 0x14;
    uint8_t max_link_rate = 0x1E;
    uint8_t count = 1;  // encoded as the DPCD count bit (0x80 = 1, 0x40 = 2, ...)
    uint8_t max_lanes = 4;
  };
  std::optional<Lttpr> lttpr;
  // eDP panel: eDP revision at 0x700 (present when set).
  std::optional<uint8_t> edp_revision;
};

struct AuxFault {
  enum Kind : uint8_t {
    NoReply,       // the request is lost: no reply, the sink does nothing
    ReceiveError,  // the reply is corrupted on the wire (the request was handled)
    NativeDefer,   // AUX_DEFER
    I2cDefer,      // AUX_ACK | I2C_DEFER (I2C requests)
    NativeNack,    // AUX_NACK; for a native write followed by `bytes` (written count)
    I2cNack,       // AUX_ACK | I2C_NACK; for a write followed by `bytes` when not 0
    Partial,       // reads: only `bytes` data bytes; writes: native NACK / I2C ACK with count `bytes`
    Long,          // `bytes` more data bytes than asked
    Empty,         // the request is lost and the reply carries no byte at all
  };
  enum Match : uint8_t { Any, Native, I2c };
  Kind kind = NoReply;
  unsigned times = 1;
  unsigned bytes = 0;
  Match match = Any;
  std::optional<uint32_t> address;  // only requests to this address
  std::optional<bool> read;         // only reads (true) or writes (false)
};

class DpSink {
 public:
  using WriteObserver = std::function<void(uint32_t address, std::span<const uint8_t> bytes)>;

  explicit DpSink(DdcBus* ddc = nullptr);
  DpSink(const DpSink&) = delete;
  DpSink& operator=(const DpSink&) = delete;

  void setDdc(DdcBus* ddc) { ddc_ = ddc; }
  DdcBus* ddc() const { return ddc_; }

  void applyCapabilities(const DpCapabilities& caps);

  uint8_t dpcd(uint32_t address) const;
  std::vector<uint8_t> dpcd(uint32_t address, size_t length) const;
  void setDpcd(uint32_t address, uint8_t value);
  void setDpcd(uint32_t address, std::span<const uint8_t> bytes);
  // [begin, end) accepts native writes.
  void addWritableRange(uint32_t begin, uint32_t end);
  bool writable(uint32_t address) const;
  // Runs after a native write stored bytes (the written part only).
  void addWriteObserver(WriteObserver observer) { observers_.push_back(std::move(observer)); }

  // eDP: the AUX channel answers only while the panel has power.
  // A panel's AUX answers only while its supply is on, which only the
  // panel power sequencer switches (setPanelPowered); it starts off.
  void setNeedsPanelPower(bool needs) {
    needs_panel_power_ = needs;
    panel_powered_ = !needs;
  }
  bool needsPanelPower() const { return needs_panel_power_; }
  void setPanelPowered(bool powered) { panel_powered_ = powered; }
  bool panelPowered() const { return panel_powered_; }
  bool answering() const { return !needs_panel_power_ || panel_powered_; }
  // An eDP panel whose backlight may be enabled over AUX lights it while it
  // is powered and DPCD 0x720 bit 0 is set; a panel without that capability
  // ignores the bit.
  bool auxBacklightEnabled() const {
    return needs_panel_power_ && panel_powered_ && (dpcd(dpcd::kEdpGeneralCap1) & dpcd::kBacklightAuxEnableCap) &&
           (dpcd(dpcd::kEdpDisplayControl) & dpcd::kBacklightEnable);
  }

  // Microseconds from the end of a request to the start of the reply.
  void setReplyDelay(uint32_t us) { reply_delay_us_ = us; }
  uint32_t replyDelay() const { return reply_delay_us_; }

  void injectFault(const AuxFault& fault) { faults_.push_back(fault); }
  void clearFaults() { faults_.clear(); }
  size_t pendingFaults() const { return faults_.size(); }

  // Busy (natural AUX_DEFER) for `us` virtual microseconds from the first
  // request; 0 is never busy.
  void setBusyFor(uint64_t us) {
    busy_for_us_ = us;
    first_request_us_.reset();
  }
  uint64_t busyFor() const { return busy_for_us_; }
  uint64_t oversizeRequests() const { return oversize_requests_; }

  // Handles one request arriving at virtual time `now_us`; nullopt when the
  // sink does not reply.
  std::optional<AuxReply> handle(const AuxRequest& request, uint64_t now_us = 0);

  bool i2cTransactionOpen() const { return i2c_open_; }

  // The receiver's link training (link configuration and status DPCD).
  DpLinkTraining& training() { return training_; }

 private:
  std::optional<AuxFault> takeFault(const AuxRequest& request);
  AuxReply handleNative(const AuxRequest& request, const AuxFault* fault);
  AuxReply handleI2c(const AuxRequest& request, const AuxFault* fault);
  unsigned storeNative(uint32_t address, std::span<const uint8_t> bytes);
  bool i2cStart(uint8_t address7, bool read, I2cAck* ack);
  void i2cStop();

  DdcBus* ddc_ = nullptr;
  std::map<uint32_t, uint8_t> dpcd_;
  std::vector<std::pair<uint32_t, uint32_t>> writable_;
  std::vector<WriteObserver> observers_;
  std::vector<AuxFault> faults_;
  bool needs_panel_power_ = false;
  bool panel_powered_ = true;
  uint32_t reply_delay_us_ = 50;
  uint64_t busy_for_us_ = 0;
  std::optional<uint64_t> first_request_us_;
  uint64_t oversize_requests_ = 0;
  // I2C-over-AUX transaction state.
  bool i2c_open_ = false;
  uint8_t i2c_address_ = 0;
  bool i2c_read_ = false;
  DpLinkTraining training_{*this};
};

}  // namespace sim
