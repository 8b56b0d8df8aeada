// The scenario files of the display core: each machine, driven through the
// steps Start takes (firmware-ready wait unless relaxed, bring-up) and Stop
// (shutdown), ends as its description says.
#include <gtest/gtest.h>

#include <string>

#include "bringup/core_machine.h"
#include "core/display_core.h"

namespace {

// One scenario file and the end state expected of it. The clock is compared only when bring-up
// succeeds with the display available, so the other rows carry 0 there.
struct FileCase {
  const char* file;
  bool displayOff;  // the table flag the scenario's ROM carries
  // Result of the last step that ran: the firmware wait if it failed, otherwise bring-up.
  EFI_STATUS status;
  // Goes together with EFI_SUCCESS in the table: bring-up can succeed and still leave the display
  // marked unavailable.
  bool unavailable;
  uint32_t coreClockMHz;  // after bring-up, when it succeeds
};

class ScenarioFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(ScenarioFileTest, EndsAsDescribed) {
  const FileCase& c = GetParam();
  coretest::CoreMachine m(std::string(GOP_SOURCE_DIR) + "/scenarios/" + c.file + ".json");
  m.bus().setLogging(false);
  // Set by hand because CoreMachine drops the file's "rom" section, so no table load supplies the
  // flag.
  gDriver.config.DisplayOff = c.displayOff;

  // Starts as success so that a relaxed machine, which skips the wait, still goes on to bring-up.
  EFI_STATUS status = EFI_SUCCESS;
  if (!gDriver.lifecycle.RelaxedHardwareMode) status = WaitForFirmwareReady();
  if (status == EFI_SUCCESS) status = DisplayCoreBringUp();
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(gDriver.lifecycle.DisplayUnavailable, c.unavailable);
  // This and the pool check stand before the early return, so failing machines must also finish
  // within the limit and free their pool blocks.
  EXPECT_LE(m.now(), 10000000u) << "bounded virtual time";
  EXPECT_EQ(m.livePoolBlocks(), 0);
  if (status != EFI_SUCCESS || c.unavailable) return;

  EXPECT_EQ(gDriver.core.Clock.CurrentCoreClockMHz, c.coreClockMHz);
  // The driver's record and the simulated hardware must agree. The model's kHz are cut to whole
  // MHz, so 307200 kHz counts as 307.
  EXPECT_EQ(m.simulatedCoreClockKey(), c.coreClockMHz);
  ASSERT_EQ(DisplayCoreShutdown(), EFI_SUCCESS);
  // Domain 0 is left out of this check.
  for (unsigned d = 1; d <= 4; ++d) EXPECT_FALSE(m.domains().powered(d));
  EXPECT_FALSE(m.dataBuffer().powered(0));
  EXPECT_FALSE(m.dataBuffer().powered(1));
  EXPECT_FALSE(m.coreClock().pllEnabled());
  EXPECT_EQ(gDriver.core.Clock.CurrentCoreClockMHz, 24u);
}

// The file name also becomes the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ScenarioFileTest,
    testing::Values(FileCase{"variant1", false, EFI_SUCCESS, false, 652},
                    FileCase{"variant2", false, EFI_SUCCESS, false, 192},
                    FileCase{"variant3", false, EFI_SUCCESS, false, 552},
                    FileCase{"variant4", false, EFI_SUCCESS, false, 307},
                    FileCase{"variant5", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"relaxed", false, EFI_SUCCESS, false, 652},
                    FileCase{"display_off", true, EFI_SUCCESS, true, 0},
                    FileCase{"fault_domain_never_on", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"fault_firmware_never_ready", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"fault_firmware_status_failure", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"fault_firmware_late_state", false, EFI_SUCCESS, false, 192},
                    FileCase{"fault_mailbox_busy", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"fault_power_level_refused", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"fault_final_query_unanswered", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"fault_presence_clear", false, EFI_SUCCESS, true, 0},
                    FileCase{"fault_variant1_strap_19mhz", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"fault_variant1_strap_24mhz", false, EFI_DEVICE_ERROR, false, 0},
                    FileCase{"fault_data_buffer_stuck", false, EFI_DEVICE_ERROR, false, 0}),
    [](const auto& info) { return std::string(info.param.file); });

}  // namespace
