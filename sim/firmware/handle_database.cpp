// The handle database: handles, protocol interfaces on them, installation
// and removal (with the BY_DRIVER openers disconnected first), and the
// lookups a driver uses.
#include <algorithm>
#include <cstring>

#include "sim/firmware/firmware.h"

namespace sim {

namespace {

// Keeps handles and the protocol interfaces on them in vectors that are searched linearly, so
// creation and installation order decide what a lookup meets first. Installs go through installOne
// and requested removals through removeOne, which first has releaseInterfaceUsers disconnect the
// drivers that hold the interface BY_DRIVER. Disconnecting runs driver code that may change the
// same tables, so entries are looked up again afterwards. A handle that loses its last interface
// is marked dead rather than deleted, and the locate functions skip dead handles.
constexpr EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
// No device path the simulated machine builds comes near this; a longer or
// malformed one is treated as unique rather than walked further.
constexpr size_t kMaxDevicePathBytes = 4096;

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// Total size of a device path including its end node, 0 if malformed.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  // The bound covers the node header, so the length is not read past the limit. A node shorter
  // than its own header is refused, since a length of 0 would never advance. For example, a
  // 12-byte node followed by a 4-byte end node moves offset to 12, then to 16, and 16 is returned.
  while (offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= kMaxDevicePathBytes) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    const size_t length = DevicePathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || offset + length > kMaxDevicePathBytes) return 0;
    offset += length;
    if (IsDevicePathEnd(node)) return offset;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- internals

Firmware::Handle* Firmware::lookup(EFI_HANDLE handle) const {
  if (handle == nullptr) return nullptr;
  auto it = handleIndex_.find(handle);
  // Dead handles stay in the index, so being found is not enough: the live flag is what rejects a
  // stale handle.
  return (it != handleIndex_.end() && it->second->live) ? it->second : nullptr;
}

// The result points into the handle's protocol vector, so an install or removal on that handle can
// invalidate it. Callers must not keep it across anything that runs driver code. A null handle is
// accepted, which lets callers pass the result of lookup() straight in.
Firmware::Protocol* Firmware::findEntry(Handle* h, const EFI_GUID& guid) const {
  if (h == nullptr) return nullptr;
  for (auto& p : h->protocols)
    if (SameGuid(*p.guid, guid)) return &p;
  return nullptr;
}

// Returns one shared address for equal GUIDs. guids_ is a deque because push_back on it leaves
// existing elements in place; a vector would move them and break the pointers held by Protocol
// entries and handed out by protocolsPerHandle.
const EFI_GUID* Firmware::intern(const EFI_GUID& guid) {
  for (const auto& g : guids_)
    if (SameGuid(g, guid)) return &g;
  guids_.push_back(guid);
  return &guids_.back();
}

// The handle value is the address of its Handle record. handles_ owns that record and keeps it
// after retirement, which is what prevents the address from being given out again. Serials start
// at 1, leaving 0 free to mean unknown.
EFI_HANDLE Firmware::newHandle() {
  auto h = std::make_unique<Handle>();
  h->serial = ++handleSerial_;
  Handle* raw = h.get();
  handles_.push_back(std::move(h));
  handleIndex_[raw] = raw;
  return raw;
}

// Separate from removeOne so that uninstallProtocols can empty a handle and still put interfaces
// back on it. Null, unknown and already retired handles are left alone.
void Firmware::retireIfEmpty(EFI_HANDLE handle) {
  Handle* h = lookup(handle);
  if (h != nullptr && h->protocols.empty()) h->live = false;
}

bool Firmware::devicePathExists(const EFI_DEVICE_PATH_PROTOCOL* path) const {
  const size_t size = DevicePathBytes(path);
  // A path that cannot be measured never counts as a duplicate, so it does not block an install.
  if (size == 0) return false;
  for (const auto& h : handles_) {
    if (!h->live) continue;
    const Protocol* p = findEntry(h.get(), kDevicePathGuid);
    if (p == nullptr || p->interface == nullptr) continue;
    const auto* other = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p->interface);
    // Sizes are compared first, so memcmp reads only bytes that both walks have already measured.
    if (DevicePathBytes(other) == size && std::memcmp(other, path, size) == 0) return true;
  }
  return false;
}

