/*
 * Loads and saves whole documents. The load forms all end in LoadFromBytes, which settles the
 * encoding, converts to UTF-16LE if needed and runs the parser on the main node; the save forms
 * all end in SaveToStream, which writes the main node's children one by one. FBuildConfig links
 * the two directions: loading sets FUnicode, so a later save keeps the encoding that was read.
 * Files are written through ReplaceFileWith.
 */
#include "xml/xml_document.h"

#include "xml/ansi_codepage.h"
#include "xml/parser.h"
#include "xml/writer.h"

#include "framework/file_io.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>

#include <functional>

namespace klv05::xml {
namespace {

const QString kInfoNodeName = QStringLiteral("xml");

QByteArray Utf16LeBytes(QStringView text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
    return bytes;
}

// nullopt for a missing file; an existing one that cannot be read, or one too large for
// any document of ours, throws.
std::optional<QByteArray> ReadWholeFile(const QString& fileName)
{
    framework::FileReadResult read = framework::ReadFileAtMost(fileName, kMaxDocumentFileBytes);
    if (read.error == framework::FileReadError::NoSuchFile)
        return std::nullopt;
    if (!read)
        throw XmlError(XmlError::Kind::File,
                       QStringLiteral("XML: cannot read \"%1\": %2")
                           .arg(framework::PrintableFileName(fileName),
                                framework::ReadErrorText(read, kMaxDocumentFileBytes)));
    return std::move(read.bytes);
}

} // namespace

// The text goes to a new file beside the target, which replaces the target only once it is
// complete: a save that throws, a full disk or a crash leaves the old file as it was. A
// device or FIFO of that name is written in place (framework/file_io.h). Missing folders
// are made first; a failure there shows when the file cannot be created.
void ReplaceFileWith(const QString& fileName, const std::function<void(QIODevice&)>& write)
{
    // Looked for by its bytes: a folder whose name is not UTF-8 exists, and mkpath would make
    // another one of the name Qt makes of it.
    const QString folder = QFileInfo(fileName).absolutePath();
    struct stat st {};
    if (::stat(framework::FileNameBytes(folder).constData(), &st) != 0)
        QDir().mkpath(folder);
    framework::OutputFile file(fileName);
    if (!file.Open())
        throw XmlError(XmlError::Kind::File, QStringLiteral("XML: %1").arg(file.ErrorString()));
    // If this throws, Commit is not reached and the target is not replaced.
    write(file.Device());
    if (!file.Commit())
        throw XmlError(XmlError::Kind::File, QStringLiteral("XML: %1").arg(file.ErrorString()));
}

void TqvXMLBuildConfig::Init()
{
    FUnicode = true;
    FIndentStr = QStringLiteral("\t");
    FNewLineStr = QStringLiteral("\r\n");
    FSaveEmptyNode = false;
    FSaveEmptyAttr = false;
    FUseShortNode = true;
    FTrimData = true;
    FAddInfoNode = true;
}

TqvXML::TqvXML(bool SettingsForSmallOutput) : FMainNode(std::make_unique<TqvXMLNode>())
{
    FMainNode->HasEndTag = true;
    // Overrides only the layout and the info node; the encoding is left as configured.
    if (SettingsForSmallOutput) {
        FBuildConfig.FIndentStr.clear();
        FBuildConfig.FNewLineStr.clear();
        FBuildConfig.FAddInfoNode = false;
    }
}

TqvXML::~TqvXML() = default;

bool TqvXML::LoadFromBytes(QByteArrayView Bytes, bool ForceUnicodeWithoutID,
                           const TqvXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode)
{
    // Empty input leaves the current document alone, while a single byte, too short for any text,
    // already clears it.
    if (Bytes.isEmpty())
        return false;
    FMainNode->Clear();
    if (Bytes.size() < 2)
        return false;

    // Declared out here because `text` is only a view and may point into it until parsing is done.
    QByteArray converted;
    QByteArrayView text = Bytes;
    qsizetype start = 0;
    // The caller vouches for UTF-16LE, so no mark is looked for or skipped. Otherwise the bytes FF
    // FE select UTF-16 and parsing starts at offset 2; anything else is decoded as code page text.
    if (ForceUnicodeWithoutID) {
        FBuildConfig.FUnicode = true;
    } else if (uchar(Bytes[0]) == 0xFF && uchar(Bytes[1]) == 0xFE) {
        FBuildConfig.FUnicode = true;
        start = 2;
    } else {
        FBuildConfig.FUnicode = false;
        converted = Utf16LeBytes(DecodeAnsi(Bytes));
        text = converted;
    }

    detail::ParseOptions options;
    options.TrimData = FBuildConfig.FTrimData;
    options.ParseOnlyInfoNode = ParseOnlyInfoNode;
    options.AllowNoEndTag = FAllowNoEndTag;
    options.OnParseNode = &AOnParseNode;
    bool result = detail::ParseUtf16(text, start, *FMainNode, options) == detail::ParseResult::Ok;
    if (ParseOnlyInfoNode) {
        // Only the first tag was parsed, so this succeeds just when the text begins with the info
        // node, in the form of a declaration.
        const TqvXMLNode* info = FMainNode->NodeByName(kInfoNodeName);
        result = result && info && info->NodeType == nSpec;
    }
    // Runs after a failed parse too, so the part that was read is repaired as well.
    if (FAllowNoEndTag)
        detail::MoveUpChildrenOfUnclosed(*FMainNode);
    return result;
}

bool TqvXML::LoadFromFile(const QString& FileName, bool ForceUnicodeWithoutID,
                          const TqvXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode)
{
    // The parser needs the whole text anyway, so both file forms read it in one piece.
    return LoadFromFile_Buffered(FileName, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
}

bool TqvXML::LoadFromFile_Buffered(const QString& FileName, bool ForceUnicodeWithoutID,
                                   const TqvXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode)
{
    // A missing file gives false and keeps the current document; a file that exists but cannot be
    // read throws.
    const auto bytes = ReadWholeFile(FileName);
    return bytes && LoadFromBytes(*bytes, ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
}

bool TqvXML::LoadFromStream(QIODevice& AStream, bool ForceUnicodeWithoutID,
                            const TqvXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode)
{
    if (!AStream.isReadable())
        throw XmlError(XmlError::Kind::Stream, QStringLiteral("XML: stream not readable"));
    // Reads from the stream's current position to its end.
    return LoadFromBytes(AStream.readAll(), ForceUnicodeWithoutID, AOnParseNode, ParseOnlyInfoNode);
}

bool TqvXML::LoadFromString(const QString& AString, bool ForceUnicodeWithoutID,
                            const TqvXMLOnParseNode& AOnParseNode, bool ParseOnlyInfoNode)
{
    // Without ForceUnicodeWithoutID the string has to begin with U+FEFF, which becomes the bytes
    // FF FE. Otherwise its UTF-16 bytes would be decoded as code page text, two characters for
    // each one.
    return LoadFromBytes(Utf16LeBytes(AString), ForceUnicodeWithoutID, AOnParseNode,
                         ParseOnlyInfoNode);
}

TqvXMLNode* TqvXML::InfoNodeIfLoaded(bool loaded)
{
    return loaded ? FMainNode->NodeByName(kInfoNodeName, false, nSpec, true) : nullptr;
}

// Replaces the current document: afterwards the tree holds no more than the first tag. The
// returned node belongs to that tree, so the next load invalidates it.
TqvXMLNode* TqvXML::LoadInfoFromFile(const QString& FileName)
{
    return InfoNodeIfLoaded(LoadFromFile(FileName, false, {}, true));
}

TqvXMLNode* TqvXML::LoadInfoFromStream(QIODevice& AStream)
{
    return InfoNodeIfLoaded(LoadFromStream(AStream, false, {}, true));
}

TqvXMLNode* TqvXML::LoadInfoFromString(const QString& AString)
{
    // Passes true, unlike the file and stream forms, since a string normally carries no byte order
    // mark.
    return InfoNodeIfLoaded(LoadFromString(AString, true, {}, true));
}

TqvXMLNode* TqvXML::AddInfoNode()
{
    return FMainNode->NodeByName(kInfoNodeName, true, nSpec, true);
}

// Changes the document as well as writing it: with FAddInfoNode the info node is created or
// updated in the tree and stays there after the save.
void TqvXML::SaveToStream(QIODevice& AStream, bool BuildWithoutUnicodeID,
                          const TqvXMLOnSaveNodeData& AOnSaveNodeData)
{
    detail::TextSink out(AStream, FBuildConfig.FUnicode);
    const bool mark = FBuildConfig.FUnicode && !BuildWithoutUnicodeID;
    if (mark)
        out.Bytes(QByteArrayView("\xFF\xFE", 2));
    if (FBuildConfig.FAddInfoNode) {
        TqvXMLNode* info = AddInfoNode();
        // The info node has to come first, because the LoadInfo functions parse no further than
        // the first tag.
        FMainNode->MoveToIndex(info, 0);
        info->Attr.ByName(QStringLiteral("encoding"))
            .SetValue(mark ? QStringLiteral("UTF-16") : QStringLiteral("WINDOWS-1250"));
        info->Attr.ByName(QStringLiteral("parser"))
            .SetValue(QString::fromLatin1(kParserAttributeValue));
    }
    // The main node is only a container, so its children are written at the outermost level with
    // an empty prefix.
    for (const auto& node : FMainNode->Children())
        detail::WriteNode(*node, out, FBuildConfig, QString(), AOnSaveNodeData);
}

QByteArray TqvXML::SaveToBytes(bool BuildWithoutUnicodeID,
                               const TqvXMLOnSaveNodeData& AOnSaveNodeData)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    SaveToStream(buffer, BuildWithoutUnicodeID, AOnSaveNodeData);
    buffer.close();
    return bytes;
}

QString TqvXML::SaveToString(bool BuildWithoutUnicodeID,
                             const TqvXMLOnSaveNodeData& AOnSaveNodeData)
{
    // With FUnicode the result starts with U+FEFF unless BuildWithoutUnicodeID is set, and
    // LoadFromString recognises the text by it.
    const QByteArray bytes = SaveToBytes(BuildWithoutUnicodeID, AOnSaveNodeData);
    if (!FBuildConfig.FUnicode)
        return DecodeAnsi(bytes);
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.constData(), text.size(), text.data());
    return text;
}

void TqvXML::SaveToFile(const QString& FileName, bool BuildWithoutUnicodeID,
                        const TqvXMLOnSaveNodeData& AOnSaveNodeData)
{
    // Writes piece by piece into the new file, so a callback gets the file's device and a failed
    // write surfaces as an XmlError of kind Stream.
    ReplaceFileWith(FileName, [&](QIODevice& file) {
        SaveToStream(file, BuildWithoutUnicodeID, AOnSaveNodeData);
    });
}

void TqvXML::SaveToFile_Buffered(const QString& FileName, bool BuildWithoutUnicodeID,
                                 const TqvXMLOnSaveNodeData& AOnSaveNodeData)
{
    // The document is built in memory first, so an exception from a callback comes before any
    // folder or file is created. The callback writes into a buffer here, and a failed file write
    // is reported with kind File.
    const QByteArray bytes = SaveToBytes(BuildWithoutUnicodeID, AOnSaveNodeData);
    ReplaceFileWith(FileName, [&](QIODevice& file) {
        if (file.write(bytes) != bytes.size())
            throw XmlError(XmlError::Kind::File, QStringLiteral("XML: cannot write \"%1\": %2")
                                                     .arg(FileName, file.errorString()));
    });
}

} // namespace klv05::xml
