// Registers of the AUX power wells and the hot-plug detection logic.
#pragma once
#include "uefi/uefi.h"

// AUX power control: a request bit and a state bit per AUX channel.
constexpr UINT32 kAuxPowerControl = 0x45444;

// Hot-plug detection of ports 0..4.
constexpr UINT32 kHotPlugLiveState = 0xC4000;
constexpr UINT32 kHotPlugEventMask = 0xC4004;    // 0 = event reported
constexpr UINT32 kHotPlugEventStatus = 0xC4008;  // write 1 to clear
constexpr UINT32 kHotPlugEventEnable = 0xC400C;
constexpr UINT32 kHotPlugControlA = 0xC4030;  // nibble per port 0..3
constexpr UINT32 kHotPlugControlB = 0xC4034;  // nibble of port 4
constexpr UINT32 kHotPlugFilter = 0xC4038;

// Live, mask, status and enable bit of a port: bits 16..19 for ports 0..3,
// bit 25 for port 4.
constexpr UINT32 kHotPlugPortBitBase = 16;
constexpr UINT32 kHotPlugPort4Bit = 1u << 25;
constexpr UINT32 kHotPlugAllPortBits = 0x020F0000;

// Control nibble of a port (port n of control A at bits 4n+3..4n, port 4 at
// bits 3..0 of control B): bit 3 detection enable, bits 1:0 latched events
// (write 1 to clear), of which bit 1 is a plug or unplug.
constexpr UINT32 kHotPlugNibbleWidth = 4;
constexpr UINT32 kHotPlugNibbleEnable = 1u << 3;
constexpr UINT32 kHotPlugNibbleLongPulse = 1u << 1;
constexpr UINT32 kHotPlugNibbleEvents = 0x3;
constexpr UINT32 kHotPlugControlALongPulses = 0x2222;
constexpr UINT32 kHotPlugControlAEvents = 0x3333;

// Filter: bits 16:9, 3, 2 and 0 cleared and bits 8:4 and 1 set while
// detection runs.
constexpr UINT32 kHotPlugFilterClear = 0x0001FE0D;
constexpr UINT32 kHotPlugFilterSet = 0x000001F2;

// Port 4's alternate connector.
constexpr UINT32 kAltHotPlugControl = 0x44038;  // bit 3 enable, bit 1 event (write 1 to clear)
constexpr UINT32 kAltHotPlugLiveState = 0x44470;
constexpr UINT32 kAltHotPlugEventMask = 0x44474;
constexpr UINT32 kAltHotPlugEventStatus = 0x44478;  // write 1 to clear
constexpr UINT32 kAltHotPlugEventEnable = 0x4447C;
constexpr UINT32 kAltHotPlugPortBit = 1u << 16;
constexpr UINT32 kAltHotPlugEnable = 1u << 3;
constexpr UINT32 kAltHotPlugEvent = 1u << 1;
