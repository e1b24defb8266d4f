#include "demo_module.h"

namespace klv05::konfig {

bool TDemoModule::Start(QString* error, uint32_t baud)
{
    return Start(error, baud, sim::DefaultKlv05Config(1));
}

bool TDemoModule::Start(QString* error, uint32_t baud, const sim::Klv05Config& module)
{
    FBus.AddKlv05(module);
    FBus.SetBaudRate(baud);
    // The configurator drops the echo of its RS-485 adapter; the demo line gives one.
    FBus.SetEcho(true);
    sim::SimError e = sim::SimError::Ok;
    QString detail;
    const QString pty = FBus.Start(&e, &detail);
    if (pty.isEmpty()) {
        if (error)
            *error = detail.isEmpty() ? sim::toString(e) : sim::toString(e) + QStringLiteral(": ") + detail;
        return false;
    }
    FPortData = PortDescriptorFor(pty);
    return true;
}

} // namespace klv05::konfig
