#ifndef KLV05_XML_STORAGE_OBJECT_H
#define KLV05_XML_STORAGE_OBJECT_H

#include "xml/xml_types.h"

namespace klv05::xml {

// An object that stores itself in a node. WriteObject / ReadObject call its hooks first;
// when it is also a QObject and StorePropertiesInXML() is true, its properties follow.
class TqvXMLStorageObject : public TqvXMLObject
{
public:
    virtual bool StorePropertiesInXML() const { return true; }
    virtual void SaveToXMLNode(TqvXMLNode& Node) const = 0;
    virtual void LoadFromXMLNode(TqvXMLNode& Node) = 0;
};

} // namespace klv05::xml

#endif
