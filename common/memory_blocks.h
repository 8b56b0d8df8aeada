// The copy and fill kernels behind the image's memmove/memset and the
// driver's MemFill32. Sixteen-byte moves are the widest every x86-64
// processor and firmware environment has (SSE2), so everything moves in
// 16-byte blocks, four per loop turn, with no start-up cost:
//  - up to 64 bytes: a few blocks loaded from both ends before anything is
//    stored (overlapping, so any length is covered and overlap is safe);
//  - longer: the first and last block loaded up front, the body in aligned
//    stores, and the two end blocks stored last.
// Byte string instructions are avoided: a backward `rep movsb` runs a byte
// at a time on most processors, and an emulator that forwards a device's
// memory accesses turns every byte into one access.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace memory_blocks {

typedef uint8_t Block __attribute__((vector_size(16)));
typedef uint8_t UnalignedBlock __attribute__((vector_size(16), aligned(1)));
typedef uint64_t Unaligned64 __attribute__((aligned(1)));
typedef uint32_t Unaligned32 __attribute__((aligned(1)));
typedef uint16_t Unaligned16 __attribute__((aligned(1)));

// Stores beyond this stay out of the caches: a block this long evicts what
// the caller works on, and memory takes streaming stores without reading the
// lines first.
// A fill is streamed only beyond a larger size: a filled block is usually
// drawn on next, and a fill reads nothing that could keep the caches busy.
constexpr size_t kStreamingBytes = 4u << 20;
constexpr size_t kStreamingFillBytes = 16u << 20;

inline __attribute__((always_inline)) Block Load(const uint8_t* p) { return *(const UnalignedBlock*)p; }
inline __attribute__((always_inline)) void Store(uint8_t* p, Block b) { *(UnalignedBlock*)p = b; }
// A 16-byte store past the caches to a 16-byte aligned `p`.
inline __attribute__((always_inline)) void StreamStore(uint8_t* p, Block b) {
#if defined(__x86_64__)
  __asm__ __volatile__("movntdq %1, %0" : "=m"(*(Block*)p) : "x"(b));
#else
  *(Block*)p = b;
#endif
}
inline __attribute__((always_inline)) void StreamFence() {
#if defined(__x86_64__)
  __asm__ __volatile__("sfence" ::: "memory");
#endif
}

