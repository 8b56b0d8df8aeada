// The supplies a block of the controller can hang on (see PowerSupply in
// register_bus.h), looked up in the machine's power models at each access,
// so the order in which models are attached does not matter. A machine
// without the model in question (a bare test bus) has the supply always on.
//
// Which block sits where:
//   power domain 0   the display core's clocked logic: the core clock
//                    control, waveform gate and core PLL (0x46000, 0x46008,
//                    0x46070), the core enable (0x46538), the derived timer
//                    (0x65EA0, 0x65EA4), the data buffer banks (0x45008,
//                    0x44FE8) and their tuning (0x45038, 0x45048, 0x4504C).
//                    Bring-up powers the domain before any of these and
//                    shutdown drops it after the last. Outside it stay what
//                    bring-up reaches before the domain is up or shutdown
//                    after it is off: the firmware mailbox and status, the
//                    reference straps, the peripheral reference clock, the
//                    clock gating and event mask registers (0x46408,
//                    0x4421C), and the boot core clock code (0x4F018), kept
//                    for the next load.
//   power domain 1   the I2C bus controller (0xC5100..)
//   power domain 2   the AUX channel engines (0x64010.. per channel) and
//                    the port PLLs (enables 0x46010.., blocks 0x168000..)
//   power domain 3   the display engine's pipe side: transcoders 0 to 2
//                    (timing, port function, transport, 0x60000..0x62FFF),
//                    pipes 0 to 2 with their planes and transcoder
//                    configuration (0x70000..0x72FFF) and the pipe scalers
//                    (0x68000..0x69FFF)
//   power domain 4   the port side, fed through 3: the port buffers
//                    (0x64000.. per port) and the compression engines
//                    (0x78000..0x785FF)
//   power domain 5   transcoder 3 (0x63000..0x63FFF and its configuration
//                    at 0x73008, in the 0x73000 block), fed through domain 0
//                    only. No output reaches it: the mode set gives outputs
//                    transcoders 0 to 2 by slot, and neither bring-up nor
//                    shutdown powers the domain.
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

constexpr unsigned kDisplayCoreDomain = 0;
constexpr unsigned kI2cControllerDomain = 1;
constexpr unsigned kAuxEngineDomain = 2;
constexpr unsigned kPortPllDomain = 2;
constexpr unsigned kPipeDomain = 3;
constexpr unsigned kPortBufferDomain = 4;
constexpr unsigned kSpareTranscoderDomain = 5;

PowerSupply powerDomain(Machine& machine, unsigned domain);
// Port 0..7's power well.
PowerSupply portPower(Machine& machine, unsigned port);

}  // namespace sim
