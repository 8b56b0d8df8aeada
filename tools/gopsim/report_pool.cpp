// Section "pool": pool accounting after unload, with every block still live.
#include "tools/gopsim/report.h"

namespace gopsim {

Json reportPool(const RunRecord& run) {
  const sim::PoolStatistics& p = run.pool;
  Json j;
  j["live_blocks"] = p.liveBlocks;
  j["live_bytes"] = p.liveBytes;
  j["peak_blocks"] = p.peakBlocks;
  j["peak_bytes"] = p.peakBytes;
  j["allocations"] = p.totalAllocations;
  j["frees"] = p.totalFrees;
  j["free_errors"] = p.freeErrors;
  Json leaks = Json::array();
  for (const sim::PoolBlock& b : run.leaks) leaks.push_back({{"allocation", b.sequence}, {"bytes", b.size}});
  j["leaks"] = leaks;
  return j;
}

}  // namespace gopsim
