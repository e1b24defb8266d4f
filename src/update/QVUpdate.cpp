#include "update/QVUpdate.h"

#include "framework/program_info.h"
#include "framework/system_package.h"
#include "update/change_log.h"
#include "update/file_ops.h"
#include "update/finaliser_exe.h"
#include "update/inflate.h"
#include "update/transfer.h"
#include "update/update_signature.h"
#include "update/version_compare.h"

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
    std::mutex lock;
    bool pending = false;
    QString finaliser;
    QString script;
};

PendingState& Pending()
{
    static PendingState state;
    return state;
}

// ---- server paths ----

// Why a path from the server may not be used (empty when it may): it has to stay inside
// the folder it is relative to.
QString PathRefusal(const QString& path)
{
    if (path.contains(u'\\'))
        return QStringLiteral("zawiera znak „\\”");
    if (path.startsWith(u'/'))
        return QStringLiteral("jest ścieżką bezwzględną");
    for (const QString& piece : path.split(u'/'))
        if (piece == QLatin1String(".."))
            return QStringLiteral("zawiera „..”");
    return {};
}

bool IsSafeId(const QString& id)
{
    return !id.isEmpty() && PathRefusal(id).isEmpty() && !id.contains(u'/');
}

// Path with its extension (from the last "." of the file name) replaced.
QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString stem = dot > slash ? path.left(dot) : path;
    return stem + ext;
}

// Files of the updater are made with O_EXCL (WriteNewFile) in its private folder, so
// nothing else can have put them there first.

// The first "<dir>/<stem>N<ext>" that does not exist.
QString FreeName(const QString& dir, const QString& stem, const QString& ext)
{
    for (int n = 0;; ++n) {
        const QString name = QStringLiteral("%1/%2%3%4").arg(dir, stem).arg(n).arg(ext);
        if (!QFileInfo::exists(name))
            return name;
    }
}

// The nearest existing folder at or above the folder of path.
QString ExistingFolderOf(const QString& path)
{
    QDir dir = QFileInfo(path).dir();
    while (!dir.exists() && !dir.isRoot())
        dir.setPath(QFileInfo(dir.absolutePath()).absolutePath());
    return dir.absolutePath();
}

// path with its nearest existing folder replaced by that folder's real path (symbolic
// links resolved); the rest, not there yet, kept as it is.
QString RealPathOf(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString existing = QDir::cleanPath(ExistingFolderOf(clean));
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        real = existing;
    const QString rest = clean.mid(existing.size());
    return real == QLatin1String("/") && rest.startsWith(u'/') ? rest : real + rest;
}

bool IsInsideFolder(const QString& path, const QString& folder)
{
    const QString f = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(f);
}

} // namespace

QString SprawdzResultName(TSprawdzResult r)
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
    const QString uri = qEnvironmentVariable("KLV05_UPDATE_URI");
    SetURI(uri.isEmpty() ? QString::fromLatin1(kDefaultUpdateURI) : uri);
    const QString ftp = qEnvironmentVariable("KLV05_UPDATE_FTP");
    FHostFtp = ftp.isEmpty() ? QString::fromLatin1(kDefaultUpdateHostFtp) : ftp;
    FPlikCA = qEnvironmentVariable("KLV05_UPDATE_CA_FILE");
    FKluczPubliczny = QString::fromLatin1(KLV05_UPDATE_PUBLIC_KEY);
    if (QCoreApplication::instance() != nullptr) {
        FProgramPath = QCoreApplication::applicationFilePath();
        FProgramParams = QCoreApplication::arguments().mid(1);
    }
}

TQVUpdate::~TQVUpdate() = default;

void TQVUpdate::SetURI(const QString& v)
{
    FURI = v.endsWith(u'/') ? v : v + u'/';
}

void TQVUpdate::SetProgramID(const QString& v)
{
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
    SetProgramID_Auto(FProgramID_Auto);
}

QString TQVUpdate::KatalogProgramu() const
{
    return QFileInfo(FProgramPath).absolutePath() + u'/';
}

