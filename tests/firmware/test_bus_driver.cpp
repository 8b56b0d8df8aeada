/*
 * Publishes a driver binding whose static callbacks recover their BusDriver from the protocol
 * pointer and log the call before acting on it. Supported opens the bound protocol BY_DRIVER and
 * closes it again; Start repeats that open, keeps it, and has createChild build the children. A
 * child's interfaces live together in one pool record, which destroyChild finds again through the
 * child protocol. Stop destroys the children it is given, and a call with a count of zero releases
 * the controller. Options such as refuseStop are read at call time, so a test can change them
 * between calls.
 */
#include "firmware/test_bus_driver.h"

namespace fwtest {

namespace {

constexpr EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#pragma pack(push, 1)
// Packed so that the end node begins exactly at the length given in the adr node, which is how a
// device path is walked.
struct ChildPath {
  ACPI_ADR_DEVICE_PATH adr;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

// Pool record of one child; the child protocol is its first member.
struct ChildRecord {
  // Must stay first: destroyChild casts the child protocol pointer straight back to ChildRecord.
  ChildIo io;
  ChildPath path;
};

uint32_t gNextAdr = 0x100;  // device paths stay unique across drivers and tests

}  // namespace

BusDriver::BusDriver(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle, BusDriverOptions options, std::vector<Call>* log)
    : bs_(bs), options_(std::move(options)), log_(log) {
  // Filled in before the install, because the callbacks need self as soon as the protocol is
  // published.
  binding_.self = this;
  binding_.protocol.Supported = Supported;
  binding_.protocol.Start = Start;
  binding_.protocol.Stop = Stop;
  binding_.protocol.Version = options_.version;
  static EFI_GUID bindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  installStatus_ = bs_->InstallProtocolInterface(handle, &bindingGuid, EFI_NATIVE_INTERFACE, &binding_.protocol);
  installed_ = !EFI_ERROR(installStatus_);
  // Set after the install, since a null *handle only receives its new handle there. handle() reads
  // DriverBindingHandle, so it depends on these lines.
  binding_.protocol.ImageHandle = *handle;
  binding_.protocol.DriverBindingHandle = *handle;
}

BusDriver::~BusDriver() {
  if (installed_) uninstall();
}

EFI_STATUS BusDriver::uninstall() {
  static EFI_GUID bindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  EFI_STATUS status = bs_->UninstallProtocolInterface(handle(), &bindingGuid, &binding_.protocol);
  // On failure installed_ stays true, so the destructor tries again.
  if (!EFI_ERROR(status)) installed_ = false;
  return status;
}

EFI_STATUS EFIAPI BusDriver::Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                       EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  BusDriver* d = From(This);
  d->log_->push_back({d->options_.name, CallKind::Supported, Controller, {}, Remaining});
  void* io = nullptr;
  EFI_STATUS status = d->bs_->OpenProtocol(Controller, &d->options_.bindGuid, &io, d->handle(), Controller,
                                           EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  // Drops the probe's open so that Supported leaves no record and Start can make the same open
  // itself.
  d->bs_->CloseProtocol(Controller, &d->options_.bindGuid, d->handle(), Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BusDriver::Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  BusDriver* d = From(This);
  d->log_->push_back({d->options_.name, CallKind::Start, Controller, {}, Remaining});
  void* io = nullptr;
  EFI_STATUS status = d->bs_->OpenProtocol(Controller, &d->options_.bindGuid, &io, d->handle(), Controller,
                                           EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  for (unsigned i = 0; i < d->options_.childCount; ++i) {
    status = d->createChild(Controller, i);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BusDriver::Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                                  EFI_HANDLE* Children) {
  BusDriver* d = From(This);
  std::vector<EFI_HANDLE> children(Children, Children + (Children ? Count : 0));
  d->log_->push_back({d->options_.name, CallKind::Stop, Controller, children, nullptr});
  if (d->options_.refuseStop) return EFI_DEVICE_ERROR;
  // Comes before the keepChildrenOnStop test, so that option affects only calls that carry
  // children.
  if (Count == 0) return d->bs_->CloseProtocol(Controller, &d->options_.bindGuid, d->handle(), Controller);
  if (d->options_.keepChildrenOnStop) return EFI_SUCCESS;
  for (EFI_HANDLE child : children) {
    EFI_STATUS status = d->destroyChild(Controller, child);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BusDriver::createChild(EFI_HANDLE controller, unsigned index) {
  void* block = nullptr;
  EFI_STATUS status = bs_->AllocatePool(EfiBootServicesData, sizeof(ChildRecord), &block);
  if (EFI_ERROR(status)) return status;
  auto* rec = static_cast<ChildRecord*>(block);
  rec->io.index = index;
  rec->path.adr.Header = {ACPI_DEVICE_PATH, ACPI_ADR_DP, {0, 0}};
  SetDevicePathNodeLength(&rec->path.adr.Header, sizeof(ACPI_ADR_DEVICE_PATH));
  // Two handles may not carry the same device path, so each child takes the next address: 0x100
  // for the first, then 0x101.
  rec->path.adr.ADR = gNextAdr++;
  rec->path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {0, 0}};
  SetDevicePathNodeLength(&rec->path.end, sizeof(EFI_DEVICE_PATH_PROTOCOL));

  EFI_HANDLE child = nullptr;
  EFI_GUID devicePath = kDevicePathGuid;
  EFI_GUID childIo = kChildIoGuid;
  status = bs_->InstallMultipleProtocolInterfaces(&child, &devicePath, &rec->path, &childIo, &rec->io, nullptr);
  if (EFI_ERROR(status)) {
    bs_->FreePool(rec);
    return status;
  }
  void* io = nullptr;
  // Names the child as controller of an open on the parent's protocol; this record tells the
  // firmware that the child belongs to the parent. If the open fails, the uninstall and the free
  // undo the steps above in reverse order.
  status = bs_->OpenProtocol(controller, &options_.bindGuid, &io, handle(), child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(status)) {
    bs_->UninstallMultipleProtocolInterfaces(child, &devicePath, &rec->path, &childIo, &rec->io, nullptr);
    bs_->FreePool(rec);
  }
  return status;
}

EFI_STATUS BusDriver::destroyChild(EFI_HANDLE controller, EFI_HANDLE child) {
  EFI_GUID childIo = kChildIoGuid;
  EFI_GUID devicePath = kDevicePathGuid;
  void* io = nullptr;
  // A GET_PROTOCOL open the uninstall below drops on its own.
  EFI_STATUS status = bs_->OpenProtocol(child, &childIo, &io, handle(), child, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  auto* rec = reinterpret_cast<ChildRecord*>(io);
  // The child link goes first; if the uninstall then fails, for example because a driver on the
  // child will not stop, the link is opened again so the parent still lists its child.
  bs_->CloseProtocol(controller, &options_.bindGuid, handle(), child);
  status = bs_->UninstallMultipleProtocolInterfaces(child, &devicePath, &rec->path, &childIo, &rec->io, nullptr);
  if (EFI_ERROR(status)) {
    bs_->OpenProtocol(controller, &options_.bindGuid, &io, handle(), child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return status;
  }
  // The record holds the installed interfaces, so it may be freed only after the uninstall
  // succeeded.
  return bs_->FreePool(rec);
}

}  // namespace fwtest
