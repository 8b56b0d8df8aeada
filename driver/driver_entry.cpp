#include "driver/driver_entry.h"

#include "common/protocol_guids.h"
#include "driver/driver_binding.h"
#include "driver/driver_names.h"
#include "state/driver_state.h"

EFI_STATUS EFIAPI DisplayDriverEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE* SystemTable) {
  FirmwareServices& fw = gDriver.firmware;
  fw.SystemTable = SystemTable;
  fw.BootServices = SystemTable->BootServices;
  fw.BootServicesCopy = SystemTable->BootServices;
  fw.RuntimeServices = SystemTable->RuntimeServices;
  gDriver.lifecycle.ImageHandle = ImageHandle;

  InitializeDriverNames();
  gDisplayDriverBinding.Version = DriverBindingVersion();

  EFI_BOOT_SERVICES* bs = fw.BootServices;
  VOID* interface = nullptr;
  EFI_STATUS status = bs->OpenProtocol(ImageHandle, &guids::LoadedImage, &interface, ImageHandle, ImageHandle,
                                       EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  ((EFI_LOADED_IMAGE_PROTOCOL*)interface)->Unload = DisplayDriverUnload;

  gDisplayDriverBinding.ImageHandle = ImageHandle;
  gDisplayDriverBinding.DriverBindingHandle = ImageHandle;

  EFI_HANDLE handle = ImageHandle;
  // All or nothing: an entry point that fails is unloaded, so no interface
  // of this image may stay installed behind a failure.
  status = bs->InstallMultipleProtocolInterfaces(&handle, &guids::DriverBinding, &gDisplayDriverBinding,
                                                 &guids::ComponentName2, &gDisplayComponentName2, &guids::DriverString,
                                                 &gDisplayDriverString, &guids::DriverVersionName,
                                                 &gDisplayDriverVersionName, nullptr);
  if (EFI_ERROR(status)) return status;
  gDriver.lifecycle.DriverBindingHandle = ImageHandle;
  return status;
}

EFI_STATUS EFIAPI DisplayDriverUnload(IN EFI_HANDLE ImageHandle) {
  EFI_BOOT_SERVICES* bs = BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles);
  if (status != EFI_SUCCESS) return status;
  EFI_STATUS refused = EFI_SUCCESS;
  for (UINTN i = 0; i < count; ++i) {
    const EFI_STATUS disconnected = bs->DisconnectController(handles[i], ImageHandle, nullptr);
    if (EFI_ERROR(disconnected) && !EFI_ERROR(refused)) refused = disconnected;
  }
  PoolFree(handles);
  // A controller still started keeps interfaces and a timer that point into
  // this image: it must stay loaded. (Handles the loop's earlier disconnects
  // destroyed answer with an error too; those do not matter.)
  if (gDriver.core.PciIo != nullptr) return EFI_ERROR(refused) ? refused : EFI_DEVICE_ERROR;

  status = bs->UninstallMultipleProtocolInterfaces(
      ImageHandle, &guids::DriverBinding, &gDisplayDriverBinding, &guids::ComponentName2, &gDisplayComponentName2,
      &guids::DriverString, &gDisplayDriverString, &guids::DriverVersionName, &gDisplayDriverVersionName, nullptr);
  if (EFI_ERROR(status)) return status;
  return EFI_SUCCESS;
}
