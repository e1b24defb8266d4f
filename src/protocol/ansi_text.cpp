#include "protocol/ansi_text.h"

#include "xml/ansi_codepage.h"

#include <algorithm>

namespace klv05::protocol {

QString AnsiFieldToText(std::span<const uint8_t> field, bool stopAtFF)
{
    const auto end = std::find_if(field.begin(), field.end(), [stopAtFF](uint8_t b) {
        return b == 0x00 || (stopAtFF && b == 0xFF);
    });
    return xml::DecodeAnsi(QByteArrayView(field.data(), end - field.begin()));
}

void TextToAnsiField(const QString& text, std::span<uint8_t> field)
{
    std::fill(field.begin(), field.end(), uint8_t{0});
    // One byte per character; a surrogate pair is one character of two code units.
    const QByteArray bytes =
        xml::EncodeAnsi(QStringView(text).left(qsizetype(field.size()) * 2));
    std::copy_n(bytes.begin(), std::min<std::size_t>(field.size(), std::size_t(bytes.size())),
                field.begin());
}

} // namespace klv05::protocol
