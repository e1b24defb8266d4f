#include "serial/port_descriptor.h"

#include "serial/port_map.h"

#include <QFileInfo>

namespace klv05::serial {

QString PortDescriptorFor(const QString& port)
{
    if (!port.startsWith(u'/'))
        return port;
    auto& map = TComPortMap::Global();
    int numer = map.NumerOf(port);
    if (numer == 0) {
        // The highest number that nobody holds (an adapter not plugged in keeps its number)
        // and whose device node does not exist is free.
        numer = 255;
        while (numer > 1 && (map.InUse(numer) || QFileInfo::exists(map.DevicePath(numer))))
            --numer;
        QString overrides = map.Overrides();
        if (!overrides.isEmpty())
            overrides += u',';
        map.SetOverrides(overrides + QStringLiteral("%1=%2").arg(numer).arg(port));
    }
    return QStringLiteral("COM;%1").arg(numer);
}

} // namespace klv05::serial
