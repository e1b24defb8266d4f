#ifndef KLV05_STORAGE_QVDATASTORAGEXML_H
#define KLV05_STORAGE_QVDATASTORAGEXML_H

// The XML medium of TQVStorage: every window's section lives in one settings document that
// the shared store holds in memory for the whole run and writes to disk once, at program
// end (when the QCoreApplication goes), written beside and then renamed over the old file.
//
// Settings file layout: the info node, then one node per section (the window's name) with
// the children UserData, Comp and FormPos as far as used, and "global" when global data was
// used. Under Comp a property "cp.PortData" stands as <cp><PortData>..</PortData></cp>.
//
// Events of TQVDataStorageXml (std::function members, main thread):
//   OnCzytajZmienne / OnZapiszZmienne              the section's UserData node
//   OnCzytajZmienneGlobal / OnZapiszZmienneGlobal  the "global" node

#include "storage/QVStorage.h"
#include "xml/qvXML.h"

#include <memory>
#include <vector>

namespace klv05::storage {

// The shared settings document (one per program: WspolnyXML()).
class TQVDataStorageXml_WspolnyXML
{
public:
    TQVDataStorageXml_WspolnyXML() = default;
    TQVDataStorageXml_WspolnyXML(const TQVDataStorageXml_WspolnyXML&) = delete;
    TQVDataStorageXml_WspolnyXML& operator=(const TQVDataStorageXml_WspolnyXML&) = delete;

    // The document, read from the file on first use.
    xml::TqvXML& Xml();
    bool Wczytany() const { return FXml != nullptr; }

    // Reads the file into a new document; a missing file, or one that cannot be read, gives
    // an empty document, and a file cut off in the middle gives what stands before the cut.
    void Czytaj();
    // Writes the document (when there is one) beside the file, then puts it in the file's
    // place, so the old file stays whole when writing fails. False on failure (LastError).
    bool Zapisz();
    // Program end: writes when AutoZapis, then forgets the document.
    void Finish();
    // Forgets the document unwritten; the next use reads the file again.
    void Porzuc() { FXml.reset(); }

    // The top-level node of the section and its child for the kind, both created.
    xml::TqvXMLNode* GetNode(const QString& Sekcja, TTypDanychZap typ);
    xml::TqvXMLNode* GetSekcjaNode(const QString& Sekcja);
    xml::TqvXMLNode* GetGlobalNode();

    // The program's file by default (see DefaultSettingsFilePath).
    QString NazwaPliku() const;
    void SetNazwaPliku(const QString& v) { FNazwaPliku = v; }
    // Only taken before the document exists.
    QString Klucz() const { return FKlucz; }
    void SetKlucz(const QString& v);
    bool AutoZapis = true;
    // Why the last read or write failed; empty when it did not.
    QString LastError() const { return FLastError; }

private:
    std::unique_ptr<xml::TqvXML> FXml;
    mutable QString FNazwaPliku;
    QString FKlucz;
    QString FLastError;
};

// The program's shared store. Created on first use; written at program end.
TQVDataStorageXml_WspolnyXML& WspolnyXML();

class TQVDataStorageXml : public TQVStorage
{
    Q_OBJECT
public:
    using TOnDataSaveCzytZap =
        std::function<void(QObject* Sender, xml::TqvXML& xml, xml::TqvXMLNode& node)>;

    explicit TQVDataStorageXml(QObject* AOwner);

    // The top-level node of that section, created.
    static xml::TqvXMLNode* GetSekcjaNode(const QString& Sekcja);
    // Writes the shared file now.
    static bool ZapiszDoPliku();
    // The shared store's key (only before the document is first used).
    static void UstawKlucz(const QString& Value);
    // The section's UserData node.
    xml::TqvXMLNode* GetDataNode();

    TOnDataSaveCzytZap OnCzytajZmienne, OnZapiszZmienne;
    TOnDataSaveCzytZap OnCzytajZmienneGlobal, OnZapiszZmienneGlobal;

protected:
    void UstalNazwePliku() override;
    bool OtworzDane(const QString& fileName, Handle& handle, bool forWriting) override;
    bool UstawTypDanych(THandle& handle, TTypDanychZap typ) override;
    void ZapiszWartosc(THandle& handle, const QString& key, const QString& text) override;
    bool CzytajWartosc(THandle& handle, const QString& key, QString& text) override;
    void ZamknijDane(Handle& handle, bool forWriting) override;
    void PoZmiennych(THandle& handle, bool forWriting) override;
};

// Column widths of a grid under `node`: saving clears the node and writes ColWidths with
// one Col_<n> per column; reading keeps a column's width when its value is missing or not a
// number.
void SaveColumnWidths(xml::TqvXMLNode& node, const std::vector<int>& widths);
void ReadColumnWidths(xml::TqvXMLNode& node, std::vector<int>& widths);

} // namespace klv05::storage

#endif
