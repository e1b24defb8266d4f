#ifndef KLV05_UPDATE_QVUPDATE_H
#define KLV05_UPDATE_QVUPDATE_H

// TQVUpdate keeps the program current from the update server: it knows the program's
// files and their versions, asks the server's descriptor which are newer, fetches their
// change logs, downloads them (FTP passive, FTP active, then HTTP), and prepares the
// update finaliser with the post-update script, which runs when the program ends. It can
// also roll back the last update the same way.
//
// The operations run on the calling thread (the update dialog's worker); OnGetFile is
// called on that thread. Przerwij may be called from any thread.

#include "update/QVUpdateDef.h"
#include "update/QVUpdateFinalEXE_Data.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace klv05::update {

class TransferSession;

// Our own defaults of the update server until the maker names one; KLV05_UPDATE_URI and
// KLV05_UPDATE_FTP override them (tests, sites with a mirror of their own).
inline constexpr char kDefaultUpdateURI[] = "https://update.example.com/update/";
inline constexpr char kDefaultUpdateHostFtp[] = "update.example.com";

// Largest descriptor or change log taken, and largest file when its size is not given.
inline constexpr int64_t kMaxDescriptorBytes = 1 << 20;
inline constexpr int64_t kMaxFileBytes = int64_t(256) << 20;
// Largest sum of the change logs one check keeps, and of the files one update downloads
// (stated sizes and the bytes received alike).
inline constexpr int64_t kMaxChangeLogsTotalBytes = int64_t(4) << 20;
inline constexpr int64_t kMaxDownloadTotalBytes = int64_t(1) << 30;

enum TSprawdzResult { srOK, srUkryta, srBladPol, srBrak, srPrzerwano };
enum TDownloadingFilePos { fpBegin, fpDownloading, fpEnd, fpEndError };

// "srOK", ...
QString SprawdzResultName(TSprawdzResult r);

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

class TQVUpdate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString URI READ URI WRITE SetURI)
    Q_PROPERTY(QString HostFtp READ HostFtp WRITE SetHostFtp)
    Q_PROPERTY(QString ProgramID READ ProgramID WRITE SetProgramID)
    Q_PROPERTY(bool ProgramID_Auto READ ProgramID_Auto WRITE SetProgramID_Auto)
    Q_PROPERTY(int TimeOut READ TimeOut WRITE SetTimeOut)
    Q_PROPERTY(bool KopiaZrob READ KopiaZrob WRITE SetKopiaZrob)
    Q_PROPERTY(QString KopiaStr READ KopiaStr WRITE SetKopiaStr)
    Q_PROPERTY(bool PobierzBraki READ PobierzBraki WRITE SetPobierzBraki)
    Q_PROPERTY(bool CMDDodajParams READ CMDDodajParams WRITE SetCMDDodajParams)
    Q_PROPERTY(QString PlikiVerExt READ PlikiVerExt WRITE SetPlikiVerExt)
    Q_PROPERTY(QString PlikiAktBackExt READ PlikiAktBackExt WRITE SetPlikiAktBackExt)
    Q_PROPERTY(QString UkryjUpdData READ UkryjUpdData WRITE SetUkryjUpdData)
    Q_PROPERTY(QString PlikCA READ PlikCA WRITE SetPlikCA)

