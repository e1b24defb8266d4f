// Self-update commands.
//   update check [--program PATH] [--installed-version V] [--changelog]
// runs the configurator's update check for the configurator installed at PATH (default:
// KLV05_Konfig beside klv05ctl), at installed version V (default: this build's version),
// with the configurator's own settings (the server from KLV05_UPDATE_URI and
// KLV05_UPDATE_FTP when set). Prints the result name, then one line per file found:
// identifier, installed version ("-" for a new file), offered version, download size in
// bytes, destination path; then notes on refused entries and on whether the update can
// be installed there, then (with --changelog) each file's change list.
// --public-key HEX checks against that signer's key instead of the one built in. A refused
// offer (signature, serial, expiry, another program, sizes or digests) prints
// "Aktualizacja odrzucona: " and the reason; an offer read without a key says it is not
// signed.
// Exit status: 0 when the check ran, whatever it found; 1 on a connection error or a
// refused offer.
//
//   update install [--program PATH] [--installed-version V] [--public-key HEX]
// runs the same check, downloads what it found and prepares the finaliser, without a
// window, printing one line per file downloaded ("pobieranie N/M NAME") and the result,
// then starts the finaliser as the configurator would at its end: it replaces the files
// once the configurator there is not running and restarts it.
// Exit status: 0 when the finaliser was started; 1 on a connection error or a refused
// offer, a failed download or preparation, a finaliser that could not be started, or a
// program installed by the system's package manager (which then updates it: the check
// asks no server and says so); 3 when there is nothing to install.
//
//   update keygen PREFIX
// makes the maker's signing key: PREFIX.key (secret, mode 0600) and PREFIX.pub (the public
// key in hexadecimal, for the build's KLV05_UPDATE_PUBLIC_KEY). Never overwrites either.
//
//   update sign --key PREFIX.key DESCRIPTOR.upd [--files DIR] [--serial N] [--expires YYYY-MM-DD]
// fills in the download size and SHA-256 of every file and change log of the descriptor
// from the files as the server holds them (DIR, default the folder named after the
// descriptor's ProgramID beside it: DIR/<Adres>[.pack], DIR/<ChangeLog>), sets the serial
// and the expiry (end of that day, UTC) when given, rewrites the descriptor and writes
// DESCRIPTOR.upd.sig over its exact bytes.

#include "cli.h"

