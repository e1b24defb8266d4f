#ifndef KLV05_XML_PARSER_H
#define KLV05_XML_PARSER_H

// Internal to the unit: the tolerant parser behind every load operation.

#include "xml/xml_node.h"

#include <QByteArrayView>

namespace klv05::xml::detail {

struct ParseOptions
{
    bool TrimData = true;
    bool ParseOnlyInfoNode = false;
    bool AllowNoEndTag = false;
    const TqvXMLOnParseNode* OnParseNode = nullptr;
};

enum class ParseResult { Ok, Failed, Aborted };

// Parses UTF-16LE text (from byte offset `start`; an odd last byte is ignored) into the
// children and text of `root`. Whatever was read before a failure stays in the tree.
ParseResult ParseUtf16(QByteArrayView text, qsizetype start, TqvXMLNode& root,
                       const ParseOptions& options);

// Moves the children of every element without end tag up into its parent, right after
// it and in their order (the AllowNoEndTag repair).
void MoveUpChildrenOfUnclosed(TqvXMLNode& root);

} // namespace klv05::xml::detail

#endif
