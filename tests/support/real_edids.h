// The real EDIDs of monitors and panels are third-party data kept outside
// the repository: the build option GOP_EDID_DIR names their directory
// (default ../shared/edid beside the project root), and the environment
// variable of the same name overrides it, as it does for the simulator.
//
// A test that reads them starts with REQUIRE_REAL_EDIDS(); one that runs a
// scenario which may name them wraps the run in WITH_REAL_EDIDS_IF_NAMED().
// When the directory is missing, such a test fails under CI (CI=true), where
// the directory is always provided, and is skipped with the reason
// elsewhere, so it is never reported as passed without having run.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sim/sinks/edid_json.h"

namespace support {

inline std::filesystem::path RealEdidDir() {
  if (const char* env = std::getenv("GOP_EDID_DIR"); env != nullptr && *env != 0) return env;
  return GOP_EDID_DIR;
}

// A file of the real-EDID directory.
inline std::filesystem::path RealEdid(const std::string& name) { return RealEdidDir() / name; }

inline bool RealEdidsPresent() { return std::filesystem::is_directory(RealEdidDir()); }

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

inline std::string RealEdidsMissingReason() {
  return "the real EDIDs are not at " + RealEdidDir().string() +
         " (configure with -DGOP_EDID_DIR=<dir> or set GOP_EDID_DIR in the environment)";
}

}  // namespace support

// Ends the current test function (a TEST body or a fixture's SetUp) because
// the real EDIDs are missing: a failure under CI, a skip elsewhere.
#define END_TEST_WITHOUT_REAL_EDIDS(reason)                       \
  do {                                                            \
    if (::support::UnderCi()) GTEST_FAIL() << "CI=true: " << (reason); \
    GTEST_SKIP() << (reason);                                     \
  } while (0)

// For a test that reads the real EDIDs itself.
#define REQUIRE_REAL_EDIDS()                                                           \
  do {                                                                                 \
    if (!::support::RealEdidsPresent()) END_TEST_WITHOUT_REAL_EDIDS(::support::RealEdidsMissingReason()); \
  } while (0)

// For a test that runs a scenario or loads display descriptions which may
// name real EDIDs: sim::RealEdidDirMissing from `statement` (thrown only
// when a named file is not beside its description and the real-EDID
// directory is missing) ends the test as above, with the simulator's message.
#define WITH_REAL_EDIDS_IF_NAMED(statement)                       \
  do {                                                            \
    try {                                                         \
      statement;                                                  \
    } catch (const ::sim::RealEdidDirMissing& missing_) {         \
      END_TEST_WITHOUT_REAL_EDIDS(std::string(missing_.what()));  \
    }                                                             \
  } while (0)
