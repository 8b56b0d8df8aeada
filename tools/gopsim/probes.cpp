#include "tools/gopsim/probes.h"

namespace gopsim {

const std::vector<Probe>& probes() {
  static const std::vector<Probe> list = {
  };
  return list;
}

}  // namespace gopsim
