// The simulated UEFI firmware: boot services with the semantics a UEFI
// driver relies on (handle database, open-protocol rules, driver
// connection, TPL and timer events on the machine's virtual clock, pool
// memory with accounting and fault injection, in-process driver images).
//
// A driver under test reaches it only through systemTable() /
// bootServices(): every table entry is an EFIAPI function forwarding to the
// one active Firmware instance (there is at most one at a time; the
// constructor throws std::logic_error if another one is alive). The public
// C++ members below are the same operations for the harness, plus
// introspection for tools and tests. They follow UEFI status semantics and
// never throw for bad arguments.
//
// Decisions where UEFI leaves room:
// - TEST_PROTOCOL opens and opens with a NULL AgentHandle leave no open
//   record (the caller need not close them). HandleProtocol opens
//   BY_HANDLE_PROTOCOL with a NULL agent, so it is not recorded either.
// - Handles and events are never reused: a removed handle or closed event
//   keeps its (retired) address, so a stale handle is reliably rejected
//   with EFI_INVALID_PARAMETER instead of aliasing a new one.
// - Timer due times are exact virtual microseconds (TriggerTime in 100 ns
//   units rounded up). A TriggerTime of 0 means one timer tick
//   (timerTickUs(), default 1000 us): periodic 0 fires every tick, relative
//   0 on the next tick. Stall and advance() step the clock from due time to
//   due time, so every period fires at its own virtual time.
// - A notification runs at most once per dispatch pass; if it re-signals
//   itself (or its timer comes due again while it stalls) it stays pending
//   for the next pass instead of livelocking the dispatcher.
// - WaitForEvent fails with EFI_NOT_READY when none of its events can ever
//   be signalled (no armed timer and nothing pending), instead of hanging.
// - DisconnectController does not call Stop(0 children) while children of
//   the driver remain after a successful Stop(children): it returns
//   EFI_DEVICE_ERROR and records a diagnostic.
// - A failing image entry point unloads the image: the Loaded Image
//   protocol is removed and the opens the image made are closed.
// - Timers are checked whenever the clock moves (a Stall, a hardware model's
//   wait, advance()): one that came due is signalled at once and its
//   notification runs when the TPL is below the event's notify TPL; while
//   the TPL is raised it stays pending and runs in the RestoreTPL that
//   lowers the TPL below it, before RestoreTPL returns.
// - An image whose entry point fails but leaves protocols on its image
//   handle gets a diagnostic: the firmware unloads it, so those interfaces
//   point into freed memory.
// - Misuse that UEFI leaves undefined (RaiseTPL below the current level,
//   RestoreTPL above it, FreePool of an unknown pointer, ...) is refused
//   and recorded in diagnostics().
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/common/virtual_clock.h"
#include "uefi/uefi.h"

namespace sim {

// One open of a protocol interface (what OpenProtocolInformation reports).
struct OpenRecord {
  EFI_HANDLE agent = nullptr;
  EFI_HANDLE controller = nullptr;
  uint32_t attributes = 0;
  uint32_t openCount = 0;
};

// A protocol interface on a handle, with its opens.
struct ProtocolRecord {
  EFI_GUID guid{};
  void* interface = nullptr;
  std::vector<OpenRecord> opens;
};

struct PoolStatistics {
  uint64_t liveBlocks = 0;
  uint64_t liveBytes = 0;
  uint64_t peakBlocks = 0;
  uint64_t peakBytes = 0;
  uint64_t totalAllocations = 0;  // successful AllocatePool calls
  uint64_t totalFrees = 0;        // successful FreePool calls
  uint64_t failedAllocations = 0; // refused by fault injection
  uint64_t freeErrors = 0;        // FreePool of NULL or an unknown pointer
};

// A live pool block, as the leak report lists it.
struct PoolBlock {
  void* address = nullptr;
  size_t size = 0;
  uint64_t sequence = 0;  // allocation attempt number since construction (1 = first)
  EFI_MEMORY_TYPE type = EfiBootServicesData;
};

class Firmware {
 public:
  // Junk written over pool memory on allocation and on free, so reads of
  // uninitialised or freed memory show up.
  static constexpr uint8_t kAllocJunk = 0xAF;
  static constexpr uint8_t kFreeJunk = 0xDF;

  explicit Firmware(VirtualClock& clock);
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The instance the EFIAPI entries forward to (nullptr when none is alive).
  static Firmware* active();

  EFI_SYSTEM_TABLE* systemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES* bootServices() { return &bootServices_; }
  VirtualClock& clock() { return clock_; }

