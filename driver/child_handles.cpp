#include "driver/child_handles.h"

#include "common/efi_lib.h"
#include "common/protocol_guids.h"
#include "common/unicode_string_table.h"
#include "config_table/panel_records.h"
#include "driver/child_of_controller.h"
#include "driver/driver_names.h"
#include "edid/panel_edid.h"
#include "links/edid_acquire.h"
#include "links/panel_power.h"
#include "modeset/mode_list.h"
#include "outputs/output_probe.h"
#include "protocols/graphics_output.h"
#include "protocols/panel_protocols.h"
#include "state/driver_state.h"
#include "state/kind_records.h"

namespace {

constexpr UINT8 kBacklightMethodAux = 5;
constexpr UINT8 kBacklightMethodLuminance = 6;
// A device path node header on its own, which is also the smallest length a valid node can have.
constexpr UINTN kEndNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);

EFI_BOOT_SERVICES* Bs() { return BootServices(); }
EFI_HANDLE Agent() { return gDriver.lifecycle.DriverBindingHandle; }

// Recovers the child from its embedded list link by way of the signature; callers in this code
// test the result for null.
DisplayChild* ChildOf(LIST_ENTRY* node) {
  return CHECKED_CONTAINER_OF(node, DisplayChild, Link, kDisplayChildSignature);
}

// The length is stored low byte first in two separate bytes, so 0x0C, 0x00 reads as 12.
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return (UINT16)(node->Length[0] | (node->Length[1] << 8));
}

BOOLEAN IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node) { return node->Type == END_DEVICE_PATH_TYPE; }

// Bytes of the path before its end node, walked with a bound.
UINTN PathBodyLength(const EFI_DEVICE_PATH_PROTOCOL* path) {
  // A controller without a device path counts as an empty parent, and the child's path then starts
  // with its own node.
  if (path == nullptr) return 0;
  UINTN length = 0;
  const UINT8* p = (const UINT8*)path;
  while (length + kEndNodeLength <= kDevicePathWalkLimit) {
    const EFI_DEVICE_PATH_PROTOCOL* node = (const EFI_DEVICE_PATH_PROTOCOL*)(p + length);
    const UINT16 nodeLength = NodeLength(node);
    // A node length below 4 is malformed, and 0 would keep the walk on the same spot forever.
    // Stopping here keeps the nodes already counted.
    if (IsEndNode(node) || nodeLength < kEndNodeLength || length + nodeLength > kDevicePathWalkLimit) break;
    length += nodeLength;
  }
  return length;
}

// Builds parent nodes, display address node and end node in one new pool buffer, which the caller
// then owns. On failure nothing is written to the output pointer.
EFI_STATUS AppendAdrNode(const EFI_DEVICE_PATH_PROTOCOL* parent, const OutputPair* pair,
                         EFI_DEVICE_PATH_PROTOCOL** path) {
  UINT8 node[kAdrNodeMax];
  const UINT16 nodeLength = BuildAdrNode(pair, node);
  const UINTN body = PathBodyLength(parent);
  UINT8* buffer = nullptr;
  if (EFI_ERROR(PoolAllocateZero(body + nodeLength + kEndNodeLength, (VOID**)&buffer))) return EFI_OUT_OF_RESOURCES;
  // The parent's end node is left behind: of a 22-byte path made of 12, 6 and 4 bytes, 18 are
  // copied. Otherwise the path would end before the new node.
  if (body != 0) MemCopy(buffer, parent, body);
  MemCopy(buffer + body, node, nodeLength);
  EFI_DEVICE_PATH_PROTOCOL* end = (EFI_DEVICE_PATH_PROTOCOL*)(buffer + body + nodeLength);
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  // The high length byte is already 0 from the zeroed allocation.
  end->Length[0] = (UINT8)kEndNodeLength;
  *path = (EFI_DEVICE_PATH_PROTOCOL*)buffer;
  return EFI_SUCCESS;
}

