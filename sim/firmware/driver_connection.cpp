// ConnectController / DisconnectController: driving Driver Binding
// Supported/Start/Stop over controllers and the children their drivers
// create.
#include <algorithm>

#include "sim/firmware/firmware.h"

namespace sim {

namespace {

constexpr EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
// A NULL-terminated driver list longer than this is taken as unterminated.
constexpr size_t kMaxDriverList = 1024;

template <typename T>
bool Contains(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Removes the last occurrence of `x` pushed by the matching call.
struct StackGuard {
  // A reference to the caller's stack, so the handle is popped on whichever return path is taken.
  // Guards must end in reverse order of creation, which scoped locals guarantee.
  std::vector<EFI_HANDLE>& stack;
  StackGuard(std::vector<EFI_HANDLE>& s, EFI_HANDLE h) : stack(s) { stack.push_back(h); }
  ~StackGuard() { stack.pop_back(); }
};

}  // namespace

// Collects the live handles that opened a protocol on the controller as its children, for one
// driver or, with a null driver, for all. A child that opened several protocols is listed once.
// The result is a copy, so callers can go on using it while Start or Stop changes the open
// records.
std::vector<EFI_HANDLE> Firmware::childrenOf(EFI_HANDLE controller, EFI_HANDLE driver) const {
  std::vector<EFI_HANDLE> out;
  Handle* h = lookup(controller);
  if (h == nullptr) return out;
  for (const auto& p : h->protocols)
    for (const auto& o : p.opens)
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && (driver == nullptr || o.agent == driver) &&
          lookup(o.controller) != nullptr && !Contains(out, o.controller))
        out.push_back(o.controller);
  return out;
}

// A driver manages the controller when it holds a BY_DRIVER open on one of its protocols; one
// holding several is listed once.
std::vector<EFI_HANDLE> Firmware::driversOf(EFI_HANDLE controller) const {
  std::vector<EFI_HANDLE> out;
  Handle* h = lookup(controller);
  if (h == nullptr) return out;
  for (const auto& p : h->protocols)
    for (const auto& o : p.opens)
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && !Contains(out, o.agent)) out.push_back(o.agent);
  return out;
}

