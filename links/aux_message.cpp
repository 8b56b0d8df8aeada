/*
 * Converts between AUX message bytes and the five data-register words; packing and extraction
 * share one shift rule, so the byte packed at index i is read back at index i.
 */
#include "links/aux_message.h"

VOID AuxBuildHeader(UINT8 code, UINT32 address, UINT32 length, UINT8 out[kAuxHeaderBytes]) {
  out[0] = (UINT8)((code << 4) | ((address >> 16) & 0x0F));
  out[1] = (UINT8)(address >> 8);
  out[2] = (UINT8)address;
  out[3] = (UINT8)(length == 0 ? 0 : length - 1);
}

VOID AuxPackMessage(const UINT8* bytes, UINTN count, UINT32 words[kAuxDataRegisterCount]) {
  for (UINTN w = 0; w < kAuxDataRegisterCount; ++w) words[w] = 0;
  if (count > kAuxMessageMaxBytes) count = kAuxMessageMaxBytes;
  // Byte 5 goes to word 1 at shift 24 - 8 * 1 = 16, that is bits 23..16.
  for (UINTN i = 0; i < count; ++i) words[i / 4] |= (UINT32)bytes[i] << (24 - 8 * (i % 4));
}

UINT8 AuxMessageByte(const UINT32 words[kAuxDataRegisterCount], UINTN index) {
  if (index >= kAuxMessageMaxBytes) return 0;
  return (UINT8)(words[index / 4] >> (24 - 8 * (index % 4)));
}

UINT32 AuxReplyDataLength(UINT32 receivedBytes) {
  if (receivedBytes == 0) return 0;
  UINT32 data = receivedBytes - 1;
  return data > kAuxReplyMaxDataBytes ? (UINT32)kAuxReplyMaxDataBytes : data;
}
