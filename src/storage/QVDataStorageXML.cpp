/*
 * Keeps each window's stored values as nodes of one in-memory XML document, enciphered on disk
 * when a key is set. A TQVDataStorageXml opens a handle for its section, selects a kind of data
 * with UstawTypDanych and then reads or writes single values through KeyNode. All instances share
 * the document behind WspolnyXML(), so closing a handle leaves the changes in memory until Zapisz.
 * A key has to be set before the document is first used.
 */
#include "storage/QVDataStorageXML.h"

#include "firmware/Diamond.h"
#include "framework/file_io.h"
#include "storage/settings_file.h"
#include "xml/ansi_codepage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>

namespace klv05::storage {
namespace {

// The enum value is the index, so the names must stay in the order of TTypDanychZap.
const QString& NodeName(TTypDanychZap typ)
{
    static const QString names[] = {QStringLiteral("UserData"), QStringLiteral("Comp"),
                                    QStringLiteral("FormPos")};
    return names[typ];
}

// An open section. nBiez is null until UstawTypDanych picks a kind, and it points into the shared
// document, so it must not be used after Finish, Porzuc or Czytaj has dropped that document.
struct TPlik : TQVStorage::THandleBase
{
    QString Sekcja;
    TTypDanychZap typ = tzUserData;
    xml::TqvXMLNode* nBiez = nullptr;
};

// The node of a key: Comp keys are "component.property" (two levels), the others one name.
xml::TqvXMLNode* KeyNode(const TPlik& file, const QString& key, bool create)
{
    if (!file.nBiez)
        return nullptr;
    if (file.typ != tzKomponenty)
        return file.nBiez->NodeByName(key, create);
    QString component, property;
    // cp.PortData gives cp and then PortData under it; a key without both parts ends here, before
    // any node is created.
    if (!SplitKey(key, component, property))
        return nullptr;
    xml::TqvXMLNode* c = file.nBiez->NodeByName(component, create);
    return c ? c->NodeByName(property, create) : nullptr;
}

// With TrimData off, the line ends and indentation between elements are read as text of
// the element around them, and the info node takes the line end after it; written again,
// they would pile up in the file at every run. Only text that stands alone is a value.
void DropLayoutText(xml::TqvXMLNode& node)
{
    // Given a cp element with a PortData child, the line end inside cp is cleared, while a
    // PortData of two spaces has no children and keeps them.
    if ((node.Count() > 0 || node.NodeType == xml::nSpec) && node.ValueRAW.trimmed().isEmpty())
        node.ValueRAW.clear();
    for (const auto& child : node.Children())
        DropLayoutText(*child);
}

void EndOfProgram()
{
    WspolnyXML().Finish();
}

} // namespace

// ---- the shared store ----------------------------------------------------------------------

TQVDataStorageXml_WspolnyXML& WspolnyXML()
{
    // The pointer is never deleted, so the store outlives the post routine that saves and empties
    // it. The initialiser runs once, which registers that routine once.
    static TQVDataStorageXml_WspolnyXML* store = [] {
        qAddPostRoutine(EndOfProgram);
        return new TQVDataStorageXml_WspolnyXML;
    }();
    return *store;
}

QString TQVDataStorageXml_WspolnyXML::NazwaPliku() const
{
    if (FNazwaPliku.isEmpty())
        FNazwaPliku = DefaultSettingsFilePath();
    return FNazwaPliku;
}

void TQVDataStorageXml_WspolnyXML::SetKlucz(const QString& v)
{
    // A document in memory is thus saved with the key it was read with.
    if (!FXml)
        FKlucz = v;
}

xml::TqvXML& TQVDataStorageXml_WspolnyXML::Xml()
{
    if (!FXml)
        Czytaj();
    return *FXml;
}

void TQVDataStorageXml_WspolnyXML::Czytaj()
{
    // Assigned before any reading, so Xml() has a document to return even when the file is missing
    // or faulty.
    FXml = std::make_unique<xml::TqvXML>();
    FXml->SetTrimData(false);
    FLastError.clear();
    try {
        // A false result still leaves what was read before the fault (a cut-off file).
        if (FKlucz.isEmpty())
            FXml->LoadFromFile(NazwaPliku());
        else {
            // Capped as every document: a settings file that grew huge must not end the start.
            framework::FileReadResult read = framework::ReadFileAtMost(NazwaPliku(), xml::kMaxDocumentFileBytes);
            // With no file yet, the document stays empty and no error is kept; other read failures
            // are recorded.
            if (read) {
                firmware::DecipherBytes(read.bytes, xml::EncodeAnsi(FKlucz));
                FXml->LoadFromBytes(read.bytes);
            } else if (read.error != framework::FileReadError::NoSuchFile)
                FLastError = framework::ReadErrorText(read, xml::kMaxDocumentFileBytes);
        }
        DropLayoutText(FXml->MainNode());
    } catch (const xml::XmlError& e) {
        FXml->Clear();
        FLastError = QString::fromStdString(e.what());
    }
}

bool TQVDataStorageXml_WspolnyXML::Zapisz()
{
    if (!FXml)
        return true;
    // CzytajWartosc tells an empty value from a missing one by its node, so empty nodes have to
    // reach the file.
    FXml->SetSaveEmptyNode(true);
    FXml->SetSaveEmptyAttr(true);
    FXml->SetTrimData(false);
    // An empty element is written with its end tag: read back without trimming, a
    // self-closed one would take the line end and indentation after it as its value.
    FXml->SetUseShortNode(false);
    try {
        if (FKlucz.isEmpty())
            FXml->SaveToFile_Buffered(NazwaPliku());
        else {
            // The whole file image, enciphered with the key's ANSI bytes.
            QByteArray bytes = FXml->SaveToBytes();
            // Works in place on the finished image; Czytaj reverses it with the same key bytes
            // before parsing.
            firmware::EncipherBytes(bytes, xml::EncodeAnsi(FKlucz));
            xml::ReplaceFileWith(NazwaPliku(), [&](QIODevice& file) {
                // A short write becomes an XmlError, so it is reported through the catch below.
                if (file.write(bytes) != bytes.size())
                    throw xml::XmlError(xml::XmlError::Kind::File, file.errorString());
            });
        }
    } catch (const xml::XmlError& e) {
        FLastError = QString::fromStdString(e.what());
        return false;
    }
    FLastError.clear();
    return true;
}

void TQVDataStorageXml_WspolnyXML::Finish()
{
    if (AutoZapis)
        Zapisz();
    FXml.reset();
}

xml::TqvXMLNode* TQVDataStorageXml_WspolnyXML::GetSekcjaNode(const QString& Sekcja)
{
    return Xml().NodeByName(Sekcja, true);
}

xml::TqvXMLNode* TQVDataStorageXml_WspolnyXML::GetNode(const QString& Sekcja, TTypDanychZap typ)
{
    return GetSekcjaNode(Sekcja)->NodeByName(NodeName(typ), true);
}

xml::TqvXMLNode* TQVDataStorageXml_WspolnyXML::GetGlobalNode()
{
    // A window section named global would share this node.
    return GetSekcjaNode(QStringLiteral("global"));
}

// ---- TQVDataStorageXml ---------------------------------------------------------------------

TQVDataStorageXml::TQVDataStorageXml(QObject* AOwner) : TQVStorage(AOwner)
{
    SetPrzesunOknoJesliZaEkranem(true);
}

xml::TqvXMLNode* TQVDataStorageXml::GetSekcjaNode(const QString& Sekcja)
{
    return WspolnyXML().GetSekcjaNode(Sekcja);
}

bool TQVDataStorageXml::ZapiszDoPliku()
{
    return WspolnyXML().Zapisz();
}

void TQVDataStorageXml::UstawKlucz(const QString& Value)
{
    WspolnyXML().SetKlucz(Value);
}

xml::TqvXMLNode* TQVDataStorageXml::GetDataNode()
{
    return WspolnyXML().GetNode(Sekcja(), tzUserData);
}

void TQVDataStorageXml::UstalNazwePliku()
{
    SetNazwaPliku(WspolnyXML().NazwaPliku());
}

// Only remembers the section: no file is opened, and reads and writes find no node until
// UstawTypDanych has run. The file name and the direction are ignored.
bool TQVDataStorageXml::OtworzDane(const QString&, Handle& handle, bool)
{
    auto file = std::make_unique<TPlik>();
    file->Sekcja = Sekcja();
    handle = std::move(file);
    return true;
}

bool TQVDataStorageXml::UstawTypDanych(THandle& handle, TTypDanychZap typ)
{
    auto& file = static_cast<TPlik&>(handle);
    file.typ = typ;
    file.nBiez = WspolnyXML().GetNode(file.Sekcja, typ);
    return true;
}

void TQVDataStorageXml::ZapiszWartosc(THandle& handle, const QString& key, const QString& text)
{
    if (xml::TqvXMLNode* node = KeyNode(static_cast<TPlik&>(handle), key, true))
        node->SetValue(text);
}

bool TQVDataStorageXml::CzytajWartosc(THandle& handle, const QString& key, QString& text)
{
    // Looked up without creating, so a value that was never saved is reported as missing.
    const xml::TqvXMLNode* node = KeyNode(static_cast<TPlik&>(handle), key, false);
    if (!node)
        return false;
    text = node->Value();
    return true;
}

void TQVDataStorageXml::ZamknijDane(Handle& handle, bool)
{
    handle.reset();
}

void TQVDataStorageXml::PoZmiennych(THandle& handle, bool forWriting)
{
    auto& store = WspolnyXML();
    const QString sekcja = static_cast<TPlik&>(handle).Sekcja;
    xml::TqvXMLNode& global = *store.GetGlobalNode();
    xml::TqvXMLNode& data = *store.GetNode(sekcja, tzUserData);
    // The global handler runs last on writing and first on reading, so a section's read handler
    // finds the global values already taken in.
    if (forWriting) {
        if (OnZapiszZmienne)
            OnZapiszZmienne(this, store.Xml(), data);
        if (OnZapiszZmienneGlobal)
            OnZapiszZmienneGlobal(this, store.Xml(), global);
    } else {
        if (OnCzytajZmienneGlobal)
            OnCzytajZmienneGlobal(this, store.Xml(), global);
        if (OnCzytajZmienne)
            OnCzytajZmienne(this, store.Xml(), data);
    }
}

// ---- grid column widths --------------------------------------------------------------------

void SaveColumnWidths(xml::TqvXMLNode& node, const std::vector<int>& widths)
{
    node.Clear();
    xml::TqvXMLNode* cols = node.Append(QStringLiteral("ColWidths"));
    for (size_t i = 0; i < widths.size(); ++i)
        cols->Append(QStringLiteral("Col_%1").arg(i), int64_t(widths[i]));
}

void ReadColumnWidths(xml::TqvXMLNode& node, std::vector<int>& widths)
{
    xml::TqvXMLNode* cols = node.NodeByName(QStringLiteral("ColWidths"), true);
    // The vector's size sets how many columns are read, so it must arrive filled with the current
    // widths. Stored columns beyond it are ignored, missing nodes are created, and a number
    // outside int leaves the width alone.
    for (size_t i = 0; i < widths.size(); ++i) {
        const int64_t v = cols->NodeByName(QStringLiteral("Col_%1").arg(i), true)->GetValueIntDf(widths[i]);
        if (std::in_range<int>(v))
            widths[i] = int(v);
    }
}

} // namespace klv05::storage
