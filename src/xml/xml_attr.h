#ifndef KLV05_XML_XML_ATTR_H
#define KLV05_XML_XML_ATTR_H

#include "xml/xml_value.h"

#include <memory>
#include <vector>

namespace klv05::xml {

class TqvXMLAttr : public TqvXMLValue
{
public:
    TqvXMLAttr() = default;
    // The value is stored escaped.
    TqvXMLAttr(const QString& AName, const QString& AValue);

    // As read or given; lookups ignore letter case.
    QString Name;
};

// The attributes of one node, in insertion order, owned; duplicate names allowed.
// Indexes out of range and missing names give nothing, never a fault.
class TqvXMLAttrs : public TqvXMLObject
{
public:
    TqvXMLAttrs() = default;
    TqvXMLAttrs(const TqvXMLAttrs&) = delete;
    TqvXMLAttrs& operator=(const TqvXMLAttrs&) = delete;

    void Clear() { FItems.clear(); }
    TqvXMLAttr* Add(std::unique_ptr<TqvXMLAttr> attr);
    void Delete(int index);
    // The first attribute of that name.
    void DeleteByName(const QString& AttrName);

    // Always adds, even when the name exists.
    TqvXMLAttr* Append(const QString& AttrName);
    TqvXMLAttr* Append(const QString& AttrName, const QString& Value);
    TqvXMLAttr* Append(const QString& AttrName, const char* Value);
    TqvXMLAttr* Append(const QString& AttrName, bool Value);
    TqvXMLAttr* Append(const QString& AttrName, double Value);
    template <IntegerArg T>
    TqvXMLAttr* Append(const QString& AttrName, T Value)
    {
        return AppendInt(AttrName, int64_t(Value));
    }

    // Index of the AttrNumber-th (from 0) attribute of that name; -1 when none.
    int FindIndex(const QString& AttrName, int AttrNumber = 0) const;
    int Count() const { return int(FItems.size()); }

    // Appends an attribute with empty value when missing and asked to.
    TqvXMLAttr* AttrByName(const QString& AttrName, bool CreateIfNotExists);
    TqvXMLAttr* AttrByName(const QString& AttrName, int AttrNumber, bool CreateIfNotExists);
    const TqvXMLAttr* AttrByName(const QString& AttrName) const;
    // AttrByName(name, 1) would silently mean "create"; say which one is meant.
    template <IntegerArg T>
    TqvXMLAttr* AttrByName(const QString&, T) = delete;
    TqvXMLAttr* AttrByIndex(int index);
    const TqvXMLAttr* AttrByIndex(int index) const;

    // The named attribute, created with an empty value when missing.
    TqvXMLAttr& ByName(const QString& AttrName) { return *AttrByName(AttrName, true); }
    TqvXMLAttr& operator[](const QString& AttrName) { return ByName(AttrName); }

    // Missing attribute, or text that does not convert, gives df.
    bool AttrValueDf(const QString& AttrName, bool df) const;
    double AttrValueDf(const QString& AttrName, double df) const;
    QString AttrValueDf(const QString& AttrName, const QString& df) const;
    QString AttrValueDf(const QString& AttrName, const char* df) const;
    template <IntegerArg T>
    int64_t AttrValueDf(const QString& AttrName, T df) const
    {
        return AttrIntDf(AttrName, int64_t(df));
    }

    auto begin() const { return FItems.cbegin(); }
    auto end() const { return FItems.cend(); }

private:
    TqvXMLAttr* AppendInt(const QString& AttrName, int64_t Value);
    int64_t AttrIntDf(const QString& AttrName, int64_t df) const;

    std::vector<std::unique_ptr<TqvXMLAttr>> FItems;
};

} // namespace klv05::xml

#endif