// Shared install step. A null *handle asks for a new handle; any other value must be live and must
// not carry the GUID yet, which keeps at most one interface per GUID on a handle. checkDevicePath
// adds the search for an equal device path on all live handles.
EFI_STATUS Firmware::installOne(EFI_HANDLE* handle, const EFI_GUID* guid, void* interface, bool checkDevicePath) {
  if (handle == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = nullptr;
  if (*handle != nullptr) {
    h = lookup(*handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    if (findEntry(h, *guid) != nullptr) return EFI_INVALID_PARAMETER;
  }
  if (checkDevicePath && SameGuid(*guid, kDevicePathGuid) && interface != nullptr &&
      devicePathExists(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(interface)))
    return EFI_ALREADY_STARTED;
  // The handle database takes memory for each interface it records.
  ++installSequence_;
  // Installs refused by the checks above do not advance the count. With installSequence_ at 5,
  // failProtocolInstall(2) stores 7: the next install becomes 6 and passes, the one after becomes
  // 7 and fails. Clearing the mark makes the fault strike once.
  if (failInstallAt_ != 0 && installSequence_ == failInstallAt_) {
    failInstallAt_ = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  // The handle is created only after the last check that can fail, so a refused install leaves a
  // null *handle null and no empty handle behind.
  if (h == nullptr) {
    *handle = newHandle();
    h = lookup(*handle);
  }
  // The running image, if there is one, is recorded as owner so that an unload can report
  // interfaces still pointing into it.
  h->protocols.push_back(Protocol{intern(*guid), interface, {}, runningImage()});
  ++protocolChanges_;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::releaseInterfaceUsers(EFI_HANDLE handle, const EFI_GUID* guid) {
  // Each BY_DRIVER agent is asked once; an agent that reports success but
  // keeps its open makes the release fail instead of looping.
  std::vector<EFI_HANDLE> asked;
  EFI_STATUS status = EFI_SUCCESS;
  for (;;) {
    // The search starts over on each pass because the previous disconnect may have changed the
    // opens or removed the interface altogether.
    Protocol* p = findEntry(lookup(handle), *guid);
    if (p == nullptr) break;
    EFI_HANDLE agent = nullptr;
    for (const auto& o : p->opens)
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          std::find(asked.begin(), asked.end(), o.agent) == asked.end()) {
        agent = o.agent;
        break;
      }
    if (agent == nullptr) break;
    asked.push_back(agent);
    status = disconnectController(handle, agent, nullptr);
    if (EFI_ERROR(status)) break;
  }
  Protocol* p = findEntry(lookup(handle), *guid);
  // With the drivers gone, opens that UEFI does not require anyone to close are dropped. One left
  // BY_CHILD_CONTROLLER, or EXCLUSIVE without BY_DRIVER, is neither disconnected nor dropped here,
  // so it makes the release fail below.
  if (!EFI_ERROR(status) && p != nullptr) {
    constexpr uint32_t kDroppable = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL |
                                    EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
    std::erase_if(p->opens, [](const OpenRecord& o) { return (o.attributes & kDroppable) != 0; });
  }
  if (EFI_ERROR(status) || (p != nullptr && !p->opens.empty())) {
    // Give the drivers that did let go their controller back.
    connectController(handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

// The interface pointer must match as well as the GUID. The handle stays live even when this takes
// its last interface; retiring it is the caller's job.
EFI_STATUS Firmware::removeOne(EFI_HANDLE handle, const EFI_GUID* guid, void* interface) {
  if (guid == nullptr || lookup(handle) == nullptr) return EFI_INVALID_PARAMETER;
  Protocol* p = findEntry(lookup(handle), *guid);
  if (p == nullptr || p->interface != interface) return EFI_NOT_FOUND;
  EFI_STATUS status = releaseInterfaceUsers(handle, guid);
  if (EFI_ERROR(status)) return status;
  // The openers' Stop ran in between: look the entry up again.
  Handle* h = lookup(handle);
  p = findEntry(h, *guid);
  if (p == nullptr || p->interface != interface) return EFI_NOT_FOUND;
  // The pointer is turned into an index for the erase. Later entries shift down, so installation
  // order is kept but p must not be used afterwards.
  h->protocols.erase(h->protocols.begin() + (p - h->protocols.data()));
  ++protocolChanges_;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- install / uninstall

EFI_STATUS Firmware::installProtocol(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface) {
  return installOne(handle, &guid, interface, false);
}

EFI_STATUS Firmware::uninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  EFI_STATUS status = removeOne(handle, &guid, interface);
  if (!EFI_ERROR(status)) retireIfEmpty(handle);
  return status;
}

EFI_STATUS Firmware::reinstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* oldInterface,
                                       void* newInterface) {
  if (lookup(handle) == nullptr) return EFI_INVALID_PARAMETER;
  Protocol* p = findEntry(lookup(handle), guid);
  if (p == nullptr || p->interface != oldInterface) return EFI_NOT_FOUND;
  EFI_STATUS status = releaseInterfaceUsers(handle, &guid);
  if (EFI_ERROR(status)) return status;
  p = findEntry(lookup(handle), guid);
  if (p == nullptr || p->interface != oldInterface) return EFI_NOT_FOUND;
  // The entry is changed in place, so it keeps its position among the handle's protocols.
  p->interface = newInterface;
  ++protocolChanges_;
  // Drivers that managed the old interface may now bind to the new one.
  const size_t calls = connectCalls_.size();
  connectController(handle, nullptr, nullptr, true);
  // The size taken before the call is the index of the entry it adds. Only outermost connects are
  // logged, so a reinstall made from inside another connect may add none, and then there is
  // nothing to mark.
  if (connectCalls_.size() > calls) connectCalls_[calls].reinstall = true;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::installProtocols(EFI_HANDLE* handle, const std::vector<ProtocolPair>& pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  // Notifications at TPL_NOTIFY or below stay pending until the whole set is in or rolled back. A
  // caller already above that level keeps its own TPL, because raising to a lower one is misuse.
  const EFI_TPL old = raiseTpl(tpl_ > TPL_NOTIFY ? tpl_ : TPL_NOTIFY);
  const EFI_HANDLE original = *handle;
  EFI_STATUS status = EFI_SUCCESS;
  size_t installed = 0;
  for (; installed < pairs.size(); ++installed) {
    // The first pair may create the handle; the following pairs then join it through the same
    // *handle.
    status = installOne(handle, pairs[installed].guid, pairs[installed].interface, true);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // Nothing can have opened the new interfaces yet (no callbacks ran), so
    // they come off directly.
    Handle* h = lookup(*handle);
    // installed is the index of the pair that failed, so counting down from it removes just the
    // earlier ones: a failure at index 2 takes off pairs 1 and 0.
    for (size_t i = installed; i-- > 0;) {
      Protocol* p = findEntry(h, *pairs[i].guid);
      if (p != nullptr) h->protocols.erase(h->protocols.begin() + (p - h->protocols.data()));
    }
    // Only a handle created by this call is retired. The caller's variable then gets its old value
    // back, so it never names the dead handle.
    if (original == nullptr && *handle != nullptr) retireIfEmpty(*handle);
    *handle = original;
  }
  // Reached on success and failure alike. Notifications held back by the raised TPL can run here,
  // before the caller sees the status.
  restoreTpl(old);
  return status;
}

EFI_STATUS Firmware::uninstallProtocols(EFI_HANDLE handle, const std::vector<ProtocolPair>& pairs) {
  if (lookup(handle) == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_SUCCESS;
  size_t removed = 0;
  // The handle is kept until the end so a failure can put everything back.
  for (; removed < pairs.size(); ++removed) {
    status = removeOne(handle, pairs[removed].guid, pairs[removed].interface);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // Restored interfaces go to the end of the list. If a handle holds A, B, C and the pairs are
    // A, B and a missing X, the order afterwards is C, A, B. The device path check is off, so a
    // restored path is not refused as a duplicate.
    for (size_t i = 0; i < removed; ++i) {
      EFI_HANDLE h = handle;
      installOne(&h, pairs[i].guid, pairs[i].interface, false);
    }
    // Drivers disconnected from the restored interfaces get them back.
    connectController(handle, nullptr, nullptr, true);
    // Whatever error stopped the removal, the caller sees this one status.
    return EFI_INVALID_PARAMETER;
  }
  retireIfEmpty(handle);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- lookups

EFI_STATUS Firmware::handleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
  return openProtocol(handle, guid, interface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// Appends matches in handle creation order. An empty result is reported as EFI_NOT_FOUND, so a
// successful search yields at least one handle.
EFI_STATUS Firmware::search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* searchKey,
                            std::vector<EFI_HANDLE>* found) const {
  (void)searchKey;
  switch (type) {
    case AllHandles:
      break;
    case ByProtocol:
      if (guid == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case ByRegisterNotify:  // no registration can exist: RegisterProtocolNotify is not provided
    default:
      return EFI_INVALID_PARAMETER;
  }
  for (const auto& h : handles_) {
    if (!h->live) continue;
    if (type == ByProtocol && findEntry(h.get(), *guid) == nullptr) continue;
    found->push_back(h.get());
  }
  return found->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Firmware::locateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* searchKey,
                                  UINTN* bufferSize, EFI_HANDLE* buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = search(type, guid, searchKey, &found);
  if (status == EFI_NOT_FOUND) *bufferSize = 0;
  if (EFI_ERROR(status)) return status;
  const UINTN need = found.size() * sizeof(EFI_HANDLE);
  // The size check comes before the buffer check so that a caller can ask for the size with a null
  // buffer. With three handles and 8-byte pointers, a size of 0 comes back as 24 with
  // EFI_BUFFER_TOO_SMALL, and a second call with 24 bytes succeeds.
  if (*bufferSize < need) {
    *bufferSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, found.data(), need);
  *bufferSize = need;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* searchKey,
                                        UINTN* count, EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = search(type, guid, searchKey, &found);
  if (EFI_ERROR(status)) return status;
  void* block = nullptr;
  // The array comes from the firmware's pool, so it counts in the pool statistics, is subject to
  // allocation faults and must be released by the caller with freePool.
  status = allocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &block);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  std::memcpy(block, found.data(), found.size() * sizeof(EFI_HANDLE));
  *buffer = static_cast<EFI_HANDLE*>(block);
  *count = found.size();
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::locateProtocol(const EFI_GUID* guid, void* registration, void** interface) {
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) return EFI_NOT_FOUND;  // no notify registrations exist
  for (const auto& h : handles_) {
    if (!h->live) continue;
    // The oldest live handle with the protocol wins. Its interface may be null, so callers should
    // judge by the status and not by the pointer.
    if (const Protocol* p = findEntry(h.get(), *guid)) {
      *interface = p->interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::protocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  Handle* h = lookup(handle);
  if (h == nullptr || buffer == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  void* block = nullptr;
  EFI_STATUS status = allocatePool(EfiBootServicesData, h->protocols.size() * sizeof(EFI_GUID*), &block);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto** guids = static_cast<EFI_GUID**>(block);
  // The caller owns and frees the array but not the GUIDs: the pointers lead to the interned
  // copies shared by all handles, so writing through them would change the protocol's identity
  // everywhere.
  for (size_t i = 0; i < h->protocols.size(); ++i) guids[i] = const_cast<EFI_GUID*>(h->protocols[i].guid);
  *buffer = guids;
  *count = h->protocols.size();
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- introspection

std::vector<EFI_HANDLE> Firmware::handles() const {
  std::vector<EFI_HANDLE> out;
  for (const auto& h : handles_)
    if (h->live) out.push_back(h.get());
  return out;
}

bool Firmware::isHandle(EFI_HANDLE handle) const { return lookup(handle) != nullptr; }

uint64_t Firmware::handleSerial(EFI_HANDLE handle) const {
  // Goes to the index directly because lookup() would hide retired handles.
  auto it = handleIndex_.find(handle);
  return it == handleIndex_.end() ? 0 : it->second->serial;
}

// Returns copies, so the result stays usable while drivers connect or interfaces are removed, but
// does not follow those changes.
std::vector<ProtocolRecord> Firmware::protocols(EFI_HANDLE handle) const {
  std::vector<ProtocolRecord> out;
  if (Handle* h = lookup(handle))
    for (const auto& p : h->protocols) out.push_back(ProtocolRecord{*p.guid, p.interface, p.opens});
  return out;
}

void* Firmware::findProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const {
  const Protocol* p = findEntry(lookup(handle), guid);
  // A protocol installed with a null interface gives the same result as an absent one; protocols()
  // tells them apart.
  return p == nullptr ? nullptr : p->interface;
}

std::vector<OpenRecord> Firmware::openInformation(EFI_HANDLE handle, const EFI_GUID& guid) const {
  const Protocol* p = findEntry(lookup(handle), guid);
  return p == nullptr ? std::vector<OpenRecord>{} : p->opens;
}

}  // namespace sim
