// DSI command packets through the port's command FIFO, the FIFO drain, the
// DSI register polls and the DSI I/O power handshake.
#include "core/register_access.h"
#include "core/registers/port_registers.h"
#include "links/dsi.h"
#include "state/driver_state.h"

namespace {

BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }

BOOLEAN IsDsiPort(UINT32 port) { return port == kDsiPortA || port == kDsiPortB; }

enum class PacketForm { Unknown, Short1, Short2, Long };

// Sorts the data types by how SendPacket must lay them out: one data byte in the header, up to two
// in the header, or a payload through the FIFO.
PacketForm FormOf(UINT8 type) {
  switch (type) {
    case kDsiDcsShortWrite0:
    case kDsiGenericShortWrite1: return PacketForm::Short1;
    case kDsiCompressionMode:
    case kDsiDcsShortWrite1:
    case kDsiGenericShortWrite2:
    case kDsiSetMaxReturnSize: return PacketForm::Short2;
    case kDsiPpsLong:
    case kDsiGenericLongWrite:
    case kDsiDcsLongWrite: return PacketForm::Long;
    default: return PacketForm::Unknown;
  }
}

// Up to kDsiFifoChecks checks of the FIFO status, `pauseUs` after each
// failed one but the last, until `free(status)` holds.
template <typename Ready>
EFI_STATUS WaitFifo(UINT32 port, UINT32 pauseUs, Ready ready) {
  const UINT32 reg = DsiPortRegister(port, kDsiFifoStatus);
  // Twelve checks mean at most eleven pauses, so waiting for room takes up to 5500 µs and a drain
  // check up to 550 µs.
  for (UINT32 check = 0; check < kDsiFifoChecks; ++check) {
    if (ready(RegRead32(reg))) return EFI_SUCCESS;
    if (check + 1 < kDsiFifoChecks) Stall(pauseUs);
  }
  return EFI_TIMEOUT;
}

// One free entry is enough to send, whereas the drain checks below need the whole FIFO free.
EFI_STATUS WaitHeaderRoom(UINT32 port) {
  return WaitFifo(port, kDsiFifoPauseUs, [](UINT32 s) { return (s & kDsiFifoHeaderFreeMask) != 0; });
}

EFI_STATUS WaitPayloadRoom(UINT32 port) {
  return WaitFifo(port, kDsiFifoPauseUs, [](UINT32 s) { return (s & kDsiFifoPayloadFreeMask) != 0; });
}

EFI_STATUS WaitHeadersDrained(UINT32 port) {
  return WaitFifo(port, kDsiDrainPauseUs, [](UINT32 s) {
    return ((s & kDsiFifoHeaderFreeMask) >> kDsiFifoHeaderFreeShift) == kDsiFifoHeaderEntries;
  });
}

EFI_STATUS WaitPayloadDrained(UINT32 port) {
  return WaitFifo(port, kDsiDrainPauseUs,
                  [](UINT32 s) { return (s & kDsiFifoPayloadFreeMask) == kDsiFifoPayloadWords; });
}

UINT32 HeaderBase(const DsiPacket* p) {
  UINT32 h = (p->DataType & kDsiHeaderTypeMask) | (((UINT32)p->VirtualChannel << kDsiHeaderChannelShift) & kDsiHeaderChannelMask);
  if (p->ModeFlag != 1) h |= kDsiHeaderNoModeFlag;
  return h;
}

// Bits 28..24 keep the value already in the register.
VOID WriteHeader(UINT32 port, UINT32 header) {
  RegUpdate32(DsiPortRegister(port, kDsiHeader), ~kDsiHeaderKeptMask, header & ~kDsiHeaderKeptMask);
}

// Rejects bad arguments before touching any register, then waits for room before each write. A
// long packet puts its payload in first and the header, with the byte count, last.
EFI_STATUS SendPacket(const DsiPacket* p) {
  if (p == nullptr || p->Length == 0 || p->Payload == nullptr || !IsDsiPort(p->Port)) return EFI_INVALID_PARAMETER;
  const PacketForm form = FormOf(p->DataType);
  if (form == PacketForm::Unknown) return EFI_INVALID_PARAMETER;
  if (form != PacketForm::Long) {
    if (p->Length > 2) return EFI_INVALID_PARAMETER;
    UINT32 data = p->Payload[0];
    // A one-byte type ignores a second byte even when Length is 2, and a two-byte type with Length
    // 1 sends 0 as its second byte.
    if (form == PacketForm::Short2 && p->Length == 2) data |= (UINT32)p->Payload[1] << 8;
    EFI_STATUS status = WaitHeaderRoom(p->Port);
    if (status != EFI_SUCCESS) return status;
    // With type 0x15, channel 0, ModeFlag 1 and the bytes 0x51, 0xFF, the header is 0x00FF5115.
    WriteHeader(p->Port, HeaderBase(p) | (data << kDsiHeaderPayloadShift));
    return EFI_SUCCESS;
  }
  if (p->Length > kDsiLongPacketMax) return EFI_INVALID_PARAMETER;
  for (UINT32 at = 0; at < p->Length; at += 4) {
    UINT32 word = 0;
    // Packs the bytes low first and fills the last word with zeros: 6 bytes take two words, the
    // second half used. The header still carries 6, so the padding is not counted.
    for (UINT32 i = 0; i < 4 && at + i < p->Length; ++i) word |= (UINT32)p->Payload[at + i] << (8 * i);
    EFI_STATUS status = WaitPayloadRoom(p->Port);
    if (status != EFI_SUCCESS) return status;
    RegWrite32(DsiPortRegister(p->Port, kDsiPayload), word);
  }
  EFI_STATUS status = WaitHeaderRoom(p->Port);
  if (status != EFI_SUCCESS) return status;
  WriteHeader(p->Port, HeaderBase(p) | kDsiHeaderLong | ((UINT32)p->Length << kDsiHeaderPayloadShift));
  return EFI_SUCCESS;
}

