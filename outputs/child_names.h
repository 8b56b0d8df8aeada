// The names of the child display paths ("HDMI3", "EDP1 + DP2") and the one
// language every name the driver gives is in.
#pragma once
#include "state/display_child.h"
#include "uefi/uefi.h"

// The one language the name protocols offer.
extern CHAR8 kNameLanguages[];

// Builds the child's name table from the kinds and display indexes of the
// outputs it drives ("HDMI3", "EDP1 + DP2"). The caller frees a previous table.
EFI_STATUS BuildChildName(DisplayChild* child);
// Replaces the child's name by its first string followed by "[ACTIVE]"
// (bounded to 49 characters); the old name stays when memory runs out.
EFI_STATUS MarkChildNameActive(DisplayChild* child);
