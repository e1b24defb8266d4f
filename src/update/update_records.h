#ifndef KLV05_UPDATE_UPDATE_RECORDS_H
#define KLV05_UPDATE_UPDATE_RECORDS_H

// The records the updater and its units share: the files the program registers, the files
// a check selects, the download progress record.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace klv05::update {

enum TDownloadingFilePos { fpBegin, fpDownloading, fpEnd, fpEndError };

// A file whose version the program knows itself.
struct TPlikInfo
{
    TPlikInfo() = default;
    TPlikInfo(const QString& APlikID, const QString& AWersja, const QString& ASciezka)
        : PlikID(APlikID), Wersja(AWersja), Sciezka(ASciezka)
    {
    }
    void Clear() { *this = TPlikInfo(); }
    QString PlikID;
    QString Wersja;  // may be empty: then the version file knows it
    QString Sciezka; // full path of the installed file
};

class TPlikiInfo
{
public:
    void Add(const TPlikInfo& info) { FItems.push_back(info); }
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    const TPlikInfo& operator[](int i) const { return FItems[size_t(i)]; }
    // A copy of the first record with that PlikID (letter case ignored), else an empty one.
    TPlikInfo Znajdz(const QString& PlikID) const;

private:
    std::vector<TPlikInfo> FItems;
};

// One file to update, found by the last check.
struct TUpdPlik
{
    QString Sciezka; // full destination path
    QString Adres;   // name on the server, ".pack" included when packed
    QString PlikTmp; // downloaded content, in the updater's private folder
    bool Pack = false;
    int32_t DwnlSize = 0;
    QString StaraWersja; // empty for a new file
    QString NowaWersja;
    QString PlikID;
    QStringList ListaZmian;
    QString Sha256; // hex digest of the installed form, when the descriptor gave one
};

struct TDownloadingFileInfo
{
    void Clear() { *this = TDownloadingFileInfo(); }
    QString Nazwa;
    int Nr = 0;
    int NrMax = 0;
    int64_t Pos = 0;
    int64_t Max = 0;
};

} // namespace klv05::update

#endif
