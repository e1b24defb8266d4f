/*
 * Picks from the raw bytes of a change log the lines that are new to the installed version. It
 * decodes the text, checks the first line and collects until an entry is no longer newer, so it
 * depends on entries standing newest first.
 */
#include "update/change_log.h"

#include "update/version_compare.h"
#include "xml/ansi_codepage.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace klv05::update {

namespace {

QString DecodeText(QByteArrayView content)
{
    if (auto encoding = QStringConverter::encodingForData(content)) {
        QStringDecoder decoder(*encoding);
        return decoder.decode(content); // the mark itself is dropped
    }
    return xml::DecodeAnsi(content);
}

bool IsEntryHeader(const QString& line)
{
    return !line.isEmpty() && line.front() >= u'0' && line.front() <= u'9' && line.count(u'.') == 5;
}

} // namespace

QStringList ReadChangeLog(QByteArrayView content, const QString& installedVersion)
{
    QStringList result;
    if (content.isEmpty())
        return result;
    // Line ends as a text reader takes them: CR LF, LF or CR alone.
    static const QRegularExpression kLineEnd(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = DecodeText(content).split(kLineEnd);
    if (lines.isEmpty() || lines.front().compare(QLatin1String(kChangeLogHeader), Qt::CaseInsensitive) != 0)
        return result;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty())
            continue;
        if (IsEntryHeader(line)) {
            const QStringList parts = line.split(u'-');
            // A header without exactly one "-" names no version, so it is kept and cannot stop the
            // reading.
            if (parts.size() == 2 && !IsNewerVersion(parts[1], installedVersion))
                break;
        }
        result << line;
    }
    return result;
}

} // namespace klv05::update