public:
    using TOnGetFile = std::function<void(TQVUpdate* Sender, const TDownloadingFileInfo& PlikInfo,
                                          TDownloadingFilePos Pos)>;
    using TOnSetCMDExeParam =
        std::function<void(TQVUpdate* Sender, QString& sExe, QString& sParams, bool PrzywracanieOLD)>;
    using TOnBuildCMD = std::function<void(TQVUpdate* Sender, TQVUpdateFinalEXE_Data& dataUPD,
                                           bool& AnulujAktualizacje, bool PrzywracanieOLD)>;

    explicit TQVUpdate(QObject* parent = nullptr);
    ~TQVUpdate() override;

    QString URI() const { return FURI; }
    void SetURI(const QString& v);
    QString HostFtp() const { return FHostFtp; }
    void SetHostFtp(const QString& v) { FHostFtp = v; }
    QString ProgramID() const { return FProgramID; }
    void SetProgramID(const QString& v);
    bool ProgramID_Auto() const { return FProgramID_Auto; }
    void SetProgramID_Auto(bool v);
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int v) { FTimeOut = v; }
    bool KopiaZrob() const { return FKopiaZrob; }
    void SetKopiaZrob(bool v) { FKopiaZrob = v; }
    QString KopiaStr() const { return FKopiaStr; }
    void SetKopiaStr(const QString& v) { FKopiaStr = v; }
    bool PobierzBraki() const { return FPobierzBraki; }
    void SetPobierzBraki(bool v) { FPobierzBraki = v; }
    bool CMDDodajParams() const { return FCMDDodajParams; }
    void SetCMDDodajParams(bool v) { FCMDDodajParams = v; }
    QString PlikiVerExt() const { return FPlikiVerExt; }
    void SetPlikiVerExt(const QString& v) { FPlikiVerExt = v; }
    QString PlikiAktBackExt() const { return FPlikiAktBackExt; }
    void SetPlikiAktBackExt(const QString& v) { FPlikiAktBackExt = v; }
    QString UkryjUpdData() const { return FUkryjUpdData; }
    void SetUkryjUpdData(const QString& v) { FUkryjUpdData = v; }
    // A file of CA certificates that https servers are checked against instead of the
    // system's (a site's own mirror behind an in-house CA); empty: the system's. Default
    // from KLV05_UPDATE_CA_FILE.
    QString PlikCA() const { return FPlikCA; }
    void SetPlikCA(const QString& v) { FPlikCA = v; }
    // The maker's Ed25519 public key, 64 hexadecimal digits. With a key only descriptors
    // the maker signed are taken; empty (a development build) takes unsigned ones.
    QString KluczPubliczny() const { return FKluczPubliczny; }
    void SetKluczPubliczny(const QString& v) { FKluczPubliczny = v.trimmed(); }

    // Applies ProgramID_Auto again once the stored properties are read.
    void Loaded();

    TOnGetFile OnGetFile;
    TOnSetCMDExeParam OnSetCMDExeParam;
    TOnBuildCMD OnBuildCMD;

    // The running program and its command-line parameters (the first one on); they name
    // the program folder and what is restarted. Default: this process.
    QString ProgramPath() const { return FProgramPath; }
    void SetProgramPath(const QString& v) { FProgramPath = v; }
    QStringList ProgramParams() const { return FProgramParams; }
    void SetProgramParams(const QStringList& v) { FProgramParams = v; }

    TPlikiInfo Pliki;
    std::vector<std::unique_ptr<TUpdPlik>> UpdPliki;
    std::atomic<bool> Przerwano{false};

    TSprawdzResult SprawdzAktualizacje(bool PobierzListyZmian);
    int64_t PodajWielkoscDoPobrania() const;
    // Downloads the files of the last check and prepares the finaliser. An update or
    // roll-back prepared before is dropped first (its private folder removed).
    bool Aktualizuj();
    void Przerwij() { Przerwano = true; }
    // Nothing is started at program end; the prepared private folder is removed.
    void AnulujAktualizacje();
    bool AktualizacjaBack_Mozna() const;
    // Prepares the roll-back; like Aktualizuj, drops what was prepared before.
    bool AktualizacjaBack_Wykonaj();

    // Entries of the last check that were refused (a server path leaving its folder),
    // one sentence each.
    QStringList Odrzucone() const { return FOdrzucone; }
    // Why the files found by the last check cannot be installed here (the program folder
    // is not writable); empty when they can. Aktualizuj refuses while it is set.
    QString PowodBrakuInstalacji() const { return FPowodBrakuInstalacji; }
    // The system package that installed the program or one of its registered files, found
    // by the last check; empty when none did. Such a program is updated by the package
    // manager: the check then asks no server, gives srBrak and says so in
    // PowodBrakuInstalacji.
    QString PakietSystemowy() const { return FPakietSystemowy; }
    // Why the last check could not reach the server, or the last Aktualizuj or
    // AktualizacjaBack_Wykonaj failed.
    QString OpisBledu() const { return FOpisBledu; }
    // Why the last check refused what the server offered (signature, serial, expiry, another
    // program), one sentence; empty when nothing was refused. The check then gives srBladPol.
    QString Odmowa() const { return FOdmowa; }
    // Whether the offer of the last check carried the maker's valid signature.
    bool OfertaPodpisana() const { return FOfertaPodpisana; }

    // Paths derived from ProgramPath.
    QString KatalogProgramu() const; // ends with "/"
    QString PlikVerPath() const;     // empty when PlikiVerExt is empty
    QString PlikAktBackPath() const; // empty when PlikiAktBackExt is empty
    // The highest release serial installed from a signed descriptor.
    QString PlikNumerPath() const;
    // The serial in that file; 0 when there is none or it is unreadable.
    int64_t ZainstalowanyNumer() const;

