// The built gopsim tool on the default scenario: one JSON document on stdout
// with the report's top-level keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace {

TEST(GopsimBinary, PrintsTheDefaultScenarioReportAsJson) {
  const std::filesystem::path tool = std::filesystem::path(GOP_BINARY_DIR) / "gopsim";
  // A tool that was not built skips the test instead of failing it.
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not built";
  const std::string command =
      tool.string() + " " + (std::filesystem::path(GOP_SOURCE_DIR) / "scenarios" / "default.json").string() + " --json";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  // Reading until fread returns 0 comes before pclose: the tool could otherwise block on a full
  // pipe while pclose waits for it to exit. A non-zero wait status then fails the test.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);

  // With exceptions switched off, malformed text gives a discarded value, so the failure message
  // can show what the tool printed.
  const nlohmann::json report = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << out;
  for (const char* key : {"driver", "connect", "handles", "pool", "time_us"}) EXPECT_TRUE(report.contains(key)) << key;
  EXPECT_EQ(report["connect"]["connect"], "EFI_SUCCESS");
  EXPECT_EQ(report["pool"]["live_blocks"], 0);
  EXPECT_TRUE(report["time_us"].is_number_unsigned());
}

}  // namespace