#include "framework/file_io.h"
#include "framework/program_info.h"
#include "update/QVUpdate.h"
#include "update/file_ops.h"
#include "update/inflate.h"
#include "update/update_signature.h"
#include "xml/qvXML.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klv05::ctl {
namespace {

constexpr int kExitConnection = 1;
constexpr int kExitNothingToInstall = 3;

// The updater as the configurator installed at --program (default: beside klv05ctl) sets
// it up, at --installed-version (default: this build's version), with the maker's key of
// the build or --public-key.
void SetUpUpdater(update::TQVUpdate& u, const ParsedArgs& a)
{
    const QString program = QFileInfo(a.Value(QStringLiteral("--program"),
                                              QCoreApplication::applicationDirPath() + QStringLiteral("/KLV05_Konfig")))
                                .absoluteFilePath();
    auto& identity = framework::GlobalProgramInfo();
    identity.UstawProgID(1, 47, 98, QStringLiteral("KLV05_Konfig"));
    const QString version = a.Value(QStringLiteral("--installed-version"), identity.Wersja());
    u.SetProgramID_Auto(true);
    u.SetProgramPath(program);
    u.SetProgramParams({});
    u.Pliki.Add(update::TPlikInfo(QFileInfo(program).fileName(), version, program));
    if (a.values.contains(QStringLiteral("--public-key"))) {
        const QString key = a.Value(QStringLiteral("--public-key"));
        if (!update::ParsePublicKey(key))
            throw UsageError(QStringLiteral("--public-key takes 64 hexadecimal digits"));
        u.SetKluczPubliczny(key);
    }
}

bool IsRefusal(const std::optional<update::UpdateError>& e)
{
    return e && update::GroupOf(e->kind) == update::UpdateErrorGroup::Refused;
}

void PrintFound(const update::TQVUpdate& u, update::TSprawdzResult r)
{
    for (const auto& f : u.UpdPliki)
        PrintLine(QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(f->PlikID, f->StaraWersja.isEmpty() ? QStringLiteral("-") : f->StaraWersja, f->NowaWersja)
                      .arg(f->DwnlSize)
                      .arg(f->Sciezka));
    for (const update::UpdateError& note : u.SkippedEntries())
        PrintLine(QStringLiteral("uwaga: ") + update::UpdateErrorText(note));
    if (u.NotInstallable())
        PrintLine(QStringLiteral("uwaga: ") + update::UpdateErrorText(*u.NotInstallable()));
    if (IsRefusal(u.LastError()))
        PrintLine(QStringLiteral("Aktualizacja odrzucona: ") + update::UpdateErrorText(*u.LastError()));
    else if (u.KluczPubliczny().isEmpty() && (r == update::srOK || r == update::srUkryta))
        PrintLine(QStringLiteral("uwaga: oferta nie jest podpisana (program nie ma klucza producenta)"));
}

int InstallFailed(const QString& why)
{
    std::fprintf(stderr, "klv05ctl: %s\n", why.toUtf8().constData());
    return kExitConnection;
}

int RunInstall(const ParsedArgs& a)
{
    update::TQVUpdate u;
    SetUpUpdater(u, a);
    const update::TSprawdzResult r = u.SprawdzAktualizacje(false);
    PrintLine(update::CheckResultName(r));
    PrintFound(u, r);
    if (r == update::srBladPol)
        return IsRefusal(u.LastError()) ? kExitConnection : InstallFailed(update::UpdateErrorText(u.LastError()));
    if (r == update::srPrzerwano)
        return InstallFailed(QStringLiteral("przerwano"));
    // Said by PrintFound; nothing may be downloaded here.
    if (u.NotInstallable() && u.NotInstallable()->kind == update::UpdateErrorKind::SystemPackage)
        return kExitConnection;
    if (u.UpdPliki.empty()) {
        PrintLine(QStringLiteral("brak plików do zainstalowania"));
        return kExitNothingToInstall;
    }
    u.OnGetFile = [](update::TQVUpdate*, const update::TDownloadingFileInfo& i, update::TDownloadingFilePos pos) {
        if (pos == update::fpBegin)
            PrintLine(QStringLiteral("pobieranie %1/%2 %3").arg(i.Nr).arg(i.NrMax).arg(i.Nazwa));
    };
    if (!u.Aktualizuj())
        return InstallFailed(update::UpdateErrorText(u.LastError()));
    PrintLine(QStringLiteral("przygotowano: %1 plików").arg(u.UpdPliki.size()));
    QString whyNotStarted;
    if (!update::StartFinaliserAtEnd(&whyNotStarted))
        return InstallFailed(whyNotStarted.isEmpty() ? QStringLiteral("nie uruchomiono programu kończącego aktualizację") : whyNotStarted);
    PrintLine(QStringLiteral("uruchomiono program kończący aktualizację"));
    return 0;
}

// ---- the maker's key and signature ----

// A secret key file is one line of text.
constexpr qint64 kMaxKeyFileBytes = 4096;

// The whole file, at most maxBytes of it; throws std::runtime_error naming it otherwise.
QByteArray ReadWholeFile(const QString& path, const QString& what, qint64 maxBytes)
{
    framework::FileReadResult read = framework::ReadFileAtMost(path, maxBytes);
    if (!read)
        throw std::runtime_error(QStringLiteral("cannot read %1 %2: %3")
                                     .arg(what, framework::PrintableFileName(path),
                                          framework::ReadErrorText(read, maxBytes))
                                     .toStdString());
    return std::move(read.bytes);
}

// A new file only: an existing key is never overwritten.
void WriteNewKeyFile(const QString& path, const QByteArray& content, mode_t mode)
{
    if (!update::WriteNewFile(path, content, mode))
        throw std::runtime_error(QStringLiteral("cannot create %1: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
}

int RunUpdateKeygen(const ParsedArgs& a)
{
    if (a.positional.size() != 2)
        throw UsageError(QStringLiteral("keygen takes one PREFIX"));
    const QString keyPath = a.positional[1] + QStringLiteral(".key");
    const QString pubPath = a.positional[1] + QStringLiteral(".pub");
    for (const QString& path : {keyPath, pubPath})
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            throw std::runtime_error(QStringLiteral("%1 exists; a key is never overwritten").arg(path).toStdString());
    const update::KeyPair pair = update::GenerateKeyPair();
    WriteNewKeyFile(keyPath, update::FormatSecretKeyFile(pair.Secret), 0600);
    WriteNewKeyFile(pubPath, update::PublicKeyHex(pair.Public) + '\n', 0644);
    PrintLine(QString::fromLatin1(update::PublicKeyHex(pair.Public)));
    return 0;
}

QByteArray Sha256Hex(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

int RunUpdateSign(const ParsedArgs& a)
{
    if (a.positional.size() != 2)
        throw UsageError(QStringLiteral("sign takes one DESCRIPTOR"));
    if (!a.values.contains(QStringLiteral("--key")))
        throw UsageError(QStringLiteral("sign needs --key"));
    const QString keyPath = a.Value(QStringLiteral("--key"));
    const std::optional<update::SecretKey> key = update::ParseSecretKeyFile(ReadWholeFile(keyPath, QStringLiteral("key"), kMaxKeyFileBytes));
    if (!key)
        throw std::runtime_error(QStringLiteral("%1 is not a signing key made by \"update keygen\"").arg(keyPath).toStdString());

    int64_t serial = 0;
    if (a.values.contains(QStringLiteral("--serial"))) {
        bool ok = false;
        serial = a.Value(QStringLiteral("--serial")).toLongLong(&ok);
        if (!ok || serial <= 0 || serial > std::numeric_limits<int64_t>::max() / 16)
            throw UsageError(QStringLiteral("--serial takes a positive number"));
    }
    QDateTime expires;
    if (a.values.contains(QStringLiteral("--expires"))) {
        const QString text = a.Value(QStringLiteral("--expires"));
        const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (!QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")).match(text).hasMatch() || !day.isValid())
            throw UsageError(QStringLiteral("--expires takes a date YYYY-MM-DD"));
        expires = QDateTime(day, QTime(23, 59, 59), Qt::UTC);
    }

    const QString descPath = a.positional[1];
    const QByteArray original = ReadWholeFile(descPath, QStringLiteral("descriptor"), update::kMaxDescriptorBytes);
    {
        // Signing what the parser only half read would publish a descriptor nobody meant.
        xml::TqvXML doc;
        if (!doc.LoadFromBytes(original) || doc.NodeByName(QStringLiteral("DaneUpdate"), false) == nullptr)
            throw std::runtime_error(QStringLiteral("%1 is not an update descriptor").arg(descPath).toStdString());
    }
    update::TDaneUpdate d;
    d.ReadFromBytes(original);
    if (serial > 0)
        d.Info.Numer = serial;
    if (expires.isValid())
        d.Info.WaznyDo = expires;

    if (d.Pliki.Count() > 0) {
        if (d.Info.ProgramID.isEmpty() && !a.values.contains(QStringLiteral("--files")))
            throw std::runtime_error(QStringLiteral("%1 names no ProgramID; give --files DIR").arg(descPath).toStdString());
        const QString dir = a.Value(QStringLiteral("--files"),
                                    QFileInfo(descPath).absolutePath() + u'/' + d.Info.ProgramID);
        for (int i = 0; i < d.Pliki.Count(); ++i) {
            update::TPlikUpdate& e = d.Pliki[i];
            const QString wire = dir + u'/' + e.Adres + (e.Pack ? QStringLiteral(".pack") : QString());
            const QByteArray bytes = ReadWholeFile(wire, QStringLiteral("file %1").arg(e.PlikID), update::kMaxFileBytes);
            if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max())
                throw std::runtime_error(QStringLiteral("%1: a file to offer has 1 to 2^31-1 bytes").arg(wire).toStdString());
            e.DwnlSize = int32_t(bytes.size());
            if (e.Pack) {
                const std::optional<QByteArray> inflated = update::InflateZlib(bytes, update::kMaxFileBytes);
                if (!inflated)
                    throw std::runtime_error(QStringLiteral("%1 is not one zlib stream").arg(wire).toStdString());
                e.Sha256 = QString::fromLatin1(Sha256Hex(*inflated));
            } else {
                e.Sha256 = QString::fromLatin1(Sha256Hex(bytes));
            }
            if (!e.ChangeLog.isEmpty()) {
                const QString logPath = dir + u'/' + e.ChangeLog;
                const QByteArray log = ReadWholeFile(logPath, QStringLiteral("change log of %1").arg(e.PlikID), update::kMaxDescriptorBytes);
                if (log.isEmpty())
                    throw std::runtime_error(QStringLiteral("%1 is empty").arg(logPath).toStdString());
                e.ChangeLogSize = log.size();
                e.ChangeLogSha256 = QString::fromLatin1(Sha256Hex(log));
            }
        }
        // The updater refuses a signed offer without them.
        if (d.Info.Numer <= 0)
            throw std::runtime_error(QStringLiteral("%1 has no serial number; give --serial N").arg(descPath).toStdString());
        if (!d.Info.WaznyDo.isValid())
            throw std::runtime_error(QStringLiteral("%1 has no expiry; give --expires YYYY-MM-DD").arg(descPath).toStdString());
    }

    d.ZapiszDoPliku(descPath, false);
    const QByteArray written = ReadWholeFile(descPath, QStringLiteral("descriptor"), update::kMaxDescriptorBytes);
    const QString sigPath = descPath + QStringLiteral(".sig");
    if (QString why; !framework::WriteWholeFile(sigPath, update::FormatSignatureFile(update::SignBytes(written, *key)), &why))
        throw std::runtime_error(why.toStdString());
    PrintLine(QStringLiteral("%1: %2 files, serial %3, valid until %4")
                  .arg(descPath)
                  .arg(d.Pliki.Count())
                  .arg(d.Info.Numer)
                  .arg(d.Info.WaznyDo.isValid() ? update::FormatExpiry(d.Info.WaznyDo) : QStringLiteral("-")));
    PrintLine(sigPath);
    return 0;
}

int RunUpdateCheckOrInstall(const ParsedArgs& a)
{
    if (a.positional == QStringList{QStringLiteral("install")}) {
        if (a.Has(QStringLiteral("--changelog")))
            throw UsageError(QStringLiteral("--changelog belongs to \"check\""));
        return RunInstall(a);
    }
    if (a.positional != QStringList{QStringLiteral("check")})
        throw UsageError(QStringLiteral("the actions are \"check\", \"install\", \"keygen\" and \"sign\""));
    update::TQVUpdate u;
    SetUpUpdater(u, a);

    const bool changelog = a.Has(QStringLiteral("--changelog"));
    const update::TSprawdzResult r = u.SprawdzAktualizacje(changelog);
    PrintLine(update::CheckResultName(r));
    PrintFound(u, r);
    if (changelog) {
        for (const auto& f : u.UpdPliki) {
            if (f->ListaZmian.isEmpty())
                continue;
            PrintLine(QStringLiteral("%1:").arg(f->PlikID));
            for (const QString& line : f->ListaZmian)
                PrintLine(QStringLiteral("  ") + line);
        }
    }
    if (r == update::srBladPol) {
        if (!IsRefusal(u.LastError()))
            std::fprintf(stderr, "klv05ctl: %s\n", update::UpdateErrorText(u.LastError()).toUtf8().constData());
        return kExitConnection;
    }
    return 0;
}

QStringList SignOptions()
{
    return {QStringLiteral("--key"), QStringLiteral("--files"), QStringLiteral("--serial"), QStringLiteral("--expires")};
}

QStringList CheckOptions()
{
    return {QStringLiteral("--program"), QStringLiteral("--installed-version"), QStringLiteral("--public-key")};
}

// Each action reads the line again with its own options, so that another action's option is
// refused as unknown.
int RunUpdate(const ParsedArgs& all)
{
    const QString action = all.positional.value(0);
    if (action == QLatin1String("keygen"))
        return RunUpdateKeygen(ParseArgs(all.args, {}, {}));
    if (action == QLatin1String("sign"))
        return RunUpdateSign(ParseArgs(all.args, {}, SignOptions()));
    return RunUpdateCheckOrInstall(ParseArgs(all.args, {QStringLiteral("--changelog")}, CheckOptions()));
}

const CommandRegistration kUpdate{
    {QStringLiteral("update"),
     QStringLiteral("check|install [--program PATH] [--installed-version V] [--changelog] [--public-key HEX] | "
                    "keygen PREFIX | "
                    "sign --key PREFIX.key DESCRIPTOR.upd [--files DIR] [--serial N] [--expires YYYY-MM-DD]"),
     RunUpdate,
     QStringLiteral("check: what the server offers; install: download it, prepare the finaliser and start it "
                    "(exit 3: nothing to install); keygen, sign: the maker's key and signed descriptors"),
     {QStringLiteral("--changelog")},
     SignOptions() + CheckOptions()}};

} // namespace
} // namespace klv05::ctl
