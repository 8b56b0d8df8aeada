// Panel records filled from the board's configuration table.
#pragma once
#include "config_table/table_blocks.h"
#include "state/panel_record.h"
#include "uefi/uefi.h"

struct DisplayOutput;


// Output creation for an eDP entry: allocates the zeroed PanelRecord and fills
// what is known before the panel's EDID (timing of the selected panel, or of
// panel 0 when the panel is to be chosen by EDID).
EFI_STATUS FillEdpPanelRecordBasic(DisplayOutput* output, UINTN entryIndex);

// Child creation for an eDP output: resolves the panel index when needed and
// fills every option of the panel.
EFI_STATUS FillEdpPanelOptions(DisplayOutput* output);

// Chooses the panel index of an eDP panel whose select index is 0xFF from its
// EDID bytes 8..17.
VOID ResolvePanelIndex(DisplayOutput* output);

// Output creation for a MIPI DSI entry: allocates the zeroed PanelRecord, the
// DSI buffers and the parsed sequences, and fills the panel's members.
EFI_STATUS FillDsiPanelRecord(DisplayOutput* output, UINTN entryIndex);

// Frees the DSI buffers a configured panel record owns (copies share them, so
// only the owner of the configured output calls this).
VOID ReleasePanelBuffers(PanelRecord* panel);

// min(level, max); min above max becomes max, else the level is raised to min.
VOID ClampBrightness(PanelRecord* panel);
