// In-process driver images: the Loaded Image protocol on an image handle,
// the entry point call, and UnloadImage through the image's Unload hook.
#include <algorithm>
#include <cstring>
#include <string>

#include "sim/firmware/firmware.h"

namespace sim {

namespace {

constexpr EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

}  // namespace

EFI_STATUS Firmware::loadDriver(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE* imageHandle) {
  if (entry == nullptr || imageHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto loaded = std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>();
  *loaded = EFI_LOADED_IMAGE_PROTOCOL{};
  loaded->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded->SystemTable = &systemTable_;
  loaded->ImageCodeType = EfiBootServicesCode;
  loaded->ImageDataType = EfiBootServicesData;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = installProtocol(&handle, kLoadedImageGuid, loaded.get());
  if (EFI_ERROR(status)) return status;
  images_.push_back(Image{handle, std::move(loaded)});
  *imageHandle = handle;

  {
    RunningImage running(*this, handle);
    status = entry(handle, &systemTable_);
  }
  if (EFI_ERROR(status)) {
    // A driver whose entry point fails is unloaded: its code and data are
    // gone, so an interface it left on its image handle is a pointer into
    // freed memory that the next caller (ConnectController calling a Driver
    // Binding's Supported, say) jumps through.
    std::string names;
    for (const auto& p : protocols(handle)) {
      if (std::memcmp(&p.guid, &kLoadedImageGuid, sizeof(EFI_GUID)) == 0) continue;
      names += (names.empty() ? "" : ", ") + guidName(p.guid);
    }
    if (!names.empty())
      note("image entry point failed with status " + std::to_string(status) + " but left " + names +
           " installed: the unloaded image's interfaces dangle");
    finishUnload(handle);
  }
  return status;
}

EFI_STATUS Firmware::unloadImage(EFI_HANDLE imageHandle) {
  auto it = std::find_if(images_.begin(), images_.end(), [&](const Image& i) { return i.handle == imageHandle; });
  if (it == images_.end() || !isHandle(imageHandle)) return EFI_INVALID_PARAMETER;
  EFI_IMAGE_UNLOAD unload = it->loadedImage->Unload;
  if (unload == nullptr) return EFI_UNSUPPORTED;
  EFI_STATUS status;
  {
    RunningImage running(*this, imageHandle);
    status = unload(imageHandle);
  }
  if (EFI_ERROR(status)) return status;
  finishUnload(imageHandle);
  return EFI_SUCCESS;
}

void Firmware::finishUnload(EFI_HANDLE imageHandle) {
  auto it = std::find_if(images_.begin(), images_.end(), [&](const Image& i) { return i.handle == imageHandle; });
  if (it == images_.end()) return;
  // GET/TEST/BY_HANDLE opens need no close; any other open left behind is
  // the image's fault and is reported.
  size_t held = 0;
  for (EFI_HANDLE h : handles())
    for (const auto& p : protocols(h))
      for (const auto& o : p.opens)
        if (o.agent == imageHandle &&
            (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER |
                             EFI_OPEN_PROTOCOL_EXCLUSIVE)))
          ++held;
  closeOpensByAgent(imageHandle);
  if (held != 0) note("image unload closed " + std::to_string(held) + " protocol opens the image still held");
  EFI_STATUS status = uninstallProtocol(imageHandle, kLoadedImageGuid, it->loadedImage.get());
  if (EFI_ERROR(status)) note("image unload could not remove the Loaded Image protocol");
  reportLeftPointingInto(imageHandle);
  // The record stays addressable: a stale pointer to it must not dangle.
  retiredImages_.push_back(std::move(it->loadedImage));
  images_.erase(it);
}

// A protocol interface or an event notify function left behind by an
// unloaded image points at code and data that are gone: the next caller
// crashes.
// (The image's own handle is judged where its unload or its failed entry
// point is.)
void Firmware::reportLeftPointingInto(EFI_HANDLE image) {
  for (const auto& h : handles_) {
    if (!h->live || h.get() == lookup(image)) continue;
    for (const Protocol& p : h->protocols)
      if (p.owner == image)
        note("after unload, " + guidName(*p.guid) + " on handle " + std::to_string(h->serial) +
             " still points into the unloaded image");
  }
  for (const auto& e : events_)
    if (e->live && e->owner == image && e->notify != nullptr)
      note("after unload, an event's notify function still points into the unloaded image");
}

std::vector<EFI_HANDLE> Firmware::images() const {
  std::vector<EFI_HANDLE> out;
  for (const auto& i : images_) out.push_back(i.handle);
  return out;
}

}  // namespace sim
