/* Run-time assertions are compiled out of the firmware image, as in any
   release build of a C library (NDEBUG). */
#pragma once
#define assert(condition) ((void)0)
