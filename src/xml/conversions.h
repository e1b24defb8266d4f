#ifndef KLV05_XML_CONVERSIONS_H
#define KLV05_XML_CONVERSIONS_H

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>

namespace klv05::xml {

// Which texts read as Booleans. The configurator takes T, TRUE, 1 / F, FALSE, 0; the
// update finaliser only T, TRUE / F, FALSE, and sets that once at start-up.
// Process-wide: the finaliser is a separate program, not a separate kind of document.
enum class BooleanTextMode { LettersAndDigits, LettersOnly };
void SetBooleanTextMode(BooleanTextMode mode);
BooleanTextMode GetBooleanTextMode();

// "T" / "F".
QString BoolToText(bool value);
// Compared after upper-casing; nothing for any other text.
std::optional<bool> TextToBool(const QString& text);

// Optional leading spaces, optional sign, decimal digits, nothing after; 64-bit range.
std::optional<int64_t> TextToInt(QStringView text);
std::optional<uint64_t> TextToUInt(QStringView text);

// The decimal separator of the default QLocale (the system's unless a test sets one).
QChar LocaleDecimalSeparator();

// General format: fixed notation unless the decimal exponent is below -4 or at least
// `precision`, then d.dddE-x; trailing zeros dropped; NAN, INF, -INF.
QString FloatToText(double value, int precision, QChar decimalSeparator);
// Values of nodes and attributes: 15 digits, locale separator.
QString FloatToText(double value);

// Strict: optional spaces, sign, digits with at most one `decimalSeparator`, optional
// exponent E[sign]digits, optional spaces; nothing for anything else or out of range.
std::optional<double> TextToFloatStrict(QStringView text, QChar decimalSeparator);
// Values of nodes and attributes: either separator is read as the locale's one first,
// so files written under a decimal comma read under a decimal point and back.
std::optional<double> TextToFloat(const QString& text);

} // namespace klv05::xml

#endif
