/* The firmware image has no C library: memory comes from the boot-services
   pool through the crypto library's own allocation hooks, so only the types
   are here. */
#pragma once
#include <stddef.h>