// The port is an index into the bit table after subtracting 8, so callers must have checked
// IsDsiPort first.
UINT32 DsiPowerRequest(UINT32 port) { return 1u << kPortPowerRequestBit[port - kDsiPortA]; }
UINT32 DsiPowerState(UINT32 port) { return 1u << kPortPowerStateBit[port - kDsiPortA]; }

}  // namespace

UINT32 DsiPortRegister(UINT32 port, UINT32 reg) { return port == kDsiPortB ? reg + kDsiPortStride : reg; }

// Under relaxed mode the packet is still attempted, but a caller cannot tell from the result
// whether it was queued.
EFI_STATUS DsiSendPacket(const DsiPacket* packet) {
  const EFI_STATUS status = SendPacket(packet);
  return Relaxed() ? EFI_SUCCESS : status;
}

EFI_STATUS DsiPollRegister(UINT32 port, UINT32 reg, UINT32 mask, DsiWant want, UINT32 budgetUs) {
  const UINT32 step = Relaxed() ? kDsiPollRelaxedStepUs : kDsiPollStepUs;
  UINT64 budget = budgetUs < step ? step : budgetUs;
  // Rounds the budget up to whole steps: 250 µs becomes 300, three reads. It must be an exact
  // multiple, because the loop ends when the unsigned budget reaches exactly 0.
  budget = (budget + step - 1) / step * step;
  const UINT32 offset = DsiPortRegister(port, reg);
  for (;;) {
    // The pause comes before the read, so even a register that is already right costs one step.
    Stall(step);
    const UINT32 value = RegRead32(offset) & mask;
    // With several bits in the mask, Clear is met as soon as one of them drops, and Set as soon as
    // one rises.
    if (want == DsiWant::Set ? value != 0 : value != mask) return EFI_SUCCESS;
    budget -= step;
    if (budget == 0) return Relaxed() ? EFI_SUCCESS : EFI_TIMEOUT;
  }
}

// Waits for the header and payload FIFOs in turn, sends a NOP behind them, and then waits for that
// header to leave and the link to go quiet. Relaxed mode replaces all of this with one fixed stall
// of 10 seconds.
EFI_STATUS DsiWaitIdle(const DisplayOutput* output) {
  if (Relaxed()) {
    Stall(kDsiRelaxedDrainUs);
    return EFI_SUCCESS;
  }
  const UINT32 port = output->PortNumber;
  EFI_STATUS status = WaitHeadersDrained(port);
  if (status == EFI_SUCCESS) status = WaitPayloadDrained(port);
  if (status != EFI_SUCCESS) return status;
  const UINT8 nop = 0;
  // The NOP needs one data byte because SendPacket refuses a length of 0. ModeFlag 0 sets header
  // bit 30.
  const DsiPacket packet = {kDsiDcsShortWrite0, 0, 0, 1, port, &nop};
  status = DsiSendPacket(&packet);
  if (status != EFI_SUCCESS) return status;
  status = WaitHeadersDrained(port);
  if (status != EFI_SUCCESS) return status;
  const UINT32 link = DsiPortRegister(port, kDsiLinkControl);
  for (UINT32 check = 0; check < kDsiFifoChecks; ++check) {
    if ((RegRead32(link) & kDsiLinkBusy) == 0) return EFI_SUCCESS;
    if (check + 1 < kDsiFifoChecks) Stall(kDsiDrainPauseUs);
  }
  return EFI_TIMEOUT;
}

// Enables the I/O first, then requests power and polls the state bit about once per microsecond:
// 20 checks normally, 60,000,000 (about a minute) in relaxed mode.
EFI_STATUS DsiIoPowerUp(const DisplayOutput* output) {
  const UINT32 port = output->PortNumber;
  RegSetBits32(DsiPortRegister(port, kDsiIoControl), kDsiIoEnable);
  if (!IsDsiPort(port)) return EFI_SUCCESS;
  RegSetBits32(kPortPowerControl, DsiPowerRequest(port));
  const UINT32 checks = Relaxed() ? kDsiIoPowerUpRelaxedChecks : kDsiIoPowerUpChecks;
  for (UINT32 check = 0; check < checks; ++check) {
    if ((RegRead32(kPortPowerControl) & DsiPowerState(port)) != 0) return EFI_SUCCESS;
    Stall(1);
  }
  return EFI_DEVICE_ERROR;
}

// Undoes DsiIoPowerUp in reverse: the power request is dropped first and the I/O disabled last.
// The wait is limited to about 50 µs, and the I/O is disabled even if the state bit has not
// cleared, with no error reported.
VOID DsiIoPowerDown(const DisplayOutput* output) {
  const UINT32 port = output->PortNumber;
  if (IsDsiPort(port)) {
    RegClearBits32(kPortPowerControl, DsiPowerRequest(port));
    for (UINT32 check = 0; check < kDsiIoPowerDownChecks; ++check) {
      if ((RegRead32(kPortPowerControl) & DsiPowerState(port)) == 0) break;
      Stall(1);
    }
  }
  RegClearBits32(DsiPortRegister(port, kDsiIoControl), kDsiIoEnable);
}
