#include "core/device_wake.h"

#include "core/register_access.h"
#include "include/driver_state.h"

EFI_STATUS RequestDeviceWake(BOOLEAN assert) {
  UINT32 ackRegister;
  switch (gDriver.core.PlatformVariant) {
    case 1:
      ackRegister = kDeviceWakeAckVariant1;
      break;
    case 5:
      ackRegister = kDeviceWakeAckVariant5;
      break;
    default:
      return EFI_DEVICE_ERROR;
  }
  RegWrite32(kDeviceWakeRequest, assert ? kDeviceWakeAssert : kDeviceWakeRelease);
  for (UINT32 i = 0; i < kDeviceWakeTries; ++i) {
    UINT32 request = RegRead32(kDeviceWakeRequest);
    UINT32 ack = RegRead32(ackRegister);
    if ((request & kDeviceWakeAcknowledgeMask) == (ack & kDeviceWakeAcknowledgeMask)) return EFI_SUCCESS;
    Stall(kDeviceWakeStepUs);
  }
  return EFI_DEVICE_ERROR;
}
