#ifndef KLV05_XML_XML_VALUE_H
#define KLV05_XML_XML_VALUE_H

#include "xml/xml_types.h"

#include <concepts>
#include <cstdint>

namespace klv05::xml {

// Integer arguments of any width go to the 64-bit overloads; bool and enums do not.
template <class T>
concept IntegerArg = std::integral<T> && !std::same_as<T, bool>;

// What attributes and nodes share: the text in escaped form and its typed views.
// Floats are doubles (the 15 digits the text form carries).
class TqvXMLValue : public TqvXMLObject
{
public:
    // As between the quotes / tags of the text, entities unresolved.
    QString ValueRAW;

    QString Value() const;
    void SetValue(const QString& value);
    bool ValueBool() const { return GetValueBoolDf(false); }
    void SetValueBool(bool value);
    int64_t ValueInt() const { return GetValueIntDf(0); }
    void SetValueInt(int64_t value);
    double ValueExt() const { return GetValueExtDf(0); }
    void SetValueExt(double value);

    // The converted value, or df when the text does not convert.
    bool GetValueBoolDf(bool df) const;
    int64_t GetValueIntDf(int64_t df) const;
    double GetValueExtDf(double df) const;
    bool ValueDf(bool df) const { return GetValueBoolDf(df); }
    double ValueDf(double df) const { return GetValueExtDf(df); }
    template <IntegerArg T>
    int64_t ValueDf(T df) const
    {
        return GetValueIntDf(int64_t(df));
    }
};

} // namespace klv05::xml

#endif
