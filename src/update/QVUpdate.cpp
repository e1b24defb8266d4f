/*
 * Checks for an update, downloads it and prepares a separate finaliser program that puts the files
 * in place after this one ends. SprawdzAktualizacje turns the fetched descriptor into an offer in
 * UpdPliki; Aktualizuj downloads those files into a private folder, where PrzygotujFinaliser adds
 * the finaliser and its script. A roll-back goes through PrzygotujFinaliser too, but starts from
 * the script an earlier update left beside the program. What was prepared is recorded in one
 * process-wide state behind a mutex, which StartFinaliserAtEnd reads and clears. Failures are kept
 * in FLastError, and a reason why an offer cannot be installed in FNotInstallable.
 */
#include "update/QVUpdate.h"

#include "framework/program_info.h"
#include "framework/system_package.h"
#include "update/change_log.h"
#include "update/file_ops.h"
#include "update/finaliser_exe.h"
#include "update/inflate.h"
#include "update/update_downloader.h"
#include "update/update_offer.h"
#include "update/update_paths.h"
#include "update/update_script_writer.h"
#include "update/update_signature.h"
#include "update/update_verifier.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klv05::update {

namespace {

// Beside the program, like the version file: the highest release serial installed.
const QString kSerialFileExt = QStringLiteral(".pus");

// ---- process-wide state, read when the program ends ----

struct PendingState
{
    // Guards the three fields below, which are set and cleared together.
    std::mutex lock;
    bool pending = false;
    QString finaliser;
    QString script;
};

PendingState& Pending()
{
    // Built on first use, which the language makes thread-safe. All TQVUpdate objects share it, so
    // there is at most one prepared finaliser in the process.
    static PendingState state;
    return state;
}

QString SystemReason()
{
    // errno keeps only the latest failure, so this has to be asked right after the failed call,
    // before another one overwrites it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The XML unit tells a file it cannot read or write by an exception; here it becomes the
// preparation's error.
template <typename F>
std::optional<UpdateError> ScriptFileStep(F&& step)
{
    try {
        step();
    } catch (const xml::XmlError& e) {
        return UpdateError{UpdateErrorKind::ScriptFile, QString::fromUtf8(e.what()), {}};
    }
    return std::nullopt;
}

} // namespace

QString CheckResultName(TSprawdzResult r)
{
    switch (r) {
    case srOK: return QStringLiteral("srOK");
    case srUkryta: return QStringLiteral("srUkryta");
    case srBladPol: return QStringLiteral("srBladPol");
    case srBrak: return QStringLiteral("srBrak");
    case srPrzerwano: return QStringLiteral("srPrzerwano");
    }
    return QStringLiteral("sr?");
}

// Compares identifiers without regard to case and returns the first match. An unknown one gives an
// empty record, which callers recognise by its empty PlikID.
TPlikInfo TPlikiInfo::Znajdz(const QString& PlikID) const
{
    const QString key = PlikID.toUpper();
    for (const TPlikInfo& p : FItems)
        if (p.PlikID.toUpper() == key)
            return p;
    return {};
}

// ---- component ----

TQVUpdate::TQVUpdate(QObject* parent) : QObject(parent)
{
    // An environment variable that is set but empty counts as not set, so the built-in address
    // stays in force.
    const QString uri = qEnvironmentVariable("KLV05_UPDATE_URI");
    SetURI(uri.isEmpty() ? QString::fromLatin1(kDefaultUpdateURI) : uri);
    const QString ftp = qEnvironmentVariable("KLV05_UPDATE_FTP");
    FHostFtp = ftp.isEmpty() ? QString::fromLatin1(kDefaultUpdateHostFtp) : ftp;
    FPlikCA = qEnvironmentVariable("KLV05_UPDATE_CA_FILE");
    FKluczPubliczny = QString::fromLatin1(KLV05_UPDATE_PUBLIC_KEY);
    // Without an application object there is no path or argument list to take. The first argument
    // is the program's own name and is left out, as the restart gets the path separately.
    if (QCoreApplication::instance() != nullptr) {
        FProgramPath = QCoreApplication::applicationFilePath();
        FProgramParams = QCoreApplication::arguments().mid(1);
    }
}

TQVUpdate::~TQVUpdate() = default;

void TQVUpdate::SetURI(const QString& v)
{
    // The address is kept with a closing slash so that names can be appended to it; one that
    // already ends in a slash is not given a second.
    FURI = v.endsWith(u'/') ? v : v + u'/';
}

void TQVUpdate::SetProgramID(const QString& v)
{
    // While the automatic setting is on, the value passed in is ignored in favour of the program
    // information's.
    FProgramID = FProgramID_Auto ? framework::GlobalProgramInfo().ProgID() : v;
}

void TQVUpdate::SetProgramID_Auto(bool v)
{
    FProgramID_Auto = v;
    if (v)
        FProgramID = framework::GlobalProgramInfo().ProgID();
}

void TQVUpdate::Loaded()
{
    // Runs the stored flag through its setter again, which takes the ID from the program
    // information as it stands now; with the flag off nothing changes.
    SetProgramID_Auto(FProgramID_Auto);
}

QString TQVUpdate::ErrorDescription() const
{
    // An error of the refused group gives no text here; the check keeps such a reason in FRefusal
    // too.
    if (FLastError && GroupOf(FLastError->kind) == UpdateErrorGroup::Refused)
        return {};
    return UpdateErrorText(FLastError);
}

QString TQVUpdate::KatalogProgramu() const
{
    return QFileInfo(FProgramPath).absolutePath() + u'/';
}

QString TQVUpdate::VersionFilePath() const
{
    // An empty extension means that no version file is kept, and StageUpdate then stages none.
    return FPlikiVerExt.isEmpty() ? QString() : ChangeFileExt(FProgramPath, FPlikiVerExt);
}

QString TQVUpdate::RollBackFilePath() const
{
    return FPlikiAktBackExt.isEmpty() ? QString() : ChangeFileExt(FProgramPath, FPlikiAktBackExt);
}

QString TQVUpdate::NumberFilePath() const
{
    return ChangeFileExt(FProgramPath, kSerialFileExt);
}

int64_t TQVUpdate::InstalledNumber() const
{
    // A serial file that cannot be opened counts as serial 0. At most 64 bytes are read, however
    // large the file is.
    QFile f(NumberFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return ParseSerialFile(f.read(64));
}

int64_t TQVUpdate::PodajWielkoscDoPobrania() const
{
    int64_t sum = 0;
    for (const auto& f : UpdPliki)
        sum += f->DwnlSize;
    return sum;
}

// The result is false in every case, so that a failing bool method can record its error and leave
// in one statement.
bool TQVUpdate::Fail(const UpdateError& e)
{
    FLastError = e;
    return false;
}

DownloaderSettings TQVUpdate::TransferSettings() const
{
    DownloaderSettings s;
    s.uri = FURI;
    s.hostFtp = FHostFtp;
    s.programId = FProgramID;
    s.timeoutMs = FTimeOut;
    s.caFile = FPlikCA;
    // The downloader gets a pointer to the flag, not its value, so that it can notice a cancel set
    // in mid-transfer. This object must therefore outlive it, as it does for the local downloaders
    // below.
    s.stop = &Przerwano;
    return s;
}

void TQVUpdate::ReadLocalVersions()
{
    try {
        FPlikVer.CzytajZPliku(VersionFilePath());
    } catch (const xml::XmlError&) {
        FPlikVer.Clear(); // an unreadable version file knows nothing
    }
}

// ---- check ----

std::optional<UpdateError> TQVUpdate::FetchDescriptor(Downloader& downloader, const QString& id, TDaneUpdate& data)
{
    // The order matters: download, check the signature over the raw bytes, and only then parse
    // into data. An empty result means success.
    QByteArray content;
    if (std::optional<UpdateError> e = downloader.GetDescriptor(id, content))
        return e;
    if (!FKluczPubliczny.isEmpty()) {
        // Nothing of an unsigned or altered descriptor is read, not even by the parser.
        const std::optional<PublicKey> key = ParsePublicKey(FKluczPubliczny);
        if (!key)
            return UpdateError{UpdateErrorKind::BadPublicKey, {}, {}};
        const std::optional<QByteArray> sig = downloader.GetDescriptorSignature(id);
        // A signature missing because the user cancelled is reported as a cancel. Missing for any
        // other reason, it goes on to the verifier as an empty optional.
        if (!sig && Przerwano)
            return UpdateError{UpdateErrorKind::Cancelled, {}, {}};
        if (std::optional<UpdateError> e = VerifyDescriptorSignature(*key, id, content, sig))
            return e;
    }
    data.ReadFromBytes(content);
    return std::nullopt;
}

// Withdraws the whole offer, so a following Aktualizuj finds no files and does nothing. The reason
// is stored twice because Aktualizuj and a roll-back reset FLastError, while FRefusal stays until
// the next check.
TSprawdzResult TQVUpdate::Refuse(const UpdateError& reason)
{
    FLastError = reason;
    FRefusal = reason;
    FOfertaPodpisana = false;
    FOfferNumber = 0;
    UpdPliki.clear();
    return srBladPol;
}

TSprawdzResult TQVUpdate::SprawdzAktualizacje(bool PobierzListyZmian)
{
    // Everything an earlier check left is cleared before the first return, so no way out leaves an
    // old offer behind for Aktualizuj to carry out.
    Przerwano = false;
    FLastError.reset();
    FRefusal.reset();
    FNotInstallable.reset();
    FSkipped.clear();
    FPlikVer.Clear();
    UpdPliki.clear();
    FSystemPackage.clear();
    FOfertaPodpisana = false;
    FOfferNumber = 0;
    if (Pliki.Count() == 0 || FProgramID.isEmpty())
        return srBrak;
    // Files of a system package are the package manager's: replacing them would break its
    // records, and its next upgrade would put them back anyway.
    FSystemPackage = framework::SystemPackageOf(FProgramPath);
    // The program itself is looked up first, then its files until one belongs to a package.
    for (int i = 0; i < Pliki.Count() && FSystemPackage.isEmpty(); ++i)
        FSystemPackage = framework::SystemPackageOf(Pliki[i].Sciezka);
    if (!FSystemPackage.isEmpty()) {
        // The result is "nothing to update", not an error: the reason goes to FNotInstallable and
        // FLastError stays empty.
        FNotInstallable = UpdateError{UpdateErrorKind::SystemPackage, FSystemPackage, {}};
        return srBrak;
    }
    ReadLocalVersions();

    Downloader downloader(TransferSettings());
    QString id = FProgramID;
    // At most five descriptors are fetched, so two IDs that redirect to each other cannot keep the
    // check going for ever. After a fifth redirect the loop ends without files and the result is
    // srBrak.
    for (int round = 0; round < 5 && !Przerwano; ++round) {
        TDaneUpdate data;
        if (std::optional<UpdateError> e = FetchDescriptor(downloader, id, data)) {
            UpdPliki.clear();
            // A refusal is recorded in both places, a cancel in neither, and any other failure,
            // such as one of the transfer, in FLastError alone.
            if (GroupOf(e->kind) == UpdateErrorGroup::Refused)
                Refuse(*e);
            else if (e->kind != UpdateErrorKind::Cancelled)
                FLastError = e;
            return Przerwano ? srPrzerwano : srBladPol;
        }
        const QString redirect = data.ExtraData.RedirectProgramID;
        if (!redirect.isEmpty()) {
            // A redirect to something that is not a valid ID is only noted among the skipped
            // entries; the check then ends with srBrak.
            if (!IsProgramId(redirect)) {
                FSkipped.push_back({UpdateErrorKind::RedirectRefused, redirect, {}});
                break;
            }
            id = redirect;
            continue;
        }
        OfferSettings settings;
        // The offer is made for the program's own ID even after a redirect; the ID redirected to
        // serves for fetching the descriptor and the change logs.
        settings.programId = FProgramID;
        settings.programFolder = KatalogProgramu();
        settings.fetchMissing = FPobierzBraki;
        settings.signedOnly = !FKluczPubliczny.isEmpty();
        // The installed serial is taken into account only when offers must be signed; otherwise 0
        // is passed.
        settings.installedSerial = settings.signedOnly ? InstalledNumber() : 0;
        settings.now = QDateTime::currentDateTimeUtc();
        settings.hiddenVersions = FUkryjUpdData;
        Offer offer = MakeOffer(data, Pliki, FPlikVer, settings);
        // Copied before the refusal is looked at, so the skipped entries can be seen either way.
        FSkipped.insert(FSkipped.end(), offer.skipped.begin(), offer.skipped.end());
        if (offer.refusal)
            return Refuse(*offer.refusal);
        FOfertaPodpisana = offer.signedOffer;
        FOfferNumber = offer.serial;
        UpdPliki = std::move(offer.files);
        if (UpdPliki.empty())
            break;
        FUkryjUpdData = FUkryjUpdData.trimmed();
        if (PobierzListyZmian) {
            if (std::optional<UpdateError> e = FetchChangeLogs(downloader, data, id)) {
                // When a cancel has come in meanwhile, the code goes on to the test below and
                // returns srPrzerwano instead.
                Refuse(*e);
                if (!Przerwano)
                    return srBladPol;
            }
        }
        // A folder that cannot be written does not withdraw the offer: the user still learns of
        // the update, and Aktualizuj fails with this reason.
        FNotInstallable = InstallabilityProblem();
        if (Przerwano)
            return srPrzerwano;
        return offer.hidden ? srUkryta : srOK;
    }
    // Reached after an empty offer, a refused redirect, too many redirects or a cancel between
    // rounds.
    if (Przerwano)
        return srPrzerwano;
    return UpdPliki.empty() ? srBrak : srOK;
}

std::optional<UpdateError> TQVUpdate::FetchChangeLogs(Downloader& downloader, const TDaneUpdate& data, const QString& id)
{
    // The allowance is shared by the whole offer: each log lowers it by the bytes received, and
    // once it is used up the remaining files get no log.
    int64_t left = kMaxChangeLogsTotalBytes;
    for (auto& f : UpdPliki) {
        f->ListaZmian.clear();
        const TPlikUpdate* e = data.Pliki.Znajdz(f->PlikID);
        if (e == nullptr || e->ChangeLog.isEmpty() || Przerwano || left <= 0)
            continue;
        // A signed change log is cut off one byte past its stated size; all of them
        // together are capped as well.
        const int64_t cap = std::min(FOfertaPodpisana ? std::min(e->ChangeLogSize, kMaxDescriptorBytes) : kMaxDescriptorBytes,
                                     left);
        QByteArray content;
        const bool got = downloader.GetChangeLog(id, e->ChangeLog, cap, content);
        // In a signed offer one bad change log refuses the whole update; in an unsigned one a
        // failed download only leaves that log empty. After a cancel nothing is verified, since
        // the content may be incomplete.
        if (FOfertaPodpisana && !Przerwano)
            if (std::optional<UpdateError> bad = VerifySignedChangeLog(f->PlikID, *e, got, content))
                return bad;
        if (!got)
            content.clear();
        left -= content.size();
        f->ListaZmian = ReadChangeLog(content, f->StaraWersja);
    }
    return std::nullopt;
}

std::optional<UpdateError> TQVUpdate::InstallabilityProblem() const
{
    // The program's folder is tested whatever the offer holds, because the version and serial
    // files go there too. It is the folder's permission that counts, not the file's: on Unix,
    // creating, renaming and removing entries needs write access to the directory.
    QStringList folders{KatalogProgramu()};
    for (const auto& f : UpdPliki)
        folders << ExistingFolderOf(f->Sciezka);
    folders.removeDuplicates();
    for (const QString& folder : folders)
        if (::access(folder.toLocal8Bit().constData(), W_OK) != 0)
            return UpdateError{UpdateErrorKind::FolderNotWritable, folder, SystemReason()};
    return std::nullopt;
}

// ---- download ----

bool TQVUpdate::UtworzKatalogPrywatny()
{
    // When the program ends, FinaliserRefusal demands that this folder still belongs to the user
    // and has mode 0700.
    const QString folder = MakeFinaliserFolder();
    if (folder.isEmpty())
        return Fail({UpdateErrorKind::PrivateFolder, {}, SystemReason()});
    FKatalogPrywatny = folder;
    return true;
}

void TQVUpdate::RemovePrivateFolder()
{
    // QDir takes an empty path for the current directory, so without this test a call with no
    // private folder would delete whatever the program was started in.
    if (!FKatalogPrywatny.isEmpty())
        QDir(FKatalogPrywatny).removeRecursively();
    FKatalogPrywatny.clear();
}

// Checks one download and stores it in the private folder. The stated size is compared with the
// bytes as they arrived, the digest with the unpacked content, which is what gets installed.
std::optional<UpdateError> TQVUpdate::KeepDownloaded(TUpdPlik& file, const QByteArray& content)
{
    if (FOfertaPodpisana)
        if (std::optional<UpdateError> bad = VerifyDownloadSize(file.PlikID, content.size(), file.DwnlSize))
            return bad;
    QByteArray data = content;
    if (file.Pack) {
        // The limit applies to the unpacked size, so a small packed file cannot grow without bound
        // in memory.
        std::optional<QByteArray> inflated = InflateZlib(content, kMaxFileBytes);
        if (!inflated)
            return UpdateError{UpdateErrorKind::Unpackable, file.Adres, {}};
        data = *inflated;
    }
    if (std::optional<UpdateError> bad = VerifyDigest(file.PlikID, data, file.Sha256))
        return bad;
    // An installed file keeps its mode (an executable stays executable); a new one is 0644.
    struct stat st {};
    // The mask keeps the nine permission bits only: 0755 stays 0755, while 04755 loses its
    // set-user-ID bit and becomes 0755.
    const mode_t mode = ::stat(file.Sciezka.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    // StageUpdate later takes the staged file from this field.
    file.PlikTmp = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), QStringLiteral(".dat"));
    if (!WriteNewFile(file.PlikTmp, data, mode))
        return UpdateError{UpdateErrorKind::DownloadNotWritten, file.PlikTmp, SystemReason()};
    return std::nullopt;
}

bool TQVUpdate::Aktualizuj()
{
    Przerwano = false;
    FLastError.reset();
    // With no offer the result is false and no error is set; a successful SprawdzAktualizacje has
    // to come first.
    if (UpdPliki.empty())
        return false;
    if (FNotInstallable)
        return Fail(*FNotInstallable);
    if (PodajWielkoscDoPobrania() > kMaxDownloadTotalBytes)
        return Fail({UpdateErrorKind::TooLarge, QString::number(PodajWielkoscDoPobrania()),
                     QString::number(kMaxDownloadTotalBytes)});
    // What an earlier call prepared is replaced, not left behind.
    AnulujAktualizacje();
    // The cancel above removes only a preparation that was recorded. This also removes a folder
    // left unrecorded and forgets its path, so that the new update starts in an empty one.
    RemovePrivateFolder();
    if (!UtworzKatalogPrywatny())
        return false;
    Downloader downloader(TransferSettings());
    const auto keep = [this](TUpdPlik& file, const QByteArray& content) { return KeepDownloaded(file, content); };
    const auto onFile = [this](const TDownloadingFileInfo& info, TDownloadingFilePos pos) {
        if (OnGetFile)
            OnGetFile(this, info, pos);
    };
    if (std::optional<UpdateError> e = downloader.DownloadFiles(UpdPliki, FOfertaPodpisana, keep, onFile)) {
        RemovePrivateFolder();
        // A cancelled transfer may end with some other error; the user's cancel takes its place.
        return Fail(Przerwano ? UpdateError{UpdateErrorKind::Cancelled, {}, {}} : *e);
    }
    // Has to come before the finaliser is prepared, because StageUpdate writes FPlikVer out as the
    // new version file.
    WriteNewVersions();
    if (!PrzygotujFinaliser(false)) {
        RemovePrivateFolder();
        return false;
    }
    return true;
}

void TQVUpdate::WriteNewVersions()
{
    for (const auto& f : UpdPliki) {
        const TPlikInfo rec = Pliki.Znajdz(f->PlikID);
        // A file whose record in Pliki states its own version is left out; the version file is for
        // those that have none there, or have no record at all.
        if (rec.PlikID.isEmpty() || rec.Wersja.isEmpty())
            FPlikVer.SetWersja(f->PlikID, f->NowaWersja);
    }
}

// ---- finaliser ----

// The files the update script puts in place, staged in the private folder: the downloads,
// the new version file and serial, and where the roll-back script is staged.
std::optional<UpdateError> TQVUpdate::StageUpdate(UpdatePlan& plan)
{
    // Whether the destination exists is noted now, at preparation, for the scripts built from the
    // plan.
    const auto placement = [](const QString& staged, const QString& dest) {
        return Placement{staged, dest, QFileInfo::exists(dest)};
    };
    for (const auto& f : UpdPliki)
        plan.files.push_back(placement(f->PlikTmp, RealPathOf(f->Sciezka)));
    if (!VersionFilePath().isEmpty()) {
        const QString T = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), QStringLiteral(".puv"));
        if (std::optional<UpdateError> e = ScriptFileStep([&] { FPlikVer.ZapiszDoPliku(T); }))
            return e;
        plan.versionFile = placement(T, RealPathOf(VersionFilePath()));
    }
    if (FOfferNumber > 0) {
        const QString T = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), kSerialFileExt);
        // The stored serial never goes down: with 12 installed and an offer numbered 10, the file
        // still gets 12.
        if (!WriteNewFile(T, FormatSerialFile(std::max(FOfferNumber, InstalledNumber())), 0644))
            return UpdateError{UpdateErrorKind::FileNotWritten, T, SystemReason()};
        plan.serialFile = placement(T, NumberFilePath());
    }
    // Only the place is settled here; PrzygotujFinaliser writes the file once the scripts are
    // built. Without backup copies there is nothing to go back to, so no roll-back script is
    // planned.
    if (!plan.backupSuffix.isEmpty() && !RollBackFilePath().isEmpty())
        plan.rollBackScript = placement(FreeName(FKatalogPrywatny, QStringLiteral("Temp"), QStringLiteral(".puu")),
                                        RealPathOf(RollBackFilePath()));
    return std::nullopt;
}

