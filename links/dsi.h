// MIPI DSI panels: command packets through the DSI port's command FIFO, the
// DSI I/O power handshake, the panel command-sequence interpreter with its
// panel control lines, and the enable and disable sequences of a DSI output.
#pragma once
#include "config_table/panel_records.h"
#include "state/display_output.h"
#include "uefi/uefi.h"

// DSI ports are 8 and 9; every per-port register below is port 8's, port 9's
// is kDsiPortStride further.
constexpr UINT32 kDsiPortA = 8;
constexpr UINT32 kDsiPortB = 9;
constexpr UINT32 kDsiPortStride = 0x800;

// Command FIFO status: free header entries and free payload words.
constexpr UINT32 kDsiFifoStatus = 0x6B0D0;
constexpr UINT32 kDsiFifoHeaderFreeShift = 8;
constexpr UINT32 kDsiFifoHeaderFreeMask = 0x1Fu << kDsiFifoHeaderFreeShift;
constexpr UINT32 kDsiFifoPayloadFreeMask = 0xFFu;
constexpr UINT32 kDsiFifoHeaderEntries = 16;
constexpr UINT32 kDsiFifoPayloadWords = 64;

// Link control/status.
constexpr UINT32 kDsiLinkControl = 0x6B0D8;
constexpr UINT32 kDsiLinkShutdownRequest = 1u << 0;
constexpr UINT32 kDsiLinkShutdownDone = 1u << 16;
constexpr UINT32 kDsiLinkBusy = 1u << 17;

// Packet header: bits 5..0 data type, 7..6 virtual channel, 23..8 payload
// (two data bytes, or the length of a long packet), 28..24 kept, bit 30 for
// packets sent without the mode flag, bit 31 long packet.
constexpr UINT32 kDsiHeader = 0x6B100;
constexpr UINT32 kDsiPayload = 0x6B104;
constexpr UINT32 kDsiHeaderTypeMask = 0x3F;
constexpr UINT32 kDsiHeaderChannelShift = 6;
constexpr UINT32 kDsiHeaderChannelMask = 0x3u << kDsiHeaderChannelShift;
constexpr UINT32 kDsiHeaderPayloadShift = 8;
constexpr UINT32 kDsiHeaderKeptMask = 0x1Fu << 24;
constexpr UINT32 kDsiHeaderNoModeFlag = 1u << 30;
constexpr UINT32 kDsiHeaderLong = 1u << 31;

constexpr UINT32 kDsiIoControl = 0x6B094;
constexpr UINT32 kDsiIoEnable = 1u << 0;
constexpr UINT32 kDsiPortControl = 0x6B400;
constexpr UINT32 kDsiPortEnable = 1u << 31;
constexpr UINT32 kDsiPortStatus = 0x6B030;
constexpr UINT32 kDsiPortBusy = 1u << 20;
constexpr UINT32 kDsiTranscoderControl = 0x7B008;
constexpr UINT32 kDsiTranscoderEnable = 1u << 31;
constexpr UINT32 kDsiTranscoderRunning = 1u << 30;

// Shared by both ports: a bit per port, cleared when the port shuts down.
constexpr UINT32 kDsiPortClockGate = 0x164280;
constexpr UINT32 kDsiPortClockGateBit[2] = {1u << 10, 1u << 11};

// MIPI DSI data types the FIFO carries.
constexpr UINT8 kDsiDcsShortWrite0 = 0x05;
constexpr UINT8 kDsiDcsShortWrite1 = 0x15;
constexpr UINT8 kDsiSetMaxReturnSize = 0x37;
constexpr UINT8 kDsiCompressionMode = 0x07;
constexpr UINT8 kDsiGenericShortWrite1 = 0x13;
constexpr UINT8 kDsiGenericShortWrite2 = 0x23;
constexpr UINT8 kDsiPpsLong = 0x0A;
constexpr UINT8 kDsiGenericLongWrite = 0x29;
constexpr UINT8 kDsiDcsLongWrite = 0x39;
constexpr UINT16 kDsiLongPacketMax = 250;

// FIFO waits: up to 12 checks, 500 µs apart (50 µs while draining).
constexpr UINT32 kDsiFifoChecks = 12;
constexpr UINT32 kDsiFifoPauseUs = 500;
constexpr UINT32 kDsiDrainPauseUs = 50;
constexpr UINT32 kDsiRelaxedDrainUs = 10000000;

// DsiPollRegister steps.
constexpr UINT32 kDsiPollStepUs = 100;
constexpr UINT32 kDsiPollRelaxedStepUs = 50000;

// I/O power handshake.
constexpr UINT32 kDsiIoPowerUpChecks = 20;
constexpr UINT32 kDsiIoPowerUpRelaxedChecks = 60000000;
constexpr UINT32 kDsiIoPowerDownChecks = 50;

// Sequence numbers the enable and disable sequences run.
constexpr UINT8 kDsiSeqPanelInit = 1;
constexpr UINT8 kDsiSeqDisplayOff = 4;
constexpr UINT8 kDsiSeqHoldReset = 5;
constexpr UINT8 kDsiSeqBacklightOff = 7;
constexpr UINT8 kDsiSeqPowerOff = 9;
constexpr UINT8 kDsiSeqPowerOn = 10;
constexpr UINT8 kDsiSeqSupplyOff = 11;

