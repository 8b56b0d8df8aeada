// qemu_remote: the simulated display controller as the remote device of
// QEMU's PCI proxy. Builds the machine SCENARIO.json describes (as gopsim
// does), starts QEMU with one end of a socket pair, and serves the proxy's
// messages on the other until QEMU ends; then writes DIR/final (and every
// snapshot the guest asked for, DIR/snapshot-N) and exits with QEMU's exit
// status.
//   qemu_remote SCENARIO.json --rom ROM --out DIR [--trace] -- QEMU ARGS...
// In QEMU's arguments "@FD@" stands for the socket's descriptor number
// (-device x-pci-proxy-dev,fd=@FD@,romfile=ROM). ROM is the file QEMU serves
// as the device's expansion ROM; the device sizes its ROM BAR for it.
// Errors: one line "qemu_remote: error: ..." and exit status 2.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "sim/common/virtual_clock.h"
#include "sim/display/controller.h"
#include "sim/machine/machine.h"
#include "sim/qemu_remote/mpqemu_channel.h"
#include "sim/qemu_remote/remote_device.h"

namespace {

pid_t gQemu = -1;

void StopQemu(int signal) {
  if (gQemu > 0) kill(gQemu, SIGTERM);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

int Serve(int argc, char** argv) {
  std::string scenario, rom, out;
  bool trace = false;
  std::vector<std::string> qemu;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--") {
      for (++i; i < argc; ++i) qemu.emplace_back(argv[i]);
    } else if (a == "--rom") {
      rom = value();
    } else if (a == "--out") {
      out = value();
    } else if (a == "--trace") {
      trace = true;
    } else if (!a.empty() && a[0] == '-') {
      throw std::runtime_error("unknown option " + a);
    } else if (scenario.empty()) {
      scenario = a;
    } else {
      throw std::runtime_error("more than one scenario given");
    }
  }
  if (scenario.empty() || rom.empty() || out.empty() || qemu.empty())
    throw std::runtime_error("usage: qemu_remote SCENARIO.json --rom ROM --out DIR [--trace] -- QEMU ARGS...");

  sim::VirtualClock clock;
  sim::Machine machine(clock);
  sim::DisplayController controller(machine);
  machine.configureFile(scenario);
  machine.bus().setLogging(false);
  sim::qemu_remote::RemoteDevice device(machine, controller, std::filesystem::file_size(rom));
  device.setSnapshotRoot(out);
  std::filesystem::create_directories(out);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair failed");
  for (std::string& a : qemu) {
    for (size_t at; (at = a.find("@FD@")) != std::string::npos;) a.replace(at, 4, std::to_string(pair[1]));
  }
  gQemu = fork();
  if (gQemu < 0) throw std::runtime_error("fork failed");
  if (gQemu == 0) {
    // QEMU keeps its end across exec.
    const int fd = dup(pair[1]);
    dup2(fd, pair[1]);
    close(fd);
    std::vector<char*> args;
    for (std::string& a : qemu) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("qemu_remote: exec");
    _exit(127);
  }
  close(pair[1]);
  std::signal(SIGTERM, StopQemu);
  std::signal(SIGINT, StopQemu);

  sim::qemu_remote::Channel channel(pair[0]);
  std::string failure;
  try {
    while (const auto m = channel.receive()) {
      const std::optional<uint64_t> r = device.handle(*m);
      if (trace) {
        using sim::qemu_remote::Command;
        const bool read = m->command == Command::kPciConfigRead || m->command == Command::kBarRead;
        std::fprintf(stderr, "mpqemu %s", sim::qemu_remote::commandName(m->command).c_str());
        if (const auto c = m->as<sim::qemu_remote::PciConfigPayload>())
          std::fprintf(stderr, " cfg 0x%02x/%d = 0x%llx", c->address, c->length,
                       (unsigned long long)(read ? r.value_or(0) : c->value));
        if (const auto b = m->as<sim::qemu_remote::BarAccessPayload>())
          std::fprintf(stderr, " bar 0x%llx/%u = 0x%llx", (unsigned long long)b->address, b->size,
                       (unsigned long long)(read ? r.value_or(0) : b->value));
        std::fprintf(stderr, "\n");
      }
      if (r) channel.reply(*r);
    }
  } catch (const std::exception& e) {
    failure = e.what();
    kill(gQemu, SIGTERM);
  }
  close(pair[0]);
  device.snapshot(std::filesystem::path(out) / "final");
  int status = 0;
  while (waitpid(gQemu, &status, 0) < 0 && errno == EINTR) {
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Serve(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "qemu_remote: error: " << e.what() << "\n";
    return 2;
  }
}
