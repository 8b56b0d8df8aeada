/*
 * Holds the driver-wide state object and resets it to its defaults.
 */
#include "include/driver_state.h"

DriverState gDriver;

void ResetDriverState() { gDriver = DriverState{}; }
