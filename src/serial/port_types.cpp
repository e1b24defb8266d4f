/*
 * Converts port descriptors between text and fields, and looks up bit-mode values, standard speeds
 * and error texts. Parsing reports no failure: text it cannot read ends as COM 0, so callers
 * cannot tell the two apart.
 */
#include "serial/port_types.h"

#include <algorithm>

namespace klv05::serial {

uint8_t FTDIBitModeValue(TFTDIBitMode mode)
{
    static constexpr std::array<uint8_t, 8> kValues = {0x00, 0x01, 0x02, 0x04,
                                                       0x08, 0x10, 0x20, 0x40};
    // The enum's ordinal is the index: fbmSyncFifo, 7, gives 0x40. A value outside the table gives
    // 0, the same as fbmNormal.
    const auto i = static_cast<size_t>(mode);
    return i < kValues.size() ? kValues[i] : 0;
}

bool IsStandardBaudRate(uint32_t baud)
{
    return std::find(kStandardoweSzybkosci.begin(), kStandardoweSzybkosci.end(), baud) !=
           kStandardoweSzybkosci.end();
}

TPortDescriptor TPortDescriptor::Parse(const QString& portData)
{
    TPortDescriptor d;
    const QString text = portData.trimmed();
    const qsizetype sep = text.indexOf(';');
    // The separator is required: "COM3" and even "NULL" without it give COM 0.
    if (sep < 0)
        return d; // COM 0
    const QString kind = text.left(sep);
    const QString rest = text.mid(sep + 1);
    if (kind.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int n = rest.trimmed().toInt(&ok, 10);
        d.Numer = ok ? n : 0;
    } else if (kind.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0) {
        d.Typ = tpUSB;
        const qsizetype sep2 = rest.indexOf(';');
        // Only the first separator splits: "USB;A1;Cable;2" gives serial A1 and description
        // "Cable;2".
        d.SerNr = sep2 < 0 ? rest : rest.left(sep2);
        d.Nazwa = sep2 < 0 ? QString() : rest.mid(sep2 + 1);
    } else if (kind.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
        d.Typ = tpNULL;
    }
    return d;
}

QString TPortDescriptor::Text() const
{
    switch (Typ) {
    case tpUSB:
        // Both texts go in with one arg call, so a "%2" inside the serial number is not taken for
        // a placeholder.
        return QStringLiteral("USB;%1;%2").arg(SerNr, Nazwa);
    case tpNULL:
        return QStringLiteral("NULL;");
    case tpCOM:
        break;
    }
    return QStringLiteral("COM;%1").arg(Numer);
}

QString TPortDescriptor::ComString() const
{
    switch (Typ) {
    case tpUSB:
        return QStringLiteral("USB") + QStringLiteral(" [%1]").arg(Nazwa);
    case tpNULL:
        return QStringLiteral("NULL");
    case tpCOM:
        break;
    }
    return QStringLiteral("COM%1").arg(Numer);
}

QString FixedErrorText(TCPError error, const QString& comString)
{
    switch (error) {
    case cpNiedostErr:
        return QStringLiteral("Port %1 is unavailable").arg(comString);
    case cpUstPortErr:
        return QStringLiteral("Port %1: settings error").arg(comString);
    case cpZapisErr:
        return QStringLiteral("Port %1: write error").arg(comString);
    case cpOdczytErr:
        return QStringLiteral("Port %1: read error").arg(comString);
    case cpPortErr:
        break;
    }
    // Reached by cpPortErr and by values outside the enum.
    return QStringLiteral("Port %1: device error").arg(comString);
}

} // namespace klv05::serial