// Element kinds and sizes.
constexpr UINT8 kDsiElemEnd = 0;
constexpr UINT8 kDsiElemPacket = 1;
constexpr UINT8 kDsiElemDelay = 2;
constexpr UINT8 kDsiElemLine = 3;
constexpr UINT8 kDsiElemI2c = 4;
constexpr UINT8 kDsiElemSkipSized = 5;
constexpr UINT8 kDsiElemSkipFixed = 6;
constexpr UINTN kDsiElemPacketHeader = 6;
constexpr UINTN kDsiElemDelaySize = 6;
constexpr UINTN kDsiElemLineSize = 5;
constexpr UINTN kDsiElemI2cHeader = 9;
constexpr UINTN kDsiElemSkipSizedHeader = 8;
constexpr UINTN kDsiElemSkipFixedSize = 17;
// Control-line extra flag honoured from this block version.
constexpr UINT8 kDsiLineExtraFlagVersion = 4;

// Panel control lines.
constexpr UINT32 kPanelLineCount = 10;

// DsiConfig fields.
constexpr UINTN kDsiConfigModeOffset = 2;
constexpr UINT32 kDsiConfigModeShift = 6;
constexpr UINT32 kDsiConfigModeBurst = 3;
constexpr UINTN kDsiConfigFlagsOffset = 6;
constexpr UINT16 kDsiConfigDualLinkMask = 0x3;
constexpr UINT32 kDsiConfigLanesShift = 2;
constexpr UINTN kDsiConfigTargetRateOffset = 11;

// DsiPowerDelays / DsiSequenceDelays indices (100 µs units).
constexpr UINTN kDsiDelayAfterPowerOn = 0;
constexpr UINTN kDsiDelayAfterBacklightOff = 2;
constexpr UINTN kDsiDelayBeforePowerOff = 3;
constexpr UINTN kDsiDelayAfterSequence7 = 1;
constexpr UINT32 kDsiDelayUnitUs = 100;

// The power-off tail waits for these sequencer status bits to clear.
constexpr UINT32 kDsiPanelOffStatusMask = (1u << 29) | (1u << 28) | (1u << 0);

// Disable sequence budgets.
constexpr UINT32 kDsiTranscoderStopBudgetUs = 34000;
constexpr UINT32 kDsiTranscoderStopRelaxedBudgetUs = 1000000000;
constexpr UINT32 kDsiShutdownBudgetUs = 50;
constexpr UINT32 kDsiPortIdleBudgetUs = 500;
constexpr UINT32 kDsiPortIdleRelaxedBudgetUs = 5000000;
constexpr UINT32 kDsiPortBufferSettleUs = 20;

struct DsiPacket {
  UINT8 DataType;
  UINT8 VirtualChannel;  // 0..3
  UINT8 ModeFlag;        // 0 sets header bit 30
  UINT16 Length;
  UINT32 Port;  // 8 or 9
  const UINT8* Payload;
};

// Register `reg` (given for port 8) of DSI port `port`.
UINT32 DsiPortRegister(UINT32 port, UINT32 reg);

// Queues one command packet. EFI_INVALID_PARAMETER for a length of 0, an
// unknown data type, a short packet over 2 bytes, a long packet over 250
// bytes or a port other than 8 and 9; EFI_TIMEOUT when the FIFO has no room.
// Under RelaxedHardwareMode every outcome is EFI_SUCCESS.
EFI_STATUS DsiSendPacket(const DsiPacket* packet);

// Waits for the command FIFO of the output's port to drain and the link to
// go idle. EFI_TIMEOUT when it does not.
EFI_STATUS DsiWaitIdle(const DisplayOutput* output);

// Polls DSI register `reg` of `port` every 100 µs (50,000 µs under
// RelaxedHardwareMode) until (value & mask) is non-zero (Set) or differs
// from the mask (Clear). EFI_TIMEOUT when the budget is used; always
// EFI_SUCCESS under RelaxedHardwareMode.
enum class DsiWant { Set, Clear };
EFI_STATUS DsiPollRegister(UINT32 port, UINT32 reg, UINT32 mask, DsiWant want, UINT32 budgetUs);

// DSI I/O power: EFI_DEVICE_ERROR when the port's power state never follows
// the request. Ports other than 8 and 9 only enable the I/O.
EFI_STATUS DsiIoPowerUp(const DisplayOutput* output);
VOID DsiIoPowerDown(const DisplayOutput* output);

// Sets the panel's DsiLinkClockKHz from the pixel clock (raised to the
// configured per-lane target rate in burst mode); returns the bandwidth
// percentage, 100 when the clock is not raised.
UINT32 DsiComputeLinkClock(DisplayOutput* output);

// Drives panel control line `line` (0..9) to `level`. EFI_UNSUPPORTED when
// the extra flag is set; EFI_INVALID_PARAMETER for an unknown line.
EFI_STATUS PanelLineSet(UINT32 line, UINT8 level, BOOLEAN extraFlag);

// Interprets sequence `number` (1..11) of the output's panel. An absent
// sequence succeeds; a malformed element (one that does not fit in the
// sequence, or an unknown kind) is EFI_INVALID_PARAMETER and nothing of it
// is carried out; a failing packet, line or I2C element stops the sequence
// with its status.
EFI_STATUS RunPanelSequence(DisplayOutput* output, UINT8 number);

// The output's PanelRecord when it is a DSI output, else NULL.
PanelRecord* DsiPanelOf(const DisplayOutput* output);
// TRUE when the panel's configuration asks for both DSI ports.
BOOLEAN DsiDualLink(const PanelRecord* panel);
// Entry `index` of a panel delay table in microseconds (0 without the table).
UINT32 DsiDelayUs(const UINT16* delays, UINTN index);
// Powers the panel through its sequencer and power-on sequence, then waits
// the configured delay.
EFI_STATUS PanelPowerOnDsi(DisplayOutput* output, const PanelRecord* panel);
// The tail every enable and disable ends with: the panel held in reset, its
// supply switched off by sequence 11, and the sequencer idle.
VOID PanelPowerOffTail(DisplayOutput* output, const PanelRecord* panel, BOOLEAN assertReset);