bool TQVUpdate::PrzygotujFinaliser(bool PrzywracanieOLD)
{
    // An update comes here with its downloads already in the private folder. A roll-back has none,
    // so its folder is made now.
    if (FKatalogPrywatny.isEmpty() && !UtworzKatalogPrywatny())
        return false;
    const QString finaliser = FKatalogPrywatny + QStringLiteral("/QVUpdateFinalExe");
    // A roll-back's completed script goes to the private folder as well, and the roll-back
    // script beside the program is deleted only when the finaliser carries it out: a
    // roll-back cancelled before the program ends can be prepared again.
    const QString backScript = RollBackFilePath();
    if (PrzywracanieOLD && (backScript.isEmpty() || !QFileInfo::exists(backScript)))
        return Fail({UpdateErrorKind::NoRollBackScript, {}, {}});
    // The name is chosen before the scripts are built because both kinds are given it; the file
    // itself is written last.
    const QString scriptPath = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), QStringLiteral(".xml"));
    // The finaliser's executable, from the program itself.
    const QByteArrayView exe = FinaliserExe();
    // Mode 0700 lets the owner run it. Its content is compared with the built-in digest again
    // before it is started.
    if (exe.isEmpty() || !WriteNewFile(finaliser, exe.toByteArray(), 0700))
        return Fail({UpdateErrorKind::FinaliserNotWritten, {}, {}});
    // Takes away the executable and records the error; the rest of the folder is removed by the
    // callers when they get false.
    const auto dropFinaliser = [&](const UpdateError& e) {
        ::unlink(finaliser.toLocal8Bit().constData());
        return Fail(e);
    };

    // The owner may change the restart once the script's body is there.
    const auto restart = [&] {
        Restart r{FProgramPath, FCMDDodajParams ? EncodeParams(FProgramParams) : QString()};
        if (OnSetCMDExeParam)
            OnSetCMDExeParam(this, r.exe, r.params, PrzywracanieOLD);
        return r;
    };
    // Real paths throughout: the finaliser refuses a destination reached through a
    // symbolic link, which a real path never is unless one was put in since.
    const QString folder = RealPathOf(KatalogProgramu()) + u'/';
    UpdateScripts scripts;
    QString backStaged;
    if (PrzywracanieOLD) {
        // The roll-back script written by an update that was carried out.
        if (std::optional<UpdateError> e = ScriptFileStep([&] { scripts.update.CzytajZPliku(backScript); }))
            return dropFinaliser(*e);
        CompleteRollBackScript(scripts.update, folder, backScript, scriptPath, restart());
    } else {
        UpdatePlan plan;
        plan.programFolder = folder;
        // An empty suffix stands for "no backup copies" and also keeps StageUpdate from planning a
        // roll-back script.
        plan.backupSuffix = FKopiaZrob ? FKopiaStr : QString();
        plan.scriptPath = scriptPath;
        if (std::optional<UpdateError> e = StageUpdate(plan))
            return dropFinaliser(*e);
        plan.restart = restart();
        scripts = WriteUpdateScripts(plan);
        if (plan.rollBackScript)
            backStaged = plan.rollBackScript->staged;
    }
    bool anuluj = false;
    // The owner sees the script complete but not yet written, and can still call the preparation
    // off.
    if (OnBuildCMD)
        OnBuildCMD(this, scripts.update, anuluj, PrzywracanieOLD);
    if (anuluj)
        return dropFinaliser({UpdateErrorKind::CancelledByOwner, {}, {}});
    if (std::optional<UpdateError> e = ScriptFileStep([&] {
            scripts.update.ZapiszDoPliku(scriptPath);
            if (!backStaged.isEmpty())
                scripts.rollBack->ZapiszDoPliku(backStaged);
        }))
        return dropFinaliser(*e);
    // Recorded only when the finaliser and its scripts are on disk, so a preparation that failed
    // halfway is never started at the program's end.
    PendingState& st = Pending();
    std::lock_guard guard(st.lock);
    st.pending = true;
    st.finaliser = finaliser;
    st.script = scriptPath;
    return true;
}