// Copies `n` bytes; the ranges may overlap.
inline __attribute__((always_inline)) void Move(uint8_t* d, const uint8_t* s, size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      const uint64_t a = *(const Unaligned64*)s, b = *(const Unaligned64*)(s + n - 8);
      *(Unaligned64*)d = a;
      *(Unaligned64*)(d + n - 8) = b;
    } else if (n >= 4) {
      const uint32_t a = *(const Unaligned32*)s, b = *(const Unaligned32*)(s + n - 4);
      *(Unaligned32*)d = a;
      *(Unaligned32*)(d + n - 4) = b;
    } else if (n >= 2) {
      const uint16_t a = *(const Unaligned16*)s, b = *(const Unaligned16*)(s + n - 2);
      *(Unaligned16*)d = a;
      *(Unaligned16*)(d + n - 2) = b;
    } else if (n == 1) {
      *d = *s;
    }
    return;
  }
  if (n <= 32) {
    const Block a = Load(s), b = Load(s + n - 16);
    Store(d, a);
    Store(d + n - 16, b);
    return;
  }
  if (n <= 64) {
    const Block a = Load(s), b = Load(s + 16), c = Load(s + n - 32), e = Load(s + n - 16);
    Store(d, a);
    Store(d + 16, b);
    Store(d + n - 32, c);
    Store(d + n - 16, e);
    return;
  }
  const Block first = Load(s), last = Load(s + n - 16);
  if ((uintptr_t)d - (uintptr_t)s >= n) {
    // Forwards (the destination starts before the source or apart from it):
    // the body from the first 16-byte boundary after d.
    const size_t skew = 16 - ((uintptr_t)d & 15);
    uint8_t* dp = d + skew;
    const uint8_t* sp = s + skew;
    size_t left = n - skew;
    const bool streaming = n >= kStreamingBytes && (uintptr_t)(s - d) >= n;
    if (streaming) {
      for (; left > 64; left -= 64, dp += 64, sp += 64) {
        const Block b0 = Load(sp), b1 = Load(sp + 16), b2 = Load(sp + 32), b3 = Load(sp + 48);
        StreamStore(dp, b0);
        StreamStore(dp + 16, b1);
        StreamStore(dp + 32, b2);
        StreamStore(dp + 48, b3);
      }
      StreamFence();
    } else {
      for (; left > 64; left -= 64, dp += 64, sp += 64) {
        const Block b0 = Load(sp), b1 = Load(sp + 16), b2 = Load(sp + 32), b3 = Load(sp + 48);
        *(Block*)dp = b0;
        *(Block*)(dp + 16) = b1;
        *(Block*)(dp + 32) = b2;
        *(Block*)(dp + 48) = b3;
      }
    }
    for (; left > 16; left -= 16, dp += 16, sp += 16) *(Block*)dp = Load(sp);
  } else {
    // Backwards (the destination starts inside the source): the body from
    // the last 16-byte boundary before d + n down.
    const size_t skew = (uintptr_t)(d + n) & 15;
    uint8_t* dp = d + n - skew;
    const uint8_t* sp = s + n - skew;
    size_t left = n - skew;
    for (; left > 64; left -= 64, dp -= 64, sp -= 64) {
      const Block b0 = Load(sp - 16), b1 = Load(sp - 32), b2 = Load(sp - 48), b3 = Load(sp - 64);
      *(Block*)(dp - 16) = b0;
      *(Block*)(dp - 32) = b1;
      *(Block*)(dp - 48) = b2;
      *(Block*)(dp - 64) = b3;
    }
    for (; left > 16; left -= 16, dp -= 16, sp -= 16) *(Block*)(dp - 16) = Load(sp - 16);
  }
  Store(d, first);
  Store(d + n - 16, last);
}

// Stores the 16-byte `pattern` over `n` bytes from `d`. The pattern repeats
// every `unit` bytes (1 or 4); `d` and `n` are multiples of `unit`, so every
// store lands in phase with it.
inline __attribute__((always_inline)) void Fill(uint8_t* d, size_t n, Block pattern) {
  typedef uint64_t Pattern64 __attribute__((vector_size(16)));
  typedef uint32_t Pattern32 __attribute__((vector_size(16)));
  if (n <= 16) {
    if (n >= 8) {
      const uint64_t p = ((Pattern64)pattern)[0];
      *(Unaligned64*)d = p;
      *(Unaligned64*)(d + n - 8) = p;
    } else if (n >= 4) {
      const uint32_t p = ((Pattern32)pattern)[0];
      *(Unaligned32*)d = p;
      *(Unaligned32*)(d + n - 4) = p;
    } else {
      for (size_t i = 0; i < n; ++i) d[i] = pattern[0];
    }
    return;
  }
  Store(d, pattern);
  Store(d + n - 16, pattern);
  if (n <= 32) return;
  const size_t skew = 16 - ((uintptr_t)d & 15);
  uint8_t* dp = d + skew;
  size_t left = n - skew;
  if (n >= kStreamingFillBytes) {
    for (; left > 64; left -= 64, dp += 64) {
      StreamStore(dp, pattern);
      StreamStore(dp + 16, pattern);
      StreamStore(dp + 32, pattern);
      StreamStore(dp + 48, pattern);
    }
    StreamFence();
  } else {
    for (; left > 64; left -= 64, dp += 64) {
      *(Block*)dp = pattern;
      *(Block*)(dp + 16) = pattern;
      *(Block*)(dp + 32) = pattern;
      *(Block*)(dp + 48) = pattern;
    }
  }
  for (; left > 16; left -= 16, dp += 16) *(Block*)dp = pattern;
}

}  // namespace memory_blocks
