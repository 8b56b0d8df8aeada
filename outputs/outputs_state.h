// Driver-wide state of the output topology: the configured outputs the table
// describes, copies of the outputs found connected, and the child records.
// Plain data with load-time defaults; aggregated in DriverState. A list head
// that was never used is all zero; ListHead() makes it a valid empty list.
#pragma once
#include "uefi/uefi.h"

struct OutputsState {
  LIST_ENTRY ConfiguredOutputList = {};
  LIST_ENTRY DetectedOutputList = {};
  LIST_ENTRY DisplayChildList = {};
};

// The list head, made an empty list first when it was never used.
inline LIST_ENTRY* ListHead(LIST_ENTRY* head) {
  if (head->ForwardLink == nullptr || head->BackLink == nullptr) InitializeListHead(head);
  return head;
}
