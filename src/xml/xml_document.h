#ifndef KLV05_XML_XML_DOCUMENT_H
#define KLV05_XML_XML_DOCUMENT_H

#include "xml/xml_node.h"

#include <functional>

namespace klv05::xml {

// Larger files are refused unread: the tree takes tens of times the text's size.
inline constexpr qint64 kMaxDocumentFileBytes = qint64(64) << 20;

// A document: an unnamed root node whose children are the top-level nodes, the build
// settings, and the load and save operations.
//
// Loading returns false for a missing or empty file (document unchanged), an input of one
// byte, a mismatched end tag, "/" not followed by ">", an attribute "=" without its
// quotes, nesting deeper than kMaxNestingDepth, or an abort from the parse callback; the
// tree keeps what was read before. A text that simply ends inside open elements loads.
// Input with the FF FE mark (or with ForceUnicodeWithoutID) is UTF-16LE, anything else
// Windows-1250; the declared encoding is never consulted.
// Files that exist but cannot be opened or created, files larger than
// kMaxDocumentFileBytes, and failing streams, throw XmlError.
class TqvXML : public TqvXMLObject
{
public:
    // SettingsForSmallOutput: no indentation, no line ends, no info node.
    explicit TqvXML(bool SettingsForSmallOutput = false);
    ~TqvXML() override;
    TqvXML(const TqvXML&) = delete;
    TqvXML& operator=(const TqvXML&) = delete;

    TqvXMLNode& MainNode() { return *FMainNode; }
    const TqvXMLNode& MainNode() const { return *FMainNode; }
    TqvXMLBuildConfig& BuildConfig() { return FBuildConfig; }
    const TqvXMLBuildConfig& BuildConfig() const { return FBuildConfig; }

    bool Unicode() const { return FBuildConfig.FUnicode; }
    void SetUnicode(bool v) { FBuildConfig.FUnicode = v; }
    QString IndentStr() const { return FBuildConfig.FIndentStr; }
    void SetIndentStr(const QString& v) { FBuildConfig.FIndentStr = v; }
    QString NewLineStr() const { return FBuildConfig.FNewLineStr; }
    void SetNewLineStr(const QString& v) { FBuildConfig.FNewLineStr = v; }
    bool SaveEmptyNode() const { return FBuildConfig.FSaveEmptyNode; }
    void SetSaveEmptyNode(bool v) { FBuildConfig.FSaveEmptyNode = v; }
    bool SaveEmptyAttr() const { return FBuildConfig.FSaveEmptyAttr; }
    void SetSaveEmptyAttr(bool v) { FBuildConfig.FSaveEmptyAttr = v; }
    bool UseShortNode() const { return FBuildConfig.FUseShortNode; }
    void SetUseShortNode(bool v) { FBuildConfig.FUseShortNode = v; }
    bool TrimData() const { return FBuildConfig.FTrimData; }
    void SetTrimData(bool v) { FBuildConfig.FTrimData = v; }
    // Accept elements without end tags; after loading, their children move up next to them.
    bool AllowNoEndTag() const { return FAllowNoEndTag; }
    void SetAllowNoEndTag(bool v) { FAllowNoEndTag = v; }

    // Loading. Strings: their UTF-16 code units are the input bytes.
    bool LoadFromFile(const QString& FileName, bool ForceUnicodeWithoutID = false,
                      const TqvXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);
    bool LoadFromFile_Buffered(const QString& FileName, bool ForceUnicodeWithoutID = false,
                               const TqvXMLOnParseNode& AOnParseNode = {},
                               bool ParseOnlyInfoNode = false);
    // From the stream's current position to its end.
    bool LoadFromStream(QIODevice& AStream, bool ForceUnicodeWithoutID = false,
                        const TqvXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);
    bool LoadFromString(const QString& AString, bool ForceUnicodeWithoutID = true,
                        const TqvXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);
    // The whole input as bytes; every other load ends here.
    bool LoadFromBytes(QByteArrayView Bytes, bool ForceUnicodeWithoutID = false,
                       const TqvXMLOnParseNode& AOnParseNode = {}, bool ParseOnlyInfoNode = false);

