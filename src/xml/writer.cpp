/*
 * Writes a node tree as text in a fixed layout. TqvXMLNode::SaveToStream wraps the device in a
 * TextSink and passes it to WriteNode, which calls itself for the children with a prefix one
 * indent longer. The sink encodes the text and checks each write; only a save callback writes to
 * the device past it.
 */
#include "xml/writer.h"

#include "xml/ansi_codepage.h"
#include "xml/escape.h"
#include "xml/xml_node.h"

#include <QIODevice>
#include <QtEndian>

namespace klv05::xml {
namespace detail {

void TextSink::Text(QStringView text)
{
    if (text.isEmpty())
        return;
    if (!FUnicode) {
        Bytes(EncodeAnsi(text));
        return;
    }
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    Bytes(bytes);
}

void TextSink::Bytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // A failed write returns -1 and a partial one a smaller number, so one comparison catches
    // both. What was written before stays in the device.
    if (FDevice.write(bytes.data(), bytes.size()) != bytes.size())
        throw XmlError(XmlError::Kind::Stream,
                       QStringLiteral("XML: write failed: %1").arg(FDevice.errorString()));
}

namespace {

bool HasNonEmptyAttr(const TqvXMLAttrs& attrs)
{
    for (const auto& attr : attrs)
        if (!attr->ValueRAW.isEmpty())
            return true;
    return false;
}

} // namespace

// An escaped text is empty exactly when its unescaped form is, so ValueRAW is checked.
void WriteNode(TqvXMLNode& node, TextSink& out, const TqvXMLBuildConfig& config,
               const QString& prefix, const TqvXMLOnSaveNodeData& onSaveNodeData)
{
    const bool rawContent = node.NodeType == nByteData || node.NodeType == nOutputXMLRawData;
    const bool inner = node.Count() > 0 || !node.CData.isEmpty();
    const bool isShort = config.FUseShortNode && node.ValueRAW.isEmpty() && !inner && !rawContent;
    // Only a node that could be short is ever dropped; with FUseShortNode off, an empty node is
    // written as a pair of tags whatever FSaveEmptyNode says. Children are not examined: a node
    // whose children are all dropped is itself still written.
    if (isShort && !HasNonEmptyAttr(node.Attr) && !(node.Attr.Count() > 0 && config.FSaveEmptyAttr)
        && !config.FSaveEmptyNode)
        return;

    out.Text(prefix);
    switch (node.NodeType) {
    case nComment:
        out.Text(u"<!-- ");
        // Written unescaped, matching how the parser takes in a comment.
        out.Text(node.Value());
        out.Text(u" -->");
        out.Text(config.FNewLineStr);
        return;
    case nSpec: out.Text(u"<?"); break;
    case nSpecEx: out.Text(u"<!"); break;
    case nByteData: out.Text(u"<&"); break;
    default: out.Text(u"<"); break;
    }
    out.Text(node.Name);
    for (const auto& attr : node.Attr) {
        if (attr->ValueRAW.isEmpty() && !config.FSaveEmptyAttr)
            continue;
        out.Text(u" ");
        out.Text(attr->Name);
        out.Text(u"=\"");
        out.Text(attr->ValueRAW);
        out.Text(u"\"");
    }
    out.Text(node.NodeType == nSpec ? u"?>" : isShort ? u"/>" : u">");

    if (rawContent) {
        if (!node.ByteStream.isEmpty() || (!onSaveNodeData && node.NodeType == nByteData)) {
            // Without bytes and without a callback the count is 0: the reader takes the
            // four bytes after the tag as a count whatever follows.
            if (node.NodeType == nByteData) {
                uchar length[4];
                qToLittleEndian<quint32>(quint32(node.ByteStream.size()), length);
                out.Bytes(QByteArrayView(length, 4));
            }
            out.Bytes(node.ByteStream);
        } else if (onSaveNodeData) {
            // No count is written in front, so for an nByteData node the callback has to supply
            // the four count bytes itself.
            onSaveNodeData(node, out.Device());
        }
    } else {
        out.Text(node.ValueRAW);
    }

    // With a tab as indent, a node a holding b with text 1 gives three lines: the tag of a, then a
    // tab with b, its text and its end tag, then the end tag of a at a's own prefix.
    if (inner)
        out.Text(config.FNewLineStr);
    const QString childPrefix = prefix + config.FIndentStr;
    if (!node.CData.isEmpty()) {
        out.Text(childPrefix);
        out.Text(u"<![CDATA[");
        // The parser ends a section at the first "]]>", so the text must not go out without this
        // step.
        out.Text(DefuseCData(node.CData));
        out.Text(u"]]>");
        out.Text(config.FNewLineStr);
    }
    for (const auto& child : node.Children())
        WriteNode(*child, out, config, childPrefix, onSaveNodeData);
    if (inner)
        out.Text(prefix);
    if (!isShort && node.NodeType != nSpec) {
        out.Text(u"</");
        out.Text(node.Name);
        out.Text(u">");
    }
    out.Text(config.FNewLineStr);
}

} // namespace detail

// Writes just this node and its subtree, without the byte order mark and info node that
// TqvXML::SaveToStream puts in front.
void TqvXMLNode::SaveToStream(QIODevice& AStream, const TqvXMLBuildConfig& BuildConfig,
                              const QString& LineBegin, const TqvXMLOnSaveNodeData& AOnSaveNodeData)
{
    detail::TextSink out(AStream, BuildConfig.FUnicode);
    detail::WriteNode(*this, out, BuildConfig, LineBegin, AOnSaveNodeData);
}

} // namespace klv05::xml
