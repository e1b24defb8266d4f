#ifndef KLV05_XML_XML_NODE_H
#define KLV05_XML_XML_NODE_H

#include "xml/xml_attr.h"

#include <QByteArray>
#include <QStringList>

#include <concepts>
#include <memory>
#include <vector>

class QObject;

namespace klv05::xml {

class TqvXMLStorageObject;
struct NodeTreeAccess;

// One node of a document: owns its attributes, its byte content and its children.
// Lookups never fail: they give nullptr or the default; indexes out of range do nothing.
class TqvXMLNode : public TqvXMLValue
{
public:
    TqvXMLNode() = default;
    explicit TqvXMLNode(const QString& AName, TqvXMLNodeType ANodeType = nNormal);
    ~TqvXMLNode() override;
    TqvXMLNode(const TqvXMLNode&) = delete;
    TqvXMLNode& operator=(const TqvXMLNode&) = delete;

    TqvXMLAttrs Attr;
    QString Name;
    // ValueRAW (inherited): the text content; pieces split by children are concatenated.
    // The content of the last CDATA section met directly inside this element.
    QString CData;
    TqvXMLNodeType NodeType = nNormal;
    // Raw content of nByteData and nOutputXMLRawData nodes.
    QByteArray ByteStream;
    // The parser read this element's end tag (always true for a document's root).
    bool HasEndTag = false;

    // Frees the children, empties ValueRAW and the attributes; name, type, CData and
    // ByteStream stay.
    void Clear();

    // Takes ownership; returns the node (nullptr for nullptr).
    TqvXMLNode* Add(std::unique_ptr<TqvXMLNode> node);
    void Delete(int index);
    // The first child of that name, of any type.
    void DeleteByName(const QString& NodeName);
    // Removes a child without freeing it and hands it over (nullptr when out of range).
    std::unique_ptr<TqvXMLNode> Take(int index);
    // Moves a child to DestIndex, the others keeping their order; nothing happens when
    // nChild is not a child or DestIndex is outside 0..Count-1.
    void MoveToIndex(const TqvXMLNode* nChild, int DestIndex);

    // Creates a child, sets its value and adds it at the end.
    TqvXMLNode* Append(const QString& NodeName, TqvXMLNodeType ANodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, const QString& Value,
                       TqvXMLNodeType ANodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, const char* Value,
                       TqvXMLNodeType ANodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, bool Value, TqvXMLNodeType ANodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, double Value, TqvXMLNodeType ANodeType = nNormal);
    template <IntegerArg T>
    TqvXMLNode* Append(const QString& NodeName, T Value, TqvXMLNodeType ANodeType = nNormal)
    {
        TqvXMLNode* node = Append(NodeName, ANodeType);
        node->SetValueInt(int64_t(Value));
        return node;
    }

    // Index of the NodeNumber-th (from 0) child of that name (ignoring case) and, when
    // CheckNodeType, of that type; -1 when none.
    int FindIndex(const QString& NodeName, int NodeNumber = 0, TqvXMLNodeType ANodeType = nNormal,
                  bool CheckNodeType = false) const;
    int FindIndex(const TqvXMLNode* Node) const;
    int Count() const { return int(FChildren.size()); }

    // The node FindIndex finds; when none and CreateIfNotExists, one new child of that
    // name and type is appended (one only, whatever NodeNumber asked for).
    TqvXMLNode* NodeByName(const QString& NodeName, bool CreateIfNotExists,
                           TqvXMLNodeType ANodeType = nNormal, bool CheckNodeType = false);
    TqvXMLNode* NodeByName(const QString& NodeName, int NodeNumber, bool CreateIfNotExists,
                           TqvXMLNodeType ANodeType = nNormal, bool CheckNodeType = false);
    const TqvXMLNode* NodeByName(const QString& NodeName) const;
    // NodeByName(name, 1) would silently mean "create"; say which one is meant.
    template <IntegerArg T>
    TqvXMLNode* NodeByName(const QString&, T) = delete;
    TqvXMLNode* NodeByIndex(int index);
    const TqvXMLNode* NodeByIndex(int index) const;
    // The first child of that name, an nNormal child created when missing.
    TqvXMLNode& ByName(const QString& NodeName) { return *NodeByName(NodeName, true); }
    TqvXMLNode& operator[](const QString& NodeName) { return ByName(NodeName); }
    const std::vector<std::unique_ptr<TqvXMLNode>>& Children() const { return FChildren; }

    // Path steps separated by "\": a name, optionally ">" and the number of the same-named
    // child (a\b>3\c). A trailing "\" is ignored. nullptr as soon as a step finds nothing.
    TqvXMLNode* NodeByPath(const QString& NodePath, bool CreateIfNotExists);
    // The first child of that name whose attributes tblAttrName[i] have the unescaped
    // values tblAttrValue[i] (names and values ignoring case); when none and asked to, a
    // child with those attributes is appended. Arrays of different length give nullptr.
    TqvXMLNode* NodeByAttr(const QString& NodeName, const QStringList& tblAttrName,
                           const QStringList& tblAttrValue, bool CreateIfNotExists);
    // NodeByAttr without creation; when Recursive, then depth-first through the children.
    TqvXMLNode* FindNode(const QString& NodeName, const QStringList& tblAttrName,
                         const QStringList& tblAttrValue, bool Recursive);

    // The value of the first child of that name (none is created), or df when there is no
    // such child or its text does not convert.
    bool NodeValueDf(const QString& NodeName, bool df) const;
    double NodeValueDf(const QString& NodeName, double df) const;
    QString NodeValueDf(const QString& NodeName, const QString& df) const;
    QString NodeValueDf(const QString& NodeName, const char* df) const;
    template <IntegerArg T>
    int64_t NodeValueDf(const QString& NodeName, T df) const
    {
        return NodeIntDf(NodeName, int64_t(df));
    }

    // QObject properties to child nodes and back; see object_io.h for the mapping.
    void WriteObject(const QObject* obj);
    void WriteObject(const TqvXMLStorageObject* obj);
    void WriteObject(const QStringList& ss) { WriteStrings(ss); }
    void WriteObject(std::nullptr_t) {}
    template <class T>
        requires std::derived_from<T, QObject> && std::derived_from<T, TqvXMLStorageObject>
    void WriteObject(const T* obj)
    {
        WriteObject(static_cast<const QObject*>(obj));
    }
    void ReadObject(QObject* obj);
    void ReadObject(TqvXMLStorageObject* obj);
    void ReadObject(QStringList& ss) { ReadStrings(ss); }
    void ReadObject(std::nullptr_t) {}
    template <class T>
        requires std::derived_from<T, QObject> && std::derived_from<T, TqvXMLStorageObject>
    void ReadObject(T* obj)
    {
        ReadObject(static_cast<QObject*>(obj));
    }
    // One child "i" per string under "Items" (existing ones stay).
    void WriteStrings(const QStringList& ss);
    // Appends the value of every child of "Items" (the list is not cleared).
    void ReadStrings(QStringList& ss);

    // Writes this node and its subtree, each line prefixed by LineBegin plus one
    // IndentStr per level below this node.
    void SaveToStream(QIODevice& AStream, const TqvXMLBuildConfig& BuildConfig,
                      const QString& LineBegin, const TqvXMLOnSaveNodeData& AOnSaveNodeData = {});

private:
    friend struct NodeTreeAccess;
    int64_t NodeIntDf(const QString& NodeName, int64_t df) const;

    std::vector<std::unique_ptr<TqvXMLNode>> FChildren;
};

} // namespace klv05::xml

#endif
