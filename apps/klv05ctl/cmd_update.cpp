// Self-update commands.
//   update check [--program PATH] [--installed-version V] [--changelog]
// runs the configurator's update check for the configurator installed at PATH (default:
// KLV05_Konfig beside klv05ctl), at installed version V (default: this build's version),
// with the configurator's own settings (the server from KLV05_UPDATE_URI and
// KLV05_UPDATE_FTP when set). Prints the result name, then one line per file found:
// identifier, installed version ("-" for a new file), offered version, download size in
// bytes, destination path; then notes on refused entries and on whether the update can
// be installed there, then (with --changelog) each file's change list.
// Exit status: 0 when the check ran, whatever it found; 1 on a connection error.
//   update install [--program PATH] [--installed-version V]
// runs the same check, downloads what it found and prepares the finaliser, without a
// window, printing one line per file downloaded ("pobieranie N/M NAME") and the result,
// then starts the finaliser as the configurator would at its end: it replaces the files
// once the configurator there is not running and restarts it.
// Exit status: 0 when the finaliser was started; 1 on a connection error or a refused
// offer, a failed download or preparation, or a finaliser that could not be started;
// 3 when there is nothing to install.

#include "cli.h"

#include "framework/program_info.h"
#include "update/QVUpdate.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace klv05::ctl {
namespace {

constexpr int kExitConnection = 1;
constexpr int kExitNothingToInstall = 3;

// The updater as the configurator installed at --program (default: beside klv05ctl) sets
// it up, at --installed-version (default: this build's version).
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
}

void PrintFound(const update::TQVUpdate& u)
{
    for (const auto& f : u.UpdPliki)
        PrintLine(QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(f->PlikID, f->StaraWersja.isEmpty() ? QStringLiteral("-") : f->StaraWersja, f->NowaWersja)
                      .arg(f->DwnlSize)
                      .arg(f->Sciezka));
    for (const QString& note : u.Odrzucone())
        PrintLine(QStringLiteral("uwaga: ") + note);
    if (!u.PowodBrakuInstalacji().isEmpty())
        PrintLine(QStringLiteral("uwaga: ") + u.PowodBrakuInstalacji());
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
    PrintLine(update::SprawdzResultName(r));
    PrintFound(u);
    if (r == update::srBladPol)
        return InstallFailed(u.Odmowa().isEmpty() ? u.OpisBledu() : u.Odmowa());
    if (r == update::srPrzerwano)
        return InstallFailed(QStringLiteral("przerwano"));
    if (u.UpdPliki.empty()) {
        PrintLine(QStringLiteral("brak plików do zainstalowania"));
        return kExitNothingToInstall;
    }
    u.OnGetFile = [](update::TQVUpdate*, const update::TDownloadingFileInfo& i, update::TDownloadingFilePos pos) {
        if (pos == update::fpBegin)
            PrintLine(QStringLiteral("pobieranie %1/%2 %3").arg(i.Nr).arg(i.NrMax).arg(i.Nazwa));
    };
    if (!u.Aktualizuj())
        return InstallFailed(u.OpisBledu());
    PrintLine(QStringLiteral("przygotowano: %1 plików").arg(u.UpdPliki.size()));
    QString powod;
    if (!update::UruchomFinaliserNaKoniec(&powod))
        return InstallFailed(powod.isEmpty() ? QStringLiteral("nie uruchomiono programu kończącego aktualizację") : powod);
    PrintLine(QStringLiteral("uruchomiono program kończący aktualizację"));
    return 0;
}

int RunUpdate(const QStringList& args)
{
    const ParsedArgs a = ParseArgs(args, {QStringLiteral("--changelog")},
                                   {QStringLiteral("--program"), QStringLiteral("--installed-version")});
    if (a.positional == QStringList{QStringLiteral("install")}) {
        if (a.Has(QStringLiteral("--changelog")))
            throw UsageError(QStringLiteral("--changelog belongs to \"check\""));
        return RunInstall(a);
    }
    if (a.positional != QStringList{QStringLiteral("check")})
        throw UsageError(QStringLiteral("the actions are \"check\" and \"install\""));
    update::TQVUpdate u;
    SetUpUpdater(u, a);

    const bool changelog = a.Has(QStringLiteral("--changelog"));
    const update::TSprawdzResult r = u.SprawdzAktualizacje(changelog);
    PrintLine(update::SprawdzResultName(r));
    PrintFound(u);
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
        std::fprintf(stderr, "klv05ctl: %s\n", u.OpisBledu().toUtf8().constData());
        return kExitConnection;
    }
    return 0;
}

const CommandRegistration kUpdate{
    {QStringLiteral("update"), QStringLiteral("check|install [--program PATH] [--installed-version V] [--changelog]"),
     RunUpdate,
     QStringLiteral("check: what the server offers; install: download it, prepare the finaliser and start it "
                    "(exit 3: nothing to install)")}};

} // namespace
} // namespace klv05::ctl
