/*
 * Stores QObject properties in XML nodes and loads them back, driven by Qt's meta-object data.
 * Each property is sorted into a Kind, which decides whether it is one text, a string list or a
 * nested object. ObjectWriter and ObjectReader walk the properties and recurse into nested
 * objects, with a set of the objects on the current path to stop cycles. An object that also is a
 * TqvXMLStorageObject handles the node itself first and may then decline the property walk. The
 * single-text conversions are also offered on their own through PropertyText and
 * SetPropertyFromText.
 */
#include "xml/object_io.h"

#include "xml/conversions.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QObject>
#include <QRegularExpression>
#include <QSet>

#include <bit>
#include <utility>

namespace klv05::xml {
namespace {

enum class Kind { Signed, Unsigned, Character, Bool, Enum, Flags, Single, Double, String,
                  Bytes, Variant, StringList, Object, Other };

Kind KindOf(const QMetaProperty& p)
{
    // Must come before the enum test, because isEnumType() is true for flag types too.
    if (p.isFlagType())
        return Kind::Flags;
    if (p.isEnumType())
        return Kind::Enum;
    const QMetaType type = p.metaType();
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar: return Kind::Signed;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return Kind::Unsigned;
    case QMetaType::QChar:
    case QMetaType::Char:
    case QMetaType::Char16: return Kind::Character;
    case QMetaType::Bool: return Kind::Bool;
    case QMetaType::Float: return Kind::Single;
    case QMetaType::Double: return Kind::Double;
    case QMetaType::QString: return Kind::String;
    case QMetaType::QByteArray: return Kind::Bytes;
    case QMetaType::QVariant: return Kind::Variant;
    case QMetaType::QStringList: return Kind::StringList;
    default: break;
    }
    // Pointers to QObject classes have type ids of their own, so they are recognised by the type's
    // flag and not in the switch.
    return type.flags().testFlag(QMetaType::PointerToQObject) ? Kind::Object : Kind::Other;
}

// The bit number of a single-bit key value, -1 otherwise.
int SingleBit(int value)
{
    // v & (v - 1) clears the lowest set bit, leaving 0 for a single one: 8 gives 3, while 6 and 0
    // give -1. Going through quint32 makes the sign bit an ordinary bit 31.
    const quint32 v = quint32(value);
    return v != 0 && (v & (v - 1)) == 0 ? std::countr_zero(v) : -1;
}

// Names each set bit by the first key that has exactly that bit. Keys combining several bits are
// not used, and a bit without its own key is left out. With A = 1 and C = 4, the value 5 gives
// "[A,C]"; 0 gives "[]".
QString FlagsToText(const QMetaEnum& e, int value)
{
    QStringList names;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(quint32(value) & (1u << bit)))
            continue;
        for (int k = 0; k < e.keyCount(); ++k) {
            if (SingleBit(e.value(k)) == bit) {
                names << QString::fromLatin1(e.key(k));
                break;
            }
        }
    }
    return u'[' + names.join(u',') + u']';
}

// Reverses FlagsToText: brackets, commas and spaces all separate, so "[A,C]" and "a c" both give 5
// for A = 1 and C = 4. Unknown names and keys of several bits add nothing, and repeated names are
// harmless because the bits are combined with OR.
int TextToFlags(const QMetaEnum& e, const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[ ,\\[\\]]+"));
    quint32 value = 0;
    for (const QString& name : text.split(separators, Qt::SkipEmptyParts)) {
        for (int k = 0; k < e.keyCount(); ++k) {
            if (SingleBit(e.value(k)) >= 0
                && name.compare(QLatin1StringView(e.key(k)), Qt::CaseInsensitive) == 0)
                value |= quint32(e.value(k));
        }
    }
    return int(value);
}

// objectName names the component; it is not part of what is stored.
bool IsObjectName(const QMetaProperty& p)
{
    return p.enclosingMetaObject() == &QObject::staticMetaObject;
}

// Key values of enums and flags as int, whatever type the property reports.
int EnumValue(const QVariant& v)
{
    QVariant copy = v;
    return copy.convert(QMetaType::fromType<int>()) ? copy.toInt() : 0;
}

