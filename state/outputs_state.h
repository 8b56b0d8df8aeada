// Driver-wide state of the output topology: the configured outputs the table
// describes, copies of the outputs found connected, and the child records.
// Plain data with load-time defaults; aggregated in DriverState. A list head
// that was never used is all zero; ListHead() makes it a valid empty list.
#pragma once
#include "uefi/uefi.h"

// What the last detection pass did with one configured output.
struct DetectionRecord {
  UINT32 OutputKind = 0;
  UINT32 PortNumber = 0;
  BOOLEAN Probed = FALSE;  // FALSE: skipped, another output of its connector was found
  EFI_STATUS Status = EFI_SUCCESS;  // of the probe (and of the eDP capability read)
  BOOLEAN Detected = FALSE;
  UINT32 MaxPixelClockKHz = 0;  // of a detected output
};

constexpr UINT32 kMaxConfiguredOutputs = 30;

struct OutputsState {
  LIST_ENTRY ConfiguredOutputList = {};
  LIST_ENTRY DetectedOutputList = {};
  LIST_ENTRY DisplayChildList = {};
  // The last detection: its retry period, its passes and the outcome of its
  // last pass per configured output, in list order.
  UINT32 RetryPeriodUs = 0;
  UINT32 DetectionPasses = 0;
  UINT32 DetectionCount = 0;
  DetectionRecord Detection[kMaxConfiguredOutputs] = {};
  // The configured outputs were built without pool memory they needed (an
  // output or part of its kind record is missing): the next re-detection
  // builds them again.
  BOOLEAN ConfiguredOutputsShort = FALSE;
};

// The list head, made an empty list first when it was never used.
inline LIST_ENTRY* ListHead(LIST_ENTRY* head) {
  if (head->ForwardLink == nullptr || head->BackLink == nullptr) InitializeListHead(head);
  return head;
}
