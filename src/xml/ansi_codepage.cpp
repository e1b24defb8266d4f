/*
 * Converts between single-byte text and UTF-16 through one table that is built on first use and
 * then shared by both directions. Decoding indexes the table by byte; encoding copies ASCII
 * straight through and looks other characters up in the inverse hash.
 */
#include "xml/ansi_codepage.h"

#include <QHash>

#include <array>
#include <iconv.h>

namespace klv05::xml {
namespace {

// Byte -> UTF-16 table, filled once through glibc's converter; encoding is its inverse.
struct CodePage
{
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, char> fromUnicode;

    CodePage()
    {
        for (int b = 0; b < 256; ++b)
            toUnicode[b] = char16_t(b); // undefined bytes, and a missing converter
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1250");
        if (cd != iconv_t(-1)) {
            // The lower half is ASCII and keeps its identity mapping, so just the upper 128 bytes
            // go through iconv.
            for (int b = 128; b < 256; ++b) {
                char in = char(b);
                unsigned char out[4] = {};
                char* inPtr = &in;
                char* outPtr = reinterpret_cast<char*>(out);
                size_t inLeft = 1;
                size_t outLeft = sizeof out;
                // outLeft falls from 4 to 2 when exactly one UTF-16 unit was produced; any other
                // outcome keeps the identity entry.
                if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1) && inLeft == 0
                    && outLeft == 2)
                    toUnicode[b] = char16_t(out[0] | (out[1] << 8));
                // Resets the converter, so a rejected byte cannot affect the next one.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
            iconv_close(cd);
        }
        // insert replaces an existing key, so counting down lets the lowest byte win if two bytes
        // share a character.
        for (int b = 255; b >= 0; --b)
            fromUnicode.insert(toUnicode[b], char(b));
    }
};

const CodePage& Windows1250()
{
    static const CodePage page;
    return page;
}

} // namespace

QString DecodeAnsi(QByteArrayView bytes)
{
    const CodePage& page = Windows1250();
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    // One byte gives one UTF-16 unit, which is why the size is known beforehand. The cast keeps
    // bytes from 128 up from becoming negative indexes.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = page.toUnicode[static_cast<unsigned char>(bytes[i])];
    return out;
}

QByteArray EncodeAnsi(QStringView text)
{
    const CodePage& page = Windows1250();
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 128) {
            out += char(c);
            continue;
        }
        const auto it = page.fromUnicode.constFind(c);
        out += it != page.fromUnicode.cend() ? it.value() : '?';
        // A surrogate pair is one character, so one "?".
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return out;
}

} // namespace klv05::xml
