/*
 * Typed access to one escaped text: setters turn their value into text and pass it to SetValue,
 * getters unescape through Value before converting.
 */
#include "xml/xml_value.h"

#include "xml/conversions.h"
#include "xml/escape.h"

namespace klv05::xml {

QString TqvXMLValue::Value() const
{
    return Unescape(ValueRAW);
}

void TqvXMLValue::SetValue(const QString& value)
{
    ValueRAW = Escape(value);
}

void TqvXMLValue::SetValueBool(bool value)
{
    SetValue(BoolToText(value));
}

void TqvXMLValue::SetValueInt(int64_t value)
{
    SetValue(QString::number(value));
}

void TqvXMLValue::SetValueExt(double value)
{
    SetValue(FloatToText(value));
}

bool TqvXMLValue::GetValueBoolDf(bool df) const
{
    // A text that does not convert yields an empty optional, and df takes its place.
    return TextToBool(Value()).value_or(df);
}

int64_t TqvXMLValue::GetValueIntDf(int64_t df) const
{
    return TextToInt(Value()).value_or(df);
}

double TqvXMLValue::GetValueExtDf(double df) const
{
    return TextToFloat(Value()).value_or(df);
}

} // namespace klv05::xml