QString TQVUpdate::PlikVerPath() const
{
    return FPlikiVerExt.isEmpty() ? QString() : ChangeFileExt(FProgramPath, FPlikiVerExt);
}

QString TQVUpdate::PlikAktBackPath() const
{
    return FPlikiAktBackExt.isEmpty() ? QString() : ChangeFileExt(FProgramPath, FPlikiAktBackExt);
}

QString TQVUpdate::PlikNumerPath() const
{
    return ChangeFileExt(FProgramPath, kSerialFileExt);
}

int64_t TQVUpdate::ZainstalowanyNumer() const
{
    QFile f(PlikNumerPath());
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

void TQVUpdate::Blad(const QString& text)
{
    FOpisBledu = text;
}

void TQVUpdate::UstawSesje(TransferSession& session)
{
    session.SetCAFile(FPlikCA);
    session.SetStopFlag(&Przerwano);
}

// ---- check ----

bool TQVUpdate::PobierzDeskryptor(TransferSession& http, const QString& id, TDaneUpdate& dane)
{
    QByteArray content;
    TransferEvents events;
    events.OnProgress = [this](int64_t) { return !Przerwano.load(); };
    const QString url = JoinUrl(FURI, id + QStringLiteral(".upd"));
    if (!http.Get(url, content, kMaxDescriptorBytes, events)) {
        Blad(QStringLiteral("Nie można pobrać %1: %2").arg(url, http.LastError()));
        return false;
    }
    if (!FKluczPubliczny.isEmpty()) {
        // Nothing of an unsigned or altered descriptor is read, not even by the parser.
        const std::optional<PublicKey> key = ParsePublicKey(FKluczPubliczny);
        if (!key) {
            Odrzuc(QStringLiteral("Klucz publiczny producenta zapisany w programie jest nieprawidłowy."));
            return false;
        }
        QByteArray sig;
        if (!http.Get(url + QStringLiteral(".sig"), sig, kMaxSignatureFileBytes, events)) {
            if (!Przerwano)
                Odrzuc(QStringLiteral("Opis aktualizacji %1 nie ma podpisu producenta.").arg(id));
            return false;
        }
        switch (VerifySignatureFile(content, sig, *key)) {
        case SignatureCheck::Ok: break;
        case SignatureCheck::Malformed:
            Odrzuc(QStringLiteral("Podpis opisu aktualizacji %1 ma nieprawidłową postać.").arg(id));
            return false;
        case SignatureCheck::Mismatch:
            Odrzuc(QStringLiteral("Podpis opisu aktualizacji %1 nie zgadza się z kluczem producenta.").arg(id));
            return false;
        }
    }
    dane.CzytajZBajtow(content);
    return true;
}

TSprawdzResult TQVUpdate::Odrzuc(const QString& reason)
{
    FOdmowa = reason;
    FOfertaPodpisana = false;
    FNumerOferty = 0;
    UpdPliki.clear();
    return srBladPol;
}

TSprawdzResult TQVUpdate::SprawdzAktualizacje(bool PobierzListyZmian)
{
    Przerwano = false;
    FOpisBledu.clear();
    FPlikVer.Clear();
    UpdPliki.clear();
    FOdrzucone.clear();
    FPowodBrakuInstalacji.clear();
    FPakietSystemowy.clear();
    FOdmowa.clear();
    FOfertaPodpisana = false;
    FNumerOferty = 0;
    if (Pliki.Count() == 0 || FProgramID.isEmpty())
        return srBrak;
    // Files of a system package are the package manager's: replacing them would break its
    // records, and its next upgrade would put them back anyway.
    FPakietSystemowy = framework::SystemPackageOf(FProgramPath);
    for (int i = 0; i < Pliki.Count() && FPakietSystemowy.isEmpty(); ++i)
        FPakietSystemowy = framework::SystemPackageOf(Pliki[i].Sciezka);
    if (!FPakietSystemowy.isEmpty()) {
        FPowodBrakuInstalacji =
            QStringLiteral("Program zainstalowano z pakietu %1: aktualizacje przychodzą przez menedżer pakietów "
                           "(sudo apt-get update && sudo apt-get install --only-upgrade %1).")
                .arg(FPakietSystemowy);
        return srBrak;
    }
    const bool signedOnly = !FKluczPubliczny.isEmpty();
    try {
        FPlikVer.CzytajZPliku(PlikVerPath());
    } catch (const xml::XmlError&) {
        FPlikVer.Clear(); // an unreadable version file knows nothing
    }

    TransferSession http(TransferKind::Http, FTimeOut);
    UstawSesje(http);
    QString id = FProgramID;
    for (int round = 0; round < 5; ++round) {
        if (Przerwano)
            break;
        TDaneUpdate dane;
        if (!PobierzDeskryptor(http, id, dane)) {
            UpdPliki.clear();
            return Przerwano ? srPrzerwano : srBladPol;
        }
        const QString redirect = dane.ExtraData.RedirectProgramID;
        if (!redirect.isEmpty()) {
            if (!IsSafeId(redirect)) {
                FOdrzucone << QStringLiteral("Przekierowanie do „%1” odrzucone: to nie jest identyfikator programu")
                                  .arg(redirect);
                break;
            }
            id = redirect;
            continue;
        }
        if (signedOnly) {
            // Signed descriptors of another program, of an older release or past their
            // expiry are what a hostile mirror would serve: refused, not taken as "nothing".
            if (dane.Info.ProgramID.compare(FProgramID, Qt::CaseInsensitive) != 0)
                return Odrzuc(QStringLiteral("Opis aktualizacji dotyczy innego programu (%1), a nie %2.")
                                  .arg(dane.Info.ProgramID, FProgramID));
            const QString refusal = SignedDescriptorRefusal(dane, ZainstalowanyNumer(), QDateTime::currentDateTimeUtc());
            if (!refusal.isEmpty())
                return Odrzuc(refusal);
            FOfertaPodpisana = true;
            FNumerOferty = dane.Info.Numer;
        }
        if (dane.Info.ProgramID.compare(FProgramID, Qt::CaseInsensitive) == 0) {
            WybierzPliki(dane);
            if (!UpdPliki.empty()) {
                const bool ukryta = TestUkrytej(dane);
                if (PobierzListyZmian && !PobierzZmiany(http, dane, id) && !Przerwano)
                    return srBladPol;
                SprawdzMozliwoscInstalacji();
                if (Przerwano)
                    return srPrzerwano;
                return ukryta ? srUkryta : srOK;
            }
        }
        break;
    }
    if (Przerwano)
        return srPrzerwano;
    return UpdPliki.empty() ? srBrak : srOK;
}

void TQVUpdate::WybierzPliki(TDaneUpdate& dane)
{
    UpdPliki.clear();
    const QString katalog = KatalogProgramu();
    for (int i = dane.Pliki.Count() - 1; i >= 0; --i) {
        TPlikUpdate& e = dane.Pliki[i];
        e.PlikID = e.PlikID.toUpper();
        QString refusal = PathRefusal(e.Adres);
        QString what = QStringLiteral("adres");
        if (refusal.isEmpty()) {
            refusal = PathRefusal(e.PlikPath);
            what = QStringLiteral("ścieżka docelowa");
        }
        if (refusal.isEmpty()) {
            refusal = PathRefusal(e.ChangeLog);
            what = QStringLiteral("lista zmian");
        }
        if (refusal.isEmpty() && e.Adres.trimmed().isEmpty()) {
            refusal = QStringLiteral("jest pusty");
            what = QStringLiteral("adres");
        }
        if (refusal.isEmpty() && e.PlikPath.trimmed().isEmpty() && Pliki.Znajdz(e.PlikID).PlikID.isEmpty()) {
            refusal = QStringLiteral("jest pusta");
            what = QStringLiteral("ścieżka docelowa");
        }
        if (!refusal.isEmpty()) {
            FOdrzucone << QStringLiteral("Plik %1 pominięty: %2 %3").arg(e.PlikID, what, refusal);
            continue;
        }

        std::unique_ptr<TUpdPlik> sel;
        bool known = false;
        for (int r = 0; r < Pliki.Count() && !sel; ++r) {
            const TPlikInfo& rec = Pliki[r];
            if (rec.PlikID.toUpper() != e.PlikID)
                continue;
            known = true;
            const QString v = rec.Wersja.isEmpty() ? FPlikVer.Wersja(rec.PlikID) : rec.Wersja;
            if (IsNewerVersion(e.Wersja, v)) {
                sel = std::make_unique<TUpdPlik>();
                sel->PlikID = rec.PlikID;
                sel->StaraWersja = v;
                sel->Sciezka = rec.Sciezka;
            }
        }
        if (!known) {
            for (int p = 0; p < FPlikVer.Count(); ++p) {
                const TPlikVerInfo& ver = FPlikVer[p];
                if (ver.PlikID.toUpper() != e.PlikID)
                    continue;
                known = true;
                const bool needed = (FPobierzBraki && !QFileInfo::exists(katalog + e.PlikPath)) ||
                                    IsNewerVersion(e.Wersja, ver.Wersja);
                if (needed) {
                    sel = std::make_unique<TUpdPlik>();
                    sel->PlikID = e.PlikID;
                    sel->StaraWersja = ver.Wersja;
                    sel->Sciezka = katalog + e.PlikPath;
                }
            }
        }
        if (!known && FPobierzBraki) {
            sel = std::make_unique<TUpdPlik>();
            sel->PlikID = e.PlikID;
            sel->Sciezka = katalog + e.PlikPath;
        }
        if (!sel)
            continue;
        // A folder inside the program's that is a symbolic link to elsewhere would take
        // the file out of it.
        if (IsInsideFolder(QDir::cleanPath(sel->Sciezka), QDir::cleanPath(katalog)) &&
            !IsInsideFolder(RealPathOf(sel->Sciezka), RealPathOf(katalog))) {
            FOdrzucone << QStringLiteral("Plik %1 pominięty: ścieżka docelowa prowadzi przez dowiązanie symboliczne poza katalog programu")
                              .arg(e.PlikID);
            continue;
        }
        sel->NowaWersja = e.Wersja;
        sel->Pack = e.Pack;
        sel->DwnlSize = e.DwnlSize;
        sel->Adres = e.Pack ? e.Adres + QStringLiteral(".pack") : e.Adres;
        sel->Sha256 = e.Sha256.toLower();
        UpdPliki.push_back(std::move(sel));
    }
}

bool TQVUpdate::TestUkrytej(const TDaneUpdate& dane)
{
    FUkryjUpdData = FUkryjUpdData.trimmed();
    if (FUkryjUpdData.isEmpty())
        return false;
    TPlikVer h;
    h.CzytajZString(FUkryjUpdData);
    for (int i = 0; i < dane.Pliki.Count(); ++i) {
        const TPlikUpdate& e = dane.Pliki[i];
        const TPlikVerInfo* found = h.Znajdz(e.PlikID);
        if (found == nullptr)
            found = FPlikVer.Znajdz(e.PlikID);
        if (found == nullptr || IsNewerVersion(e.Wersja, found->Wersja))
            return false;
    }
    return true;
}

bool TQVUpdate::PobierzZmiany(TransferSession& http, const TDaneUpdate& dane, const QString& id)
{
    int64_t left = kMaxChangeLogsTotalBytes;
    for (auto& f : UpdPliki) {
        f->ListaZmian.clear();
        const TPlikUpdate* e = dane.Pliki.Znajdz(f->PlikID);
        if (e == nullptr || e->ChangeLog.isEmpty() || Przerwano || left <= 0)
            continue;
        QByteArray content;
        TransferEvents events;
        events.OnProgress = [this](int64_t) { return !Przerwano.load(); };
        // A signed change log is cut off one byte past its stated size; all of them
        // together are capped as well.
        const int64_t cap = std::min(FOfertaPodpisana ? std::min(e->ChangeLogSize, kMaxDescriptorBytes) : kMaxDescriptorBytes,
                                     left);
        const bool got = http.Get(JoinUrl(FURI, id + u'/' + e->ChangeLog), content, cap, events);
        if (FOfertaPodpisana && !Przerwano &&
            (!got || content.size() != e->ChangeLogSize ||
             QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() != e->ChangeLogSha256.toLower().toLatin1())) {
            Odrzuc(QStringLiteral("Lista zmian pliku %1 różni się od opublikowanej (rozmiar lub suma SHA-256).")
                       .arg(f->PlikID));
            return false;
        }
        if (!got)
            content.clear();
        left -= content.size();
        f->ListaZmian = ReadChangeLog(content, f->StaraWersja);
    }
    return true;
}

void TQVUpdate::SprawdzMozliwoscInstalacji()
{
    QStringList folders{KatalogProgramu()};
    for (const auto& f : UpdPliki)
        folders << ExistingFolderOf(f->Sciezka);
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        if (::access(folder.toLocal8Bit().constData(), W_OK) != 0) {
            FPowodBrakuInstalacji =
                QStringLiteral("Aktualizacji nie można zainstalować w tym miejscu: brak prawa zapisu w katalogu %1 (%2).")
                    .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
    }
}

// ---- download ----

bool TQVUpdate::UtworzKatalogPrywatny()
{
    const QString folder = MakeFinaliserFolder();
    if (folder.isEmpty()) {
        Blad(QStringLiteral("Nie można utworzyć katalogu tymczasowego: %1")
                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    FKatalogPrywatny = folder;
    return true;
}

void TQVUpdate::UsunKatalogPrywatny()
{
    if (!FKatalogPrywatny.isEmpty())
        QDir(FKatalogPrywatny).removeRecursively();
    FKatalogPrywatny.clear();
}

bool TQVUpdate::ZapiszPobrany(TUpdPlik& plik, const QByteArray& content)
{
    if (FOfertaPodpisana && content.size() != plik.DwnlSize) {
        Blad(QStringLiteral("Plik %1 ma inny rozmiar niż opublikowany, aktualizacja przerwana.").arg(plik.PlikID));
        return false;
    }
    QByteArray data = content;
    if (plik.Pack) {
        std::optional<QByteArray> inflated = InflateZlib(content, kMaxFileBytes);
        if (!inflated)
            return false;
        data = *inflated;
    }
    if (!plik.Sha256.isEmpty() &&
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() != plik.Sha256.toLatin1()) {
        Blad(QStringLiteral("Plik %1 różni się od opublikowanego (suma SHA-256), aktualizacja przerwana.")
                 .arg(plik.PlikID));
        return false;
    }
    // An installed file keeps its mode (an executable stays executable); a new one is 0644.
    struct stat st {};
    const mode_t mode = ::stat(plik.Sciezka.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    plik.PlikTmp = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), QStringLiteral(".dat"));
    if (!WriteNewFile(plik.PlikTmp, data, mode)) {
        Blad(QStringLiteral("Nie można zapisać pobranego pliku %1: %2")
                 .arg(plik.PlikTmp, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

// One file over an open session. False ends the file loop; transferFailed tells a failed
// transfer (the next attempt resumes here) from a failure that ends the update.
bool TQVUpdate::PobierzPlik(TransferSession& session, TUpdPlik& plik, bool& transferFailed)
{
    QByteArray buffer;
    TransferEvents events;
    events.OnBegin = [this](int64_t total) {
        FDownload.Max = total;
        if (OnGetFile)
            OnGetFile(this, FDownload, fpBegin);
    };
    events.OnProgress = [this](int64_t now) {
        FDownload.Pos = now;
        if (OnGetFile)
            OnGetFile(this, FDownload, fpDownloading);
        return !Przerwano.load();
    };
    events.OnEnd = [this] {
        if (OnGetFile)
            OnGetFile(this, FDownload, fpEnd);
    };
    const int64_t cap = FOfertaPodpisana ? plik.DwnlSize // exact: a signed offer states every size
                        : plik.DwnlSize > 0 ? std::min<int64_t>(int64_t(plik.DwnlSize) * 2 + (1 << 20), kMaxFileBytes * 2)
                                            : kMaxFileBytes;
    QString url;
    if (session.Kind() == TransferKind::Http) {
        url = JoinUrl(FURI, FProgramID + u'/' + plik.Adres);
    } else {
        url = JoinUrl(QStringLiteral("ftp://%1/").arg(FHostFtp), FProgramID + u'/' + plik.Adres);
    }
    // What is left of the whole update's allowance.
    const int64_t budget = std::max<int64_t>(kMaxDownloadTotalBytes - FPobranoRazem, 1);
    if (!session.Get(url, buffer, std::min(cap, budget), events, plik.DwnlSize)) {
        if (OnGetFile)
            OnGetFile(this, FDownload, fpEndError);
        buffer.clear();
        if (!Przerwano) {
            transferFailed = true;
            Blad(QStringLiteral("Pobieranie %1 nie powiodło się: %2").arg(plik.Adres, session.LastError()));
        }
        return false;
    }
    if (buffer.isEmpty() || Przerwano) {
        Blad(Przerwano ? QStringLiteral("Przerwano.") : QStringLiteral("Serwer przysłał pusty plik %1.").arg(plik.Adres));
        return false;
    }
    FPobranoRazem += buffer.size();
    if (!ZapiszPobrany(plik, buffer)) {
        // A damaged packed stream may be the transfer's fault: the next attempt tries again.
        if (FOpisBledu.isEmpty()) {
            transferFailed = true;
            Blad(QStringLiteral("Plik %1 nie daje się rozpakować.").arg(plik.Adres));
        }
        return false;
    }
    return true;
}

bool TQVUpdate::Pobierz()
{
    const int n = int(UpdPliki.size());
    int j = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const TransferKind kind = attempt == 0   ? TransferKind::FtpPassive
                                  : attempt == 1 ? TransferKind::FtpActive
                                                 : TransferKind::Http;
        TransferSession session(kind, FTimeOut);
        UstawSesje(session);
        if (!session.Connect(QStringLiteral("ftp://%1/").arg(FHostFtp))) {
            Blad(QStringLiteral("Brak połączenia z serwerem FTP %1: %2").arg(FHostFtp, session.LastError()));
            continue;
        }
        bool transferFailed = false;
        for (; j < n; ++j) {
            TUpdPlik& plik = *UpdPliki[size_t(j)];
            FDownload.Clear();
            FDownload.Nazwa = QFileInfo(plik.Adres).fileName();
            FDownload.Nr = j + 1;
            FDownload.NrMax = n;
            FOpisBledu.clear();
            if (!PobierzPlik(session, plik, transferFailed))
                break;
        }
        if (Przerwano)
            return false;
        if (j == n)
            return true;
        if (!transferFailed)
            return false; // an empty file, a digest that differs, a file not written
    }
    return false;
}

bool TQVUpdate::Aktualizuj()
{
    Przerwano = false;
    FOpisBledu.clear();
    if (UpdPliki.empty())
        return false;
    if (!FPowodBrakuInstalacji.isEmpty()) {
        Blad(FPowodBrakuInstalacji);
        return false;
    }
    if (PodajWielkoscDoPobrania() > kMaxDownloadTotalBytes) {
        Blad(QStringLiteral("Aktualizacja jest za duża: %1 bajtów do pobrania, dopuszczalne %2.")
                 .arg(PodajWielkoscDoPobrania())
                 .arg(kMaxDownloadTotalBytes));
        return false;
    }
    // What an earlier call prepared is replaced, not left behind.
    AnulujAktualizacje();
    UsunKatalogPrywatny();
    FPobranoRazem = 0;
    if (!UtworzKatalogPrywatny())
        return false;
    if (!Pobierz()) {
        if (Przerwano)
            Blad(QStringLiteral("Przerwano."));
        UsunKatalogPrywatny();
        return false;
    }
    ZapiszNoweWersje();
    if (!PrzygotujFinaliser(false)) {
        UsunKatalogPrywatny();
        return false;
    }
    return true;
}

void TQVUpdate::ZapiszNoweWersje()
{
    for (const auto& f : UpdPliki) {
        const TPlikInfo rec = Pliki.Znajdz(f->PlikID);
        if (rec.PlikID.isEmpty() || rec.Wersja.isEmpty())
            FPlikVer.SetWersja(f->PlikID, f->NowaWersja);
    }
}

// ---- finaliser ----

bool TQVUpdate::PrzygotujFinaliser(bool PrzywracanieOLD)
{
    if (FKatalogPrywatny.isEmpty() && !UtworzKatalogPrywatny())
        return false;
    // 1, 2: where the finaliser and its script go.
    const QString finaliser = FKatalogPrywatny + QStringLiteral("/QVUpdateFinalExe");
    // A roll-back's completed script goes to the private folder as well, and the roll-back
    // script beside the program is deleted only when the finaliser carries it out: a
    // roll-back cancelled before the program ends can be prepared again.
    const QString backScript = PlikAktBackPath();
    if (PrzywracanieOLD && (backScript.isEmpty() || !QFileInfo::exists(backScript))) {
        Blad(QStringLiteral("Brak skryptu cofnięcia aktualizacji."));
        return false;
    }
    const QString scriptPath = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), QStringLiteral(".xml"));
    // 3: the finaliser's executable, from the program itself.
    const QByteArrayView exe = FinaliserExe();
    if (exe.isEmpty() || !WriteNewFile(finaliser, exe.toByteArray(), 0700)) {
        Blad(QStringLiteral("Nie można przygotować programu kończącego aktualizację."));
        return false;
    }
    // 4, 5
    const bool kopie = !PrzywracanieOLD && FKopiaZrob && !FKopiaStr.isEmpty();
    TQVUpdateFinalEXE_Data script;
    script.Aktualizacja = !PrzywracanieOLD;
    std::unique_ptr<TQVUpdateFinalEXE_Data> back;
    if (kopie) {
        back = std::make_unique<TQVUpdateFinalEXE_Data>();
        back->Aktualizacja = false;
    }
    // Real paths throughout: the finaliser refuses a destination reached through a
    // symbolic link, which a real path never is unless one was put in since.
    const QString D = RealPathOf(KatalogProgramu()) + u'/';
    auto kopia = [&](const QString& P) {
        // A file that is not there yet has nothing to keep; its roll-back deletes it.
        if (!kopie)
            return;
        if (!QFileInfo::exists(P)) {
            if (P.startsWith(D))
                back->Add(std::make_unique<TItem_DelFile>(P.mid(D.size())));
            return;
        }
        script.Add(std::make_unique<TItem_CopyFile>(P, P + FKopiaStr, true));
        if (P.startsWith(D)) {
            const QString R = P.mid(D.size());
            back->Add(std::make_unique<TItem_DelFile>(R));
            back->Add(std::make_unique<TItem_CopyFile>(R + FKopiaStr, R, true));
        }
    };
    try {
        if (PrzywracanieOLD) {
            // 6: the roll-back script written by an update that was carried out.
            script.CzytajZPliku(backScript);
            script.Aktualizacja = false;
            script.DodajKatalogDoSciezek(D);
            script.Add(std::make_unique<TItem_DelFile>(backScript));
        } else {
            // 7
            for (const auto& f : UpdPliki) {
                const QString dest = RealPathOf(f->Sciezka);
                kopia(dest);
                script.Add(std::make_unique<TItem_CopyFile>(f->PlikTmp, dest, true));
            }
            const QString ver = PlikVerPath().isEmpty() ? QString() : RealPathOf(PlikVerPath());
            if (!ver.isEmpty()) {
                const QString T = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), QStringLiteral(".puv"));
                FPlikVer.ZapiszDoPliku(T);
                kopia(ver);
                script.Add(std::make_unique<TItem_CopyFile>(T, ver, true));
            }
            // The serial counts once the update is in place; no backup, so a roll-back
            // never lowers it.
            if (FNumerOferty > 0) {
                const QString T = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), kSerialFileExt);
                if (!WriteNewFile(T, FormatSerialFile(std::max(FNumerOferty, ZainstalowanyNumer())), 0644))
                    throw xml::XmlError(xml::XmlError::Kind::File,
                                        QStringLiteral("Nie można zapisać pliku %1: %2")
                                            .arg(T, QString::fromLocal8Bit(std::strerror(errno))));
                script.Add(std::make_unique<TItem_CopyFile>(T, PlikNumerPath(), true));
            }
        }
        // The roll-back script is staged in the private folder and only put beside the
        // program by the update itself, so it never exists for an update not carried out.
        QString backStaged;
        if (back && !backScript.isEmpty()) {
            backStaged = FreeName(FKatalogPrywatny, QStringLiteral("Temp"), QStringLiteral(".puu"));
            script.Add(std::make_unique<TItem_CopyFile>(backStaged, RealPathOf(backScript), true));
        }
        // 9, 10
        script.Add(std::make_unique<TItem_DelFile>(scriptPath));
        QString sExe = FProgramPath;
        QString sParams = FCMDDodajParams ? EncodeParams(FProgramParams) : QString();
        if (OnSetCMDExeParam)
            OnSetCMDExeParam(this, sExe, sParams, PrzywracanieOLD);
        script.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), sExe, sParams, 5));
        // 11
        bool anuluj = false;
        if (OnBuildCMD)
            OnBuildCMD(this, script, anuluj, PrzywracanieOLD);
        if (anuluj) {
            ::unlink(finaliser.toLocal8Bit().constData());
            Blad(QStringLiteral("Aktualizacja anulowana."));
            return false;
        }
        // 12
        script.ZapiszDoPliku(scriptPath);
        if (!backStaged.isEmpty())
            back->ZapiszDoPliku(backStaged);
    } catch (const xml::XmlError& e) {
        ::unlink(finaliser.toLocal8Bit().constData());
        Blad(QString::fromUtf8(e.what()));
        return false;
    }
    // 13
    PendingState& st = Pending();
    std::lock_guard guard(st.lock);
    st.pending = true;
    st.finaliser = finaliser;
    st.script = scriptPath;
    return true;
}

