// The Graphics Output Protocol of the shown child: its three members over the
// child's mode list and the one linear 32-bit framebuffer, and the mode-set
// entry that turns a mode number into a mode request for the mode-set driver.
#pragma once
#include "state/display_output.h"
#include "uefi/uefi.h"

// Mode number of the mode-set entry that switches the pair's outputs off.
constexpr UINT32 kGopModeSwitchOff = 0xDEAD;
constexpr UINT32 kGopNoMode = 0xFFFFFFFF;
constexpr UINT32 kGopBytesPerPixel = 4;

// The static instance every child copies.
extern const EFI_GRAPHICS_OUTPUT_PROTOCOL kGraphicsOutputTemplate;

EFI_STATUS EFIAPI GopQueryMode(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN UINT32 ModeNumber, OUT UINTN* SizeOfInfo,
                               OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
EFI_STATUS EFIAPI GopSetMode(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN UINT32 ModeNumber);
EFI_STATUS EFIAPI GopBlt(IN EFI_GRAPHICS_OUTPUT_PROTOCOL* This, IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                         IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, IN UINTN SourceX, IN UINTN SourceY,
                         IN UINTN DestinationX, IN UINTN DestinationY, IN UINTN Width, IN UINTN Height,
                         IN UINTN Delta);

// Pixels per scan line of a mode `width` pixels wide: rounded up to 16.
UINT32 GopPixelsPerScanLine(UINT32 width);
// Whether a mode of this size fits the framebuffer.
BOOLEAN GopModeFitsFramebuffer(UINT32 width, UINT32 height);
// Removes the modes that do not fit the framebuffer from the pair's list.
VOID DropModesBeyondFramebuffer(OutputPair* pair);

// Sets mode `modeNumber` of the pair (or switches it off with
// kGopModeSwitchOff) and on success stores the mode record through `mode`.
// EFI_DEVICE_ERROR when the mode record cannot be allocated, EFI_UNSUPPORTED
// for a mode number outside the list or a mode beyond the framebuffer,
// otherwise the mode-set driver's status.
EFI_STATUS GopModeSetEntry(OutputPair* pair, EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** mode, UINT32 modeNumber);

// Frees the mode record and its information (the controller's Stop).
// The mode record with no mode set (for a GOP that cannot be removed);
// nullptr when there is no memory for it.
EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* GopNoModeRecord();
VOID ReleaseGopMode();
