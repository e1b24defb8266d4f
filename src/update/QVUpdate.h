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
#include "update/update_error.h"
#include "update/update_records.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace klv05::update {

class Downloader;
struct DownloaderSettings;
struct UpdatePlan;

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

// "srOK", ...
QString CheckResultName(TSprawdzResult r);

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

    // Why the last operation failed: the check could not reach the server or refused what
    // it offered, or the last Aktualizuj or AktualizacjaBack_Wykonaj failed; nothing when
    // it did not. Callers branch on GroupOf(kind); UpdateErrorText says it to the user.
    const std::optional<UpdateError>& LastError() const { return FLastError; }
    // Entries of the last check that were left out (a server path leaving its folder).
    const std::vector<UpdateError>& SkippedEntries() const { return FSkipped; }
    // Why the files found by the last check cannot be installed here (a system package,
    // a folder not writable); nothing when they can. Aktualizuj refuses while it is set.
    const std::optional<UpdateError>& NotInstallable() const { return FNotInstallable; }

    // The same as sentences, empty for none.
    QStringList Rejected() const { return UpdateErrorTexts(FSkipped); }
    QString NoInstallReason() const { return UpdateErrorText(FNotInstallable); }
    // The system package that installed the program or one of its registered files, found
    // by the last check; empty when none did. Such a program is updated by the package
    // manager: the check then asks no server, gives srBrak and says so in
    // NoInstallReason.
    QString SystemPackage() const { return FSystemPackage; }
    // LastError's sentence unless it is a refusal.
    QString ErrorDescription() const;
    // Why the last check refused what the server offered (signature, serial, expiry, another
    // program), one sentence; empty when nothing was refused. The check then gives srBladPol.
    QString RefusalReason() const { return UpdateErrorText(FRefusal); }
    // Whether the offer of the last check carried the maker's valid signature.
    bool OfertaPodpisana() const { return FOfertaPodpisana; }

    // Paths derived from ProgramPath.
    QString KatalogProgramu() const; // ends with "/"
    QString VersionFilePath() const;     // empty when PlikiVerExt is empty
    QString RollBackFilePath() const; // empty when PlikiAktBackExt is empty
    // The highest release serial installed from a signed descriptor.
    QString NumberFilePath() const;
    // The serial in that file; 0 when there is none or it is unreadable.
    int64_t InstalledNumber() const;

private:
    DownloaderSettings TransferSettings() const;
    void ReadLocalVersions();
    // The descriptor of `id`, its signature checked when the program has the maker's key.
    std::optional<UpdateError> FetchDescriptor(Downloader& downloader, const QString& id, TDaneUpdate& data);
    // The change logs of the selected files; a signed one that differs refuses the offer.
    std::optional<UpdateError> FetchChangeLogs(Downloader& downloader, const TDaneUpdate& data, const QString& id);
    TSprawdzResult Refuse(const UpdateError& reason);
    std::optional<UpdateError> InstallabilityProblem() const;
    // A downloaded file checked and put in the private folder.
    std::optional<UpdateError> KeepDownloaded(TUpdPlik& file, const QByteArray& content);
    void WriteNewVersions();
    std::optional<UpdateError> StageUpdate(UpdatePlan& plan);
    bool PrzygotujFinaliser(bool PrzywracanieOLD);
    bool UtworzKatalogPrywatny();
    void RemovePrivateFolder();
    // Keeps e as LastError; false.
    bool Fail(const UpdateError& e);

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
    std::optional<UpdateError> FLastError;
    std::optional<UpdateError> FRefusal; // of the last check, kept past a later Aktualizuj
    std::optional<UpdateError> FNotInstallable;
    std::vector<UpdateError> FSkipped;
    QString FSystemPackage;
    bool FOfertaPodpisana = false;
    int64_t FOfferNumber = 0; // serial of the signed offer the download installs; 0: none
    QString FKatalogPrywatny; // this preparation's private folder (0700)
};

// Program end: starts the prepared finaliser, detached, with the script's path, and
// forgets it. Returns whether one was started. The configurator calls this as it ends.
// Nothing is started unless the private folder is still a real folder of this user with
// mode 0700 and the finaliser in it a regular file of this user with the content the
// program carries; powod (when given) then says why.
bool StartFinaliserAtEnd(QString* whyNotStarted = nullptr);
// Whether an update or roll-back is prepared and waits for the program's end.
bool UpdatePending();

} // namespace klv05::update

#endif
