// Path and attribute lookups of TqvXMLNode.
#include "xml/conversions.h"
#include "xml/xml_node.h"

namespace klv05::xml {
namespace {

// Goes on past an attribute whose name fits but whose value does not, so with repeated names any
// one of them may match. Both comparisons ignore case.
bool HasAttrValue(const TqvXMLAttrs& attrs, const QString& name, const QString& value)
{
    for (const auto& attr : attrs) {
        if (attr->Name.compare(name, Qt::CaseInsensitive) == 0
            && attr->Value().compare(value, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

TqvXMLNode* TqvXMLNode::NodeByPath(const QString& NodePath, bool CreateIfNotExists)
{
    // Steps are taken while text remains, so "" is this node and "a\\" is "a".
    QStringList steps = NodePath.split(u'\\');
    // split() returns at least one piece even for "", so back() is valid. Only one trailing empty
    // step is dropped; an empty step in the middle is looked up as an empty name.
    if (steps.back().isEmpty())
        steps.removeLast();
    TqvXMLNode* node = this;
    for (const QString& step : steps) {
        const qsizetype mark = step.indexOf(u'>');
        const QString name = mark < 0 ? step : step.left(mark);
        // "b>2" asks for name "b" with number 2. A missing, unreadable or out-of-int-range number
        // counts as 0.
        int number = 0;
        if (mark >= 0) {
            const auto parsed = TextToInt(QStringView(step).mid(mark + 1));
            if (parsed && *parsed >= INT32_MIN && *parsed <= INT32_MAX)
                number = int(*parsed);
        }
        node = node->NodeByName(name, number, CreateIfNotExists, nNormal, false);
        if (!node)
            return nullptr;
    }
    return node;
}

TqvXMLNode* TqvXMLNode::NodeByAttr(const QString& NodeName, const QStringList& tblAttrName,
                                   const QStringList& tblAttrValue, bool CreateIfNotExists)
{
    // Names and values are paired by index, so lists of different length give null, even when
    // creation is asked for.
    if (tblAttrName.size() != tblAttrValue.size())
        return nullptr;
    if (tblAttrName.isEmpty())
        return NodeByName(NodeName, CreateIfNotExists, nNormal, false);
    for (const auto& child : FChildren) {
        if (child->Name.compare(NodeName, Qt::CaseInsensitive) != 0)
            continue;
        bool all = true;
        // Extra attributes on the child do not matter; the first child having all the wanted pairs
        // wins.
        for (qsizetype i = 0; all && i < tblAttrName.size(); ++i)
            all = HasAttrValue(child->Attr, tblAttrName[i], tblAttrValue[i]);
        if (all)
            return child.get();
    }
    if (!CreateIfNotExists)
        return nullptr;
    TqvXMLNode* node = Append(NodeName, nNormal);
    for (qsizetype i = 0; i < tblAttrName.size(); ++i)
        node->Attr.Append(tblAttrName[i], tblAttrValue[i]);
    return node;
}

// Tests the direct children before descending, so a match here beats a deeper one. Below that it
// goes depth first: a match deep under the first child is returned before one directly under the
// second. The lookup passes false for creation and so adds no nodes.
TqvXMLNode* TqvXMLNode::FindNode(const QString& NodeName, const QStringList& tblAttrName,
                                 const QStringList& tblAttrValue, bool Recursive)
{
    if (TqvXMLNode* found = NodeByAttr(NodeName, tblAttrName, tblAttrValue, false))
        return found;
    if (!Recursive)
        return nullptr;
    for (const auto& child : FChildren)
        if (TqvXMLNode* found = child->FindNode(NodeName, tblAttrName, tblAttrValue, true))
            return found;
    return nullptr;
}

} // namespace klv05::xml
