// The register mailbox to the display power-management firmware: data words
// first, then the command with the busy bit; the reply is valid once the
// firmware clears busy.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kMailboxCommand = 0x138124;
constexpr UINT32 kMailboxData0 = 0x138128;
constexpr UINT32 kMailboxData1 = 0x13812C;
constexpr UINT32 kMailboxBusy = 1u << 31;

constexpr UINT32 kMailboxCommandMemoryLatency = 0x06;
constexpr UINT32 kMailboxCommandPowerLevel = 0x07;
constexpr UINT32 kMailboxCommandFinalQuery = 0x23;
constexpr UINT32 kMailboxCommandFirmwareReady = 0x7E;

constexpr UINT32 kMailboxStepUs = 10;
constexpr UINT32 kMailboxIdleTries = 10;

// One transaction. `timeoutUs` is rounded up to a multiple of 10 (replaced by
// 60,000,000 under RelaxedHardwareMode) and counts down in place; the idle
// wait before the command draws on it too. TRUE on completion with the reply
// in data0/data1; FALSE when the mailbox stayed busy or the reply did not
// come in time (data0/data1 unchanged). `usedUs`, when given, receives the
// time the transaction spent pausing.
BOOLEAN MailboxTransaction(UINT32* data0, UINT32* data1, UINT32 command, UINT32* timeoutUs,
                           UINT32* usedUs = nullptr);
