// Where display descriptions find EDID files, and what a test that needs the
// real EDIDs does when their directory is missing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sim/sinks/edid_builder.h"
#include "sim/sinks/edid_json.h"
#include "support/real_edids.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Edid(uint16_t product) { return EdidBuilder().setProduct(product).build(); }

void Write(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A description directory and a real-EDID directory under a fresh temporary
// directory; the real-EDID one exists only when asked.
struct Dirs {
  fs::path root, beside, real;
  explicit Dirs(bool realExists) {
    root = fs::temp_directory_path() / ("gop_edid_dirs_" + std::to_string(getpid()));
    fs::remove_all(root);
    beside = root / "displays";
    real = root / "edid";
    fs::create_directories(beside);
    if (realExists) fs::create_directories(real);
  }
  ~Dirs() { fs::remove_all(root); }
};

TEST(EdidSources, FilesResolveBesideTheDescriptionThenInTheRealEdidDirectory) {
  enum class Outcome { Beside, Real, NotFound, RealDirMissing };
  const struct Case {
    const char* name;
    bool realExists, inBeside, inReal;
    Outcome outcome;
  } cases[] = {
      {"beside only, no real-EDID directory", false, true, false, Outcome::Beside},
      {"real only", true, false, true, Outcome::Real},
      {"both: beside wins", true, true, true, Outcome::Beside},
      {"neither, real-EDID directory present", true, false, false, Outcome::NotFound},
      {"neither, real-EDID directory missing", false, false, false, Outcome::RealDirMissing},
  };
  const auto description = nlohmann::json::parse(R"({"file": "monitor.bin"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dirs d(c.realExists);
    if (c.inBeside) Write(d.beside / "monitor.bin", Edid(1));
    if (c.inReal) Write(d.real / "monitor.bin", Edid(2));
    const EdidSources sources{d.beside, d.real};
    try {
      const std::vector<uint8_t> bytes = identificationFromJson(description, sources, false, "edid");
      ASSERT_TRUE(c.outcome == Outcome::Beside || c.outcome == Outcome::Real) << "loaded";
      EXPECT_EQ(bytes, Edid(c.outcome == Outcome::Beside ? 1 : 2));
    } catch (const RealEdidDirMissing& e) {
      EXPECT_EQ(c.outcome, Outcome::RealDirMissing) << e.what();
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("edid.file: monitor.bin", 0), 0u) << message;
      EXPECT_NE(message.find(d.real.string() + " does not exist"), std::string::npos) << message;
    } catch (const DisplayConfigError& e) {
      EXPECT_EQ(c.outcome, Outcome::NotFound) << e.what();
    }
  }
}

// Runs this test program on one test with the real-EDID directory pointed
// at a missing one; its exit status and output.
struct Child {
  int status;
  std::string out;
};
// The child's output as a failure message shows it: ctest takes a skip
// marker anywhere in a test's output for a skip, so the markers are renamed.
std::string Shown(std::string out) {
  for (size_t at; (at = out.find("[  SKIPPED ]")) != std::string::npos;) out.replace(at, 12, "(child skipped)");
  return out;
}

Child RunSelf(const std::string& filter, const char* ci) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env = std::string("env -u CI ") + (ci ? std::string("CI=") + ci + " " : "") +
                          "GOP_EDID_DIR=/nonexistent/gop-edid ";
  FILE* pipe = popen((env + self + " --gtest_filter=" + filter + " 2>&1").c_str(), "r");
  Child c{-1, {}};
  if (pipe == nullptr) return c;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) c.out.append(buffer, n);
  const int raw = pclose(pipe);
  c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return c;
}

// Without the directory a test that needs it is skipped with the reason,
// never passed; under CI it fails. Both ways of ending such a test: the
// check before reading files, and a scenario display that names one.
TEST(RealEdidRule, MissingDirectorySkipsOutsideCiAndFailsUnderCi) {
  const struct Case {
    const char* test;
    const char* ci;  // nullptr: CI unset
    bool fails;
  } cases[] = {
      {"EdidFiles.EveryRealEdidLoadsAsIndexed", nullptr, false},
      {"EdidFiles.EveryRealEdidLoadsAsIndexed", "false", false},
      {"EdidFiles.EveryRealEdidLoadsAsIndexed", "true", true},
      {"Display.EveryScenarioDisplayFileLoads", nullptr, false},
      {"Display.EveryScenarioDisplayFileLoads", "true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.test) + " CI=" + (c.ci ? c.ci : "(unset)"));
    const Child run = RunSelf(c.test, c.ci);
    EXPECT_EQ(run.status, c.fails ? 1 : 0) << Shown(run.out);
    EXPECT_NE(run.out.find("/nonexistent/gop-edid"), std::string::npos) << Shown(run.out);  // the reason names it
    EXPECT_NE(run.out.find(std::string(c.fails ? "[  FAILED  ] " : "[  SKIPPED ] ") + c.test), std::string::npos)
        << Shown(run.out);
    if (c.fails) {
      EXPECT_NE(run.out.find("CI=true: "), std::string::npos) << Shown(run.out);
    }
    EXPECT_EQ(run.out.find("[       OK ] " + std::string(c.test)), std::string::npos) << Shown(run.out);
  }
}

}  // namespace
}  // namespace sim
