/*
 * Keeps a node's attributes as an ordered list and looks them up by a linear search. Lookups by
 * name go through FindIndex, and its -1 for a missing name is turned into null, a default or a new
 * attribute by the caller. The typed Append forms add an empty attribute first and then let it
 * convert the value.
 */
#include "xml/xml_attr.h"

namespace klv05::xml {

TqvXMLAttr::TqvXMLAttr(const QString& AName, const QString& AValue) : Name(AName)
{
    SetValue(AValue);
}

// The returned pointer stays valid while the list grows, since the vector moves only the owning
// pointers; deleting the attribute or clearing the list ends it.
TqvXMLAttr* TqvXMLAttrs::Add(std::unique_ptr<TqvXMLAttr> attr)
{
    if (!attr)
        return nullptr;
    FItems.push_back(std::move(attr));
    return FItems.back().get();
}

void TqvXMLAttrs::Delete(int index)
{
    if (index >= 0 && index < Count())
        FItems.erase(FItems.begin() + index);
}

void TqvXMLAttrs::DeleteByName(const QString& AttrName)
{
    // A missing name gives -1, which Delete ignores.
    Delete(FindIndex(AttrName));
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName)
{
    return Add(std::make_unique<TqvXMLAttr>(AttrName, QString()));
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName, const QString& Value)
{
    return Add(std::make_unique<TqvXMLAttr>(AttrName, Value));
}

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// built-in conversion and is preferred over constructing a QString.
TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName, const char* Value)
{
    return Append(AttrName, QString::fromUtf8(Value));
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName, bool Value)
{
    TqvXMLAttr* attr = Append(AttrName);
    attr->SetValueBool(Value);
    return attr;
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName, double Value)
{
    TqvXMLAttr* attr = Append(AttrName);
    attr->SetValueExt(Value);
    return attr;
}

TqvXMLAttr* TqvXMLAttrs::AppendInt(const QString& AttrName, int64_t Value)
{
    TqvXMLAttr* attr = Append(AttrName);
    attr->SetValueInt(Value);
    return attr;
}

int TqvXMLAttrs::FindIndex(const QString& AttrName, int AttrNumber) const
{
    int seen = 0;
    for (int i = 0; i < Count(); ++i) {
        // `seen` advances only on a name match, thanks to the short circuit. With names a, B, b,
        // looking for "b" number 1 skips index 1 and returns 2.
        if (FItems[i]->Name.compare(AttrName, Qt::CaseInsensitive) == 0 && seen++ == AttrNumber)
            return i;
    }
    return -1;
}

TqvXMLAttr* TqvXMLAttrs::AttrByName(const QString& AttrName, bool CreateIfNotExists)
{
    return AttrByName(AttrName, 0, CreateIfNotExists);
}

TqvXMLAttr* TqvXMLAttrs::AttrByName(const QString& AttrName, int AttrNumber,
                                    bool CreateIfNotExists)
{
    const int index = FindIndex(AttrName, AttrNumber);
    if (index >= 0)
        return FItems[index].get();
    // Appends a single attribute whatever AttrNumber is: asking for number 2 when none exists
    // creates number 0.
    return CreateIfNotExists ? Append(AttrName) : nullptr;
}

const TqvXMLAttr* TqvXMLAttrs::AttrByName(const QString& AttrName) const
{
    return AttrByIndex(FindIndex(AttrName));
}

TqvXMLAttr* TqvXMLAttrs::AttrByIndex(int index)
{
    return index >= 0 && index < Count() ? FItems[index].get() : nullptr;
}

const TqvXMLAttr* TqvXMLAttrs::AttrByIndex(int index) const
{
    return index >= 0 && index < Count() ? FItems[index].get() : nullptr;
}

bool TqvXMLAttrs::AttrValueDf(const QString& AttrName, bool df) const
{
    const TqvXMLAttr* attr = AttrByName(AttrName);
    return attr ? attr->GetValueBoolDf(df) : df;
}

double TqvXMLAttrs::AttrValueDf(const QString& AttrName, double df) const
{
    const TqvXMLAttr* attr = AttrByName(AttrName);
    return attr ? attr->GetValueExtDf(df) : df;
}

QString TqvXMLAttrs::AttrValueDf(const QString& AttrName, const QString& df) const
{
    const TqvXMLAttr* attr = AttrByName(AttrName);
    // An attribute that exists with empty text gives the empty text, not df.
    return attr ? attr->Value() : df;
}

// Keeps a literal default from being taken as bool, as in Append.
QString TqvXMLAttrs::AttrValueDf(const QString& AttrName, const char* df) const
{
    return AttrValueDf(AttrName, QString::fromUtf8(df));
}

int64_t TqvXMLAttrs::AttrIntDf(const QString& AttrName, int64_t df) const
{
    const TqvXMLAttr* attr = AttrByName(AttrName);
    return attr ? attr->GetValueIntDf(df) : df;
}

} // namespace klv05::xml