// The text of a property of a one-text kind; nothing for the others.
std::optional<QString> SingleText(const QMetaProperty& p, const QVariant& v)
{
    switch (KindOf(p)) {
    case Kind::Signed: return QString::number(v.toLongLong());
    case Kind::Unsigned: return QString::number(v.toULongLong());
    case Kind::Character:
        // A plain char goes through uchar, since a negative one would otherwise be sign-extended:
        // byte 0xE9 must become U+00E9, not U+FFE9.
        return QString(QChar(char16_t(v.metaType().id() == QMetaType::Char ? uchar(v.value<char>())
                                                                           : v.toUInt())));
    case Kind::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // valueToKey() returns null for a value without a key, which makes the text empty; on reading,
    // SetFromText finds no key for it and leaves the property alone.
    case Kind::Enum: return QString::fromLatin1(p.enumerator().valueToKey(EnumValue(v)));
    case Kind::Flags: return FlagsToText(p.enumerator(), EnumValue(v));
    // Always written with a point, whatever the locale, so the stored text does not depend on the
    // machine. SetFromText turns the point into the local separator before parsing.
    case Kind::Single: return FloatToText(v.toFloat(), 7, u'.');
    case Kind::Double: return FloatToText(v.toDouble(), 15, u'.');
    case Kind::String: return v.toString();
    case Kind::Bytes: return QString::fromUtf8(v.toByteArray());
    case Kind::Variant: return v.toString();
    case Kind::StringList:
    case Kind::Object:
    case Kind::Other: break;
    }
    return std::nullopt;
}

// Lives for one WriteObject call. Write and WriteProperty call each other for nested objects,
// sharing FPath.
class ObjectWriter
{
public:
    void Write(TqvXMLNode& node, const QObject* obj, const TqvXMLStorageObject* storage)
    {
        // Runs before the null and cycle checks, because a storage object need not be a QObject;
        // then obj is null and this step is all that happens.
        if (storage) {
            storage->SaveToXMLNode(node);
            if (!storage->StorePropertiesInXML())
                return;
        }
        if (!obj || FPath.contains(obj))
            return;
        // Holds just the objects being written at the moment, as the entry is removed at the end.
        // An object reachable through two properties is therefore written twice, while one that
        // refers back to itself is cut off.
        FPath.insert(obj);
        const QMetaObject* meta = obj->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            if (IsObjectName(p) || !p.isReadable() || KindOf(p) == Kind::Other)
                continue;
            // The child node is requested before the value is read, so a null object reference
            // still leaves a node of that name.
            WriteProperty(*node.NodeByName(QString::fromLatin1(p.name()), true), obj, p);
        }
        FPath.remove(obj);
    }

private:
    void WriteProperty(TqvXMLNode& child, const QObject* obj, const QMetaProperty& p)
    {
        switch (KindOf(p)) {
        case Kind::StringList: child.WriteStrings(p.read(obj).toStringList()); break;
        case Kind::Object: {
            const QObject* ref = p.read(obj).value<QObject*>();
            // The cast finds the storage interface of the nested object, so it gets the same
            // treatment as a top-level one; it yields null for a null reference or a class without
            // that interface.
            Write(child, ref, dynamic_cast<const TqvXMLStorageObject*>(ref));
            break;
        }
        case Kind::Other: break;
        // SingleText has a value here because the kinds for which it returns nothing are handled
        // above. A new Kind without a single text needs its own case.
        default: child.SetValue(*SingleText(p, p.read(obj))); break;
        }
    }

    QSet<const QObject*> FPath;
};

// Text that does not convert, or does not fit the property's type, reads as 0.
template <class T, class V>
QVariant InRangeOrZero(std::optional<V> value)
{
    // std::in_range compares by numeric value, without wrapping: 300 for a uchar or 70000 for a
    // short gives 0, not a truncated number.
    return QVariant::fromValue(value && std::in_range<T>(*value) ? T(*value) : T(0));
}