void TQVUpdate::AnulujAktualizacje()
{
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
    const QString path = PlikAktBackPath();
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool TQVUpdate::AktualizacjaBack_Wykonaj()
{
    FOpisBledu.clear();
    FUkryjUpdData.clear();
    try {
        FPlikVer.CzytajZPliku(PlikVerPath());
    } catch (const xml::XmlError&) {
        FPlikVer.Clear();
    }
    TPlikVer removed;
    for (int i = 0; i < Pliki.Count(); ++i) {
        const TPlikInfo& rec = Pliki[i];
        removed.Add(rec.PlikID, rec.Wersja.isEmpty() ? FPlikVer.Wersja(rec.PlikID) : rec.Wersja);
    }
    FUkryjUpdData = removed.ZapiszDoString();
    AnulujAktualizacje();
    UsunKatalogPrywatny();
    if (!PrzygotujFinaliser(true)) {
        UsunKatalogPrywatny();
        return false;
    }
    return true;
}

bool AktualizacjaOczekuje()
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
    if (::lstat(folder.toLocal8Bit().constData(), &st) != 0)
        return QStringLiteral("brak katalogu %1").arg(folder);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        return QStringLiteral("%1 nie jest katalogiem").arg(folder);
    if (st.st_uid != me)
        return QStringLiteral("katalog %1 należy do innego użytkownika").arg(folder);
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
    if (hash.result().toHex() != FinaliserExeDigest().toLatin1())
        return QStringLiteral("plik %1 został zmieniony").arg(finaliser);
    return {};
}

} // namespace

bool UruchomFinaliserNaKoniec(QString* powod)
{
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
            started = p.startDetached();
            if (!started)
                refusal = QStringLiteral("nie można uruchomić %1").arg(st.finaliser);
        }
    }
    if (powod != nullptr)
        *powod = refusal.isEmpty() ? QString() : QStringLiteral("Program kończący aktualizację nie został uruchomiony: ") + refusal + u'.';
    st.pending = false;
    st.finaliser.clear();
    st.script.clear();
    return started;
}

} // namespace klv05::update
