#ifndef KLV05_XML_XML_TYPES_H
#define KLV05_XML_XML_TYPES_H

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

class QIODevice;

namespace klv05::xml {

class TqvXMLNode;

// The `parser` attribute the writer puts into the info node. One place, so it is easy to
// change; a reserved example address until the maker's own is decided.
inline constexpr char kParserAttributeValue[] = "qvXML@www.example.com";

// Nesting limit of the parser (levels below the root). The parser, the writer, the
// repair pass and the node destructors recurse once per level; 1000 levels stay well
// inside a thread's stack even with sanitizers, and no file of this system comes near.
inline constexpr int kMaxNestingDepth = 1000;

// Base of every class of the unit: one free integer for the caller.
class TqvXMLObject
{
public:
    virtual ~TqvXMLObject() = default;
    int32_t Tag = 0;
};

enum TqvXMLNodeType : uint8_t {
    nNormal,           // <name ...> ... </name>
    nSpec,             // <?name ...?>, e.g. the info node "xml"
    nSpecEx,           // <!name ...>, e.g. a document type declaration
    nComment,          // <!-- text -->
    nByteData,         // <&name ...> + 32-bit LE length + raw bytes + </name>
    nOutputXMLRawData, // <name ...> + raw bytes (no length) + </name>
};

// How a document is written, and how text content is trimmed while parsing.
struct TqvXMLBuildConfig
{
    TqvXMLBuildConfig() { Init(); }
    void Init();

    bool FUnicode;       // UTF-16LE, else Windows-1250; the loader sets what it found
    QString FIndentStr;  // per nesting level
    QString FNewLineStr; // line end
    bool FSaveEmptyNode; // also nodes without value, children, CDATA or non-empty attribute
    bool FSaveEmptyAttr; // also attributes with an empty value
    bool FUseShortNode;  // empty element as one tag closed by "/>"
    bool FTrimData;      // trim text content when parsing
    bool FAddInfoNode;   // keep the info node "xml" first when saving
};

// Called for every node the parser has completed (its content included), before it is
// added to its parent. skip: free the node instead of adding it; abort: stop loading
// (the load then returns false). The callback may change the node but nothing else of
// the tree.
using TqvXMLOnParseNode = std::function<void(TqvXMLNode& node, bool& skip, bool& abort)>;

// Writes the raw content of an nByteData or nOutputXMLRawData node whose ByteStream is
// empty straight to the output; for nByteData it must write the 32-bit length itself.
using TqvXMLOnSaveNodeData = std::function<void(TqvXMLNode& node, QIODevice& output)>;

// File and stream failures, and a bad float text met by ReadObject. Everything else of
// the unit reports by return value.
class XmlError : public std::runtime_error
{
public:
    enum class Kind { File, Stream, Conversion };
    XmlError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString()), FKind(kind)
    {
    }
    Kind kind() const { return FKind; }

private:
    Kind FKind;
};

} // namespace klv05::xml

#endif
