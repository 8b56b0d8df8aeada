// The C runtime pieces a freestanding image needs: the compiler emits calls
// to these for struct copies and clears, the crypto library uses them, and
// the Graphics Output Protocol moves whole screens through memmove. Their
// bodies are the 16-byte block kernels of common/memory_blocks.h.
#include <stddef.h>
#include <stdint.h>

#include "common/memory_blocks.h"

extern "C" {

void* memset(void* destination, int value, size_t length) {
  typedef uint64_t Pattern __attribute__((vector_size(16)));
  const uint64_t bytes = (uint8_t)value * 0x0101010101010101ull;
  const Pattern pattern = {bytes, bytes};
  memory_blocks::Fill((uint8_t*)destination, length, (memory_blocks::Block)pattern);
  return destination;
}

// memcpy's ranges never overlap, so the overlap-safe move serves both.
void* memmove(void* destination, const void* source, size_t length) {
  memory_blocks::Move((uint8_t*)destination, (const uint8_t*)source, length);
  return destination;
}

void* memcpy(void* destination, const void* source, size_t length) { return memmove(destination, source, length); }

int memcmp(const void* a, const void* b, size_t length) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// The Microsoft x64 ABI object format marks floating-point use with this
// symbol; the driver uses none, but the linker must find it if a library does.
int _fltused = 0;

}  // extern "C"
