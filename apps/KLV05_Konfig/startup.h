#ifndef KLV05_APPS_KLV05_KONFIG_STARTUP_H
#define KLV05_APPS_KLV05_KONFIG_STARTUP_H

// The configurator's start, step by step, shared by the program and its benchmark:
//   1. IdentifyProgram() before the application object exists (windows read the identity),
//      and --help and --version answered then (the application object needs a display);
//   2. the QApplication, then PrepareApplication() (Qt's Polish texts, the window hooks);
//   3. KeepPortAssignments(): the adapters' COM numbers from the settings, before any port
//      opens;
//   4. the demo module when asked for, the main window on its port or on the one given.

#include <QString>
#include <QStringList>

#include <cstdint>

class QApplication;
class QCoreApplication;
class QTemporaryDir;

namespace klv05::ui {
class TMainForm;
}
namespace klv05::serial {
class TComPortMap;
}
namespace klv05::storage {
class TQVDataStorageXml_WspolnyXML;
}

namespace klv05::konfig {

class TDemoModule;

struct StartOptions
{
    bool demo = false;
    QString port; // a descriptor ("COM;3", "USB;SERIAL;DESC", "NULL") for this run only
    bool help = false;    // -h or --help, whatever else the line holds
    bool version = false; // --version, the same
    QString error; // one line: the arguments were not understood
};

// `args` without the program name.
StartOptions ParseStartArgs(const QStringList& args);
QString UsageText();
// The command line's words as the program got them, before the application object takes
// Qt's own options (-platform, -style...) out.
QStringList CommandLineWords(int argc, char** argv);
// Prints the usage text or the version line when the options ask for one; true then.
bool AnswerHelpOrVersion(const StartOptions& options);

void IdentifyProgram();
void PrepareApplication(QApplication& app);

// The COM numbers that adapters keep between runs. Loading takes the remembered ones and
// then gives adapters new to the map free numbers (never one a remembered adapter holds,
// plugged in or not); storing puts the map's assignments into the settings document.
void LoadPortAssignments(serial::TComPortMap& map, storage::TQVDataStorageXml_WspolnyXML& store);
void StorePortAssignments(const serial::TComPortMap& map, storage::TQVDataStorageXml_WspolnyXML& store);
// The program's: loads into the process's port map from its settings file now, and stores
// when the application is about to quit (before the settings file is written), so that
// adapters found meanwhile (the port dialog looks again) are remembered as well.
void KeepPortAssignments(QCoreApplication& app);

// For picture programs and benchmarks, which must leave the user's settings alone: the
// settings file in `dir`, never written back.
void UseThrowawaySettings(const QTemporaryDir& dir);
// Starts the demo module at `baud` (0: no line-speed emulation); false after saying why on
// standard error, after "program: ".
bool StartDemoOrSay(TDemoModule& demo, uint32_t baud, const char* program);

// The caption's addition while the demo module is in use.
QString DemoCaption();
// Marks the caption of a window that drives the demo module.
void ShowDemoInCaption(ui::TMainForm& w);

} // namespace klv05::konfig

#endif
