// The C runtime pieces a freestanding image needs: the compiler emits calls
// to these for struct copies and clears, and the crypto library uses them.
// String instructions keep the compiler from turning a byte loop back into a
// call to the very function it implements.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* destination, int value, size_t length) {
  void* d = destination;
  __asm__ __volatile__("rep stosb" : "+D"(d), "+c"(length) : "a"(value) : "memory");
  return destination;
}

void* memcpy(void* destination, const void* source, size_t length) {
  void* d = destination;
  __asm__ __volatile__("rep movsb" : "+D"(d), "+S"(source), "+c"(length) : : "memory");
  return destination;
}

// Overlapping moves to a higher address copy backwards, from the last byte.
void* memmove(void* destination, const void* source, size_t length) {
  uintptr_t d = (uintptr_t)destination;
  uintptr_t s = (uintptr_t)source;
  if (d <= s || d >= s + length) return memcpy(destination, source, length);
  void* dLast = (void*)(d + length - 1);
  const void* sLast = (const void*)(s + length - 1);
  __asm__ __volatile__("std; rep movsb; cld" : "+D"(dLast), "+S"(sLast), "+c"(length) : : "memory");
  return destination;
}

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
