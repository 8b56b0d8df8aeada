// A bounded view of bytes read from outside the driver (option ROM, table
// blocks). Every read checks the whole field against the view; a field that
// does not lie entirely inside reads as absent (0 / zero bytes).
#pragma once
#include "uefi/uefi.h"

struct ByteSpan {
  const UINT8* Data;
  UINTN Size;
};

constexpr ByteSpan kEmptySpan = {nullptr, 0};

inline BOOLEAN SpanHas(ByteSpan span, UINTN offset, UINTN length) {
  return (span.Data != nullptr && length <= span.Size && offset <= span.Size - length) ? TRUE : FALSE;
}

// The part of `span` from `offset` on, at most `length` bytes (empty when the
// offset lies outside).
inline ByteSpan SpanSlice(ByteSpan span, UINTN offset, UINTN length) {
  if (span.Data == nullptr || offset >= span.Size) return kEmptySpan;
  UINTN rest = span.Size - offset;
  return ByteSpan{span.Data + offset, length < rest ? length : rest};
}

inline UINT8 SpanRead8(ByteSpan span, UINTN offset) { return SpanHas(span, offset, 1) ? span.Data[offset] : 0; }

inline UINT16 SpanRead16(ByteSpan span, UINTN offset) {
  if (!SpanHas(span, offset, 2)) return 0;
  return (UINT16)(span.Data[offset] | (span.Data[offset + 1] << 8));
}

inline UINT32 SpanRead32(ByteSpan span, UINTN offset) {
  if (!SpanHas(span, offset, 4)) return 0;
  const UINT8* p = span.Data + offset;
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

inline UINT64 SpanRead64(ByteSpan span, UINTN offset) {
  if (!SpanHas(span, offset, 8)) return 0;
  return (UINT64)SpanRead32(span, offset) | ((UINT64)SpanRead32(span, offset + 4) << 32);
}

// Copies a field of `length` bytes; a field not wholly inside the span is
// absent and the destination is zero-filled. TRUE when the field was present.
inline BOOLEAN SpanCopy(ByteSpan span, UINTN offset, VOID* destination, UINTN length) {
  UINT8* d = (UINT8*)destination;
  BOOLEAN present = SpanHas(span, offset, length);
  for (UINTN i = 0; i < length; ++i) d[i] = present ? span.Data[offset + i] : 0;
  return present;
}
