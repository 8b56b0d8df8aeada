/*
 * Defines the driver's one shared state object.
 */
#include "state/driver_state.h"

DriverState gDriver;

FirmwareServices& DriverFirmware() { return gDriver.firmware; }

// Overwrites the pointers without freeing what they point at.
void ResetDriverState() { gDriver = DriverState{}; }
