#include "core/device_wake.h"

#include "core/register_access.h"
#include "state/driver_state.h"

namespace {

// The acknowledge register of the controller's generation, 0 without the handshake.
UINT32 AcknowledgeRegister() {
  switch (gDriver.core.PlatformVariant) {
    case 1: return kDeviceWakeAckVariant1;
    case 5: return kDeviceWakeAckVariant5;
    default: return 0;
  }
}

}  // namespace

BOOLEAN DeviceWakeAvailable() { return AcknowledgeRegister() != 0 ? TRUE : FALSE; }

EFI_STATUS RequestDeviceWake(BOOLEAN assert) {
  const UINT32 ackRegister = AcknowledgeRegister();
  if (ackRegister == 0) return EFI_DEVICE_ERROR;
  RegWrite32(kDeviceWakeRequest, assert ? kDeviceWakeAssert : kDeviceWakeRelease);
  for (UINT32 i = 0; i < kDeviceWakeTries; ++i) {
    UINT32 request = RegRead32(kDeviceWakeRequest);
    UINT32 ack = RegRead32(ackRegister);
    // One comparison serves both directions: the lower halves must agree on 0x0011 after an assert
    // and on 0x0000 after a release.
    if ((request & kDeviceWakeAcknowledgeMask) == (ack & kDeviceWakeAcknowledgeMask)) return EFI_SUCCESS;
    Stall(kDeviceWakeStepUs);
  }
  return EFI_DEVICE_ERROR;
}
