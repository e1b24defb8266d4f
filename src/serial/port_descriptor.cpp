#include "serial/port_descriptor.h"

#include "serial/port_map.h"

#include <QFileInfo>

namespace klv05::serial {

QString PortDescriptorFor(const QString& port)
{
    if (!port.startsWith(u'/'))
        return port;
    auto& map = TComPortMap::Global();
    int number = map.NumberOf(port);
    if (number == 0) {
        // The highest number that nobody holds (an adapter not plugged in keeps its number)
        // and whose device node does not exist is free.
        number = 255;
        while (number > 1 && (map.InUse(number) || QFileInfo::exists(map.DevicePath(number))))
            --number;
        QString overrides = map.Overrides();
        if (!overrides.isEmpty())
            overrides += u',';
        map.SetOverrides(overrides + QStringLiteral("%1=%2").arg(number).arg(port));
    }
    return QStringLiteral("COM;%1").arg(number);
}

} // namespace klv05::serial
