#include "driver/driver_binding.h"

#include "build_constants.h"
#include "common/protocol_guids.h"
#include "config_table/config_table.h"
#include "core/display_core.h"
#include "core/graphics_memory.h"
#include "core/platform_variant.h"
#include "core/register_access.h"
#include "driver/child_handles.h"
#include "driver/hotplug_poll.h"
#include "outputs/child_records.h"
#include "links/panel_power.h"
#include "outputs/detection.h"
#include "protocols/graphics_output.h"
#include "protocols/panel_protocols.h"
#include "state/driver_state.h"

// The version and both handles are placeholders here; the entry point fills them in before it
// installs this instance.
EFI_DRIVER_BINDING_PROTOCOL gDisplayDriverBinding = {DisplayBindingSupported, DisplayBindingStart,
                                                     DisplayBindingStop, 0, nullptr, nullptr};

namespace {

// Configuration-space header fields the driver matches.
constexpr UINTN kConfigHeaderDwords = 16;
constexpr UINTN kVendorIdOffset = 0x00;
constexpr UINTN kDeviceIdOffset = 0x02;
constexpr UINTN kProgIfOffset = 0x09;
constexpr UINTN kSubClassOffset = 0x0A;
constexpr UINTN kBaseClassOffset = 0x0B;
constexpr UINT8 kDisplayBaseClass = 0x03;
constexpr UINT8 kVgaSubClass = 0x00;
constexpr UINT8 kVgaProgIf = 0x00;

// Null asks for all children, an end node for none, and an ACPI _ADR node for a particular one.
// Only the node's type and subtype are checked here, not its length or contents.
bool RemainingPathAcceptable(const EFI_DEVICE_PATH_PROTOCOL* remaining) {
  if (remaining == nullptr) return true;
  if (remaining->Type == END_DEVICE_PATH_TYPE && remaining->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return true;
  return remaining->Type == ACPI_DEVICE_PATH && remaining->SubType == ACPI_ADR_DP;
}

bool DeviceIdSupported(UINT16 deviceId) {
  for (UINT16 id : build::kSupportedDeviceIds) {
    if (id == deviceId) return true;
  }
  return false;
}

// PCI stores 16-bit fields low byte first, so bytes 34h 12h at offset 0 read as 1234h. All five
// conditions must hold.
bool ConfigHeaderMatches(const UINT8* header) {
  UINT16 vendor = (UINT16)(header[kVendorIdOffset] | header[kVendorIdOffset + 1] << 8);
  UINT16 device = (UINT16)(header[kDeviceIdOffset] | header[kDeviceIdOffset + 1] << 8);
  return vendor == build::kPciVendorId && header[kBaseClassOffset] == kDisplayBaseClass &&
         header[kSubClassOffset] == kVgaSubClass && header[kProgIfOffset] == kVgaProgIf && DeviceIdSupported(device);
}

// Each call overwrites the last, so the pair names the step that failed or the latest one
// completed, with its status.
VOID NoteStartStep(UINT32 step, EFI_STATUS status) {
  gDriver.lifecycle.Start.LastStep = step;
  gDriver.lifecycle.Start.Status = status;
}

// What Start has taken so far, so that its failure path gives back exactly that.
struct StartHoldings {
  // Serves as both handle and controller in CloseProtocol, matching the arguments of the opens; a
  // mismatch would leave the protocol open.
  EFI_HANDLE Controller;
  EFI_PCI_IO_PROTOCOL* PciIo;
  BOOLEAN DevicePathOpen;
};

// Hardware work already done stays; a table already located is kept.
// The child handles the remaining device path asks for.
EFI_STATUS StartChildren(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) {
  EFI_STATUS status;
  // The end node is tested first, so it yields no children even in relaxed mode. Relaxed mode then
  // ignores a requested _ADR node and creates all children, as a null path does.
  if (remaining != nullptr && remaining->Type == END_DEVICE_PATH_TYPE &&
      remaining->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
    status = EFI_SUCCESS;
  else if (gDriver.lifecycle.RelaxedHardwareMode || remaining == nullptr)
    status = CreateAllChildren(controller);
  else
    status = CreateRequestedChild(controller, remaining);
  NoteStartStep(kStartChildren, status);
  return status;
}

EFI_STATUS StartFailed(const StartHoldings& held, UINT32 step, EFI_STATUS status) {
  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_HANDLE agent = gDriver.lifecycle.DriverBindingHandle;
  NoteStartStep(step, status);
  if (held.PciIo != nullptr) {
    held.PciIo->Attributes(held.PciIo, EfiPciIoAttributeOperationDisable, kControllerDecodeAttributes, nullptr);
    bs->CloseProtocol(held.Controller, &guids::PciIo, agent, held.Controller);
    gDriver.core.PciIo = nullptr;
  }
  if (held.DevicePathOpen) bs->CloseProtocol(held.Controller, &guids::DevicePath, agent, held.Controller);
  return status;
}

EFI_STATUS StopAtCallback(EFI_HANDLE ControllerHandle, UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

// A Start that lit nothing after it took the controller gives back all it
// took: the child handles, the poll's timer, the AUX access protocol, the
// records, the display core, decoding and the controller's protocols.
EFI_STATUS GiveBackStart(EFI_HANDLE controller, EFI_STATUS status) {
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DisplayChildList);
  for (LIST_ENTRY* node = GetFirstNode(head); node != head; node = GetNextNode(head, node)) {
    DisplayChild* child = CHECKED_CONTAINER_OF(node, DisplayChild, Link, kDisplayChildSignature);
    if (child != nullptr && child->Handle != nullptr) DestroyChild(controller, child->Handle);
  }
  StopAtCallback(controller, 0, nullptr);
  return status;
}

EFI_STATUS StartAtCallback(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) {
  EFI_BOOT_SERVICES* bs = BootServices();
  LifecycleState& life = gDriver.lifecycle;
  EFI_HANDLE agent = life.DriverBindingHandle;
  StartHoldings held{controller, nullptr, FALSE};
  life.Start = StartProgress{};

  VOID* pciIo = nullptr;
  EFI_STATUS status = bs->OpenProtocol(controller, &guids::PciIo, &pciIo, agent, controller,
                                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (status == EFI_ALREADY_STARTED) {
    // Bound before: only children are added or activated.
    life.ControllerAlreadyStarted = TRUE;
    NoteStartStep(kStartOpenPciIo, status);
    return StartChildren(controller, remaining);
  }
  if (EFI_ERROR(status)) return StartFailed(held, kStartOpenPciIo, status);
  held.PciIo = (EFI_PCI_IO_PROTOCOL*)pciIo;
  gDriver.core.PciIo = held.PciIo;
  life.ControllerAlreadyStarted = FALSE;
  NoteStartStep(kStartOpenPciIo, status);

  PciLocation& loc = life.Location;
  status = held.PciIo->GetLocation(held.PciIo, &loc.Segment, &loc.Bus, &loc.Device, &loc.Function);
  if (EFI_ERROR(status)) return StartFailed(held, kStartGetLocation, status);
  gDriver.core.Location = ControllerLocation{(UINT8)loc.Bus, (UINT8)(loc.Device & 0x1F), (UINT8)(loc.Function & 0x7)};
  NoteStartStep(kStartGetLocation, status);

  status = held.PciIo->Attributes(held.PciIo, EfiPciIoAttributeOperationEnable, kControllerDecodeAttributes, nullptr);
  if (EFI_ERROR(status)) return StartFailed(held, kStartEnableDecoding, status);
  NoteStartStep(kStartEnableDecoding, status);

  VOID* devicePath = nullptr;
  status = bs->OpenProtocol(controller, &guids::DevicePath, &devicePath, agent, controller,
                            EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return StartFailed(held, kStartOpenDevicePath, status);
  held.DevicePathOpen = TRUE;
  NoteStartStep(kStartOpenDevicePath, status);

  // A device outside every variant list is not one this driver can drive.
  if (EFI_ERROR(DetectPlatformVariant())) return StartFailed(held, kStartDetectVariant, EFI_DEVICE_ERROR);
  NoteStartStep(kStartDetectVariant, EFI_SUCCESS);

  status = LocateRegisterAperture();
  if (EFI_ERROR(status)) return StartFailed(held, kStartLocateAperture, status);
  NoteStartStep(kStartLocateAperture, status);

  life.RelaxedHardwareMode =
      (RegRead32(kRelaxedHardwareModeIndicator) & kRelaxedHardwareModeBits) != 0 ? TRUE : FALSE;
  status = life.RelaxedHardwareMode ? EFI_SUCCESS : WaitForFirmwareReady();
  if (EFI_ERROR(status)) return StartFailed(held, kStartRelaxedModeAndFirmwareReady, status);
  NoteStartStep(kStartRelaxedModeAndFirmwareReady, status);

  status = LoadDisplayConfigTable();
  if (EFI_ERROR(status)) return StartFailed(held, kStartLoadConfigTable, status);
  NoteStartStep(kStartLoadConfigTable, status);

  status = DisplayCoreBringUp();
  if (EFI_ERROR(status)) return StartFailed(held, kStartDisplayCoreBringUp, status);
  NoteStartStep(kStartDisplayCoreBringUp, status);

  if (life.DisplayUnavailable) {
    bs->CloseProtocol(controller, &guids::DevicePath, agent, controller);
    NoteStartStep(kStartDisplayUnavailable, status);
    return status;
  }
  // Detection never fails as a whole: with nothing found there are simply no
  // child records.
  const UINT64 refusedBefore = gDriver.firmware.PoolAllocationsRefused;
  ConfigureDisplays();
  // Without its poll the driver would miss every display plugged or
  // replaced for the rest of the boot while reporting success: Start fails
  // instead. A detection that went on without pool memory it needed may
  // have left a display out: the poll's first tick detects again, as after
  // a cut-short tick. The AUX access protocol's status does not decide Start.
  status = StartHotPlugPoll(controller);
  if (EFI_ERROR(status)) {
    NoteStartStep(kStartConfigureDisplays, status);
    return GiveBackStart(controller, status);
  }
  if (gDriver.firmware.PoolAllocationsRefused != refusedBefore) life.HotPlugRetryPending = TRUE;
  bs->InstallMultipleProtocolInterfaces(&controller, &guids::DisplayAuxAccess, &gDisplayAuxAccess, nullptr);
  NoteStartStep(kStartConfigureDisplays, EFI_SUCCESS);
  status = StartChildren(controller, remaining);
  // Start fails only when no child lights (the error of the first one).
  if (EFI_ERROR(status)) return GiveBackStart(controller, status);
  // A child left dark for want of pool memory (another shown in its place)
  // gets the poll's first tick to show it, as a display detection left out.
  if (gDriver.firmware.PoolAllocationsRefused != refusedBefore) life.HotPlugRetryPending = TRUE;
  return status;
}

}  // namespace

// Both BY_DRIVER opens are only trials and are closed again; otherwise Start would find PCI I/O
// already held and take the path that only adds children.
EFI_STATUS EFIAPI DisplayBindingSupported(IN EFI_DRIVER_BINDING_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                          IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  if (!RemainingPathAcceptable(RemainingDevicePath)) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_HANDLE agent = gDriver.lifecycle.DriverBindingHandle;

  VOID* devicePath = nullptr;
  EFI_STATUS status = bs->OpenProtocol(ControllerHandle, &guids::DevicePath, &devicePath, agent, ControllerHandle,
                                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Already driven by this driver: Start will only add children.
  if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  bs->CloseProtocol(ControllerHandle, &guids::DevicePath, agent, ControllerHandle);

  VOID* interface = nullptr;
  status = bs->OpenProtocol(ControllerHandle, &guids::PciIo, &interface, agent, ControllerHandle,
                            EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  EFI_PCI_IO_PROTOCOL* pciIo = (EFI_PCI_IO_PROTOCOL*)interface;

  UINT32 header[kConfigHeaderDwords] = {};
  // Sixteen dwords make up the 64-byte standard header, read from offset 0, so the byte offsets
  // above index it directly.
  status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, kConfigHeaderDwords, header);
  if (!EFI_ERROR(status)) {
    if (ConfigHeaderMatches((const UINT8*)header)) {
      gDriver.lifecycle.SupportedController = ControllerHandle;
      status = EFI_SUCCESS;
    } else {
      status = EFI_UNSUPPORTED;
    }
  }
  bs->CloseProtocol(ControllerHandle, &guids::PciIo, agent, ControllerHandle);
  return status;
}

EFI_STATUS EFIAPI DisplayBindingStart(IN EFI_DRIVER_BINDING_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                      IN EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  (void)This;
  // The hot-plug tick runs at TPL_CALLBACK too, so it never interleaves with Start.
  const EFI_TPL previous = EnterDisplayCallLevel();
  EFI_STATUS status = StartAtCallback(ControllerHandle, RemainingDevicePath);
  LeaveDisplayCallLevel(previous);
  return status;
}

namespace {

EFI_STATUS StopAtCallback(EFI_HANDLE ControllerHandle, UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  if (NumberOfChildren > 0) {
    EFI_STATUS result = EFI_SUCCESS;
    EFI_STATUS failure = EFI_SUCCESS;
    for (UINTN i = 0; i < NumberOfChildren; ++i) {
      result = DestroyChild(ControllerHandle, ChildHandleBuffer[i]);
      if (EFI_ERROR(result)) failure = result;
    }
    gDriver.lifecycle.HoldRebuildAfterChildStop = !AnyChildHandle();
    return EFI_ERROR(failure) ? failure : result;
  }

  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_HANDLE agent = gDriver.lifecycle.DriverBindingHandle;
  gDriver.lifecycle.ControllerAlreadyStarted = FALSE;
  // No tick may run against what is taken down below.
  StopHotPlugPoll();

  VOID* aux = nullptr;
  if (!EFI_ERROR(bs->OpenProtocol(ControllerHandle, &guids::DisplayAuxAccess, &aux, agent, ControllerHandle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      aux != nullptr) {
    bs->UninstallMultipleProtocolInterfaces(ControllerHandle, &guids::DisplayAuxAccess, aux, nullptr);
  }

  // The children were stopped first and switched their outputs off; the
  // mode set's slots must not outlive the outputs released here.
  ReleaseOutputs();
  gDriver.modeset.ActiveOutputs[0] = gDriver.modeset.ActiveOutputs[1] = nullptr;
  gDriver.lifecycle.ActiveChild = nullptr;
  ReleaseGopMode();
  ForgetDisplayConfigTable();
  PanelReleaseForcedSupplies();
  DisplayCoreShutdown();

  VOID* pciIo = nullptr;
  if (!EFI_ERROR(bs->OpenProtocol(ControllerHandle, &guids::PciIo, &pciIo, agent, ControllerHandle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      pciIo != nullptr) {
    EFI_PCI_IO_PROTOCOL* io = (EFI_PCI_IO_PROTOCOL*)pciIo;
    io->Attributes(io, EfiPciIoAttributeOperationDisable, kControllerDecodeAttributes, nullptr);
  }
  bs->CloseProtocol(ControllerHandle, &guids::PciIo, agent, ControllerHandle);
  gDriver.core.PciIo = nullptr;
  bs->CloseProtocol(ControllerHandle, &guids::DevicePath, agent, ControllerHandle);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI DisplayBindingStop(IN EFI_DRIVER_BINDING_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                     IN UINTN NumberOfChildren, IN EFI_HANDLE* ChildHandleBuffer) {
  (void)This;
  // A child's Stop switches its outputs off with waits a tick could land
  // in; the tick would rebuild (and free) the records being switched off.
  const EFI_TPL previous = EnterDisplayCallLevel();
  const EFI_STATUS status = StopAtCallback(ControllerHandle, NumberOfChildren, ChildHandleBuffer);
  LeaveDisplayCallLevel(previous);
  return status;
}
