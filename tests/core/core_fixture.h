// The rig's machine with the display controller, the driver's state pointed
// at it as Start leaves it (controller location, MmioBase), and a spy on the
// port accesses the driver makes.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/host_backend.h"
#include "sim/machine/host_bridge.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace coretest {

// Records every port access the driver makes, then forwards it to the
// machine's backend.
class PortSpy {
 public:
  struct Access {
    bool write;
    uint16_t port;
    unsigned width;
    uint32_t value;
    bool interruptsEnabled;  // at the time of the access
  };
  explicit PortSpy(sim::HostBridge& bridge) : bridge_(bridge) {
    ops_ = HostPlatformOps{this, &mmioRead32, &mmioWrite32, &mmioRead64, &mmioWrite64, &ioRead, &ioWrite, &setIf};
    next_ = HostPlatformInstall(&ops_);
  }
  ~PortSpy() { HostPlatformInstall(next_); }
  const std::vector<Access>& accesses() const { return accesses_; }
  void clear() { accesses_.clear(); }
  // Configuration registers (offset & 0xFC) the driver addressed through 0xCF8.
  std::vector<uint32_t> configRegistersAddressed() const {
    std::vector<uint32_t> out;
    for (const auto& a : accesses_) {
      if (a.write && a.port == 0xCF8 && (a.value & 0x80000000u)) out.push_back(a.value & 0xFC);
    }
    return out;
  }
  // Called at every configuration data write, with the register addressed.
  std::function<void(uint32_t reg, uint32_t value)> onConfigWrite;

 private:
  static PortSpy* self(void* c) { return static_cast<PortSpy*>(c); }
  static uint32_t mmioRead32(void* c, uint64_t a) { return self(c)->next_->mmioRead32(self(c)->next_->context, a); }
  static void mmioWrite32(void* c, uint64_t a, uint32_t v) { self(c)->next_->mmioWrite32(self(c)->next_->context, a, v); }
  static uint64_t mmioRead64(void* c, uint64_t a) { return self(c)->next_->mmioRead64(self(c)->next_->context, a); }
  static void mmioWrite64(void* c, uint64_t a, uint64_t v) { self(c)->next_->mmioWrite64(self(c)->next_->context, a, v); }
  static uint32_t ioRead(void* c, uint16_t port, unsigned width) {
    PortSpy* s = self(c);
    uint32_t v = s->next_->ioRead(s->next_->context, port, width);
    s->accesses_.push_back(Access{false, port, width, v, s->bridge_.interruptsEnabled()});
    return v;
  }
  static void ioWrite(void* c, uint16_t port, unsigned width, uint32_t value) {
    PortSpy* s = self(c);
    s->accesses_.push_back(Access{true, port, width, value, s->bridge_.interruptsEnabled()});
    if (port >= 0xCFC && port <= 0xCFF && s->onConfigWrite) {
      uint32_t reg = 0;
      for (auto it = s->accesses_.rbegin(); it != s->accesses_.rend(); ++it) {
        if (it->write && it->port == 0xCF8) {
          reg = (it->value & 0xFC) + (port & 3);
          break;
        }
      }
      s->onConfigWrite(reg, value);
    }
    s->next_->ioWrite(s->next_->context, port, width, value);
  }
  static bool setIf(void* c, bool on) { return self(c)->next_->setInterruptsEnabled(self(c)->next_->context, on); }

  sim::HostBridge& bridge_;
  HostPlatformOps ops_{};
  const HostPlatformOps* next_ = nullptr;
  std::vector<Access> accesses_;
};

class CoreFixture : public support::RigTest {
 protected:
  CoreFixture() { build(nlohmann::json::object()); }

  // Rebuilds the machine from a scenario and points the driver at it.
  void build(const nlohmann::json& scenario) {
    spy_.reset();
    support::RigTest::build({support::Hardware::kController, scenario});
    spy_ = std::make_unique<PortSpy>(machine().bridge());
  }

  PortSpy& ports() { return *spy_; }

 private:
  std::unique_ptr<PortSpy> spy_;
};

}  // namespace coretest
