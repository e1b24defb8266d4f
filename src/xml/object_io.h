#ifndef KLV05_XML_OBJECT_IO_H
#define KLV05_XML_OBJECT_IO_H

// TqvXMLNode::WriteObject / ReadObject write a QObject's properties into child nodes named
// like the properties and read them back. Properties are the Q_PROPERTYs of the object's
// QMetaObject in declaration order, inherited ones first. QObject's own objectName is
// left out: it names the component (the settings store finds sections by it), it is not
// part of the state, and reading it back would rename the object. Only readable
// properties are written and only writable ones read.
//
// | Qt type                                   | text                                      |
// |-------------------------------------------|-------------------------------------------|
// | int, uint, short, long long, ... , uchar  | decimal; bad or out-of-range text reads 0 |
// | QChar, char, char16_t                     | the one character; empty text reads 0     |
// | bool                                      | True / False (any case when read)         |
// | Q_ENUM enum                               | key name; unknown name leaves it unchanged|
// | QFlags with Q_FLAG                        | [a,b]: single-bit keys of bits 0..31      |
// | float / double                            | 7 / 15 digits, "." (XmlError when bad)    |
// | QString, QByteArray (UTF-8), QVariant     | the text                                  |
// | QStringList                               | child with Items/i (WriteStrings)         |
// | QObject* (or derived)                     | child filled recursively (created even    |
// |                                           | for nullptr; read only into an object)    |
// Other types are skipped. A child missing on reading leaves the property unchanged.
// An object met again below itself (a reference cycle) is not written or read again.

#include "xml/storage_object.h"
#include "xml/xml_node.h"

#include <QMetaProperty>

#include <optional>

class QObject;

namespace klv05::xml {

// One property as one text, in the forms above; nothing for the kinds that are not one
// text (string lists, objects, other types).
std::optional<QString> PropertyText(const QObject& obj, const QMetaProperty& p);
// Sets one property from its text as ReadObject does (a bad float text throws XmlError);
// false when the kind is not one text or the property cannot be written.
bool SetPropertyFromText(QObject& obj, const QMetaProperty& p, const QString& text);
// True for the kinds whose empty text is a value of its own (strings and characters).
bool PropertyTextMayBeEmpty(const QMetaProperty& p);

} // namespace klv05::xml

#endif