    // Only the first top-level node; the info node "xml" when that is what it was.
    TqvXMLNode* LoadInfoFromFile(const QString& FileName);
    TqvXMLNode* LoadInfoFromStream(QIODevice& AStream);
    TqvXMLNode* LoadInfoFromString(const QString& AString);

    // Saving. SaveToFile creates missing directories first (a failure there shows when the
    // file cannot be created) and writes piece by piece; the _Buffered form builds the
    // text in memory and writes it in one piece. Both write a new file beside the target
    // and rename it into place, so a save that fails keeps the old file whole (a device or a
    // FIFO of that name is written in place).
    void SaveToFile(const QString& FileName, bool BuildWithoutUnicodeID = false,
                    const TqvXMLOnSaveNodeData& AOnSaveNodeData = {});
    void SaveToFile_Buffered(const QString& FileName, bool BuildWithoutUnicodeID = false,
                             const TqvXMLOnSaveNodeData& AOnSaveNodeData = {});
    void SaveToStream(QIODevice& AStream, bool BuildWithoutUnicodeID = false,
                      const TqvXMLOnSaveNodeData& AOnSaveNodeData = {});
    // The text as a string: UTF-16 code units as they would be written (ANSI output is
    // decoded back).
    QString SaveToString(bool BuildWithoutUnicodeID = true,
                         const TqvXMLOnSaveNodeData& AOnSaveNodeData = {});
    QByteArray SaveToBytes(bool BuildWithoutUnicodeID = false,
                           const TqvXMLOnSaveNodeData& AOnSaveNodeData = {});

    // The top-level nSpec node "xml", appended when missing.
    TqvXMLNode* AddInfoNode();
    // The named attribute of the info node, both created when missing.
    TqvXMLAttr& InfoNode(const QString& AttrName) { return AddInfoNode()->Attr.ByName(AttrName); }

    // Forwarded to MainNode.
    void Clear() { FMainNode->Clear(); }
    TqvXMLNode* Add(std::unique_ptr<TqvXMLNode> node) { return FMainNode->Add(std::move(node)); }
    void Delete(int index) { FMainNode->Delete(index); }
    void DeleteByName(const QString& NodeName) { FMainNode->DeleteByName(NodeName); }
    template <class... Args>
    TqvXMLNode* Append(const QString& NodeName, Args&&... args)
    {
        return FMainNode->Append(NodeName, std::forward<Args>(args)...);
    }
    int FindIndex(const QString& NodeName) const { return FMainNode->FindIndex(NodeName); }
    int Count() const { return FMainNode->Count(); }
    TqvXMLNode* NodeByName(const QString& NodeName, bool CreateIfNotExists,
                           TqvXMLNodeType NewNodeType = nNormal)
    {
        return FMainNode->NodeByName(NodeName, CreateIfNotExists, NewNodeType, false);
    }
    template <IntegerArg T>
    TqvXMLNode* NodeByName(const QString&, T) = delete;
    TqvXMLNode* NodeByIndex(int index) { return FMainNode->NodeByIndex(index); }
    TqvXMLNode* NodeByAttr(const QString& NodeName, const QStringList& tblAttrName,
                           const QStringList& tblAttrValue, bool CreateIfNotExists)
    {
        return FMainNode->NodeByAttr(NodeName, tblAttrName, tblAttrValue, CreateIfNotExists);
    }
    TqvXMLNode* NodeByPath(const QString& NodePath, bool CreateIfNotExists)
    {
        return FMainNode->NodeByPath(NodePath, CreateIfNotExists);
    }
    TqvXMLNode* GetByName(const QString& NodeName) { return NodeByName(NodeName, true); }
    TqvXMLNode& ByName(const QString& NodeName) { return *GetByName(NodeName); }
    TqvXMLNode& operator[](const QString& NodeName) { return ByName(NodeName); }

private:
    TqvXMLNode* InfoNodeIfLoaded(bool loaded);

    std::unique_ptr<TqvXMLNode> FMainNode;
    TqvXMLBuildConfig FBuildConfig;
    bool FAllowNoEndTag = false;
};

// Writes a file through `write` into a new file beside it, which replaces the file only once
// complete (XmlError when it cannot be created or written; the old file then stays whole);
// a device or FIFO of that name is written in place, never replaced.
void ReplaceFileWith(const QString& fileName, const std::function<void(QIODevice&)>& write);

} // namespace klv05::xml

#endif
