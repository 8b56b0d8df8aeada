// Sink-controlled bytes through the display data paths: EDID and DisplayID
// contents and sizes through acquisition, and arbitrary AUX reply headers,
// reply sizes and status bits through AuxRead/AuxWrite and the I2C-over-AUX
// EDID read, and I2C controller status through the DDC read. Any input must
// end with a status: no out-of-bounds access, no leak, no unbounded loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "config_table/port_records.h"
#include "edid/edid_integrity.h"
#include "fuzz/fuzz_pool.h"
#include "links/aux_channel.h"
#include "links/edid_acquire.h"
#include "links/i2c_bus.h"
#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"
#include "sim/machine/host_bridge.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

constexpr uint64_t kMmioBase = 0xF0000000;
constexpr uint8_t kChannel = 0x10;
constexpr uint32_t kAuxControl = 0x64110;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t next() { return pos < size ? data[pos++] : 0; }
  bool empty() const { return pos >= size; }
};

Input* gInput = nullptr;
using fuzzpool::Allocate;
using fuzzpool::Free;
using fuzzpool::gLive;
EFIAPI EFI_STATUS StallNothing(UINTN) { return EFI_SUCCESS; }

// An AUX engine whose every completion (status bits, received size, reply
// words) comes from the input.
class HostileAuxEngine : public sim::RegisterModel {
 public:
  uint32_t read32(uint32_t offset) override {
    if (offset == kAuxControl) return control_;
    return data_[(offset - kAuxControl - 4) / 4];
  }
  void write32(uint32_t offset, uint32_t value) override {
    if (offset != kAuxControl) {
      data_[(offset - kAuxControl - 4) / 4] = value;
      return;
    }
    if ((value & (1u << 31)) == 0) {
      control_ = value & ~(1u << 31);
      return;
    }
    // A send: the reply is whatever the input says.
    uint8_t flags = gInput->next();
    uint32_t status = (uint32_t)(flags & 0x03) << 30;  // busy and done as given
    if (flags & 0x04) status |= 1u << 28;
    if (flags & 0x08) status |= 1u << 25;
    if (gInput->empty()) status = 1u << 30;  // finish quickly once the input is used up
    status |= (uint32_t)(gInput->next() & 0x1F) << 20;
    control_ = (value & 0x0C00081F) | status;
    for (uint32_t& w : data_) {
      w = 0;
      for (int b = 0; b < 4; ++b) w = (w << 8) | gInput->next();
    }
  }

 private:
  uint32_t control_ = 0;
  uint32_t data_[5] = {};
};

// An I2C controller whose status reads and data come from the input.
class HostileI2cController : public sim::RegisterModel {
 public:
  uint32_t read32(uint32_t offset) override {
    if (offset == kI2cStatus) {
      if (gInput->empty()) return kI2cStatusReady;  // ready, idle: ends every wait
      uint8_t s = gInput->next();
      return ((uint32_t)(s & 0x80) << 8) | ((uint32_t)(s & 0x40) << 7) | ((uint32_t)(s & 0x20) << 6) |
             ((uint32_t)(s & 0x10) << 6) | ((uint32_t)(s & 0x08) << 6);
    }
    if (offset == kI2cData) {
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b) w = (w << 8) | gInput->next();
      return w;
    }
    return 0;
  }
  void write32(uint32_t, uint32_t) override {}
};

// Acquisition from a display whose memory is the input; a read past it, or
// one the input marks, fails.
EFI_STATUS ServeInput(VOID* context, UINT32 length, UINT16 offset, UINT8* buffer) {
  Input* in = (Input*)context;
  if ((offset & 0x0F00) == 0x0F00) return EFI_DEVICE_ERROR;
  for (UINT32 i = 0; i < length; ++i) {
    size_t at = (size_t)offset + i;
    buffer[i] = at < in->size ? in->data[at] : 0xFF;
  }
  return EFI_SUCCESS;
}