// The test attribute asks about presence without handing out an interface, so there is nothing to
// close afterwards.
BOOLEAN Carries(EFI_HANDLE handle, EFI_GUID* guid) {
  return !EFI_ERROR(Bs()->OpenProtocol(handle, guid, nullptr, Agent(), handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// Uninstalls `guid` from the handle when it carries it; EFI_SUCCESS when not.
EFI_STATUS RemoveIfPresent(EFI_HANDLE handle, EFI_GUID* guid) {
  VOID* interface = nullptr;
  // Uninstalling needs the exact interface pointer that was installed, so it is looked up first.
  if (EFI_ERROR(Bs()->OpenProtocol(handle, guid, &interface, Agent(), handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_SUCCESS;
  return Bs()->UninstallProtocolInterface(handle, guid, interface);
}

// EDID Active either owns a private copy or borrows the buffer of EDID Discovered. Comparing the
// pointers is what tells the two apart, so the Discovered pointer must still be intact when this
// runs.
VOID FreeEdidActiveCopy(DisplayChild* child) {
  if (child->EdidActive.Edid != nullptr && child->EdidActive.Edid != child->EdidDiscovered.Edid)
    PoolFree(child->EdidActive.Edid);
  child->EdidActive.Edid = nullptr;
  child->EdidActive.SizeOfEdid = 0;
}

// The mode of the new list with the previous resolution, when the children
// are rebuilt or the controller was started before.
EFI_STATUS ChooseModeNumber(const OutputPair* pair, UINT32* modeNumber) {
  *modeNumber = 0;
  LifecycleState& life = gDriver.lifecycle;
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* last = gDriver.modes.GopMode;
  if (!(life.ReenumerationInProgress || life.ControllerAlreadyStarted) || last == nullptr || last->Info == nullptr)
    return EFI_SUCCESS;
  // The first match wins when several modes share the resolution; without a match the number stays
  // 0.
  for (UINT32 i = 0; i < pair->ModeCount; ++i)
    if (pair->ModeList[i].Width == last->Info->HorizontalResolution &&
        pair->ModeList[i].Height == last->Info->VerticalResolution) {
      *modeNumber = i;
      return EFI_SUCCESS;
    }
  // The old resolution is gone. Clearing the flag makes ActivateChild reinstall an existing
  // graphics output protocol instead of leaving it in place, so its users learn of the change.
  life.ReenumerationInProgress = FALSE;
  return EFI_SUCCESS;
}

// EDID Discovered of a child: a copy of its single output's EDID. A handle
// kept across a re-enumeration may stand for another monitor by now: the
// copy goes unless it is still this output's monitor (the same size,
// manufacturer, product and serial number), and the new monitor's is
// installed. EDID Active, which may share the copy, must be gone first.
VOID FollowDisplayEdid(DisplayChild* child) {
  EFI_BOOT_SERVICES* bs = Bs();
  const OutputPair* pair = child->Pair;
  DisplayOutput* first = pair->First;
  const BOOLEAN hasEdid = pair->PairKind == kPairSingle && first != nullptr && first->EdidState == kEdidStatePresent &&
                          first->Edid != nullptr && first->EdidSize != 0;
  constexpr UINTN kIdentityOffset = 8, kIdentityLength = 10;
  const UINT8* discovered = child->EdidDiscovered.Edid;
  const BOOLEAN sameMonitor =
      hasEdid && discovered != nullptr && child->EdidDiscovered.SizeOfEdid == first->EdidSize &&
      first->EdidSize >= kIdentityOffset + kIdentityLength &&
      MemCompare(discovered + kIdentityOffset, first->Edid + kIdentityOffset, kIdentityLength) == 0;
  if (discovered != nullptr && !sameMonitor && !Carries(child->Handle, &guids::EdidActive) &&
      !EFI_ERROR(RemoveIfPresent(child->Handle, &guids::EdidDiscovered))) {
    PoolFree(child->EdidDiscovered.Edid);
    child->EdidDiscovered = {0, nullptr};
  }
  if (hasEdid && child->EdidDiscovered.Edid == nullptr) {
    UINT8* copy = nullptr;
    if (!EFI_ERROR(PoolAllocateZero(first->EdidSize, (VOID**)&copy))) {
      MemCopy(copy, first->Edid, first->EdidSize);
      const PanelRecord* panel = PanelRecordOf(first);
      if (first->OutputKind == kOutputKindEdp && panel != nullptr && panel->SegmentedPanel == 1)
        CompleteSegmentedEdid(panel, copy, first->EdidSize);
      child->EdidDiscovered = {first->EdidSize, copy};
      bs->InstallMultipleProtocolInterfaces(&child->Handle, &guids::EdidDiscovered, &child->EdidDiscovered, nullptr);
    }
  }
}

// Publishes the EDID in effect: a private copy if an override was applied, otherwise the
// Discovered data. The result passed in is returned on every path, so trouble here does not fail
// the activation.
EFI_STATUS InstallEdidActive(DisplayChild* child, EFI_STATUS result) {
  const DisplayOutput* first = child->Pair->First;
  FreeEdidActiveCopy(child);
  if (first != nullptr && first->EdidOverridden && first->Edid != nullptr && first->EdidSize != 0) {
    UINT8* copy = nullptr;
    if (EFI_ERROR(PoolAllocateZero(first->EdidSize, (VOID**)&copy))) return result;
    MemCopy(copy, first->Edid, first->EdidSize);
    child->EdidActive.Edid = copy;
    child->EdidActive.SizeOfEdid = first->EdidSize;
  } else if (Carries(child->Handle, &guids::EdidDiscovered)) {
    // Shares the buffer without copying, which is the case FreeEdidActiveCopy must recognise.
    child->EdidActive = {child->EdidDiscovered.SizeOfEdid, child->EdidDiscovered.Edid};
  } else {
    return result;
  }
  Bs()->InstallMultipleProtocolInterfaces(&child->Handle, &guids::EdidActive, &child->EdidActive, nullptr);
  return result;
}

}  // namespace

// The second output counts only for clone pairs. The options are filled in before the probe, and
// the first failing probe ends the loop, leaving a later panel unprobed.
EFI_STATUS PrepareEdpPanels(const OutputPair* pair) {
  DisplayOutput* outputs[2] = {pair->First, pair->PairKind == kPairClone ? pair->Second : nullptr};
  for (DisplayOutput* output : outputs) {
    if (output == nullptr || output->OutputKind != kOutputKindEdp) continue;
    FillEdpPanelOptions(output);
    const EFI_STATUS status = ProbeEdpPanel(output);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

// Packs four fields of 4 bits each below the scheme bits. Kind 1, display type 4, port 2 and index
// 0 give 0x1420 there; the masks keep a larger value from spilling into its neighbour.
UINT32 OutputAdr(const DisplayOutput* output) {
  return kAdrSchemeBits | ((output->OutputKind & 0xF) << 12) | (((UINT32)output->AcpiDisplayType & 0xF) << 8) |
         ((output->PortNumber & 0xF) << 4) | ((UINT32)output->DisplayIndex & 0xF);
}

// The same pair must give the same bytes each time, because CreateRequestedChild finds a child by
// comparing this node with the requested one.
UINT16 BuildAdrNode(const OutputPair* pair, UINT8 node[kAdrNodeMax]) {
  MemSet(node, kAdrNodeMax, 0);
  // A clone pair without a second output gets the single form, so the stated length matches the
  // addresses written.
  const BOOLEAN clone = pair->PairKind == kPairClone && pair->Second != nullptr;
  const UINT16 length = clone ? kAdrNodeClone : kAdrNodeSingle;
  node[0] = ACPI_DEVICE_PATH;
  node[1] = ACPI_ADR_DP;
  node[2] = (UINT8)length;
  node[3] = (UINT8)(length >> 8);
  const UINT32 first = pair->First != nullptr ? OutputAdr(pair->First) : 0;
  MemCopy(node + 4, &first, sizeof first);
  if (clone) {
    const UINT32 second = OutputAdr(pair->Second);
    MemCopy(node + 8, &second, sizeof second);
  }
  return length;
}

EFI_STATUS CreateChildHandle(EFI_HANDLE controller, DisplayChild* child) {
  EFI_BOOT_SERVICES* bs = Bs();
  VOID* parent = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(controller, &guids::DevicePath, &parent))) parent = nullptr;
  gDriver.lifecycle.ParentDevicePath = (EFI_DEVICE_PATH_PROTOCOL*)parent;

  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  EFI_STATUS status = AppendAdrNode((EFI_DEVICE_PATH_PROTOCOL*)parent, child->Pair, &path);
  if (EFI_ERROR(status)) return status;
  if (child->Handle == nullptr) {
    PoolFree(child->DevicePath);
    child->DevicePath = path;
    FreeUnicodeStringTable(child->NameTable);
    child->NameTable = nullptr;
    status = BuildChildName(child);
    if (EFI_ERROR(status)) return status;
    status = bs->InstallMultipleProtocolInterfaces(&child->Handle, &guids::DevicePath, child->DevicePath,
                                                   &guids::DisplayChildPrivate, child, nullptr);
    if (EFI_ERROR(status)) return status;
  } else {
    // The handle keeps the path it was installed with.
    PoolFree(path);
  }

  VOID* pciIo = nullptr;
  status = bs->OpenProtocol(controller, &guids::PciIo, &pciIo, Agent(), child->Handle,
                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(status)) return status;
  child->PciIo = (EFI_PCI_IO_PROTOCOL*)pciIo;

  FollowDisplayEdid(child);
  AttachEdidOverride(child);
  return PrepareEdpPanels(child->Pair);
}

VOID AttachEdidOverride(DisplayChild* child) {
  OutputPair* pair = child->Pair;
  if (pair->First != nullptr) pair->First->EdidOverridden = 0;
  if (pair->Second != nullptr) pair->Second->EdidOverridden = 0;
  if (pair->PairKind == kPairClone) return;
  DisplayOutput* output = pair->First;
  if (output == nullptr || output->OutputKind != kOutputKindEdp) return;
  VOID* interface = nullptr;
  if (EFI_ERROR(Bs()->LocateProtocol(&guids::EdidOverride, nullptr, &interface)) || interface == nullptr) return;
  EFI_EDID_OVERRIDE_PROTOCOL* overrideProtocol = (EFI_EDID_OVERRIDE_PROTOCOL*)interface;
  UINT32 attributes = 0;
  UINTN size = 0;
  UINT8* edid = nullptr;
  if (overrideProtocol->GetEdid(overrideProtocol, &child->Handle, &attributes, &size, &edid) != EFI_SUCCESS ||
      size == 0 || edid == nullptr)
    return;
  const PanelRecord* panel = PanelRecordOf(output);
  // The platform's EDID applies unless it says not to override; the hot-plug
  // attribute alone does not stop it.
  if ((attributes & EFI_EDID_OVERRIDE_DONT_OVERRIDE) == 0 || (panel != nullptr && panel->OwnEdidReadFailed))
    InstallOverrideEdid(output, edid, size);
}

EFI_STATUS InstallPanelProtocols(DisplayChild* child) {
  const OutputPair* pair = child->Pair;
  const DisplayOutput* outputs[2] = {pair->First, pair->Second};
  BOOLEAN edp = FALSE;
  BOOLEAN brightness = FALSE;
  for (const DisplayOutput* output : outputs) {
    if (output == nullptr || output->AcpiDisplayType != kAcpiDisplayInternalPanel) continue;
    // Noted before the backlight test, so the break below cannot skip it for the same output.
    if (output->OutputKind == kOutputKindEdp) edp = TRUE;
    const PanelRecord* panel = PanelRecordOf(output);
    if (panel != nullptr && (panel->BacklightMethod == kBacklightMethodPwm ||
                             panel->BacklightMethod == kBacklightMethodAux ||
                             panel->BacklightMethod == kBacklightMethodLuminance)) {
      brightness = TRUE;
      break;
    }
  }
  EFI_BOOT_SERVICES* bs = Bs();
  if (edp) {
    // Each child holds its own instance, since the handle keeps a pointer to it for as long as the
    // protocol is installed.
    child->Dpcd = kPanelDpcdAccessTemplate;
    bs->InstallMultipleProtocolInterfaces(&child->Handle, &guids::PanelDpcdAccess, &child->Dpcd, nullptr);
  }
  if (!brightness) return EFI_SUCCESS;
  child->Brightness = kPanelBrightnessTemplate;
  return bs->InstallMultipleProtocolInterfaces(&child->Handle, &guids::PanelBrightness, &child->Brightness, nullptr);
}

namespace {

// An activation that fails leaves nothing lit: an output its mode set did
// light would have no owner to switch it off, not even Stop, and the mode
// set's slots would keep pointing into a pair that may be released. A GOP
// kept on the handle across a re-enumeration has no mode any more: it goes,
// so that no consumer finds a GOP without a mode.
EFI_STATUS SwitchOffAfterFailure(DisplayChild* child, EFI_STATUS status) {
  GopModeSetEntry(child->Pair, nullptr, kGopModeSwitchOff);
  if (child->Handle != nullptr && Carries(child->Handle, &guids::GraphicsOutput) &&
      EFI_ERROR(Bs()->UninstallProtocolInterface(child->Handle, &guids::GraphicsOutput, &child->Gop))) {
    // A consumer that will not let go keeps a GOP whose mode is no mode.
    child->Gop.Mode = GopNoModeRecord();
  }
  return status;
}

}  // namespace

EFI_STATUS ActivateChild(DisplayChild* child) {
  child->Gop = kGraphicsOutputTemplate;
  OutputPair* pair = child->Pair;
  EFI_STATUS status = BuildModeList(pair);
  if (EFI_ERROR(status)) return SwitchOffAfterFailure(child, status);
  DropModesBeyondFramebuffer(pair);
  UINT32 modeNumber = 0;
  status = ChooseModeNumber(pair, &modeNumber);
  if (EFI_ERROR(status)) return SwitchOffAfterFailure(child, status);
  status = GopModeSetEntry(pair, &child->Gop.Mode, modeNumber);
  if (EFI_ERROR(status)) return SwitchOffAfterFailure(child, status);

  EFI_BOOT_SERVICES* bs = Bs();
  VOID* installed = nullptr;
  if (EFI_ERROR(bs->OpenProtocol(child->Handle, &guids::GraphicsOutput, &installed, Agent(), child->Handle,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    status = bs->InstallMultipleProtocolInterfaces(&child->Handle, &guids::GraphicsOutput, &child->Gop, nullptr);
    if (EFI_ERROR(status)) return SwitchOffAfterFailure(child, status);
  } else if (!gDriver.lifecycle.ReenumerationInProgress) {
    bs->ReinstallProtocolInterface(child->Handle, &guids::GraphicsOutput, installed, &child->Gop);
  }
  MarkChildNameActive(child);
  FollowDisplayEdid(child);
  status = InstallPanelProtocols(child);
  if (EFI_ERROR(status)) return status;
  return InstallEdidActive(child, status);
}

EFI_STATUS DeactivateChild(DisplayChild* child) {
  EFI_BOOT_SERVICES* bs = Bs();
  EFI_STATUS status = EFI_SUCCESS;
  const LifecycleState& life = gDriver.lifecycle;
  // The GOP goes first: a consumer that will not let it go keeps a child
  // that is still whole and lit, so that a later try can succeed.
  if (child->Handle != nullptr && Carries(child->Handle, &guids::GraphicsOutput) &&
      (!life.ReenumerationInProgress || !life.GopRemovalGuard)) {
    status = bs->UninstallProtocolInterface(child->Handle, &guids::GraphicsOutput, &child->Gop);
    if (EFI_ERROR(status)) return status;
  }
  GopModeSetEntry(child->Pair, &child->Gop.Mode, kGopModeSwitchOff);
  ReleaseModeList(child->Pair);
  if (child->Handle == nullptr) return EFI_DEVICE_ERROR;
  FreeUnicodeStringTable(child->NameTable);
  child->NameTable = nullptr;
  BuildChildName(child);
  EFI_GUID* removed[] = {&guids::EdidActive, &guids::PanelDpcdAccess, &guids::PanelBrightness};
  for (EFI_GUID* guid : removed) {
    if (!Carries(child->Handle, guid)) continue;
    status = RemoveIfPresent(child->Handle, guid);
  }
  FreeEdidActiveCopy(child);
  return status;
}

EFI_STATUS ShowChildOrNext(EFI_HANDLE controller, DisplayChild* preferred, BOOLEAN probePanels, BOOLEAN* lit) {
  LifecycleState& life = gDriver.lifecycle;
  *lit = FALSE;
  EFI_STATUS status = probePanels ? PrepareEdpPanels(preferred->Pair) : EFI_SUCCESS;
  status = EFI_ERROR(status) ? SwitchOffAfterFailure(preferred, status) : ActivateChild(preferred);
  if (!EFI_ERROR(status)) {
    life.ActiveChild = preferred;
    *lit = TRUE;
    return status;
  }
  // One display that cannot light (an untrainable panel) does not keep the
  // others dark: the next child record in order that lights is shown.
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DisplayChildList);
  for (LIST_ENTRY* node = GetFirstNode(head); node != head; node = GetNextNode(head, node)) {
    DisplayChild* other = ChildOf(node);
    if (other == nullptr || other == preferred || other->Handle == nullptr ||
        EFI_ERROR(IsChildOfController(controller, other->Handle)))
      continue;
    if (EFI_ERROR(ActivateChild(other))) continue;
    life.ActiveChild = other;
    *lit = TRUE;
    break;
  }
  return status;
}

EFI_STATUS CreateRequestedChild(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* remaining) {
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DisplayChildList);
  if (IsListEmpty(head)) return EFI_UNSUPPORTED;
  const UINT16 wantedLength = NodeLength(remaining);
  for (LIST_ENTRY* node = GetFirstNode(head); node != head; node = GetNextNode(head, node)) {
    DisplayChild* child = ChildOf(node);
    if (child == nullptr) continue;
    UINT8 adr[kAdrNodeMax];
    const UINT16 length = BuildAdrNode(child->Pair, adr);
    if (length != wantedLength || MemCompare(adr, remaining, length) != 0) continue;
    LifecycleState& life = gDriver.lifecycle;
    const BOOLEAN exists = child->Handle != nullptr && !EFI_ERROR(IsChildOfController(controller, child->Handle));
    if (exists && life.ActiveChild == child) return EFI_SUCCESS;
    if (!exists) {
      const EFI_STATUS status = CreateChildHandle(controller, child);
      if (EFI_ERROR(status)) return status;
    }
    if (life.ActiveChild != nullptr) {
      DeactivateChild(life.ActiveChild);
      life.ActiveChild = nullptr;
    }
    // The caller learns that the child it asked for did not light; another
    // child is shown in its place, so the screens do not go dark.
    BOOLEAN lit = FALSE;
    return ShowChildOrNext(controller, child, FALSE, &lit);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS CreateAllChildren(EFI_HANDLE controller) {
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DisplayChildList);
  if (IsListEmpty(head)) return EFI_SUCCESS;
  for (LIST_ENTRY* node = GetFirstNode(head); node != head; node = GetNextNode(head, node)) {
    DisplayChild* child = ChildOf(node);
    if (child == nullptr) continue;
    if (child->Handle == nullptr || EFI_ERROR(IsChildOfController(controller, child->Handle)))
      CreateChildHandle(controller, child);
  }
  DisplayChild* first = ChildOf(GetFirstNode(head));
  if (first == nullptr || first->Handle == nullptr) return EFI_UNSUPPORTED;
  const EFI_STATUS status = IsChildOfController(controller, first->Handle);
  if (EFI_ERROR(status)) return status;
  if (gDriver.lifecycle.ActiveChild != nullptr) return EFI_SUCCESS;
  BOOLEAN lit = FALSE;
  const EFI_STATUS activated = ShowChildOrNext(controller, first, FALSE, &lit);
  return lit ? EFI_SUCCESS : activated;
}

EFI_STATUS DestroyChild(EFI_HANDLE controller, EFI_HANDLE childHandle) {
  EFI_BOOT_SERVICES* bs = Bs();
  VOID* interface = nullptr;
  EFI_STATUS status = bs->OpenProtocol(childHandle, &guids::DisplayChildPrivate, &interface, Agent(), childHandle,
                                       EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  DisplayChild* child = (DisplayChild*)interface;
  if (child == nullptr || child->Signature != kDisplayChildSignature) return EFI_INVALID_PARAMETER;
  bs->CloseProtocol(controller, &guids::PciIo, Agent(), childHandle);

  // The protocols a child can carry are asked for one by one: a handle list
  // from the firmware would need pool memory, and a teardown refused it (a
  // Start giving back what it took) would leave the handle standing on
  // records that go. The shown child is deactivated first, while the EDID
  // Active data it may share with EDID Discovered still exists.
  EFI_STATUS failure = EFI_SUCCESS;
  EFI_STATUS last = EFI_SUCCESS;
  if (Carries(childHandle, &guids::GraphicsOutput)) {
    last = DeactivateChild(child);
    if (EFI_ERROR(last)) failure = last;
    else if (gDriver.lifecycle.ActiveChild == child) gDriver.lifecycle.ActiveChild = nullptr;
  }
  // A GOP that could not be uninstalled keeps the child whole (and lit):
  // its EDIDs, protocols, device path and record stay for the retry.
  if (!EFI_ERROR(failure)) {
    EFI_GUID* removed[] = {&guids::EdidDiscovered, &guids::PanelBrightness, &guids::PanelDpcdAccess};
    for (EFI_GUID* guid : removed) {
      if (!Carries(childHandle, guid)) continue;
      last = RemoveIfPresent(childHandle, guid);
      if (EFI_ERROR(last)) {
        failure = last;
      } else if (GuidEquals(guid, &guids::EdidDiscovered)) {
        PoolFree(child->EdidDiscovered.Edid);
        child->EdidDiscovered = {0, nullptr};
      }
    }
  }
  // The device path and the private record go last and together, only when
  // everything else went: a retry finds the child by them.
  if (!EFI_ERROR(failure)) {
    VOID* path = nullptr;
    if (!EFI_ERROR(bs->OpenProtocol(childHandle, &guids::DevicePath, &path, Agent(), childHandle,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
      last = bs->UninstallMultipleProtocolInterfaces(childHandle, &guids::DevicePath, path,
                                                     &guids::DisplayChildPrivate, child, nullptr);
    else
      last = RemoveIfPresent(childHandle, &guids::DisplayChildPrivate);
    if (EFI_ERROR(last)) failure = last;
  }
  if (EFI_ERROR(failure)) {
    VOID* pciIo = nullptr;
    bs->OpenProtocol(controller, &guids::PciIo, &pciIo, Agent(), childHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return failure;
  }
  PoolFree(child->DevicePath);
  child->DevicePath = nullptr;
  FreeUnicodeStringTable(child->NameTable);
  child->NameTable = nullptr;
  child->Handle = nullptr;
  child->PciIo = nullptr;
  return last;
}