private:
    bool PobierzDeskryptor(TransferSession& http, const QString& id, TDaneUpdate& dane);
    void WybierzPliki(TDaneUpdate& dane);
    bool TestUkrytej(const TDaneUpdate& dane);
    bool PobierzZmiany(TransferSession& http, const TDaneUpdate& dane, const QString& id);
    TSprawdzResult Odrzuc(const QString& reason);
    void SprawdzMozliwoscInstalacji();
    void UstawSesje(TransferSession& session);
    bool Pobierz();
    bool PobierzPlik(TransferSession& session, TUpdPlik& plik, bool& transferFailed);
    bool ZapiszPobrany(TUpdPlik& plik, const QByteArray& content);
    void ZapiszNoweWersje();
    bool PrzygotujFinaliser(bool PrzywracanieOLD);
    bool UtworzKatalogPrywatny();
    void UsunKatalogPrywatny();
    void Blad(const QString& text);

    QString FURI;
    QString FHostFtp;
    QString FProgramID;
    bool FProgramID_Auto = false;
    int FTimeOut = 5000;
    bool FKopiaZrob = true;
    QString FKopiaStr = QStringLiteral(".OLD");
    bool FPobierzBraki = true;
    bool FCMDDodajParams = true;
    QString FPlikiVerExt = QStringLiteral(".puv");
    QString FPlikiAktBackExt = QStringLiteral(".puu");
    QString FUkryjUpdData;
    QString FKluczPubliczny;
    QString FPlikCA;

    QString FProgramPath;
    QStringList FProgramParams;
    TPlikVer FPlikVer;
    TDownloadingFileInfo FDownload;
    QStringList FOdrzucone;
    QString FPowodBrakuInstalacji;
    QString FPakietSystemowy;
    QString FOpisBledu;
    QString FOdmowa;
    bool FOfertaPodpisana = false;
    int64_t FNumerOferty = 0; // serial of the signed offer the download installs; 0: none
    QString FKatalogPrywatny; // this preparation's private folder (0700)
    int64_t FPobranoRazem = 0; // bytes of this update's downloads kept so far
};

// Program end: starts the prepared finaliser, detached, with the script's path, and
// forgets it. Returns whether one was started. The configurator calls this as it ends.
// Nothing is started unless the private folder is still a real folder of this user with
// mode 0700 and the finaliser in it a regular file of this user with the content the
// program carries; powod (when given) then says why.
bool UruchomFinaliserNaKoniec(QString* powod = nullptr);
// Whether an update or roll-back is prepared and waits for the program's end.
bool AktualizacjaOczekuje();

} // namespace klv05::update

#endif