// Builds a QVariant of the property's own integer type. Unsigned types parse with TextToUInt, so
// the upper half of the 64-bit range is readable and negative text gives 0.
QVariant IntegerFor(const QMetaType& type, const QString& text)
{
    switch (type.id()) {
    case QMetaType::Int: return InRangeOrZero<int>(TextToInt(text));
    case QMetaType::Long: return InRangeOrZero<long>(TextToInt(text));
    case QMetaType::Short: return InRangeOrZero<short>(TextToInt(text));
    case QMetaType::SChar: return InRangeOrZero<signed char>(TextToInt(text));
    case QMetaType::UInt: return InRangeOrZero<uint>(TextToUInt(text));
    case QMetaType::ULong: return InRangeOrZero<ulong>(TextToUInt(text));
    case QMetaType::ULongLong: return InRangeOrZero<qulonglong>(TextToUInt(text));
    case QMetaType::UShort: return InRangeOrZero<ushort>(TextToUInt(text));
    case QMetaType::UChar: return InRangeOrZero<uchar>(TextToUInt(text));
    default: return InRangeOrZero<qlonglong>(TextToInt(text));
    }
}

void WriteEnum(QObject* obj, const QMetaProperty& p, int value)
{
    QVariant v(value);
    // A failed convert() does not keep the old content of v, so the fallback passes the plain int
    // again.
    if (v.convert(p.metaType()))
        p.write(obj, v);
    else
        p.write(obj, value);
}

// Sets a property of a one-text kind; false for the other kinds and read-only ones.
bool SetFromText(QObject* obj, const QMetaProperty& p, const QString& text)
{
    const Kind kind = KindOf(p);
    if (!p.isWritable() || kind == Kind::StringList || kind == Kind::Object || kind == Kind::Other)
        return false;
    switch (kind) {
    case Kind::Signed:
    case Kind::Unsigned: p.write(obj, IntegerFor(p.metaType(), text)); break;
    case Kind::Character: {
        // Only the first UTF-16 unit counts; empty text stands for U+0000.
        const char16_t c = text.isEmpty() ? 0 : text.front().unicode();
        if (p.metaType().id() == QMetaType::Char)
            p.write(obj, QVariant::fromValue(char(c)));
        else if (p.metaType().id() == QMetaType::Char16)
            p.write(obj, QVariant::fromValue(c));
        else
            p.write(obj, QVariant::fromValue(QChar(c)));
        break;
    }
    case Kind::Bool:
        // Takes just the words that SingleText writes, not the shorter forms of TextToBool, so the
        // process-wide Boolean mode has no effect here.
        if (text.compare(u"true", Qt::CaseInsensitive) == 0)
            p.write(obj, true);
        else if (text.compare(u"false", Qt::CaseInsensitive) == 0)
            p.write(obj, false);
        break;
    case Kind::Enum: {
        const QMetaEnum e = p.enumerator();
        for (int k = 0; k < e.keyCount(); ++k) {
            if (text.compare(QLatin1StringView(e.key(k)), Qt::CaseInsensitive) == 0) {
                WriteEnum(obj, p, e.value(k));
                break;
            }
        }
        break;
    }
    case Kind::Flags: WriteEnum(obj, p, TextToFlags(p.enumerator(), text)); break;
    case Kind::Single:
    case Kind::Double: {
        // Written with "."; the first one becomes the locale's separator, strictly.
        QString localised = text;
        const qsizetype point = localised.indexOf(u'.');
        const QChar separator = LocaleDecimalSeparator();
        // Only the first point is replaced: under a comma locale "1.5" becomes "1,5", and "1.2.3"
        // becomes "1,2.3", which the strict parser refuses.
        if (point >= 0)
            localised[point] = separator;
        const auto value = TextToFloatStrict(localised, separator);
        if (!value)
            throw XmlError(XmlError::Kind::Conversion,
                           QStringLiteral("\"%1\" is not a valid floating point value for %2")
                               .arg(text, QString::fromLatin1(p.name())));
        p.write(obj, kind == Kind::Single ? QVariant(float(*value)) : QVariant(*value));
        break;
    }
    case Kind::String: p.write(obj, text); break;
    case Kind::Bytes: p.write(obj, text.toUtf8()); break;
    case Kind::Variant: p.write(obj, QVariant(text)); break;
    case Kind::StringList:
    case Kind::Object:
    case Kind::Other: break;
    }
    return true;
}

