/*
 * Translates text to and from its entity form and prepares text for trimming and CDATA sections.
 * Escape works character by character; Unescape scans once, trying a numeric control entity first
 * and the five named ones after it, and copies an "&" that starts neither. The functions keep no
 * state and return new strings.
 */
#include "xml/escape.h"

namespace klv05::xml {
namespace {

// mid() clips at the end of the text, so a cut-off entity compares unequal and needs no bounds
// check by the caller.
bool StartsWithNoCase(const QString& text, qsizetype at, QLatin1StringView what)
{
    return QStringView(text).mid(at, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

// The control character of "&#<1..31>;" starting at `at` (the "&"), with its length;
// 0 when the text there is not such an entity in exactly that form.
char16_t ControlEntityAt(const QString& raw, qsizetype at, qsizetype& length)
{
    // The shortest form, "&#1;", has four characters, so index at + 3 must exist.
    if (at + 3 >= raw.size() || raw[at + 1] != u'#')
        return 0;
    const char16_t d1 = raw[at + 2].unicode();
    // Refusing a leading 0 leaves "&#0;" and "&#01;" as plain text and keeps 0 free as the "no
    // entity" result.
    if (d1 < u'1' || d1 > u'9')
        return 0;
    int code = d1 - u'0';
    qsizetype i = at + 3;
    if (raw[i].unicode() >= u'0' && raw[i].unicode() <= u'9') {
        code = code * 10 + (raw[i].unicode() - u'0');
        ++i;
    }
    // A third digit fails the ";" test: "&#100;" stops with code 10 at the last 0.
    if (code > 31 || i >= raw.size() || raw[i] != u';')
        return 0;
    length = i + 1 - at;
    return static_cast<char16_t>(code);
}

} // namespace

QString Escape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'&': out += QLatin1StringView("&amp;"); break;
        case u'<': out += QLatin1StringView("&lt;"); break;
        case u'>': out += QLatin1StringView("&gt;"); break;
        case u'"': out += QLatin1StringView("&quot;"); break;
        case u'\'': out += QLatin1StringView("&apos;"); break;
        default:
            // Code 0 has no entity in this scheme and is passed through as it is.
            if (c >= 1 && c <= 31)
                out += QLatin1StringView("&#") + QString::number(c) + u';';
            else
                out += ch;
        }
    }
    return out;
}

// One pass gives what a chain of replace-all calls with "&amp;" last gives: no
// replacement produces "&" or a letter, so none can create or break another match.
QString Unescape(const QString& raw)
{
    if (!raw.contains(u'&'))
        return raw;
    static const struct
    {
        QLatin1StringView name;
        char16_t ch;
    } named[] = {{QLatin1StringView("&quot;"), u'"'}, {QLatin1StringView("&gt;"), u'>'},
                 {QLatin1StringView("&lt;"), u'<'},   {QLatin1StringView("&apos;"), u'\''},
                 {QLatin1StringView("&amp;"), u'&'}};
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size();) {
        if (raw[i] != u'&') {
            out += raw[i++];
            continue;
        }
        qsizetype length = 0;
        char16_t ch = ControlEntityAt(raw, i, length);
        for (const auto& n : named) {
            // The ch == 0 test keeps the first match, so a control entity found above is not
            // overwritten.
            if (ch == 0 && StartsWithNoCase(raw, i, n.name)) {
                ch = n.ch;
                length = n.name.size();
            }
        }
        if (ch != 0) {
            out += QChar(ch);
            // Skipping the whole entity keeps its result from being scanned again: "&amp;lt;"
            // gives "&", then "lt;" is copied, leaving "&lt;".
            i += length;
        } else {
            out += raw[i++];
        }
    }
    return out;
}

QString TrimControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() < 33)
        ++begin;
    while (end > begin && text[end - 1].unicode() < 33)
        --end;
    // Returning text itself when nothing was trimmed shares its data and saves a copy.
    return (begin == 0 && end == text.size()) ? text : text.mid(begin, end - begin);
}

QString DefuseCData(const QString& text)
{
    QString out = text;
    out.replace(QLatin1StringView("[CDATA["), QLatin1StringView("_CDATA_"), Qt::CaseInsensitive);
    out.replace(QLatin1StringView("]]>"), QLatin1StringView("__>"), Qt::CaseInsensitive);
    return out;
}

} // namespace klv05::xml