struct Rig {
  sim::VirtualClock clock;
  sim::RegisterBus bus{clock};
  sim::HostBridge bridge;
  HostileAuxEngine aux;
  HostileI2cController i2c;
  EFI_BOOT_SERVICES bs{};
  Rig() {
    bus.setLogging(false);
    bus.map(kAuxControl, kAuxControl + 24, &aux);
    bus.map(kI2cSelect, kI2cData + 4, &i2c);
    bridge.setRegisterWindow(kMmioBase, 0x1000000, &bus);
    bridge.install();
    bs.AllocatePool = &Allocate;
    bs.FreePool = &Free;
    bs.Stall = &StallNothing;
  }
};

void Prepare(Rig& rig) {
  ResetDriverState();
  gDriver.firmware.BootServices = &rig.bs;
  gDriver.firmware.BootServicesCopy = &rig.bs;
  gDriver.core.MmioBase = kMmioBase;
  gDriver.core.PlatformVariant = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 1) return 0;
  Input in{data + 1, size - 1};
  gInput = &in;
  Prepare(rig);

  switch (data[0] % 5) {
    case 0: {  // EDID / DisplayID contents and sizes
      DisplayDataSource source = {ServeInput, &in};
      UINT32 state = 0, bytes = 0;
      UINT8* buffer = nullptr;
      if (!EFI_ERROR(AcquireDisplayIdentificationFrom(&source, &state, &buffer, &bytes))) {
        volatile UINT8 sink = 0;
        for (UINT32 i = 0; i < bytes; ++i) sink = sink + buffer[i];
        PoolFree(buffer);
      }
      // The extension override data block search on raw bytes, checksum or not.
      if (in.size >= kEdidBlockSize) {
        UINT32 count = 0;
        EdidOverrideBlockCount(in.data + (in.size - kEdidBlockSize), kEdidBlockSize, &count);
      }
      break;
    }
    case 1: {  // native and I2C reads with hostile replies
      UINT8 buffer[16];
      UINT8 request = (UINT8)((in.next() & 1) ? kAuxRequestNative : (in.next() & kAuxRequestI2cMot));
      UINT32 length = in.next() % 17;
      AuxRead(kChannel, 0x00100, request, length, in.next() & 3, buffer);
      break;
    }
    case 2: {  // writes with hostile replies
      UINT8 payload[16] = {};
      UINT8 request = (UINT8)((in.next() & 1) ? kAuxRequestNative : kAuxRequestI2c);
      UINT32 length = in.next() % 17;
      AuxWrite(kChannel, 0x00600, request, length, 0, payload);
      break;
    }
    case 3: {  // whole acquisition over I2C-over-AUX
      PortRecord port{};
      port.AuxChannel = kChannel;
      DisplayOutput output{};
      output.Signature = kDisplayOutputSignature;
      output.AcpiDisplayType = kAcpiDisplayExternal;
      output.OutputKind = kOutputKindDp;
      output.KindRecord = &port;
      UINT8* buffer = nullptr;
      UINT32 bytes = 0;
      if (!EFI_ERROR(AcquireDisplayIdentification(&output, &buffer, &bytes))) PoolFree(buffer);
      break;
    }
    case 4: {  // DDC read with hostile controller status
      UINT8 buffer[kI2cMaxReadLength];
      UINT32 length = 1 + (in.next() % kI2cMaxReadLength);
      I2cRead(0xA0, 2, 0, length, buffer);
      UINT8 segment = in.next();
      I2cSegmentPointerWrite(2, segment);
      I2cSegmentedRead(0xA0, 2, segment, in.next(), 1 + (in.next() % 128), buffer);
      break;
    }
  }
  // Override EDIDs are platform input too.
  if (size >= kEdidBlockSize) {
    DisplayOutput output{};
    InstallOverrideEdid(&output, data, size);
    PoolFree(output.Edid);
  }
  if (!gLive.empty()) std::abort();  // leaked pool memory
  gInput = nullptr;
  return 0;
}
