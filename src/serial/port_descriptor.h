#ifndef KLV05_SERIAL_PORT_DESCRIPTOR_H
#define KLV05_SERIAL_PORT_DESCRIPTOR_H

#include <QString>

namespace klv05::serial {

// A device node ("/dev/ttyUSB0", a pty) gets a COM number of the port map (its own one, or
// the highest one without a device node of its own), since the port is addressed by
// descriptor: "COM;N". Other text is taken as a descriptor as it is.
QString PortDescriptorFor(const QString& port);

} // namespace klv05::serial

#endif
