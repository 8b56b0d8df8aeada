/*
 * Turns status codes and step numbers of Start into text for reports, by a table search for the
 * one and a switch for the other; neither fails on an unknown value.
 */
#include "tools/gopsim/status_names.h"

#include <cstdio>

#include "state/lifecycle_state.h"

namespace gopsim {

std::string statusName(EFI_STATUS status) {
  struct Name {
    EFI_STATUS status;
    const char* name;
  };
  // Only success and error codes are listed. A warning such as status 2 has no high bit, matches
  // no entry and comes out as 0x0000000000000002.
  static constexpr Name kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
      {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
      {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
      {EFI_COMPROMISED_DATA, "EFI_COMPROMISED_DATA"},
  };
  for (const Name& n : kNames) {
    if (n.status == status) return n.name;
  }
  // "0x", 16 digits and the terminator take 19 bytes, so the text is never cut.
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llX", (unsigned long long)status);
  return text;
}

// Returns string literals, which callers may keep without copying. The boot chart also asks for
// steps it never saw recorded, to name the start of a run of steps, so a step constant without a
// case here shows up as "unknown" in its spans.
const char* startStepName(uint32_t step) {
  switch (step) {
    case kStartNotRun: return "not run";
    case kStartOpenPciIo: return "open PCI I/O";
    case kStartGetLocation: return "PCI location";
    case kStartEnableDecoding: return "enable decoding";
    case kStartOpenDevicePath: return "open device path";
    case kStartDetectVariant: return "platform variant detection";
    case kStartLocateAperture: return "register aperture location";
    case kStartRelaxedModeAndFirmwareReady: return "hardware mode and firmware-ready wait";
    case kStartLoadConfigTable: return "display configuration table";
    case kStartDisplayCoreBringUp: return "display core bring-up";
    case kStartDisplayUnavailable: return "display unavailable";
    case kStartConfigureDisplays: return "display configuration";
    case kStartChildren: return "child handles";
  }
  return "unknown";
}

}  // namespace gopsim
