// The driver's own protocols' argument checks: brightness limits on the
// shown child's panel, and DPCD access by port code and length.
#include <gtest/gtest.h>

#include "config_table/panel_records.h"
#include "protocols/panel_protocols.h"
#include "state/display_child.h"
#include "state/driver_state.h"
#include "tests/support/driver_rig.h"

namespace {

// A child whose pair holds a DSI panel: its brightness is stored only, so no
// hardware is needed.
class BrightnessTest : public support::RigTest {
 protected:
  BrightnessTest() {
    build({support::Hardware::kNone});
    panel_.BrightnessMin = 10;
    panel_.BrightnessMax = 200;
    panel_.BrightnessLevel = 50;
    output_.Signature = kDisplayOutputSignature;
    output_.OutputKind = kOutputKindDsi;
    output_.AcpiDisplayType = kAcpiDisplayInternalPanel;
    output_.KindRecord = &panel_;
    output_.KindRecordSize = sizeof panel_;
    // Copied before the panel's fields are cleared, so the external output keeps the valid
    // signature and differs only in kind, display type and record.
    external_ = output_;
    external_.OutputKind = kOutputKindHdmi;
    external_.AcpiDisplayType = kAcpiDisplayExternal;
    external_.KindRecord = nullptr;
    // The panel is deliberately in second place: the brightness calls have to look past an
    // external output to find it.
    pair_.First = &external_;
    pair_.Second = &output_;
    child_.Signature = kDisplayChildSignature;
    child_.Brightness = kPanelBrightnessTemplate;
    child_.Pair = &pair_;
  }
  PANEL_BRIGHTNESS_PROTOCOL* b() { return &child_.Brightness; }

  PanelRecord panel_{};
  DisplayOutput output_{}, external_{};
  OutputPair pair_{};
  DisplayChild child_{};
};

TEST_F(BrightnessTest, LevelsUpToTheMaximumBelowTheMinimumRaisedAboveRefused) {
  // The cases share the stored level and depend on their order: 201 is refused and leaves the 200
  // of the case before. 9 is raised to the minimum and stored as 10, although the status is an
  // error.
  struct Case {
    uint32_t level;
    EFI_STATUS status;
    uint32_t stored;
  } cases[] = {{200, EFI_SUCCESS, 200}, {201, EFI_INVALID_PARAMETER, 200}, {9, EFI_UNSUPPORTED, 10},
               {10, EFI_SUCCESS, 10},   {120, EFI_SUCCESS, 120}};
  for (const Case& c : cases) {
    EXPECT_EQ(b()->SetBrightness(b(), c.level), c.status) << c.level;
    uint32_t level = 0;
    EXPECT_EQ(b()->GetBrightness(b(), &level), EFI_SUCCESS);
    EXPECT_EQ(level, c.stored) << c.level;
  }
  uint32_t max = 0;
  EXPECT_EQ(b()->GetMaxBrightness(b(), &max), EFI_SUCCESS);
  EXPECT_EQ(max, 200u);
  EXPECT_EQ(b()->GetBrightness(b(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b()->SetBrightness(nullptr, 5), EFI_INVALID_PARAMETER);
}

TEST_F(BrightnessTest, APairWithoutPanelLeavesTheCallersValueAndSetIsNotFound) {
  // Without a panel GetBrightness still reports success, so a caller sees the difference only in
  // its untouched variable.
  pair_.Second = nullptr;
  uint32_t level = 77;
  EXPECT_EQ(b()->GetBrightness(b(), &level), EFI_SUCCESS);
  EXPECT_EQ(level, 77u);
  EXPECT_EQ(b()->SetBrightness(b(), 20), EFI_NOT_FOUND);
  pair_.Second = &output_;
  // The panel is back in the pair but has no record to store a level in, which is a different
  // error from having no panel.
  output_.KindRecord = nullptr;
  EXPECT_EQ(b()->SetBrightness(b(), 20), EFI_DEVICE_ERROR);
}

TEST(DpcdAccess, PortCodesMapToTheirChannelsAndLengthsAreBounded) {
  // Even codes from 0 to 14 are known. The channels do not follow the code's order: 0 gives 0x40
  // while 2 gives 0x10, so the mapping cannot be replaced by a shift.
  struct Case {
    uint32_t port;
    bool known;
    uint8_t channel;
  } cases[] = {{0, true, 0x40},  {2, true, 0x10},  {4, true, 0x20},  {6, true, 0x30},  {8, true, 0x60},
               {10, true, 0x70}, {12, true, 0x80}, {14, true, 0x90}, {1, false, 0},    {16, false, 0}};
  for (const Case& c : cases) {
    UINT8 channel = 0;
    EXPECT_EQ(AuxChannelOfPortCode(c.port, &channel) != FALSE, c.known) << c.port;
    if (c.known) {
      EXPECT_EQ(channel, c.channel) << c.port;
    }
  }
  // One byte longer than the largest accepted transfer, so the 17-byte request names real storage.
  UINT8 buffer[17] = {};
  // Port 0 is a known code, so the length alone is at fault here and in the next call. The last
  // call turns it round: a valid length of 16 on the unknown port 1.
  EXPECT_EQ(ReadDpcd(0, 0, 0, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadDpcd(0, 0, 17, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(WriteDpcd(0, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadDpcd(1, 0, 16, buffer), EFI_INVALID_PARAMETER);
}

}  // namespace
