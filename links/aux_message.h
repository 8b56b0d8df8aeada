// DisplayPort AUX message layout: request headers, reply headers, and how
// message bytes sit in the controller's five data registers (most significant
// byte first). Pure functions over explicit lengths; no register access.
#pragma once
#include "uefi/uefi.h"

constexpr UINTN kAuxDataRegisterCount = 5;
constexpr UINTN kAuxMessageMaxBytes = 20;    // five 32-bit data registers
constexpr UINTN kAuxReplyMaxDataBytes = 19;  // the reply header takes one byte
constexpr UINT32 kAuxMaxPayload = 16;        // data bytes of one request
constexpr UINT32 kAuxAddressLimit = 0xFFFFF; // 20-bit request address
constexpr UINTN kAuxHeaderBytes = 4;         // address-only requests send 3

// Request codes callers pass (`AuxRequest`). A read adds 1 to the code.
constexpr UINT8 kAuxRequestI2c = 0;
constexpr UINT8 kAuxRequestI2cMot = 4;  // I2C-over-AUX, middle of transaction
constexpr UINT8 kAuxRequestNative = 8;
constexpr UINT8 kAuxRequestReadFlag = 1;

// Replies, both the native field (bits 5..4) and the I2C field (bits 7..6).
enum class AuxReply : UINT8 { Ack = 0, Nack = 1, Defer = 2, Reserved = 3 };

inline BOOLEAN AuxIsNativeRequest(UINT8 request) { return (request & kAuxRequestNative) != 0; }
inline AuxReply AuxNativeReply(UINT8 header) { return (AuxReply)((header >> 4) & 3); }
inline AuxReply AuxI2cReply(UINT8 header) { return (AuxReply)((header >> 6) & 3); }

// Writes the request header for `code` at `address` (20 bits) into out[0..3];
// out[3] is length - 1 and is sent only when length is not 0.
VOID AuxBuildHeader(UINT8 code, UINT32 address, UINT32 length, UINT8 out[kAuxHeaderBytes]);

// Packs `count` message bytes (at most 20) into the five data-register words,
// byte 0 in bits 31..24 of word 0; words beyond the message are 0.
VOID AuxPackMessage(const UINT8* bytes, UINTN count, UINT32 words[kAuxDataRegisterCount]);

// Reply byte `index` (0 = header) of the five data-register words.
UINT8 AuxMessageByte(const UINT32 words[kAuxDataRegisterCount], UINTN index);

// Reply data length from the control register's received-size field (bytes
// received, header included). Nothing received counts as no data, and the
// result never exceeds what the data registers can hold.
UINT32 AuxReplyDataLength(UINT32 receivedBytes);
