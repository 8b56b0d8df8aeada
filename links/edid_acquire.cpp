#include "links/edid_acquire.h"

#include "common/efi_lib.h"
#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "edid/edid_integrity.h"
#include "links/aux_channel.h"
#include "links/i2c_bus.h"
#include "state/display_output.h"

namespace {

constexpr UINT8 kDdcEdidAddressByte = 0xA0;  // target 0x50, write form
constexpr UINT32 kIdentificationProbeSize = 8;
constexpr UINT32 kMaxDisplayDataOffset = 0xFFFF;
constexpr UINTN kMaxEdidSize = 0xFFFFFFFFu;  // EdidSize is 32-bit
// Segmented reads over AUX: the first attempt and up to three retries, as
// the I2C bus controller's reads make.
constexpr UINT32 kSegmentedReadAttempts = 4;

EFI_STATUS ReadOverOutput(VOID* context, UINT32 length, UINT16 offset, UINT8* buffer) {
  return DisplayDataRead((const DisplayOutput*)context, length, offset, buffer);
}

EFI_STATUS ReadEdid(const DisplayDataSource* source, UINT8** buffer, UINT32* size) {
  UINT8 block[kEdidBlockSize];
  EFI_STATUS status = source->Read(source->Context, kEdidBlockSize, 0, block);
  if (EFI_ERROR(status)) return status;
  if (!ByteSumIsZero(block, kEdidBlockSize)) return EFI_CRC_ERROR;

  // Byte 126 counts the extensions, unless the first one is a CTA-861
  // extension with an extension override block: its count (at most 255,
  // so offsets still fit 16 bits) is then the true one.
  UINT32 extensions = block[kEdidExtensionCountOffset];
  UINT8 first[kEdidBlockSize];
  if (extensions >= 1) {
    status = source->Read(source->Context, kEdidBlockSize, kEdidBlockSize, first);
    if (EFI_ERROR(status) || !ByteSumIsZero(first, kEdidBlockSize)) return EFI_DEVICE_ERROR;
    UINT32 overrideCount = 0;
    if (EdidOverrideBlockCount(first, sizeof(first), &overrideCount)) extensions = overrideCount;
  }
  UINT32 total = (extensions + 1) * kEdidBlockSize;  // at most 32 KiB
  UINT8* edid = nullptr;
  if (EFI_ERROR(PoolAllocate(total, (VOID**)&edid))) return EFI_OUT_OF_RESOURCES;
  MemCopy(edid, block, kEdidBlockSize);
  if (extensions >= 1) MemCopy(edid + kEdidBlockSize, first, kEdidBlockSize);

  for (UINT32 k = 2; k <= extensions; ++k) {
    UINT8* dest = edid + k * kEdidBlockSize;
    status = source->Read(source->Context, kEdidBlockSize, (UINT16)(k * kEdidBlockSize), dest);
    if (EFI_ERROR(status) || !ByteSumIsZero(dest, kEdidBlockSize)) {
      PoolFree(edid);
      return EFI_DEVICE_ERROR;
    }
  }
  *buffer = edid;
  *size = total;
  return EFI_SUCCESS;
}

// Reads the section at `offset` into `section` (256 bytes) and checks its
// sum; the header of the first section was read (and checked) already.
EFI_STATUS ReadDisplayIdSection(const DisplayDataSource* source, UINT32 offset, BOOLEAN headerRead, UINT8* section,
                                UINT32* length) {
  if (offset > kMaxDisplayDataOffset) return EFI_DEVICE_ERROR;
  EFI_STATUS status;
  if (!headerRead) {
    status = source->Read(source->Context, kDisplayIdSectionHeaderSize, (UINT16)offset, section);
    if (EFI_ERROR(status)) return status;
    if (!DisplayIdSectionHeaderAcceptable(section, kDisplayIdSectionHeaderSize)) return EFI_DEVICE_ERROR;
  }
  *length = DisplayIdSectionLength(section);
  status = source->Read(source->Context, *length, (UINT16)offset, section);
  if (EFI_ERROR(status)) return status;
  return ByteSumIsZero(section, *length) ? EFI_SUCCESS : EFI_CRC_ERROR;
}

EFI_STATUS ReadDisplayId(const DisplayDataSource* source, UINT8** buffer, UINT32* size) {
  UINT8 header[kDisplayIdSectionHeaderSize];
  EFI_STATUS status = source->Read(source->Context, kDisplayIdSectionHeaderSize, 0, header);
  if (EFI_ERROR(status)) return status;
  if (!DisplayIdSectionHeaderAcceptable(header, sizeof(header))) return EFI_DEVICE_ERROR;

  UINT32 sections = DisplayIdExtensionCount(header) + 1;
  UINT32 total = sections * kDisplayIdUnitSize;
  UINT8* structure = nullptr;
  if (EFI_ERROR(PoolAllocate(total, (VOID**)&structure))) return EFI_OUT_OF_RESOURCES;
  MemSet(structure, total, 0);

  UINT8 section[kDisplayIdUnitSize];
  MemCopy(section, header, sizeof(header));
  UINT32 offset = 0;
  for (UINT32 s = 0; s < sections; ++s) {
    UINT32 length = 0;
    if (EFI_ERROR(ReadDisplayIdSection(source, offset, s == 0, section, &length))) {
      PoolFree(structure);
      return EFI_DEVICE_ERROR;
    }
    if (offset + length <= total) MemCopy(structure + offset, section, length);
    offset += length;
  }
  *buffer = structure;
  *size = total;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EdidChannelOf(const DisplayOutput* output, EdidChannel* channel) {
  if (output == nullptr || channel == nullptr) return EFI_INVALID_PARAMETER;
  if (output->KindRecord == nullptr) return kNoEdidChannel;
  channel->AuxKind = 0;
  if (output->AcpiDisplayType == kAcpiDisplayExternal) {
    const PortRecord* port = (const PortRecord*)output->KindRecord;
    if (output->OutputKind == kOutputKindHdmi || output->OutputKind == kOutputKindDvi) {
      channel->Kind = EdidChannelKind::I2c;
      channel->Id = port->DdcPin;
      return EFI_SUCCESS;
    }
    if (output->OutputKind == kOutputKindDp) {
      channel->Kind = EdidChannelKind::Aux;
      channel->Id = port->AuxChannel;
      channel->AuxKind = port->AuxKind;
      return EFI_SUCCESS;
    }
  } else if (output->AcpiDisplayType == kAcpiDisplayInternalPanel && output->OutputKind == kOutputKindEdp) {
    const PanelRecord* panel = (const PanelRecord*)output->KindRecord;
    channel->Kind = EdidChannelKind::Aux;
    channel->Id = panel->AuxChannel;
    return EFI_SUCCESS;
  }
  // Built-in DSI panels: the panel record carries no DDC pin pair yet.
  return kNoEdidChannel;
}

EFI_STATUS DisplayDataRead(const DisplayOutput* output, UINT32 length, UINT16 offset, UINT8* buffer) {
  EdidChannel channel;
  EFI_STATUS status = EdidChannelOf(output, &channel);
  if (EFI_ERROR(status)) return status;
  const UINT8 segment = (UINT8)(offset >> 8);
  const UINT8 inSegment = (UINT8)offset;
  if (channel.Kind == EdidChannelKind::I2c) {
    if (segment != 0) return I2cSegmentedRead(kDdcEdidAddressByte, channel.Id, segment, inSegment, length, buffer);
    return I2cRead(kDdcEdidAddressByte, channel.Id, inSegment, length, buffer);
  }
  if (segment == 0) return AuxI2cRead(channel.Id, length, inSegment, channel.AuxKind, buffer);
  if (length == 0 || buffer == nullptr) return EFI_INVALID_PARAMETER;
  // A failed read ends its I2C transaction with a STOP, which resets the
  // segment pointer: a retry selects the segment again before it reads.
  // Time-outs are not retried (the sink is not answering at all).
  for (UINT32 attempt = 0; attempt < kSegmentedReadAttempts; ++attempt) {
    if (attempt > 0) MemSet(buffer, length, 0);
    status = AuxI2cSelectSegment(channel.Id, channel.AuxKind, &segment);
    if (!EFI_ERROR(status)) status = AuxI2cRead(channel.Id, length, inSegment, channel.AuxKind, buffer);
    if (status != EFI_DEVICE_ERROR) break;
  }
  return status;
}

EFI_STATUS AcquireDisplayIdentificationFrom(const DisplayDataSource* source, UINT32* edidState, UINT8** buffer,
                                            UINT32* size) {
  if (source == nullptr || source->Read == nullptr || edidState == nullptr || buffer == nullptr || size == nullptr)
    return EFI_INVALID_PARAMETER;
  *buffer = nullptr;
  *size = 0;
  *edidState = kEdidStateNone;

  UINT8 probe[kIdentificationProbeSize];
  EFI_STATUS status = source->Read(source->Context, kIdentificationProbeSize, 0, probe);
  if (EFI_ERROR(status)) return status;

  switch (ClassifyIdentificationProbe(probe, sizeof(probe))) {
    case IdentificationKind::Edid:
      *edidState = kEdidStatePresent;
      status = ReadEdid(source, buffer, size);
      break;
    case IdentificationKind::DisplayId:
      *edidState = kEdidStateDisplayIdOnly;
      status = ReadDisplayId(source, buffer, size);
      break;
    case IdentificationKind::Unrecognised:
      return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(status)) {
    *edidState = kEdidStateNone;
    *buffer = nullptr;
    *size = 0;
  }
  return status;
}

EFI_STATUS AcquireDisplayIdentification(DisplayOutput* output, UINT8** buffer, UINT32* size) {
  if (output == nullptr) return EFI_INVALID_PARAMETER;
  DisplayDataSource source = {ReadOverOutput, output};
  UINT32 state = kEdidStateNone;
  EFI_STATUS status = AcquireDisplayIdentificationFrom(&source, &state, buffer, size);
  output->EdidState = state;
  return status;
}

VOID InstallOverrideEdid(DisplayOutput* output, const UINT8* edid, UINTN size) {
  if (output == nullptr || size > kMaxEdidSize || !OverrideEdidAcceptable(edid, size)) return;
  // The copy is made before the old buffer goes, so an override that points
  // into the output's own EDID stays readable.
  UINT8* copy = nullptr;
  EFI_STATUS status = PoolAllocate(size, (VOID**)&copy);
  if (!EFI_ERROR(status)) MemCopy(copy, edid, size);
  PoolFree(output->Edid);
  if (EFI_ERROR(status)) {
    output->Edid = nullptr;
    output->EdidSize = 0;
    output->EdidState = kEdidStateNone;
    return;
  }
  output->Edid = copy;
  output->EdidSize = (UINT32)size;
  output->EdidState = kEdidStatePresent;
  output->EdidOverridden = 1;
}
