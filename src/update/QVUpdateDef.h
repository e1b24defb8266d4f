#ifndef KLV05_UPDATE_QVUPDATEDEF_H
#define KLV05_UPDATE_QVUPDATEDEF_H

// The update descriptor that the server publishes for one program (ProgramID + ".upd"),
// and the local version file kept beside the program (".puv"). Both are XML documents of
// the XML unit; neither is compressed.

#include "xml/qvXML.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

namespace klv05::update {

class TInfoUpdate
{
public:
    void Clear()
    {
        ProgramID.clear();
        Numer = 0;
        WaznyDo = QDateTime();
    }
    QString ProgramID;
    // The release's serial number, rising from one release to the next; 0 when not given
    // or unreadable.
    int64_t Numer = 0;
    // After this moment the descriptor is stale; invalid when not given or unreadable.
    QDateTime WaznyDo;
};

class TExtraDataUpdate
{
public:
    void Clear() { RedirectProgramID.clear(); }
    // Not empty: the descriptor has no files of its own, the client is to fetch the
    // descriptor of this identifier instead.
    QString RedirectProgramID;
};

// One file offered by the server.
class TPlikUpdate
{
public:
    TPlikUpdate() { Clear(); }
    void Clear();
    void CzytajZXML(const xml::TqvXMLNode& nM);
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;

    QString PlikID;   // compared without regard to letter case
    QString Wersja;   // up to four dot-separated numbers
    QString Adres;    // name on the server, relative to the program's folder there
    bool Pack;        // held as one zlib stream under Adres + ".pack"
    QString PlikPath; // destination relative to the program's folder
    int32_t DwnlSize; // bytes the download takes
    QString ChangeLog; // change log on the server, relative like Adres; empty for none
    // Hex SHA-256 of the installed form; empty when the publisher gave none. A download
    // whose digest differs is not installed.
    QString Sha256;
    // Bytes and hex SHA-256 of the change log as it lies on the server; 0 and empty when
    // the publisher gave none.
    int64_t ChangeLogSize;
    QString ChangeLogSha256;
};

// The descriptor's files in document order.
class TPlikiUpdate
{
public:
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    TPlikUpdate& operator[](int i) { return *FItems[size_t(i)]; }
    const TPlikUpdate& operator[](int i) const { return *FItems[size_t(i)]; }
    TPlikUpdate& Add();
    // First entry whose upper-cased PlikID equals the upper-cased argument.
    TPlikUpdate* Znajdz(const QString& PlikID);
    const TPlikUpdate* Znajdz(const QString& PlikID) const;

private:
    std::vector<std::unique_ptr<TPlikUpdate>> FItems;
};

class TDaneUpdate
{
public:
    void Clear();

    // Below the DaneUpdate element.
    void CzytajZXML(const xml::TqvXMLNode& nM);
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // The XML text from the stream's position on. Text the parser cannot read is taken as
    // far as it got; what is missing reads empty.
    void CzytajZeStrumienia(QIODevice& ms);
    void ReadFromBytes(QByteArrayView bytes);
    // Throws xml::XmlError when the file cannot be opened.
    void CzytajZPliku(const QString& NazwaPliku);
    void ZapiszDoStrumienia(QIODevice& ms) const;
    void ZapiszDoPliku(const QString& NazwaPliku, bool ZapiszZPustymi) const;

    TInfoUpdate Info;
    TExtraDataUpdate ExtraData;
    TPlikiUpdate Pliki;

private:
    void ReadDocument(xml::TqvXML& doc);
    void BuildDocument(xml::TqvXML& doc) const;
};

class TPlikVerInfo
{
public:
    TPlikVerInfo() = default;
    TPlikVerInfo(const QString& APlikID, const QString& AWersja) : PlikID(APlikID), Wersja(AWersja) {}
    void CzytajZXML(const xml::TqvXMLNode& nM);
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;

    QString PlikID;
    QString Wersja;
};

// Versions of files the program cannot ask itself, kept beside it.
class TPlikVer
{
public:
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    TPlikVerInfo& operator[](int i) { return *FItems[size_t(i)]; }
    const TPlikVerInfo& operator[](int i) const { return *FItems[size_t(i)]; }
    void Add(const QString& PlikID, const QString& Wersja);

    TPlikVerInfo* Znajdz(const QString& PlikID);
    const TPlikVerInfo* Znajdz(const QString& PlikID) const;
    // The entry's version, empty when there is none.
    QString Wersja(const QString& PlikID) const;
    // Sets the entry's version (and its PlikID text), appending an entry when missing.
    void SetWersja(const QString& PlikID, const QString& Wersja);

    // A missing file gives an empty list. Throws xml::XmlError when it exists but cannot
    // be read.
    void CzytajZPliku(const QString& NazwaPliku);
    void ZapiszDoPliku(const QString& NazwaPliku) const;
    QString ZapiszDoString() const;
    void CzytajZString(const QString& Value);
    // Below the QVU element.
    void CzytajZXML(const xml::TqvXMLNode& node);
    void ZapiszDoXML(xml::TqvXMLNode& node) const;

private:
    void ReadDocument(const xml::TqvXML& doc);
    void BuildDocument(xml::TqvXML& doc) const;

    std::vector<std::unique_ptr<TPlikVerInfo>> FItems;
};

} // namespace klv05::update

#endif
