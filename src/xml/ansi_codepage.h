#ifndef KLV05_XML_ANSI_CODEPAGE_H
#define KLV05_XML_ANSI_CODEPAGE_H

#include <QByteArray>
#include <QString>

namespace klv05::xml {

// The "ANSI code page" of files without a byte-order mark: Windows-1250.
// Bytes that code page leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) read as the C1
// control of the same number, as Windows reads them; characters it cannot hold are
// written as "?".
QString DecodeAnsi(QByteArrayView bytes);
QByteArray EncodeAnsi(QStringView text);

} // namespace klv05::xml

#endif
