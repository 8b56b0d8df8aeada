// The string functions the crypto library calls beyond the memory
// primitives of runtime.cpp.
#include <stddef.h>

extern "C" {

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

int strncmp(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = (unsigned char)a[i];
    const unsigned char y = (unsigned char)b[i];
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
  return 0;
}

int strcmp(const char* a, const char* b) { return strncmp(a, b, (size_t)-1); }

}  // extern "C"
