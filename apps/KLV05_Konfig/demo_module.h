#ifndef KLV05_APPS_KLV05_KONFIG_DEMO_MODULE_H
#define KLV05_APPS_KLV05_KONFIG_DEMO_MODULE_H

// The demo module: a simulated KLV05 at address 1, with its bootloader, on a pty of its
// own, served inside the configurator's process, so the program can be tried without the
// hardware. The pty gets a free COM number of the port map, which the window uses for this
// run only.

#include "serial/port_descriptor.h"
#include "sim/bus.h"

#include <QString>

#include <cstdint>

namespace klv05::konfig {

using serial::PortDescriptorFor;

class TDemoModule
{
public:
    // Adds the module and starts the bus; `baud` emulates the line's speed (0: no time).
    // False with the reason in `error` when no pty could be had.
    bool Start(QString* error, uint32_t baud = 9600);
    bool Start(QString* error, uint32_t baud, const sim::Klv05Config& module);
    // "COM;N"; empty before Start.
    QString PortData() const { return FPortData; }
    sim::Bus& Bus() { return FBus; }

private:
    sim::Bus FBus;
    QString FPortData;
};

} // namespace klv05::konfig

#endif
