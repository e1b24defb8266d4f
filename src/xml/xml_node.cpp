/*
 * Keeps a node's children: ownership, order, lookup and value reads with defaults. Children sit in
 * a vector of unique_ptr, so a child's address stays valid while siblings come, go or move; its
 * index does not. The Append overloads end in Add, removal by index goes through Take, and name
 * searches go through FindIndex. Its -1 for "not found" can be passed straight on as an index,
 * because Take and NodeByIndex check the range.
 */
#include "xml/xml_node.h"

#include <algorithm>

namespace klv05::xml {

TqvXMLNode::TqvXMLNode(const QString& AName, TqvXMLNodeType ANodeType)
    : Name(AName), NodeType(ANodeType)
{
}

TqvXMLNode::~TqvXMLNode() = default;

void TqvXMLNode::Clear()
{
    // Frees the whole subtree, so pointers to any descendant dangle afterwards.
    FChildren.clear();
    ValueRAW.clear();
    Attr.Clear();
}

TqvXMLNode* TqvXMLNode::Add(std::unique_ptr<TqvXMLNode> node)
{
    // FindIndex dereferences the entries without a check, so a null must not get into the list.
    if (!node)
        return nullptr;
    FChildren.push_back(std::move(node));
    return FChildren.back().get();
}

void TqvXMLNode::Delete(int index)
{
    // The returned unique_ptr is dropped at once, which frees the child and its subtree.
    Take(index);
}

void TqvXMLNode::DeleteByName(const QString& NodeName)
{
    // An unknown name gives -1, which Take turns away, so nothing is removed.
    Delete(FindIndex(NodeName));
}

std::unique_ptr<TqvXMLNode> TqvXMLNode::Take(int index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    // Moved out before the erase, which then only closes the gap and cannot destroy the node.
    std::unique_ptr<TqvXMLNode> node = std::move(FChildren[index]);
    FChildren.erase(FChildren.begin() + index);
    return node;
}

void TqvXMLNode::MoveToIndex(const TqvXMLNode* nChild, int DestIndex)
{
    const int from = FindIndex(nChild);
    if (from < 0 || DestIndex < 0 || DestIndex >= Count())
        return;
    const auto first = FChildren.begin();
    // Rotating only the span between the two positions keeps the others in order. With A B C D,
    // moving index 1 to 3 gives A C D B, and 3 to 1 gives A D B C; equal positions change nothing.
    if (from < DestIndex)
        std::rotate(first + from, first + from + 1, first + DestIndex + 1);
    else
        std::rotate(first + DestIndex, first + from, first + from + 1);
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, TqvXMLNodeType ANodeType)
{
    return Add(std::make_unique<TqvXMLNode>(NodeName, ANodeType));
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, const QString& Value,
                               TqvXMLNodeType ANodeType)
{
    TqvXMLNode* node = Append(NodeName, ANodeType);
    node->SetValue(Value);
    return node;
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, const char* Value,
                               TqvXMLNodeType ANodeType)
{
    // Without this overload a string literal would pick the bool one, as pointer to bool is a
    // built-in conversion and QString is not.
    return Append(NodeName, QString::fromUtf8(Value), ANodeType);
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, bool Value, TqvXMLNodeType ANodeType)
{
    TqvXMLNode* node = Append(NodeName, ANodeType);
    node->SetValueBool(Value);
    return node;
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, double Value, TqvXMLNodeType ANodeType)
{
    TqvXMLNode* node = Append(NodeName, ANodeType);
    node->SetValueExt(Value);
    return node;
}

int TqvXMLNode::FindIndex(const QString& NodeName, int NodeNumber, TqvXMLNodeType ANodeType,
                          bool CheckNodeType) const
{
    int seen = 0;
    for (int i = 0; i < Count(); ++i) {
        const TqvXMLNode& child = *FChildren[i];
        // seen++ stands last, so it counts only children that passed the type and name tests. For
        // names a, b, A and NodeNumber 1, index 0 raises seen to 1, b is passed over, and index 2
        // is returned.
        if ((!CheckNodeType || child.NodeType == ANodeType)
            && child.Name.compare(NodeName, Qt::CaseInsensitive) == 0 && seen++ == NodeNumber)
            return i;
    }
    return -1;
}

int TqvXMLNode::FindIndex(const TqvXMLNode* Node) const
{
    for (int i = 0; i < Count(); ++i)
        if (FChildren[i].get() == Node)
            return i;
    return -1;
}

TqvXMLNode* TqvXMLNode::NodeByName(const QString& NodeName, bool CreateIfNotExists,
                                   TqvXMLNodeType ANodeType, bool CheckNodeType)
{
    return NodeByName(NodeName, 0, CreateIfNotExists, ANodeType, CheckNodeType);
}

TqvXMLNode* TqvXMLNode::NodeByName(const QString& NodeName, int NodeNumber,
                                   bool CreateIfNotExists, TqvXMLNodeType ANodeType,
                                   bool CheckNodeType)
{
    const int index = FindIndex(NodeName, NodeNumber, ANodeType, CheckNodeType);
    if (index >= 0)
        return FChildren[index].get();
    // ANodeType sets the type of a new child even when CheckNodeType is false and the search
    // ignored it; an existing child of another type may then be returned instead.
    return CreateIfNotExists ? Append(NodeName, ANodeType) : nullptr;
}

const TqvXMLNode* TqvXMLNode::NodeByName(const QString& NodeName) const
{
    return NodeByIndex(FindIndex(NodeName));
}

TqvXMLNode* TqvXMLNode::NodeByIndex(int index)
{
    return index >= 0 && index < Count() ? FChildren[index].get() : nullptr;
}

const TqvXMLNode* TqvXMLNode::NodeByIndex(int index) const
{
    return index >= 0 && index < Count() ? FChildren[index].get() : nullptr;
}

bool TqvXMLNode::NodeValueDf(const QString& NodeName, bool df) const
{
    const TqvXMLNode* node = NodeByName(NodeName);
    // df goes down as well, so a missing child and a text that does not convert give the same
    // result.
    return node ? node->GetValueBoolDf(df) : df;
}

double TqvXMLNode::NodeValueDf(const QString& NodeName, double df) const
{
    const TqvXMLNode* node = NodeByName(NodeName);
    return node ? node->GetValueExtDf(df) : df;
}

QString TqvXMLNode::NodeValueDf(const QString& NodeName, const QString& df) const
{
    const TqvXMLNode* node = NodeByName(NodeName);
    // Text needs no conversion, so df stands in only for a missing child; an existing one returns
    // its text, even if empty.
    return node ? node->Value() : df;
}

QString TqvXMLNode::NodeValueDf(const QString& NodeName, const char* df) const
{
    return NodeValueDf(NodeName, QString::fromUtf8(df));
}

int64_t TqvXMLNode::NodeIntDf(const QString& NodeName, int64_t df) const
{
    const TqvXMLNode* node = NodeByName(NodeName);
    return node ? node->GetValueIntDf(df) : df;
}

} // namespace klv05::xml
