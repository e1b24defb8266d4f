/*
 * Converts Booleans, integers and floating point numbers to text and back, reporting unreadable
 * text as an empty optional instead of throwing. Both integer readers share one parser for sign
 * and magnitude and then apply their own range. Floats are written by rearranging the digits of
 * std::to_chars, and read by checking the text first and passing a locale-free copy to
 * std::from_chars. The accepted Boolean texts depend on a process-wide mode; the float overloads
 * without a separator argument depend on the default locale.
 */
#include "xml/conversions.h"

#include <QLocale>

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace klv05::xml {
namespace {

// Relaxed access is enough because the mode is a single value and no other data is published
// through it.
std::atomic<BooleanTextMode> gBooleanTextMode{BooleanTextMode::LettersAndDigits};

// Accepts ASCII digits alone; QChar::isDigit also takes digits of other scripts, for which
// subtracting u'0' would give wrong values.
bool IsDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Skips leading spaces and an optional sign; the magnitude's digits must fill the rest.
std::optional<uint64_t> ParseMagnitude(QStringView text, bool& negative)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // Rejects empty text, bare spaces and a lone sign. Trailing spaces fail in the loop below,
    // unlike in TextToFloatStrict.
    if (i == text.size())
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return std::nullopt;
        const uint64_t digit = text[i].unicode() - u'0';
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. The condition is
        // value * 10 + digit > max, rearranged so that it cannot overflow itself.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

void SetBooleanTextMode(BooleanTextMode mode)
{
    gBooleanTextMode.store(mode, std::memory_order_relaxed);
}

BooleanTextMode GetBooleanTextMode()
{
    return gBooleanTextMode.load(std::memory_order_relaxed);
}

QString BoolToText(bool value)
{
    return value ? QStringLiteral("T") : QStringLiteral("F");
}

std::optional<bool> TextToBool(const QString& text)
{
    const QString upper = text.toUpper();
    const bool digits = GetBooleanTextMode() == BooleanTextMode::LettersAndDigits;
    if (upper == u"T" || upper == u"TRUE" || (digits && upper == u"1"))
        return true;
    if (upper == u"F" || upper == u"FALSE" || (digits && upper == u"0"))
        return false;
    return std::nullopt;
}

std::optional<int64_t> TextToInt(QStringView text)
{
    bool negative = false;
    const auto magnitude = ParseMagnitude(text, negative);
    if (!magnitude)
        return std::nullopt;
    constexpr uint64_t maxPositive = std::numeric_limits<int64_t>::max();
    if (!negative)
        return *magnitude <= maxPositive ? std::optional<int64_t>(int64_t(*magnitude))
                                         : std::nullopt;
    // The negative range reaches one further than the positive. That one magnitude,
    // 9223372036854775808, does not fit int64_t before negation, so it is mapped to min directly.
    if (*magnitude > maxPositive + 1)
        return std::nullopt;
    return *magnitude == maxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                         : -int64_t(*magnitude);
}

std::optional<uint64_t> TextToUInt(QStringView text)
{
    bool negative = false;
    const auto magnitude = ParseMagnitude(text, negative);
    // "-0" is accepted as 0; any other negative number is refused.
    if (!magnitude || (negative && *magnitude != 0))
        return std::nullopt;
    return magnitude;
}

QChar LocaleDecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

QString FloatToText(double value, int precision, QChar decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Zero is handled apart, which also drops the sign of -0.0.
    if (value == 0)
        return QStringLiteral("0");

    // Correctly rounded significant digits and the decimal exponent of the first one.
    char buf[64];
    // Scientific format counts digits after the point, hence precision - 1. Precision may run from
    // 1 to 57: sign, first digit, point, 56 decimals and "e-308" fill the 64 characters of buf.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                   precision - 1);
    const std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < ePos; ++i)
        if (sci[i] >= '0' && sci[i] <= '9')
            digits += sci[i];
    // Taken from the rounded text, not from value: 999999.96 at precision 7 rounds to
    // 1.000000e+06, so the exponent is 6 and the result "1000000".
    const int exponent = std::stoi(sci.substr(ePos + 1));
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString out = value < 0 ? QStringLiteral("-") : QString();
    // Positions past the stripped digits are filled with zeros: 1500 has digits "15" and exponent
    // 3, so four places give "1500".
    const auto digitsFrom = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            out += QLatin1Char(i < digits.size() ? digits[i] : '0');
    };
    if (exponent < -4 || exponent >= precision) {
        digitsFrom(0, 1);
        if (digits.size() > 1) {
            out += decimalSeparator;
            digitsFrom(1, digits.size());
        }
        out += u'E' + QString::number(exponent);
    } else if (exponent < 0) {
        out += u'0';
        out += decimalSeparator;
        // 0.00123 has exponent -3 and digits "123": two zeros follow the separator, then the
        // digits.
        out += QString(-exponent - 1, u'0');
        digitsFrom(0, digits.size());
    } else {
        const size_t intDigits = size_t(exponent) + 1;
        digitsFrom(0, intDigits);
        if (digits.size() > intDigits) {
            out += decimalSeparator;
            digitsFrom(intDigits, digits.size());
        }
    }
    return out;
}

QString FloatToText(double value)
{
    return FloatToText(value, 15, LocaleDecimalSeparator());
}

std::optional<double> TextToFloatStrict(QStringView text, QChar decimalSeparator)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;

    // Checked here, handed to from_chars in its own C-locale form.
    std::string ascii;
    qsizetype i = begin;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        // A plus sign is dropped because from_chars does not accept one before the mantissa; in
        // the exponent it does, so there it is copied.
        if (text[i] == u'-')
            ascii += '-';
        ++i;
    }
    int mantissaDigits = 0;
    bool separatorSeen = false;
    for (; i < end; ++i) {
        if (IsDigit(text[i])) {
            ascii += char(text[i].unicode());
            ++mantissaDigits;
        } else if (text[i] == decimalSeparator && !separatorSeen) {
            ascii += '.';
            separatorSeen = true;
        } else {
            break;
        }
    }
    // Refuses a lone separator or sign, while "5." and ".5" pass with one digit each.
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < end && (text[i] == u'E' || text[i] == u'e')) {
        ascii += 'e';
        ++i;
        if (i < end && (text[i] == u'+' || text[i] == u'-'))
            ascii += char(text[i++].unicode());
        const qsizetype expStart = i;
        while (i < end && IsDigit(text[i]))
            ascii += char(text[i++].unicode());
        if (i == expStart)
            return std::nullopt;
    }
    if (i != end)
        return std::nullopt;
    double value = 0;
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}

std::optional<double> TextToFloat(const QString& text)
{
    const QChar separator = LocaleDecimalSeparator();
    QString unified = text;
    // Grouping is not understood: under a comma locale "1.234,5" becomes "1,234,5", whose second
    // separator makes the strict reader refuse it. With a separator other than comma or point the
    // text stays unchanged.
    if (separator == u',')
        unified.replace(u'.', u',');
    else if (separator == u'.')
        unified.replace(u',', u'.');
    return TextToFloatStrict(unified, separator);
}

} // namespace klv05::xml
