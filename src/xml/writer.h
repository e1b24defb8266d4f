#ifndef KLV05_XML_WRITER_H
#define KLV05_XML_WRITER_H

// Internal to the unit: the text sink of the writer.

#include "xml/xml_types.h"

#include <QByteArrayView>
#include <QStringView>

namespace klv05::xml::detail {

// Hands every piece of text straight to the device, as UTF-16LE or as Windows-1250, so
// a save callback can write its raw bytes in between. A short write throws XmlError.
class TextSink
{
public:
    TextSink(QIODevice& device, bool unicode) : FDevice(device), FUnicode(unicode) {}
    void Text(QStringView text);
    void Bytes(QByteArrayView bytes);
    QIODevice& Device() { return FDevice; }

private:
    QIODevice& FDevice;
    bool FUnicode;
};

// One node and its subtree, each line starting with `prefix` plus one indent per level.
void WriteNode(TqvXMLNode& node, TextSink& out, const TqvXMLBuildConfig& config,
               const QString& prefix, const TqvXMLOnSaveNodeData& onSaveNodeData);

} // namespace klv05::xml::detail

#endif