EFI_STATUS Firmware::connectController(EFI_HANDLE controller, EFI_HANDLE* drivers,
                                       EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath, bool recursive) {
  if (lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
  // Only the outermost call is recorded. Connects made by a driver's Start or by the recursion
  // into children find the stack occupied.
  if (connectStack_.empty())
    connectCalls_.push_back(ConnectCall{controller, remainingDevicePath != nullptr, recursive, clock_.now()});
  // Breaks the loop that would arise if a driver's Start connected the controller it is being
  // started on.
  if (Contains(connectStack_, controller)) return EFI_SUCCESS;  // already being connected further up
  StackGuard guard(connectStack_, controller);
  return connectOne(controller, drivers, remainingDevicePath, recursive);
}

EFI_STATUS Firmware::connectOne(EFI_HANDLE controller, EFI_HANDLE* drivers, EFI_DEVICE_PATH_PROTOCOL* remaining,
                                bool recursive) {
  // Taken before any Start, because the final status must also report success for a controller
  // that had a driver already, even if nothing new starts.
  const bool wasBound = !driversOf(controller).empty();

  // The caller's drivers first, in its order; then every Driver Binding in
  // the database, highest Version first (ties in installation order).
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> order;
  if (drivers != nullptr) {
    for (size_t i = 0; i < kMaxDriverList && drivers[i] != nullptr; ++i) {
      auto* b = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(findProtocol(drivers[i], kDriverBindingGuid));
      // List entries without a Driver Binding are skipped, and a repeated one keeps its first
      // position.
      if (b != nullptr && !Contains(order, b)) order.push_back(b);
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> rest;
  for (const auto& h : handles_) {
    if (!h->live) continue;
    // Drivers the caller named are left out of the rest, so they keep their place in front
    // whatever their Version.
    auto* b = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(findProtocol(h.get(), kDriverBindingGuid));
    if (b != nullptr && !Contains(order, b) && !Contains(rest, b)) rest.push_back(b);
  }
  std::stable_sort(rest.begin(), rest.end(),
                   [](const EFI_DRIVER_BINDING_PROTOCOL* a, const EFI_DRIVER_BINDING_PROTOCOL* b) {
                     return a->Version > b->Version;
                   });
  order.insert(order.end(), rest.begin(), rest.end());

  // Each driver gets at most one Start per call; after every Start the
  // search begins again from the most preferred driver.
  std::vector<bool> tried(order.size(), false);
  bool started = false;
  bool found = true;
  // A Start may remove the controller itself, hence the lookup on each round. The loop ends
  // because each further round needs a driver newly marked as tried.
  while (found && lookup(controller) != nullptr) {
    found = false;
    for (size_t i = 0; i < order.size(); ++i) {
      if (tried[i]) continue;
      EFI_DRIVER_BINDING_PROTOCOL* b = order[i];
      EFI_STATUS supported;
      {
        RunningImage running(*this, b->ImageHandle);
        supported = b->Supported(b, controller, remaining);
      }
      // Not marked as tried, so the driver is asked again after the next Start. With order A, B: A
      // declines, B starts, then A gets another chance on what B installed.
      if (supported != EFI_SUCCESS) continue;
      // Set before Start and whatever its outcome, so a driver whose Start fails is not started
      // again in this call.
      tried[i] = true;
      found = true;
      const uint64_t startedAt = clock_.now();
      EFI_STATUS status;
      {
        RunningImage running(*this, b->ImageHandle);
        status = b->Start(b, controller, remaining);
      }
      clock_.timeline().add(TimelineSpan::Call, "firmware", "Start", startedAt, clock_.now());
      if (!EFI_ERROR(status)) started = true;
      break;
    }
  }

  // Runs after the controller's own drivers, since their Start may have created the children. The
  // children's results do not affect the returned status, and the caller's driver list is not
  // passed down.
  if (recursive && lookup(controller) != nullptr)
    for (EFI_HANDLE child : childrenOf(controller)) connectController(child, nullptr, nullptr, true);

  return (started || wasBound) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Firmware::disconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  if (lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
  if (driver != nullptr && lookup(driver) == nullptr) return EFI_INVALID_PARAMETER;
  if (child != nullptr && lookup(child) == nullptr) return EFI_INVALID_PARAMETER;
  // A Stop that disconnects its own controller again ends here instead of recursing.
  if (Contains(disconnectStack_, controller)) return EFI_SUCCESS;  // already being disconnected further up
  StackGuard guard(disconnectStack_, controller);

  std::vector<EFI_HANDLE> agents = driversOf(controller);
  // Naming a driver that does not manage the controller leaves nothing to stop, and the call
  // succeeds.
  if (driver != nullptr) agents = Contains(agents, driver) ? std::vector<EFI_HANDLE>{driver} : std::vector<EFI_HANDLE>{};
  EFI_STATUS result = EFI_SUCCESS;
  for (EFI_HANDLE agent : agents) {
    // Stopping an earlier driver may have removed the controller handle.
    if (lookup(controller) == nullptr) break;
    EFI_STATUS status = disconnectDriver(controller, agent, child);
    // The first error is kept, but the remaining drivers are still stopped.
    if (EFI_ERROR(status) && !EFI_ERROR(result)) result = status;
  }
  return result;
}

// Stops one driver in two stages, as Driver Binding expects: first Stop with the list of children,
// then Stop with none to release the controller. The second stage is reached only when the first
// left no children.
EFI_STATUS Firmware::disconnectDriver(EFI_HANDLE controller, EFI_HANDLE agent, EFI_HANDLE child) {
  auto* b = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(findProtocol(agent, kDriverBindingGuid));
  if (b == nullptr) {
    note("DisconnectController: agent holding a BY_DRIVER open has no Driver Binding");
    return EFI_INVALID_PARAMETER;
  }
  // Taken before anything is stopped; the size of this list later decides whether the named child
  // was the only one.
  const std::vector<EFI_HANDLE> children = childrenOf(controller, agent);
  // disconnectController asks each managing driver in turn, so a child belonging to another driver
  // is no error here.
  if (child != nullptr && !Contains(children, child)) return EFI_SUCCESS;
  std::vector<EFI_HANDLE> stop = child != nullptr ? std::vector<EFI_HANDLE>{child} : children;

  // Whatever is bound to the children lets go before they are destroyed.
  for (EFI_HANDLE c : stop)
    if (lookup(c) != nullptr) disconnectController(c, nullptr, nullptr);

  if (!stop.empty()) {
    EFI_STATUS status;
    {
      RunningImage running(*this, b->ImageHandle);
      status = b->Stop(b, controller, stop.size(), stop.data());
    }
    // The driver still has its children, so the controller must not be stopped under them.
    if (EFI_ERROR(status)) return status;
  }
  // Stopping one child of several leaves the controller bound.
  if (child != nullptr && children.size() > 1) return EFI_SUCCESS;
  // Asked afresh rather than taken from the earlier list, to check what Stop really did.
  if (!childrenOf(controller, agent).empty()) {
    note("DisconnectController: Stop reported success but children remain; controller not stopped");
    return EFI_DEVICE_ERROR;
  }
  RunningImage running(*this, b->ImageHandle);
  return b->Stop(b, controller, 0, nullptr);
}

}  // namespace sim
