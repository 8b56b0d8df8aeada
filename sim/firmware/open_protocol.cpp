// OpenProtocol / CloseProtocol / OpenProtocolInformation: who holds which
// interface, and the BY_DRIVER / EXCLUSIVE arbitration between agents.
#include <algorithm>
#include <cstring>

#include "sim/firmware/firmware.h"

namespace sim {

namespace {

constexpr uint32_t kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr uint32_t kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr uint32_t kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr uint32_t kByChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr uint32_t kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr uint32_t kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

}  // namespace

// Works in three stages: check the arguments for the mode, look for an earlier open that settles
// the request, then arbitrate between agents and add a record. An open refused by arbitration adds
// no record for the caller.
EFI_STATUS Firmware::openProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface, EFI_HANDLE agent,
                                  EFI_HANDLE controller, uint32_t attributes) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  // Only a pure TEST_PROTOCOL call may pass a null interface. For the other modes the output is
  // cleared first, so later failures leave null, except EFI_ALREADY_STARTED, which still hands the
  // interface back.
  if (attributes != kTest) {
    if (interface == nullptr) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
  }
  if (lookup(handle) == nullptr) return EFI_INVALID_PARAMETER;
  // The whole mask is compared, not single bits, so BY_DRIVER with EXCLUSIVE is the one accepted
  // combination; GET together with TEST, for example, ends in the default case.
  switch (attributes) {
    case kByChild:
      if (lookup(agent) == nullptr || lookup(controller) == nullptr || handle == controller)
        return EFI_INVALID_PARAMETER;
      break;
    case kByDriver:
    case kByDriver | kExclusive:
      if (lookup(agent) == nullptr || lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case kExclusive:
      if (lookup(agent) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case kByHandle:
    case kGet:
    case kTest:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }

  Protocol* p = findEntry(lookup(handle), *guid);
  if (p == nullptr) return EFI_UNSUPPORTED;
  if (attributes == kTest) return EFI_SUCCESS;

  bool byDriver = false;
  bool exclusive = false;
  // A repeated BY_DRIVER open by the same agent and controller reports EFI_ALREADY_STARTED, while
  // a repeated GET, BY_HANDLE or BY_CHILD open just raises openCount. A repeated plain EXCLUSIVE
  // open matches neither branch and is denied below.
  for (auto& o : p->opens) {
    const bool exact = o.agent == agent && o.controller == controller && o.attributes == attributes;
    if (o.attributes & kByDriver) {
      byDriver = true;
      if (exact) {
        *interface = p->interface;
        return EFI_ALREADY_STARTED;
      }
    }
    if (o.attributes & kExclusive) {
      exclusive = true;
    } else if (exact) {
      ++o.openCount;
      *interface = p->interface;
      return EFI_SUCCESS;
    }
  }

  switch (attributes) {
    case kByDriver:
      if (exclusive || byDriver) return EFI_ACCESS_DENIED;
      break;
    case kByDriver | kExclusive:
    case kExclusive: {
      if (exclusive) return EFI_ACCESS_DENIED;
      // Other drivers are asked to let go; each is asked once, and one
      // that reports success but keeps its open refuses the request.
      std::vector<EFI_HANDLE> asked;
      // Disconnecting a driver can change the records or remove the protocol, so the entry is
      // looked up again on each pass. With holders A and B, pass one asks A, pass two asks B, and
      // pass three finds no BY_DRIVER record and leaves. If A still holds on after both were
      // asked, no holder is left to ask and the request is denied.
      while (byDriver) {
        Protocol* q = findEntry(lookup(handle), *guid);
        if (q == nullptr) return EFI_UNSUPPORTED;
        EFI_HANDLE holder = nullptr;
        bool stillHeld = false;
        for (const auto& o : q->opens) {
          if (!(o.attributes & kByDriver)) continue;
          stillHeld = true;
          if (std::find(asked.begin(), asked.end(), o.agent) == asked.end()) {
            holder = o.agent;
            break;
          }
        }
        if (!stillHeld) break;
        if (holder == nullptr) return EFI_ACCESS_DENIED;
        asked.push_back(holder);
        if (EFI_ERROR(disconnectController(handle, holder, nullptr))) return EFI_ACCESS_DENIED;
      }
      p = findEntry(lookup(handle), *guid);
      if (p == nullptr) return EFI_UNSUPPORTED;
      break;
    }
    default:
      break;
  }

  // A null agent gets the interface but leaves no record, so there is nothing for it to close.
  if (agent != nullptr) p->opens.push_back(OpenRecord{agent, controller, attributes, 1});
  *interface = p->interface;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::closeProtocol(EFI_HANDLE handle, const EFI_GUID* guid, EFI_HANDLE agent,
                                   EFI_HANDLE controller) {
  if (guid == nullptr || lookup(handle) == nullptr || lookup(agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (controller != nullptr && lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
  Protocol* p = findEntry(lookup(handle), *guid);
  if (p == nullptr) return EFI_NOT_FOUND;
  // One close drops the agent and controller pair's records whatever their attributes or
  // openCount: three GET opens counted in one record end with a single call. A null controller
  // matches only records opened with a null controller.
  const size_t removed = std::erase_if(
      p->opens, [&](const OpenRecord& o) { return o.agent == agent && o.controller == controller; });
  return removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Firmware::openProtocolInformation(EFI_HANDLE handle, const EFI_GUID* guid,
                                             EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  if (guid == nullptr || entries == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  const Protocol* p = findEntry(lookup(handle), *guid);
  if (p == nullptr) return EFI_NOT_FOUND;
  const size_t n = p->opens.size();
  // The result is a snapshot in a pool block that the caller must release with freePool. It also
  // takes part in fault injection and the leak report. With no opens, the call still succeeds with
  // a count of 0 and a block to free.
  void* block = nullptr;
  if (EFI_ERROR(allocatePool(EfiBootServicesData, n * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &block)))
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(block);
  for (size_t i = 0; i < n; ++i) {
    const OpenRecord& o = p->opens[i];
    out[i] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{o.agent, o.controller, o.attributes, o.openCount};
  }
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

// Returns the number of records removed, not the sum of their openCounts. finishUnload counts the
// opens still held before calling this, because afterwards they are gone.
size_t Firmware::closeOpensByAgent(EFI_HANDLE agent) {
  size_t closed = 0;
  for (auto& h : handles_) {
    if (!h->live) continue;
    for (auto& p : h->protocols)
      closed += std::erase_if(p.opens, [&](const OpenRecord& o) { return o.agent == agent; });
  }
  return closed;
}

}  // namespace sim
