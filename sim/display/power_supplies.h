// The supplies a block of the controller can hang on (see PowerSupply in
// register_bus.h), looked up in the machine's power models at each access,
// so the order in which models are attached does not matter. A machine
// without the model in question (a bare test bus) has the supply always on.
//
// Which block sits where:
//   power domain 0   the display core: core clock, data buffer, firmware
//                    mailbox (these stay ungated: bring-up reaches them
//                    before and after the domain by design)
//   power domain 1   the I2C bus controller (0xC5100..)
//   power domain 2   the AUX channel engines (0x64010.. per channel) and
//                    the port PLLs (enables 0x46010.., blocks 0x168000..)
//   power domain 3   the display engine's pipe side: transcoders (timing,
//                    port function, transport, 0x60000..0x63FFF), pipes
//                    and their planes (0x70000..0x73FFF) and the pipe
//                    scalers (0x68000..0x69FFF)
//   power domain 4   the port side, fed through 3: the port buffers
//                    (0x64000.. per port) and the compression engines
//                    (0x78000..0x785FF)
//   power domain 5   nothing of the display outputs (no block this
//                    simulator models sits in it)
//   AUX power well   an AUX engine's messages (the engine's own gate, see
//                    aux_channel_model.h); port power well: a port's
//                    buffer and function (portPower)
// The hot-plug logic, the panel power sequencers, the PWM generators and the
// registers shutdown writes after the domains are off (0x64C00.., the PHY
// controls) are always on.
//
// Joining a model to a supply is one declaration, e.g.
//   machine.requirePower("i2c_controller", powerDomain(machine, 1));
#pragma once
#include "sim/display/register_bus.h"

namespace sim {

class Machine;

constexpr unsigned kI2cControllerDomain = 1;
constexpr unsigned kAuxEngineDomain = 2;
constexpr unsigned kPortPllDomain = 2;
constexpr unsigned kPipeDomain = 3;
constexpr unsigned kPortBufferDomain = 4;

PowerSupply powerDomain(Machine& machine, unsigned domain);
// Port 0..7's power well.
PowerSupply portPower(Machine& machine, unsigned port);

}  // namespace sim
