// libFuzzer target: option ROM search, container verification and table
// loading with every block decoder, over arbitrary ROM bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config_table/config_table.h"
#include "config_table/container_verify.h"
#include "config_table/rom_image_search.h"
#include "state/driver_state.h"

namespace {

// Blocks handed out by FuzzAllocatePool and not yet returned. It is not reset per input, so a zero
// check relies on earlier inputs having balanced too.
long gLiveAllocations = 0;

// A zero-byte request asks malloc for one byte, because malloc(0) may return null and would then
// read as out of memory.
EFI_STATUS EFIAPI FuzzAllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size == 0 ? 1 : size);
  if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // Counted only after success, so a failed allocation needs no matching free.
  ++gLiveAllocations;
  return EFI_SUCCESS;
}

// An unmatched free takes the count below zero, which the nonzero checks reject just as they do a
// leak.
EFI_STATUS EFIAPI FuzzFreePool(VOID* buffer) {
  --gLiveAllocations;
  std::free(buffer);
  return EFI_SUCCESS;
}

// Zeroed, so a service other than the two pool calls stays a null pointer.
EFI_BOOT_SERVICES gServices = {};

// Touches every field a decoder returns so that reads are really made.
template <typename T>
void Consume(const T& value) {
  // Volatile keeps the compiler from dropping the loop, and with it the reads, as dead code.
  volatile uint8_t sink = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  for (size_t i = 0; i < sizeof(T); ++i) sink = sink ^ p[i];
  (void)sink;
}

// The loops written with <= also pass the index equal to the count, so the decoders must cope with
// one step past it.
void DecodeAll(const BlockIndex* index, UINT16 version) {
  Consume(DecodeFeatureBlock(BlockData(index, kSlotFeature)));
  // The version comes from the caller but the variant does not, so each entry is decoded under all
  // five.
  for (UINT32 variant = 1; variant <= 5; ++variant) {
    for (UINTN e = 0; e <= kChildDeviceEntryCount; ++e) {
      Consume(DecodeChildDeviceEntry(BlockData(index, kSlotChildDevice), e, version, variant));
    }
  }
  const ByteSpan combos = BlockData(index, kSlotDisplayCombination);
  for (UINTN i = 0; i < DisplayCombinationCount(combos); ++i) Consume(DecodeDisplayCombination(combos, i));
  const PanelSelectSettings select = DecodePanelSelectBlock(BlockData(index, kSlotPanelSelect));
  for (UINTN a = 0; a <= kPanelCount; ++a) {
    Consume(PanelSelectFlag(select, a));
    Consume(PanelRotationDegrees(select, a));
    Consume(DecodeEdpPanel(BlockData(index, kSlotEdp), a, version));
    Consume(DecodePanelIdentity(BlockData(index, kSlotPanelIdentity), a, version));
    Consume(DecodeBacklight(BlockData(index, kSlotBacklight), a));
    Consume(DecodeDsiConfig(BlockData(index, kSlotDsiConfig), a));
    Consume(DecodeDscParameters(BlockData(index, kSlotDscParameter), a));
    // Consume takes the array by reference, so sizeof covers the whole record and not just a
    // pointer.
    UINT8 record[kTimingRecordSize];
    Consume(CopyPanelTimingRecord(BlockData(index, kSlotTiming), a, record));
    Consume(record);
    Consume(CopyExternalTimingRecord(BlockData(index, kSlotTiming), a, record));
    Consume(record);
  }
  const ByteSpan modes = BlockData(index, kSlotModeList);
  for (UINTN i = 0; i <= ModeListCount(modes); ++i) Consume(DecodeModeListEntry(modes, i));
  // Both reads are made whatever the block's size, leaving a short block to the SpanRead helpers.
  const ByteSpan sequences = BlockBytes(index, kSlotDsiSequence);
  Consume(SpanRead8(sequences, 3));
  Consume(SpanRead32(sequences, 4));
}

BOOLEAN StrictAlways(VOID*) { return TRUE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gServices.AllocatePool = FuzzAllocatePool;
  gServices.FreePool = FuzzFreePool;
  // Reset comes first, so the gDriver fields set below hold for this input.
  ResetDriverState();
  gDriver.firmware.BootServices = &gServices;
  gDriver.firmware.BootServicesCopy = &gServices;
  // No register bus here: verification runs without reading register 0x9120.
  gDriver.lifecycle.RelaxedHardwareMode = TRUE;

  // An exact-size heap copy, so that any read past the ROM is caught.
  std::vector<uint8_t> rom(data, data + size);
  RomImageMatch container = {}, config = {};
  const EFI_STATUS c = SearchRomImages(rom.data(), rom.size(), kRomCodeTypeSignedContainer, kSignedContainerSignature,
                                       sizeof(kSignedContainerSignature), &container);
  const EFI_STATUS g = SearchRomImages(rom.data(), rom.size(), kRomCodeTypeConfigImage, kConfigImageSignature,
                                       sizeof(kConfigImageSignature), &config);
  if (!EFI_ERROR(c) && !EFI_ERROR(g)) {
    // Bytes from the payload to the image's end: a 0x400-byte image whose payload starts at 0x20
    // leaves 0x3E0.
    const UINTN available = container.ImageLength - (UINTN)(container.Payload - container.ImageStart);
    (void)VerifyConfigContainer(container.Payload, available, config.ImageStart, config.ImageLength);
    if (gLiveAllocations != 0) std::abort();  // a buffer leaked on some path
    // The strict path too, as a controller with strictness set runs it: a
    // failure there is fatal, so every check and its cleanup must hold.
    const StrictnessProbe strict = {StrictnessSource::kRegister, StrictAlways, nullptr};
    ContainerVerdict verdict{};
    const EFI_STATUS judged =
        JudgeConfigContainer(strict, container.Payload, available, config.ImageStart, config.ImageLength, &verdict);
    if (gLiveAllocations != 0) std::abort();
    if (!verdict.Strict) std::abort();  // strictness read as set must stay set
    ConfigTableView view;
    if (!EFI_ERROR(judged) &&
        !EFI_ERROR(IndexConfigTable(config.Payload, config.ImageLength - (UINTN)(config.Payload - config.ImageStart),
                                    &view)))
      Consume(SignatureCoversTable(container.Payload, available, config.ImageStart, config.ImageLength,
                                   (UINTN)(config.Payload - config.ImageStart) + view.TableEnd, nullptr));
  }
  // Needs only the config image, so tables are decoded even when no container was found.
  if (!EFI_ERROR(g)) {
    ConfigTableView view;
    IndexConfigTable(config.Payload, config.ImageLength - (UINTN)(config.Payload - config.ImageStart), &view);
    // The table pointer decides, not the status, so an index left by a failed call is decoded too.
    if (view.Table != nullptr) DecodeAll(&view.Index, view.TableVersion);
  }
  return 0;
}
