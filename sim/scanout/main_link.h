// Joins each DisplayPort and eDP sink to the port it hangs on: its link
// training sees what the port sends (display engine: buffer, clock, lanes,
// transport pattern; port PHY: lane drive) and hears of every write that may
// change it. A display that is not present on its connector sees nothing.
// An HDMI sink with SCDC reports scrambling detected (0x21 bit 0) only while
// the transcoder driving its port scrambles as its TMDS configuration expects.
#pragma once

namespace sim {

class Machine;
class DisplayEngineModel;
class PortPhyModel;
class DisplayHookup;

void joinMainLinks(Machine& machine, DisplayEngineModel& engine, PortPhyModel& phy, DisplayHookup& hookup);

}  // namespace sim
