#include "driver/driver_names.h"

#include "common/protocol_guids.h"
#include "common/unicode_string_table.h"
#include "common/wide_string.h"
#include "driver/child_of_controller.h"
#include "outputs/child_names.h"
#include "state/driver_state.h"

namespace {

constexpr const CHAR16* kDriverBaseName = u"Movar(R) GOP Driver";
constexpr const CHAR16* kVersionMajor = u"20";
constexpr const CHAR16* kVersionMinor = u"0";
constexpr const CHAR16* kVersionBuild = u"1053";
CHAR16 kControllerName[] = u"Movar(R) Graphics Controller";
CHAR8 kEnUs[] = "en-US";

// The driver string is the second half of the version buffer.
constexpr UINTN kDriverStringOffset = 16;

EFI_STATUS DriverNameFor(const CHAR8* language, CHAR16** name) {
  if (language == nullptr) return EFI_INVALID_PARAMETER;
  return LookupUnicodeString(language, kNameLanguages, gDriver.lifecycle.DriverNameTable, name);
}

// Checks that the driver manages the controller, then looks up the controller's own name or, when
// a child is given, that child's. The language is tested last, so a null language on a foreign
// handle gives EFI_UNSUPPORTED rather than EFI_INVALID_PARAMETER.
EFI_STATUS ControllerNameFor(EFI_HANDLE controller, EFI_HANDLE child, const CHAR8* language, CHAR16** name) {
  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_HANDLE agent = gDriver.lifecycle.DriverBindingHandle;
  VOID* pciIo = nullptr;
  // Only a controller this driver holds BY_DRIVER has a name here.
  EFI_STATUS status = bs->OpenProtocol(controller, &guids::PciIo, &pciIo, agent, controller,
                                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Success means no driver held PCI I/O, so this one does not run the controller; the trial open
  // is undone at once, or the controller would look started.
  if (!EFI_ERROR(status)) {
    bs->CloseProtocol(controller, &guids::PciIo, agent, controller);
    return EFI_UNSUPPORTED;
  }
  // EFI_ALREADY_STARTED is the one answer that proves this driver's own hold; another driver's
  // hold gives a different error.
  if (status != EFI_ALREADY_STARTED) return EFI_UNSUPPORTED;

  if (child == nullptr) {
    if (language == nullptr) return EFI_INVALID_PARAMETER;
    return LookupUnicodeString(language, kNameLanguages, gDriver.lifecycle.ControllerNameTable, name);
  }
  status = IsChildOfController(controller, child);
  if (EFI_ERROR(status)) return status;
  VOID* interface = nullptr;
  status = bs->OpenProtocol(child, &guids::DisplayChildPrivate, &interface, agent, child,
                            EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  // The private interface is the record's Signature field, from which the enclosing DisplayChild
  // is found; a null result is reported as unsupported.
  DisplayChild* record = CHECKED_CONTAINER_OF(interface, DisplayChild, Signature, kDisplayChildSignature);
  if (record == nullptr) return EFI_UNSUPPORTED;
  if (language == nullptr) return EFI_INVALID_PARAMETER;
  return LookupUnicodeString(language, kNameLanguages, record->NameTable, name);
}

EFI_STATUS EFIAPI VersionNameGetDriverName(IN DRIVER_VERSION_NAME_PROTOCOL* This, IN CHAR8* Language,
                                           OUT CHAR16** DriverName) {
  (void)This;
  return DriverNameFor(Language, DriverName);
}

EFI_STATUS EFIAPI VersionNameGetControllerName(IN DRIVER_VERSION_NAME_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                               IN EFI_HANDLE ChildHandle, IN CHAR8* Language,
                                               OUT CHAR16** ControllerName) {
  (void)This;
  return ControllerNameFor(ControllerHandle, ChildHandle, Language, ControllerName);
}

}  // namespace

EFI_COMPONENT_NAME2_PROTOCOL gDisplayComponentName2 = {GetDriverName, GetControllerName, kNameLanguages};
DRIVER_VERSION_NAME_PROTOCOL gDisplayDriverVersionName = {VersionNameGetDriverName, GetDriverVersion,
                                                          VersionNameGetControllerName, kNameLanguages};
DRIVER_STRING_PROTOCOL gDisplayDriverString = {1, GetDriverString};

VOID InitializeDriverNames() {
  LifecycleState& life = gDriver.lifecycle;
  CHAR16* name = life.DriverNameBuffer;
  const UINTN nameCapacity = sizeof(life.DriverNameBuffer) / sizeof(CHAR16);
  StrCopyBounded(name, nameCapacity, kDriverBaseName);
  const CHAR16* nameParts[] = {u" [", kVersionMajor, u".", kVersionMinor, u".", kVersionBuild, u"]"};
  for (const CHAR16* part : nameParts) StrAppendBounded(name, nameCapacity, part);
  life.DriverNameTable[0] = {kEnUs, name};

  // The version occupies the first half of its buffer; the second half is
  // the driver string and stays empty.
  CHAR16* version = life.DriverVersionBuffer;
  // The bound of 16 keeps the version out of the second half; "20.0.1053" takes 9 characters and a
  // terminator.
  StrCopyBounded(version, kDriverStringOffset, kVersionMajor);
  const CHAR16* versionParts[] = {u".", kVersionMinor, u".", kVersionBuild};
  for (const CHAR16* part : versionParts) StrAppendBounded(version, kDriverStringOffset, part);
  life.DriverVersionTable[0] = {kEnUs, version};
  life.ControllerNameTable[0] = {kEnUs, kControllerName};
}

// Each component is masked to its field so that it cannot spill into its neighbour: 20, 0 and 1053
// become 14h, 00h and 041Dh, giving 1400041Dh.
UINT32 DriverBindingVersion() {
  UINTN major = StrDecimalToUintn(kVersionMajor);
  UINTN minor = StrDecimalToUintn(kVersionMinor);
  UINTN build = StrDecimalToUintn(kVersionBuild);
  return (UINT32)((major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFFFF));
}

EFI_STATUS EFIAPI GetDriverName(IN EFI_COMPONENT_NAME2_PROTOCOL* This, IN CHAR8* Language,
                                OUT CHAR16** DriverName) {
  (void)This;
  return DriverNameFor(Language, DriverName);
}

EFI_STATUS EFIAPI GetControllerName(IN EFI_COMPONENT_NAME2_PROTOCOL* This, IN EFI_HANDLE ControllerHandle,
                                    IN EFI_HANDLE ChildHandle, IN CHAR8* Language, OUT CHAR16** ControllerName) {
  (void)This;
  return ControllerNameFor(ControllerHandle, ChildHandle, Language, ControllerName);
}

EFI_STATUS EFIAPI GetDriverVersion(IN DRIVER_VERSION_NAME_PROTOCOL* This, IN CHAR8* Language, OUT CHAR16** Version) {
  (void)This;
  if (Language == nullptr) return EFI_INVALID_PARAMETER;
  return LookupUnicodeString(Language, kNameLanguages, gDriver.lifecycle.DriverVersionTable, Version);
}

// Hands out a pointer into the driver's own buffer, so the caller must not free it.
CHAR16* EFIAPI GetDriverString(VOID) { return &gDriver.lifecycle.DriverVersionBuffer[kDriverStringOffset]; }
