#ifndef KLV05_TESTS_XML_TEST_UTIL_H
#define KLV05_TESTS_XML_TEST_UTIL_H

#include "xml/qvXML.h"

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QString>

namespace klv05::xml::test {

// The UTF-16LE bytes of a text, as a Windows program would have written them.
inline QByteArray Utf16Le(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

inline QByteArray WithMark(const QString& text)
{
    return QByteArray("\xFF\xFE", 2) + Utf16Le(text);
}

inline QByteArray ReadFixture(const QString& name)
{
    QFile file(QStringLiteral(KLV05_TEST_DATA "/xml/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the default locale for one test and puts the previous one back.
class ScopedLocale
{
public:
    explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(FSaved); }

private:
    QLocale FSaved;
};

// nNormal nodes of the whole tree below `node`.
inline int CountElements(const TqvXMLNode& node)
{
    int count = 0;
    for (const auto& child : node.Children())
        count += (child->NodeType == nNormal ? 1 : 0) + CountElements(*child);
    return count;
}

} // namespace klv05::xml::test

#endif