// Counterpart of ObjectWriter with the same order of steps: storage hook, null and cycle check,
// then the properties. An exception from a float property ends the walk, and properties set before
// it keep their new values.
class ObjectReader
{
public:
    void Read(TqvXMLNode& node, QObject* obj, TqvXMLStorageObject* storage)
    {
        if (storage) {
            storage->LoadFromXMLNode(node);
            if (!storage->StorePropertiesInXML())
                return;
        }
        if (!obj || FPath.contains(obj))
            return;
        FPath.insert(obj);
        const QMetaObject* meta = obj->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            if (IsObjectName(p))
                continue;
            // Looked up without creating, so a property that has no node keeps its current value.
            TqvXMLNode* child = node.NodeByName(QString::fromLatin1(p.name()), false);
            if (child)
                ReadProperty(*child, obj, p);
        }
        FPath.remove(obj);
    }

private:
    void ReadProperty(TqvXMLNode& child, QObject* obj, const QMetaProperty& p)
    {
        const QString text = child.Value();
        const Kind kind = KindOf(p);
        if (kind == Kind::Object) {
            // Nested objects are filled in place and not created: a null reference stays null and
            // its node is ignored.
            QObject* ref = p.read(obj).value<QObject*>();
            if (ref)
                Read(child, ref, dynamic_cast<TqvXMLStorageObject*>(ref));
            return;
        }
        if (kind == Kind::StringList) {
            if (!p.isWritable())
                return;
            // Starts from the present list, and ReadStrings appends: a property holding "a" and a
            // node holding "b" give "a", "b".
            QStringList list = p.read(obj).toStringList();
            child.ReadStrings(list);
            p.write(obj, list);
            return;
        }
        SetFromText(obj, p, text);
    }

    QSet<const QObject*> FPath;
};

} // namespace

// Returns nothing for an unreadable property and for string lists, objects and unsupported types.
std::optional<QString> PropertyText(const QObject& obj, const QMetaProperty& p)
{
    return p.isReadable() ? SingleText(p, p.read(&obj)) : std::nullopt;
}

bool SetPropertyFromText(QObject& obj, const QMetaProperty& p, const QString& text)
{
    return SetFromText(&obj, p, text);
}

// Tells for which kinds an empty text stands for a value of its own; a Character, for example,
// reads it as U+0000.
bool PropertyTextMayBeEmpty(const QMetaProperty& p)
{
    const Kind kind = KindOf(p);
    return kind == Kind::String || kind == Kind::Character || kind == Kind::Bytes
           || kind == Kind::Variant;
}

void TqvXMLNode::WriteObject(const QObject* obj)
{
    ObjectWriter().Write(*this, obj, dynamic_cast<const TqvXMLStorageObject*>(obj));
}

// The cast goes sideways from the storage interface to QObject. It gives null when the class is no
// QObject, and then only SaveToXMLNode runs.
void TqvXMLNode::WriteObject(const TqvXMLStorageObject* obj)
{
    ObjectWriter().Write(*this, dynamic_cast<const QObject*>(obj), obj);
}

void TqvXMLNode::ReadObject(QObject* obj)
{
    ObjectReader().Read(*this, obj, dynamic_cast<TqvXMLStorageObject*>(obj));
}

void TqvXMLNode::ReadObject(TqvXMLStorageObject* obj)
{
    ObjectReader().Read(*this, dynamic_cast<QObject*>(obj), obj);
}

// Puts one "i" node per string under "Items". Existing items are not removed, so writing twice to
// the same node adds the strings again.
void TqvXMLNode::WriteStrings(const QStringList& ss)
{
    TqvXMLNode* items = NodeByName(QStringLiteral("Items"), true);
    for (const QString& s : ss)
        items->Append(QStringLiteral("i"), s);
}

// Appends to ss without clearing it, and takes each child of "Items" whatever its name. The lookup
// asks for creation, so items can be used without a null check, but reading may add an empty
// "Items" node.
void TqvXMLNode::ReadStrings(QStringList& ss)
{
    const TqvXMLNode* items = NodeByName(QStringLiteral("Items"), true);
    for (const auto& item : items->Children())
        ss << item->Value();
}

} // namespace klv05::xml
