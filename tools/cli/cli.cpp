/*
 * Sets up a tool's command line with CLI11 and turns whatever the parse throws into printed text
 * and an exit status. Configure installs the help and version flags before Parse runs. Both flags
 * leave the parse as exceptions, which Parse catches and prints on stdout, while usage errors go
 * through Fail to stderr. The version text is built only when the flag is met, because it needs
 * the driver loaded into a simulated firmware.
 */
#include "tools/cli/cli.h"

#include <cstdio>
#include <iostream>

#include "driver/driver_entry.h"
#include "git_describe.h"
#include "state/driver_state.h"
#include "sim/common/bounded_file.h"
#include "sim/common/virtual_clock.h"
#include "sim/firmware/firmware.h"

namespace toolcli {

namespace {

EFI_GUID kDriverVersionNameGuid = DRIVER_VERSION_NAME_PROTOCOL_GUID;
CHAR8 kEnUs[] = "en-US";

// The driver's version as a firmware reads it: load the image, ask its
// version protocol, unload.
std::string DriverVersion() {
  // Driver state lives outside the simulated firmware, so it is reset here for a fresh load and
  // again after the unload to leave none behind.
  ResetDriverState();
  sim::VirtualClock clock;
  sim::Firmware firmware(clock);
  EFI_HANDLE image = nullptr;
  // Stays "unknown" if the load fails, the protocol is missing, or the call gives an error or no
  // name.
  std::string text = "unknown";
  if (!EFI_ERROR(firmware.loadDriver(DisplayDriverEntryPoint, &image))) {
    auto* version = static_cast<DRIVER_VERSION_NAME_PROTOCOL*>(firmware.findProtocol(image, kDriverVersionNameGuid));
    CHAR16* name = nullptr;
    if (version != nullptr && !EFI_ERROR(version->GetDriverVersion(version, kEnUs, &name)) && name != nullptr) {
      text.clear();
      // UTF-16 units from 0x80 up become '?'. The copy is complete before the image is unloaded.
      for (; *name != 0; ++name) text += *name < 0x80 ? char(*name) : '?';
    }
    firmware.unloadImage(image);
  }
  ResetDriverState();
  return text;
}

void AddHelp(CLI::App& app) {
  app.set_help_flag("-h,--help", "print this help and exit");
  // The empty filter lists all subcommands, given or not; without an argument the call lists only
  // those the parse met.
  for (CLI::App* sub : app.get_subcommands({})) AddHelp(*sub);
}

// Where the parse stopped: the innermost subcommand that was given.
CLI::App& Innermost(CLI::App& app) {
  for (CLI::App* sub : app.get_subcommands())
    if (sub->parsed()) return Innermost(*sub);
  return app;
}

// The names of the commands above `app`, for its usage line ("romtool").
std::string Prefix(const CLI::App& app) {
  std::string prefix;
  // Walks outwards, putting each parent in front: "b" under "a" under "romtool" gives "romtool a".
  for (const CLI::App* p = app.get_parent(); p != nullptr; p = p->get_parent())
    prefix = p->get_name() + (prefix.empty() ? "" : " " + prefix);
  return prefix;
}

// An argument no option or command took, as the usage error to report: an
// unknown option or command names it, before any missing required value.
std::optional<std::string> Unexpected(CLI::App& app) {
  CLI::App& at = Innermost(app);
  // CLI11 collects unmatched arguments while parsing, so they are here even if the exception was
  // about a missing required value.
  const std::vector<std::string> extra = at.remaining(true);
  if (extra.empty()) return std::nullopt;
  const std::string& first = extra.front();
  // A lone "-" is not taken for an option.
  if (first.size() > 1 && first[0] == '-') return "unknown option " + first;
  // True where a command was expected but none matched; a command without subcommands reports
  // "unexpected argument" instead.
  const bool commands = !at.get_subcommands({}).empty() && at.get_subcommands().empty();
  return (commands ? "unknown command " : "unexpected argument ") + first;
}

}  // namespace

std::string VersionText(const std::string& tool) {
  return tool + " " + DriverVersion() + " (source " + GOP_GIT_DESCRIBE + ")";
}

void Configure(CLI::App& app, const std::string& exitStatuses) {
  AddHelp(app);
  const std::string tool = app.get_name();
  // The callback runs during the parse, after Configure has returned, so it holds its own copy of
  // the name.
  app.add_flag_callback("--version", [tool] { throw CLI::CallForVersion(VersionText(tool), 0); },
                        "print the driver's version and the source's git describe, and exit");
  app.footer(exitStatuses);
  for (CLI::App* sub : app.get_subcommands({})) sub->footer(exitStatuses);
}

std::optional<int> Parse(CLI::App& app, int argc, char** argv) {
  const std::string tool = app.get_name();
  // The help and version exceptions derive from ParseError, so their handlers must come before its
  // handler.
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    CLI::App& at = Innermost(app);
    std::cout << at.help(Prefix(at));
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    const std::optional<std::string> unexpected = Unexpected(app);
    // The hint names the innermost command, as in "(see romtool dump --help)" for a command
    // "dump".
    return Fail(tool, sim::PrintableText(unexpected ? *unexpected : std::string(e.what())) + " (see " + tool +
                          (Innermost(app).get_parent() != nullptr ? " " + Innermost(app).get_name() : "") + " --help)");
  }
}

int Fail(const std::string& tool, const std::string& what) {
  std::fprintf(stderr, "%s: error: %s\n", tool.c_str(), what.c_str());
  return kExitBadInput;
}

}  // namespace toolcli
