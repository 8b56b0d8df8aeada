// Construction, the system table and boot services table, the EFIAPI
// entries that forward to the active instance, GUID names, CRC and the
// small miscellaneous services.
#include "sim/firmware/firmware.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// The boot services are plain functions without an instance argument, so they reach the firmware
// through this pointer. The constructor keeps it to one instance at a time.
Firmware* gActive = nullptr;
// Serial number of the instance in gActive, 0 when there is none. It is needed beside the pointer
// because a later instance can be built at the address of an earlier one.
uint64_t gActiveInstance = 0;
// Only counts up, so a number is not handed out again after its instance is gone; the first
// instance gets 1.
uint64_t gInstances = 0;

// Major version in the upper half, minor in the lower: 2 and 70 give 0x00020046, which is UEFI
// 2.7.
constexpr uint32_t kUefiRevision = (2u << 16) | 70u;
// Guards against a caller that forgets the NULL that ends a variadic list.
constexpr size_t kMaxVariadicPairs = 64;

// The GUID macros are brace initialisers; naming them as constants lets the constructor pass them
// by reference to registerGuidName.
constexpr EFI_GUID kPciIo = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID kDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID kLoadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID kDriverBinding = EFI_DRIVER_BINDING_PROTOCOL_GUID;
constexpr EFI_GUID kComponentName2 = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
constexpr EFI_GUID kGraphicsOutput = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
constexpr EFI_GUID kEdidDiscovered = EFI_EDID_DISCOVERED_PROTOCOL_GUID;
constexpr EFI_GUID kEdidActive = EFI_EDID_ACTIVE_PROTOCOL_GUID;
constexpr EFI_GUID kEdidOverride = EFI_EDID_OVERRIDE_PROTOCOL_GUID;
constexpr EFI_GUID kDriverString = DRIVER_STRING_PROTOCOL_GUID;
constexpr EFI_GUID kDriverVersionName = DRIVER_VERSION_NAME_PROTOCOL_GUID;
constexpr EFI_GUID kDisplayAuxAccess = DISPLAY_AUX_ACCESS_PROTOCOL_GUID;
constexpr EFI_GUID kDisplayChildId = DISPLAY_CHILD_ID_GUID;
constexpr EFI_GUID kPanelBrightness = PANEL_BRIGHTNESS_PROTOCOL_GUID;
constexpr EFI_GUID kPanelDpcdAccess = PANEL_DPCD_ACCESS_PROTOCOL_GUID;

// Static storage, because the system table keeps a pointer to this text.
const char16_t kVendor[] = u"Simulated firmware";

// Null while no instance exists. The forwarding entries below that return a status then answer
// EFI_NOT_READY instead of following the pointer.
Firmware* fw() { return Firmware::active(); }

// ---- task priority
EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL NewTpl) { return fw() ? fw()->raiseTpl(NewTpl) : NewTpl; }
// There is no status to return, so without an instance the call has no effect.
VOID EFIAPI RestoreTplEntry(EFI_TPL OldTpl) {
  if (fw()) fw()->restoreTpl(OldTpl);
}