  // ---------------------------------------------------------------- handles
  // Live handles in creation order.
  std::vector<EFI_HANDLE> handles() const;
  bool isHandle(EFI_HANDLE handle) const;
  // Creation serial of a live or retired handle (1 = first), 0 if unknown.
  uint64_t handleSerial(EFI_HANDLE handle) const;
  // Protocols on a handle in installation order (empty for unknown handles).
  std::vector<ProtocolRecord> protocols(EFI_HANDLE handle) const;
  // Interface of `guid` on `handle`, or nullptr.
  void* findProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const;
  // Opens of `guid` on `handle` (empty when absent).
  std::vector<OpenRecord> openInformation(EFI_HANDLE handle, const EFI_GUID& guid) const;

  EFI_STATUS installProtocol(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface);
  EFI_STATUS uninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  EFI_STATUS reinstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* oldInterface, void* newInterface);
  // Pairs installed all-or-nothing, as InstallMultipleProtocolInterfaces.
  struct ProtocolPair {
    const EFI_GUID* guid;
    void* interface;
  };
  EFI_STATUS installProtocols(EFI_HANDLE* handle, const std::vector<ProtocolPair>& pairs);
  EFI_STATUS uninstallProtocols(EFI_HANDLE handle, const std::vector<ProtocolPair>& pairs);
  // Fault injection: the nth protocol interface install from now (1 = the
  // next; one call of InstallMultipleProtocolInterfaces makes one per pair)
  // fails with EFI_OUT_OF_RESOURCES, as a firmware short of memory for its
  // handle database does. 0 clears it.
  void failProtocolInstall(uint64_t nth) { failInstallAt_ = nth == 0 ? 0 : installSequence_ + nth; }
  EFI_STATUS handleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface);
  EFI_STATUS locateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* searchKey, UINTN* bufferSize,
                          EFI_HANDLE* buffer);
  EFI_STATUS locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* searchKey,
                                UINTN* count, EFI_HANDLE** buffer);
  EFI_STATUS locateProtocol(const EFI_GUID* guid, void* registration, void** interface);
  EFI_STATUS protocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count);

  // ---------------------------------------------------------------- open protocol
  EFI_STATUS openProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, uint32_t attributes);
  EFI_STATUS closeProtocol(EFI_HANDLE handle, const EFI_GUID* guid, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS openProtocolInformation(EFI_HANDLE handle, const EFI_GUID* guid,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);

  // ---------------------------------------------------------------- drivers
  // `drivers` is a NULL-terminated list of Driver Binding handles tried first.
  EFI_STATUS connectController(EFI_HANDLE controller, EFI_HANDLE* drivers = nullptr,
                               EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath = nullptr, bool recursive = false);
  EFI_STATUS disconnectController(EFI_HANDLE controller, EFI_HANDLE driver = nullptr, EFI_HANDLE child = nullptr);
  // Handles `controller`'s drivers opened protocols on BY_CHILD_CONTROLLER
  // (only `driver`'s when given), in first-open order.
  std::vector<EFI_HANDLE> childrenOf(EFI_HANDLE controller, EFI_HANDLE driver = nullptr) const;
  // Agents holding a BY_DRIVER open on a protocol of `controller`.
  std::vector<EFI_HANDLE> driversOf(EFI_HANDLE controller) const;
  // Outermost ConnectController calls (from the harness or a driver), in order.
  struct ConnectCall {
    EFI_HANDLE controller = nullptr;
    bool remainingPath = false;
    bool recursive = false;
    uint64_t atUs = 0;
    bool reinstall = false;  // the firmware's own, after ReinstallProtocolInterface
  };
  const std::vector<ConnectCall>& connectCalls() const { return connectCalls_; }
  // Protocol interfaces installed, uninstalled or reinstalled so far.
  uint64_t protocolChanges() const { return protocolChanges_; }

  // ---------------------------------------------------------------- images
  // Creates an image handle with EFI_LOADED_IMAGE_PROTOCOL (SystemTable set,
  // Unload NULL) and calls `entry` through its EFIAPI pointer. *imageHandle
  // receives the handle even when the entry point fails (the image is then
  // unloaded). Returns the entry point's status.
  EFI_STATUS loadDriver(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE* imageHandle);
  // Calls the image's Unload (EFI_UNSUPPORTED when it has none); on success
  // removes its Loaded Image protocol and closes the opens it left.
  EFI_STATUS unloadImage(EFI_HANDLE imageHandle);
  // Images loaded and not unloaded, in load order.
  std::vector<EFI_HANDLE> images() const;

  // ---------------------------------------------------------------- TPL, events, time
  EFI_TPL currentTpl() const { return tpl_; }
  EFI_TPL raiseTpl(EFI_TPL newTpl);
  void restoreTpl(EFI_TPL oldTpl);
  EFI_STATUS createEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void* context,
                         EFI_EVENT* event);
  EFI_STATUS setTimer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t triggerTime100ns);
  EFI_STATUS signalEvent(EFI_EVENT event);
  EFI_STATUS checkEvent(EFI_EVENT event);
  EFI_STATUS closeEvent(EFI_EVENT event);
  EFI_STATUS waitForEvent(UINTN count, EFI_EVENT* events, UINTN* index);
  // Lets `us` microseconds of virtual time pass; timers fire at their due
  // times when the current TPL allows (Stall does the same).
  void advance(uint64_t us);
  // A driver's wait: on the clock's timeline as the firmware served it.
  EFI_STATUS stall(uint64_t us) {
    clock_.timeline().stall(clock_.now(), us);
    advance(us);
    return EFI_SUCCESS;
  }
  uint64_t timerTickUs() const { return tickUs_; }
  // The earliest due time of an armed timer (false when none is armed).
  bool nextTimerDue(uint64_t* due) const { return nextDue(due); }
  void setTimerTickUs(uint64_t us) { tickUs_ = us == 0 ? 1 : us; }
  // Events created and not closed.
  size_t liveEvents() const;
  // Times the notification function of `event` ran (0 for unknown events).
  uint64_t notifyCount(EFI_EVENT event) const;
  // Notification functions run so far, of every event.
  uint64_t notificationsRun() const { return notificationsRun_; }
  bool isEvent(EFI_EVENT event) const;
  // Called after each notification function returns, with the event and
  // the virtual time it started at (a firmware's event trace).
  using NotificationObserver = std::function<void(EFI_EVENT event, uint64_t startUs)>;
  void setNotificationObserver(NotificationObserver observer) { notificationObserver_ = std::move(observer); }

  // ---------------------------------------------------------------- pool
  EFI_STATUS allocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  EFI_STATUS freePool(void* buffer);
  PoolStatistics poolStatistics() const { return pool_; }
  // Live blocks in allocation order.
  std::vector<PoolBlock> leakReport() const;
  // Allocation attempts so far (the sequence number of the last one).
  uint64_t allocationAttempts() const { return allocSequence_; }
  // Fault injection: the nth allocation attempt from now (1 = the next)
  // fails with EFI_OUT_OF_RESOURCES.
  void failAllocation(uint64_t nth);
  // Every allocation attempt from the nth from now on fails.
  void failAllocationsFrom(uint64_t nth);
  void clearAllocationFaults();

  // ---------------------------------------------------------------- misc
  EFI_STATUS calculateCrc32(const void* data, UINTN size, uint32_t* crc);
  EFI_STATUS nextMonotonicCount(uint64_t* count);
  static uint32_t crc32(const void* data, size_t size);

  // ---------------------------------------------------------------- names and diagnostics
  // The standard UEFI protocols and the driver's own GUIDs are registered.
  void registerGuidName(const EFI_GUID& guid, const std::string& name);
  // Registered name, or the GUID in registry format.
  std::string guidName(const EFI_GUID& guid) const;
  static std::string guidText(const EFI_GUID& guid);
  // Misuse the firmware refused or repaired, in order.
  const std::vector<std::string>& diagnostics() const { return diagnostics_; }
  // Misuse a simulated device saw (the firmware's log of hardware misuse).
  void reportDiagnostic(std::string message) { note(std::move(message)); }
  void clearDiagnostics() { diagnostics_.clear(); }

 private:
  struct Protocol {
    const EFI_GUID* guid;  // interned, stable
    void* interface;
    std::vector<OpenRecord> opens;
    EFI_HANDLE owner = nullptr;  // the image whose code installed it (see RunningImage)
  };
  struct Handle {
    uint64_t serial = 0;
    bool live = true;
    std::vector<Protocol> protocols;
  };
  struct Event {
    EFI_HANDLE owner = nullptr;  // the image whose code created it
    uint32_t type = 0;
    EFI_TPL notifyTpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    void* context = nullptr;
    bool live = true;
    bool signaled = false;  // wait-type and plain events
    bool pending = false;   // notify-signal events queued for notification
    uint64_t pendingOrder = 0;
    EFI_TIMER_DELAY timerType = TimerCancel;
    uint64_t dueUs = 0;
    uint64_t periodUs = 0;
    uint64_t notifications = 0;
  };
  struct Block {
    size_t size;
    uint64_t sequence;
    EFI_MEMORY_TYPE type;
  };
  struct Image {
    EFI_HANDLE handle;
    std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL> loadedImage;
  };

  void buildTables();
  void note(std::string message);

  // Images run in-process, so no address range tells an image's code and
  // data apart. What an image's code installs or creates while the
  // firmware runs it (its entry point, its driver binding's Supported,
  // Start and Stop, its Unload) is taken as pointing into the image.
  struct RunningImage {
    RunningImage(Firmware& f, EFI_HANDLE image) : firmware(f) { f.runningImages_.push_back(image); }
    ~RunningImage() { firmware.runningImages_.pop_back(); }
    Firmware& firmware;
  };
  EFI_HANDLE runningImage() const { return runningImages_.empty() ? nullptr : runningImages_.back(); }
  // After an unload: what still points into the image is reported.
  void reportLeftPointingInto(EFI_HANDLE image);

  // handle database
  Handle* lookup(EFI_HANDLE handle) const;
  Protocol* findEntry(Handle* h, const EFI_GUID& guid) const;
  const EFI_GUID* intern(const EFI_GUID& guid);
  EFI_HANDLE newHandle();
  void retireIfEmpty(EFI_HANDLE handle);
  EFI_STATUS installOne(EFI_HANDLE* handle, const EFI_GUID* guid, void* interface, bool checkDevicePath);
  EFI_STATUS removeOne(EFI_HANDLE handle, const EFI_GUID* guid, void* interface);
  // Disconnects the BY_DRIVER openers of the interface and drops
  // GET/BY_HANDLE/TEST opens; EFI_ACCESS_DENIED (with the controller
  // reconnected) if any open remains.
  EFI_STATUS releaseInterfaceUsers(EFI_HANDLE handle, const EFI_GUID* guid);
  bool devicePathExists(const EFI_DEVICE_PATH_PROTOCOL* path) const;
  EFI_STATUS search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* searchKey,
                    std::vector<EFI_HANDLE>* found) const;

  // driver connection
  EFI_STATUS connectOne(EFI_HANDLE controller, EFI_HANDLE* drivers, EFI_DEVICE_PATH_PROTOCOL* remaining,
                        bool recursive);
  EFI_STATUS disconnectDriver(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  size_t closeOpensByAgent(EFI_HANDLE agent);
  void finishUnload(EFI_HANDLE imageHandle);

  // events
  Event* lookupEvent(EFI_EVENT event) const;
  void markPending(Event* e);
  void dispatchPending();
  void onClock(uint64_t now);
  bool nextDue(uint64_t* due) const;

  VirtualClock& clock_;
  uint64_t instance_ = 0;  // distinguishes us from an earlier instance at the same address
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};

  std::vector<std::unique_ptr<Handle>> handles_;  // creation order, retired ones stay
  std::map<const void*, Handle*> handleIndex_;
  std::deque<EFI_GUID> guids_;
  uint64_t handleSerial_ = 0;

  std::vector<Image> images_;
  std::vector<EFI_HANDLE> runningImages_;
  std::vector<std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> retiredImages_;

  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<std::unique_ptr<Event>> events_;
  std::map<const void*, Event*> eventIndex_;
  uint64_t pendingSerial_ = 0;
  uint64_t tickUs_ = 1000;
  std::vector<ConnectCall> connectCalls_;
  uint64_t protocolChanges_ = 0;
  uint64_t notificationsRun_ = 0;
  uint64_t installSequence_ = 0;
  uint64_t failInstallAt_ = 0;  // 0 = off
  NotificationObserver notificationObserver_;

  std::map<void*, Block> blocks_;
  PoolStatistics pool_;
  uint64_t allocSequence_ = 0;
  std::set<uint64_t> failAt_;
  uint64_t failFrom_ = 0;  // 0 = off

  uint64_t monotonic_ = 0;
  std::map<std::string, std::string> guidNames_;
  std::vector<std::string> diagnostics_;
  // Handles being connected / disconnected further up the call chain, so a
  // child that names its own ancestor does not recurse forever.
  std::vector<EFI_HANDLE> connectStack_;
  std::vector<EFI_HANDLE> disconnectStack_;
};

}  // namespace sim
