#ifndef KLV05_PROTOCOL_PROTOCOL_ERROR_H
#define KLV05_PROTOCOL_PROTOCOL_ERROR_H

#include <QString>

#include <stdexcept>

namespace klv05::protocol {

// Thrown for programming errors only (an empty EEPROM transfer, a record that does not fit
// a packet...). Exchange outcomes are never exceptions; they are TQVAdrISEventSt values.
// The text names the operation, e.g. "PodajPaczki_EEPROM_Set: Length(Buf) = 0!".
class ProtocolError : public std::logic_error
{
public:
    explicit ProtocolError(const QString& text)
        : std::logic_error(text.toStdString()), FText(text)
    {
    }
    const QString& Text() const { return FText; }

private:
    QString FText;
};

} // namespace klv05::protocol

#endif