// ---- memory
EFI_STATUS EFIAPI AllocatePagesEntry(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*) {
  // Page services are not modelled. The table slot is still filled, here and for the other
  // unsupported services, so a caller gets a status rather than a jump through a null pointer.
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreePagesEntry(EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetMemoryMapEntry(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  return fw() ? fw()->allocatePool(PoolType, Size, Buffer) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI FreePoolEntry(VOID* Buffer) { return fw() ? fw()->freePool(Buffer) : EFI_NOT_READY; }

// ---- events
EFI_STATUS EFIAPI CreateEventEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   VOID* NotifyContext, EFI_EVENT* Event) {
  return fw() ? fw()->createEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI SetTimerEntry(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return fw() ? fw()->setTimer(Event, Type, TriggerTime) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI WaitForEventEntry(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index) {
  return fw() ? fw()->waitForEvent(NumberOfEvents, Event, Index) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI SignalEventEntry(EFI_EVENT Event) { return fw() ? fw()->signalEvent(Event) : EFI_NOT_READY; }
EFI_STATUS EFIAPI CloseEventEntry(EFI_EVENT Event) { return fw() ? fw()->closeEvent(Event) : EFI_NOT_READY; }
EFI_STATUS EFIAPI CheckEventEntry(EFI_EVENT Event) { return fw() ? fw()->checkEvent(Event) : EFI_NOT_READY; }
EFI_STATUS EFIAPI CreateEventExEntry(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     CONST VOID* NotifyContext, CONST EFI_GUID* EventGroup, EFI_EVENT* Event) {
  if (EventGroup != nullptr) return EFI_UNSUPPORTED;  // event groups are not modelled
  // The cast only drops const to fit createEvent, which stores the context and hands it back to
  // the notification function unread.
  return fw() ? fw()->createEvent(Type, NotifyTpl, NotifyFunction, const_cast<VOID*>(NotifyContext), Event)
              : EFI_NOT_READY;
}

// ---- protocol handlers
EFI_STATUS EFIAPI InstallProtocolInterfaceEntry(EFI_HANDLE* Handle, EFI_GUID* Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID* Interface) {
  if (!fw()) return EFI_NOT_READY;
  // The GUID pointer has to be checked at this level, because installProtocol takes the GUID
  // itself and the call dereferences it. Native is the single interface type UEFI defines, so
  // other values are bad arguments.
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE)
    return EFI_INVALID_PARAMETER;
  return fw()->installProtocol(Handle, *Protocol, Interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterfaceEntry(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID* OldInterface,
                                                  VOID* NewInterface) {
  if (!fw()) return EFI_NOT_READY;
  // Checked before the dereference in the call below; the same holds for the uninstall entry.
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return fw()->reinstallProtocol(Handle, *Protocol, OldInterface, NewInterface);
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceEntry(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID* Interface) {
  if (!fw()) return EFI_NOT_READY;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return fw()->uninstallProtocol(Handle, *Protocol, Interface);
}
EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID** Interface) {
  return fw() ? fw()->handleProtocol(Handle, Protocol, Interface) : EFI_NOT_READY;
}
// A caller cannot wait for a protocol to appear through this service and has to look it up itself.
EFI_STATUS EFIAPI RegisterProtocolNotifyEntry(EFI_GUID*, EFI_EVENT, VOID**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI LocateHandleEntry(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, VOID* SearchKey,
                                    UINTN* BufferSize, EFI_HANDLE* Buffer) {
  return fw() ? fw()->locateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI LocateDevicePathEntry(EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**, EFI_HANDLE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI InstallConfigurationTableEntry(EFI_GUID*, VOID*) { return EFI_UNSUPPORTED; }

// ---- images
EFI_STATUS EFIAPI LoadImageEntry(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*) {
  return EFI_UNSUPPORTED;  // images are loaded in-process through loadDriver()
}
EFI_STATUS EFIAPI StartImageEntry(EFI_HANDLE, UINTN*, CHAR16**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExitEntry(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnloadImageEntry(EFI_HANDLE ImageHandle) {
  return fw() ? fw()->unloadImage(ImageHandle) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI ExitBootServicesEntry(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }

// ---- miscellaneous
EFI_STATUS EFIAPI GetNextMonotonicCountEntry(UINT64* Count) {
  return fw() ? fw()->nextMonotonicCount(Count) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI StallEntry(UINTN Microseconds) { return fw() ? fw()->stall(Microseconds) : EFI_NOT_READY; }
EFI_STATUS EFIAPI SetWatchdogTimerEntry(UINTN, UINT64, UINTN, CHAR16*) {
  return EFI_UNSUPPORTED;  // the simulated machine has no watchdog
}

// ---- driver support
EFI_STATUS EFIAPI ConnectControllerEntry(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive) {
  return fw() ? fw()->connectController(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive != 0)
              : EFI_NOT_READY;
}
EFI_STATUS EFIAPI DisconnectControllerEntry(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                            EFI_HANDLE ChildHandle) {
  return fw() ? fw()->disconnectController(ControllerHandle, DriverImageHandle, ChildHandle) : EFI_NOT_READY;
}

// ---- open and close protocol
EFI_STATUS EFIAPI OpenProtocolEntry(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID** Interface,
                                    EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return fw() ? fw()->openProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes)
              : EFI_NOT_READY;
}
EFI_STATUS EFIAPI CloseProtocolEntry(EFI_HANDLE Handle, EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle) {
  return fw() ? fw()->closeProtocol(Handle, Protocol, AgentHandle, ControllerHandle) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI OpenProtocolInformationEntry(EFI_HANDLE Handle, EFI_GUID* Protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                               UINTN* EntryCount) {
  return fw() ? fw()->openProtocolInformation(Handle, Protocol, EntryBuffer, EntryCount) : EFI_NOT_READY;
}

// ---- library
EFI_STATUS EFIAPI ProtocolsPerHandleEntry(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                          UINTN* ProtocolBufferCount) {
  return fw() ? fw()->protocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI LocateHandleBufferEntry(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol,
                                          VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer) {
  return fw() ? fw()->locateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI LocateProtocolEntry(EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  return fw() ? fw()->locateProtocol(Protocol, Registration, Interface) : EFI_NOT_READY;
}

// Reads (GUID*, interface) pairs up to the terminating NULL GUID pointer.
bool ReadPairs(__builtin_ms_va_list& args, std::vector<Firmware::ProtocolPair>* pairs) {
  for (;;) {
    EFI_GUID* guid = __builtin_va_arg(args, EFI_GUID*);
    // The terminator stands in the place of a GUID and has no interface after it, so it is tested
    // before the second argument is read.
    if (guid == nullptr) return true;
    void* interface = __builtin_va_arg(args, void*);
    // Exactly 64 pairs followed by NULL are accepted, because the terminator is seen before this
    // test. A 65th pair gives false, and the caller then rejects the whole list.
    if (pairs->size() == kMaxVariadicPairs) return false;
    pairs->push_back({guid, interface});
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesEntry(EFI_HANDLE* Handle, ...) {
  if (!fw()) return EFI_NOT_READY;
  std::vector<Firmware::ProtocolPair> pairs;
  // EFIAPI functions follow the Microsoft x64 calling convention, so their variadic arguments have
  // to be walked with the matching builtins. The ordinary va_list of a System V build has a
  // different layout.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  // The result is kept rather than returned at once, so that the end call below runs on both
  // outcomes.
  const bool terminated = ReadPairs(args, &pairs);
  __builtin_ms_va_end(args);
  // The pairs are gathered first and handed over in one call, so a list that is not terminated is
  // rejected before a protocol is installed.
  if (!terminated) return EFI_INVALID_PARAMETER;
  return fw()->installProtocols(Handle, pairs);
}

// Mirrors the install entry, but takes the handle by value: installing may have to create a handle
// and return it, while uninstalling needs one that exists.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesEntry(EFI_HANDLE Handle, ...) {
  if (!fw()) return EFI_NOT_READY;
  std::vector<Firmware::ProtocolPair> pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, Handle);
  const bool terminated = ReadPairs(args, &pairs);
  __builtin_ms_va_end(args);
  // As on install, an unterminated list is refused before a protocol is removed.
  if (!terminated) return EFI_INVALID_PARAMETER;
  return fw()->uninstallProtocols(Handle, pairs);
}

// ---- CRC and memory
EFI_STATUS EFIAPI CalculateCrc32Entry(VOID* Data, UINTN DataSize, UINT32* Crc32) {
  return fw() ? fw()->calculateCrc32(Data, DataSize, Crc32) : EFI_NOT_READY;
}
VOID EFIAPI CopyMemEntry(VOID* Destination, VOID* Source, UINTN Length) {
  // memmove rather than memcpy, because UEFI lets the two buffers overlap. Length 0 is skipped
  // since the C library does not allow null pointers even for an empty copy. Neither this nor
  // SetMemEntry needs an active instance.
  if (Length != 0) std::memmove(Destination, Source, Length);
}
VOID EFIAPI SetMemEntry(VOID* Buffer, UINTN Size, UINT8 Value) {
  // UEFI passes the size before the value, memset the other way round.
  if (Size != 0) std::memset(Buffer, Value, Size);
}

}  // namespace

Firmware::Firmware(VirtualClock& clock) : clock_(clock) {
  // Thrown before any shared state changes. The destructor does not run for an object whose
  // constructor throws, so the instance already alive keeps its place in gActive.
  if (gActive != nullptr) throw std::logic_error("another sim::Firmware is alive");
  gActive = this;
  // The number is copied into the listener below, which outlasts this object if the clock does.
  instance_ = ++gInstances;
  gActiveInstance = instance_;
  buildTables();
  // The clock may outlive us: the listener only reaches this instance while
  // it is the active one.
  clock_.addListener([this, id = instance_](uint64_t now) {
    // Once the instance is destroyed, `this` in the capture dangles. The test therefore reads only
    // globals and the captured id before onClock is called. Comparing numbers instead of addresses
    // also keeps an old listener from driving a new instance that sits in the same memory.
    if (gActive != nullptr && gActiveInstance == id) onClock(now);
  });

  // These names only make output readable; a GUID that is not registered is shown as its hex text
  // by guidName.
  registerGuidName(kPciIo, "PciIo");
  registerGuidName(kDevicePath, "DevicePath");
  registerGuidName(kLoadedImage, "LoadedImage");
  registerGuidName(kDriverBinding, "DriverBinding");
  registerGuidName(kComponentName2, "ComponentName2");
  registerGuidName(kGraphicsOutput, "GraphicsOutput");
  registerGuidName(kEdidDiscovered, "EdidDiscovered");
  registerGuidName(kEdidActive, "EdidActive");
  registerGuidName(kEdidOverride, "EdidOverride");
  registerGuidName(kDriverString, "DriverString");
  registerGuidName(kDriverVersionName, "DriverVersionName");
  registerGuidName(kDisplayAuxAccess, "DisplayAuxAccess");
  registerGuidName(kDisplayChildId, "DisplayChildId");
  registerGuidName(kPanelBrightness, "PanelBrightness");
  registerGuidName(kPanelDpcdAccess, "PanelDpcdAccess");
}

Firmware::~Firmware() {
  // With both cleared, the forwarding entries and the clock listener stop reaching this object,
  // and a new instance can be constructed.
  if (gActive == this) {
    gActive = nullptr;
    gActiveInstance = 0;
  }
  // Blocks still in the map are released with the instance, so pointers to them end here too. The
  // map key is the address to free.
  for (auto& [address, block] : blocks_) std::free(address);
}

Firmware* Firmware::active() { return gActive; }

// Fills both tables with the entries above. Each checksum is computed last because it covers the
// whole table, so code that changes a slot later has to set the CRC field to 0 and compute it
// again.
void Firmware::buildTables() {
  EFI_BOOT_SERVICES& bs = bootServices_;
  bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bs.Hdr.Revision = kUefiRevision;
  bs.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  bs.RaiseTPL = RaiseTplEntry;
  bs.RestoreTPL = RestoreTplEntry;
  bs.AllocatePages = AllocatePagesEntry;
  bs.FreePages = FreePagesEntry;
  bs.GetMemoryMap = GetMemoryMapEntry;
  bs.AllocatePool = AllocatePoolEntry;
  bs.FreePool = FreePoolEntry;
  bs.CreateEvent = CreateEventEntry;
  bs.SetTimer = SetTimerEntry;
  bs.WaitForEvent = WaitForEventEntry;
  bs.SignalEvent = SignalEventEntry;
  bs.CloseEvent = CloseEventEntry;
  bs.CheckEvent = CheckEventEntry;
  bs.InstallProtocolInterface = InstallProtocolInterfaceEntry;
  bs.ReinstallProtocolInterface = ReinstallProtocolInterfaceEntry;
  bs.UninstallProtocolInterface = UninstallProtocolInterfaceEntry;
  bs.HandleProtocol = HandleProtocolEntry;
  // UEFI requires this slot to be null.
  bs.Reserved = nullptr;
  bs.RegisterProtocolNotify = RegisterProtocolNotifyEntry;
  bs.LocateHandle = LocateHandleEntry;
  bs.LocateDevicePath = LocateDevicePathEntry;
  bs.InstallConfigurationTable = InstallConfigurationTableEntry;
  bs.LoadImage = LoadImageEntry;
  bs.StartImage = StartImageEntry;
  bs.Exit = ExitEntry;
  bs.UnloadImage = UnloadImageEntry;
  bs.ExitBootServices = ExitBootServicesEntry;
  bs.GetNextMonotonicCount = GetNextMonotonicCountEntry;
  bs.Stall = StallEntry;
  bs.SetWatchdogTimer = SetWatchdogTimerEntry;
  bs.ConnectController = ConnectControllerEntry;
  bs.DisconnectController = DisconnectControllerEntry;
  bs.OpenProtocol = OpenProtocolEntry;
  bs.CloseProtocol = CloseProtocolEntry;
  bs.OpenProtocolInformation = OpenProtocolInformationEntry;
  bs.ProtocolsPerHandle = ProtocolsPerHandleEntry;
  bs.LocateHandleBuffer = LocateHandleBufferEntry;
  bs.LocateProtocol = LocateProtocolEntry;
  bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesEntry;
  bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesEntry;
  bs.CalculateCrc32 = CalculateCrc32Entry;
  bs.CopyMem = CopyMemEntry;
  bs.SetMem = SetMemEntry;
  bs.CreateEventEx = CreateEventExEntry;
  // The field is part of the bytes being summed, and UEFI defines the checksum with it set to 0.
  // Whoever verifies the table has to zero it in the same way.
  bs.Hdr.CRC32 = 0;
  bs.Hdr.CRC32 = crc32(&bs, sizeof(bs));

  EFI_SYSTEM_TABLE& st = systemTable_;
  st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st.Hdr.Revision = kUefiRevision;
  st.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  // The table type wants a writable pointer, but the text is constant and must not be written
  // through it.
  st.FirmwareVendor = const_cast<CHAR16*>(kVendor);
  st.FirmwareRevision = 1;
  // Points into this object, so both tables end with it and the object must stay at its address.
  st.BootServices = &bootServices_;
  // Covers the pointer to the boot services table, not its contents; that table carries its own
  // checksum.
  st.Hdr.CRC32 = 0;
  st.Hdr.CRC32 = crc32(&st, sizeof(st));
}

// Only records the message. The status the driver sees is chosen by the function that calls this.
void Firmware::note(std::string message) { diagnostics_.push_back(std::move(message)); }

// ---------------------------------------------------------------- names

void Firmware::registerGuidName(const EFI_GUID& guid, const std::string& name) { guidNames_[guidText(guid)] = name; }

std::string Firmware::guidName(const EFI_GUID& guid) const {
  // Names are keyed by the formatted text, since EFI_GUID has no ordering of its own. The same
  // text then serves as the answer for an unregistered GUID.
  const std::string text = guidText(guid);
  auto it = guidNames_.find(text);
  return it == guidNames_.end() ? text : it->second;
}

std::string Firmware::guidText(const EFI_GUID& g) {
  // 32 hex digits, 4 dashes and the terminator take 37 of the 40 bytes.
  char text[40];
  // The first three fields are printed as numbers and the last eight bytes one by one in memory
  // order, which is the usual GUID notation.
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// ---------------------------------------------------------------- misc

uint32_t Firmware::crc32(const void* data, size_t size) {
  // IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320), as UEFI tables use.
  static const std::array<uint32_t, 256> table = [] {
    // Built on the first call and shared by later ones. Entry i holds the effect of pushing the
    // byte i through eight single-bit steps.
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One step per bit, lowest bit first. For entry 0x80, seven shifts bring the value down to
      // 1, and the eighth step turns that into 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones makes leading zero bytes count; from 0 they would leave the value at 0.
  uint32_t crc = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The low byte of the running value, combined with the input byte, picks the table entry, while
  // the other 24 bits move down by one byte.
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  // The final inversion completes the standard form: the ASCII text 123456789 gives 0xCBF43926,
  // and empty input gives 0.
  return crc ^ 0xFFFFFFFFu;
}

EFI_STATUS Firmware::calculateCrc32(const void* data, UINTN size, uint32_t* crc) {
  // The boot service treats an empty buffer as a bad argument, although crc32 itself accepts size
  // 0.
  if (data == nullptr || crc == nullptr || size == 0) return EFI_INVALID_PARAMETER;
  *crc = crc32(data, size);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::nextMonotonicCount(uint64_t* count) {
  // Checked before the counter moves, so a failed call does not use up a value.
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = ++monotonic_;
  return EFI_SUCCESS;
}

}  // namespace sim
