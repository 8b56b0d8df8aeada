// The command-line convention gopsim and romtool share (CLI11): --help on
// stdout with the exit statuses, --version with the driver's version and the
// source's git describe, "unknown option X", one error line per usage error.
#pragma once
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace toolcli {

// The exit statuses of both tools.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFound = 1;  // a check failed, a run found a fault
inline constexpr int kExitBadInput = 2;

// "<tool> <driver version> (source <git describe>)". The driver's version is
// what its version protocol returns when a firmware loads it.
std::string VersionText(const std::string& tool);

// Adds --help and --version to `app` and its subcommands, and `exitStatuses`
// (a few lines) as the help's footer.
void Configure(CLI::App& app, const std::string& exitStatuses);

// Parses the command line. nullopt: go on; otherwise the exit status, after
// printing the help or version on stdout (0) or one error line on stderr (2).
std::optional<int> Parse(CLI::App& app, int argc, char** argv);

// Prints "<tool>: error: <what>" on stderr; returns kExitBadInput.
int Fail(const std::string& tool, const std::string& what);

}  // namespace toolcli
