/*
 * Carries the configurator from its raw command line to a marked demo window, in small steps that
 * main() calls in order. ParseStartArgs() puts whatever is wrong into StartOptions::error and
 * prints nothing; the caller decides. main() parses twice: the words before the application object
 * exists serve help and version, and their error is ignored because Qt's own options are still
 * among them. The port assignments and the settings belong to process-wide objects, so the helpers
 * here act on shared state.
 */
#include "startup.h"
#include "demo_module.h"

#include "framework/command_line.h"
#include "framework/program_info.h"
#include "serial/port_map.h"
#include "storage/QVDataStorageXML.h"
#include "storage/port_assignments.h"
#include "ui/MainForm.h"
#include "ui/qt_translation.h"
#include "ui/window_hooks.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTemporaryDir>

#include <cstdio>

namespace klv05::konfig {

StartOptions ParseStartArgs(const QStringList& args)
{
    StartOptions o;
    QCommandLineParser parser;
    const QString problem = framework::ParseCommandLine(
        parser,
        {framework::HelpOption(), framework::VersionOption(), QCommandLineOption(QStringLiteral("demo")),
         framework::ValueOption(QStringLiteral("port"))},
        args);
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    // Tested before the parse problem, so a line with both --help and a mistake still gets the
    // help and leaves `error` empty.
    if (o.help || o.version)
        return o;
    if (!problem.isEmpty()) {
        o.error = problem;
        return o;
    }
    if (!parser.positionalArguments().isEmpty()) {
        o.error = QStringLiteral("unknown argument: %1").arg(parser.positionalArguments().constFirst());
        return o;
    }
    o.demo = parser.isSet(QStringLiteral("demo"));
    o.port = parser.value(QStringLiteral("port"));
    // value() is also empty when the option is absent, hence isSet(). An empty "--port=" must not
    // pass, as an empty port means the stored one.
    if (parser.isSet(QStringLiteral("port")) && o.port.isEmpty())
        o.error = QStringLiteral("--port needs a port, such as COM;3");
    else if (o.demo && !o.port.isEmpty())
        o.error = QStringLiteral("--demo and --port exclude each other");
    return o;
}

QString UsageText()
{
    return QStringLiteral(
        "usage: KLV05_Konfig [--demo | --port PORT]\n"
        "  --demo       use the built-in demo module (a simulated KLV05 at address 1)\n"
        "  --port PORT  use this port for this run (COM;3, USB;SERIAL;DESC, NULL, or a\n"
        "               device such as /dev/ttyUSB0);\n"
        "               the port stored in the settings stays as it is\n"
        "  -h, --help   this text\n"
        "  --version    the program's version\n"
        "Without --demo or --port, the port stored in the settings is used.\n");
}

QStringList CommandLineWords(int argc, char** argv)
{
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    return words;
}

bool AnswerHelpOrVersion(const StartOptions& options)
{
    // Help wins when both are set. `error` is not looked at, so the caller must still test it
    // after a false.
    if (options.help)
        std::fputs(UsageText().toUtf8().constData(), stdout);
    else if (options.version)
        std::printf("%s\n", framework::VersionLine(QStringLiteral("KLV05_Konfig")).toUtf8().constData());
    return options.help || options.version;
}

void IdentifyProgram()
{
    framework::GlobalProgramInfo().UstawProgID(1, 47, 98, QStringLiteral("KLV05_Konfig"));
}

void PrepareApplication(QApplication& app)
{
    ui::LoadQtTranslation(app);
    ui::InstallWindowHooks();
}

void LoadPortAssignments(serial::TComPortMap& map, storage::TQVDataStorageXml_WspolnyXML& store)
{
    // Entries that do not read as number=path are dropped; the rest still hold.
    map.LoadAssignments(storage::ReadPortAssignments(store));
    // Must follow LoadAssignments(): refreshing first could give a new adapter a number that a
    // remembered one holds.
    map.Refresh();
}

void StorePortAssignments(const serial::TComPortMap& map, storage::TQVDataStorageXml_WspolnyXML& store)
{
    storage::WritePortAssignments(store, map.SaveAssignments());
}

void KeepPortAssignments(QCoreApplication& app)
{
    LoadPortAssignments(serial::TComPortMap::Global(), storage::WspolnyXML());
    // aboutToQuit comes from a running event loop, so a start that fails before exec() stores
    // nothing.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
        StorePortAssignments(serial::TComPortMap::Global(), storage::WspolnyXML());
    });
}

void UseThrowawaySettings(const QTemporaryDir& dir)
{
    // Changes the process-wide document, so call this before KeepPortAssignments(), which reads
    // from it.
    storage::WspolnyXML().SetNazwaPliku(dir.filePath(QStringLiteral("settings.xml")));
    storage::WspolnyXML().AutoZapis = false;
}

bool StartDemoOrSay(TDemoModule& demo, uint32_t baud, const char* program)
{
    QString error;
    if (demo.Start(&error, baud))
        return true;
    std::fprintf(stderr, "%s: %s\n", program, error.toUtf8().constData());
    return false;
}

QString DemoCaption()
{
    return QStringLiteral(" - moduł demonstracyjny (symulator)");
}

void ShowDemoInCaption(ui::TMainForm& w)
{
    // Appends to the title of the moment: a second call would add the mark twice, and a later
    // setWindowTitle() would drop it.
    w.setWindowTitle(w.windowTitle() + DemoCaption());
}

} // namespace klv05::konfig
