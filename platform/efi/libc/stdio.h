/* The firmware image has no C library and the crypto library is built
   without standard I/O; only the types are here. */
#pragma once
#include <stddef.h>
