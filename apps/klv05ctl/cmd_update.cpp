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

#include "cli.h"

#include "framework/program_info.h"
#include "update/QVUpdate.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace klv05::ctl {
namespace {

constexpr int kExitConnection = 1;

int RunUpdate(const QStringList& args)
{
    const ParsedArgs a = ParseArgs(args, {QStringLiteral("--changelog")},
                                   {QStringLiteral("--program"), QStringLiteral("--installed-version")});
    if (a.positional != QStringList{QStringLiteral("check")})
        throw UsageError(QStringLiteral("the only action is \"check\""));
    const QString program = QFileInfo(a.Value(QStringLiteral("--program"),
                                              QCoreApplication::applicationDirPath() + QStringLiteral("/KLV05_Konfig")))
                                .absoluteFilePath();
    auto& identity = framework::GlobalProgramInfo();
    identity.UstawProgID(1, 47, 98, QStringLiteral("KLV05_Konfig"));
    const QString version = a.Value(QStringLiteral("--installed-version"), identity.Wersja());

    update::TQVUpdate u;
    u.SetProgramID_Auto(true);
    u.SetProgramPath(program);
    u.SetProgramParams({});
    u.Pliki.Add(update::TPlikInfo(QFileInfo(program).fileName(), version, program));

    const bool changelog = a.Has(QStringLiteral("--changelog"));
    const update::TSprawdzResult r = u.SprawdzAktualizacje(changelog);
    PrintLine(update::SprawdzResultName(r));
    for (const auto& f : u.UpdPliki)
        PrintLine(QStringLiteral("%1 %2 %3 %4 %5")
                      .arg(f->PlikID, f->StaraWersja.isEmpty() ? QStringLiteral("-") : f->StaraWersja, f->NowaWersja)
                      .arg(f->DwnlSize)
                      .arg(f->Sciezka));
    for (const QString& note : u.Odrzucone())
        PrintLine(QStringLiteral("uwaga: ") + note);
    if (!u.PowodBrakuInstalacji().isEmpty())
        PrintLine(QStringLiteral("uwaga: ") + u.PowodBrakuInstalacji());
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
    {QStringLiteral("update"), QStringLiteral("check [--program PATH] [--installed-version V] [--changelog]"),
     RunUpdate}};

} // namespace
} // namespace klv05::ctl