void TQVUpdate::AnulujAktualizacje()
{
    // Works on the process-wide state, so it also drops what another TQVUpdate object prepared.
    // FKatalogPrywatny is not touched, which is why Aktualizuj and the roll-back call
    // RemovePrivateFolder right after it.
    PendingState& st = Pending();
    std::lock_guard guard(st.lock);
    // The prepared finaliser, its script and the downloads are of no further use.
    if (st.pending)
        QDir(QFileInfo(st.finaliser).absolutePath()).removeRecursively();
    st.pending = false;
    st.finaliser.clear();
    st.script.clear();
}

bool TQVUpdate::AktualizacjaBack_Mozna() const
{
    // The script's presence beside the program is the only test; whether it can be read shows when
    // the roll-back is prepared.
    const QString path = RollBackFilePath();
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool TQVUpdate::AktualizacjaBack_Wykonaj()
{
    FLastError.reset();
    FUkryjUpdData.clear();
    ReadLocalVersions();
    // Collects the versions the roll-back takes away. Kept in FUkryjUpdData, they go to the next
    // check as the hidden versions, so that the update just undone can be reported as srUkryta.
    TPlikVer removed;
    for (int i = 0; i < Pliki.Count(); ++i) {
        const TPlikInfo& rec = Pliki[i];
        // The record's own version comes first; the version file, read just above, fills in for
        // files without one.
        removed.Add(rec.PlikID, rec.Wersja.isEmpty() ? FPlikVer.Wersja(rec.PlikID) : rec.Wersja);
    }
    FUkryjUpdData = removed.ZapiszDoString();
    AnulujAktualizacje();
    RemovePrivateFolder();
    if (!PrzygotujFinaliser(true)) {
        RemovePrivateFolder();
        return false;
    }
    return true;
}

// True from a successful preparation until it is cancelled or StartFinaliserAtEnd has run. It does
// not tell whether the finaliser will pass the checks made before its start.
bool UpdatePending()
{
    PendingState& st = Pending();
    std::lock_guard guard(st.lock);
    return st.pending;
}

namespace {

// Why the prepared finaliser may not be started (empty when it may): its folder and file
// must still be what the preparation made, nobody else's and no link to elsewhere.
QString FinaliserRefusal(const QString& finaliser)
{
    const QString folder = QFileInfo(finaliser).absolutePath();
    const uid_t me = ::geteuid();
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a symbolic link and describe its target,
    // and the link test below would never be true.
    if (::lstat(folder.toLocal8Bit().constData(), &st) != 0)
        return QStringLiteral("brak katalogu %1").arg(folder);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return QStringLiteral("%1 nie jest katalogiem").arg(folder);
    if (st.st_uid != me)
        return QStringLiteral("katalog %1 należy do innego użytkownika").arg(folder);
    // The mask takes in the set-ID and sticky bits as well, so 01700 is turned down just like
    // 0755. The message shows the mode in octal.
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("katalog %1 ma prawa %2 zamiast 700").arg(folder).arg(st.st_mode & 07777, 0, 8);
    if (::lstat(finaliser.toLocal8Bit().constData(), &st) != 0)
        return QStringLiteral("brak pliku %1").arg(finaliser);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 nie jest zwykłym plikiem").arg(finaliser);
    if (st.st_uid != me)
        return QStringLiteral("plik %1 należy do innego użytkownika").arg(finaliser);
    QFile f(finaliser);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("nie można odczytać %1").arg(finaliser);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    // toHex gives lower-case digits and the comparison is exact, so the built-in digest has to be
    // lower-case too.
    if (hash.result().toHex() != FinaliserExeDigest().toLatin1())
        return QStringLiteral("plik %1 został zmieniony").arg(finaliser);
    return {};
}

} // namespace

bool StartFinaliserAtEnd(QString* whyNotStarted)
{
    // The lock is held to the end, so no other thread can cancel or replace the preparation
    // between the checks and the start.
    PendingState& st = Pending();
    std::lock_guard guard(st.lock);
    const bool start = st.pending;
    bool started = false;
    QString refusal;
    if (start) {
        refusal = FinaliserRefusal(st.finaliser);
        if (refusal.isEmpty()) {
            // It outlives this program and whatever pipes its output went to: a write
            // to a closed pipe would end it halfway.
            QProcess p;
            p.setProgram(st.finaliser);
            p.setArguments({st.script});
            p.setStandardInputFile(QProcess::nullDevice());
            p.setStandardOutputFile(QProcess::nullDevice());
            p.setStandardErrorFile(QProcess::nullDevice());
            // A detached process is not tied to the QProcess object, which is destroyed at the end
            // of this block.
            started = p.startDetached();
            if (!started)
                refusal = QStringLiteral("nie można uruchomić %1").arg(st.finaliser);
        }
    }
    // With nothing prepared the text is empty and the result false; a text is given only when a
    // prepared finaliser was not started.
    if (whyNotStarted != nullptr)
        *whyNotStarted = refusal.isEmpty() ? QString() : QStringLiteral("Program kończący aktualizację nie został uruchomiony: ") + refusal + u'.';
    // Cleared whether or not the start succeeded, so there is one attempt per preparation and a
    // second call does nothing.
    st.pending = false;
    st.finaliser.clear();
    st.script.clear();
    return started;
}

} // namespace klv05::update
