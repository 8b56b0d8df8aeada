/* The string functions the crypto library uses, for the firmware image that
   has no C library; memset/memcpy/memmove/memcmp live in platform/efi/runtime.cpp,
   the rest in platform/efi/libc_shim.cpp. */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
void* memset(void* destination, int value, size_t length);
void* memcpy(void* destination, const void* source, size_t length);
void* memmove(void* destination, const void* source, size_t length);
int memcmp(const void* a, const void* b, size_t length);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t length);
#ifdef __cplusplus
}
#endif
