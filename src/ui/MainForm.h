#ifndef KLV05_UI_MAINFORM_H
#define KLV05_UI_MAINFORM_H

// TMainForm: the configurator's main window. It holds the module's session (the chain port,
// link, bus master, KLV05 device object and bootloader programmer, ledmodule/klv05_session.h),
// the store worker and persistence, shows one editing row per LED output, previews one
// output, stores the configuration in the module, reads and writes ".klv" files and keeps
// the edited configuration between runs. The service code typed in the window (TAFU and F4,
// while the link's SerwisDziala is on) shows or hides the menu "Serwis" with the link's,
// the bus master's and the module's diagnostic windows.
//
// The window's rules are plain functions below, so they can be checked without a window.

#include "diagnostics/port_doctor.h"
#include "firmware/QVFirmwareFlash.h"
#include "ledmodule/simple_konfig.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QWidget;

namespace klv05::ledmodule {
class Klv05Session;
}
namespace klv05::threads {
class TQVThread;
}
namespace klv05::storage {
class TQVDataStorageXml;
}
namespace klv05::update {
class TQVUpdate;
}
namespace klv05::xml {
class TqvXMLNode;
}

namespace klv05::ui {

class TInfoForm;
class TLedIndicator;
class TPortDoctorForm;
class TQVUpdateDialog;
class TQVKody;
class TSpinEdit;

// ---- the window's rules ----

// Output names in row order: L0..L8, H0..H5.
QString RowName(int i);
// "Led 5V" exists only on the H outputs (rows 9 to 14).
bool MaLed5V(int i);

// Which controls of a row are enabled.
struct TRowEnabled
{
    bool Pattern = false;   // also "Negacja", "Wspólny czas", "Led 5V", both steps, brightness
    bool Dzielniki = false; // divisors "0" and "1"
    bool Wyslij = false;
};
TRowEnabled RowEnabling(bool ledChecked, bool sharedTime, bool deviceOK);

// Red when the pattern is longer than the selected length, black otherwise.
QColor PatternColor(const QString& text, int patternLength);
// Only 0 and 1 make a pattern: other digits ("2" to "9") and other printable characters
// typed into a pattern edit are discarded.
bool PatternKeyDiscarded(const QString& typed);

// The indicator's colour: port closed red, module OK lime, otherwise yellow.
QColor IndicatorColor(bool portConnected, bool deviceOK);
// eProgInfo's text colour: check unknown blue, passed green, failed red.
QColor ProgInfoColor(bool progOKPresent, bool progOK);

// cfg of a row from its four boxes.
uint8_t CfgFromBoxes(bool led, bool negacja, bool sharedTime, bool led5V);

// The service code: what was typed in the window before the stop key ends with the code, in
// any letter case (what the user typed into the rows before it does not count). An empty
// code is never typed.
bool ServiceCodeMatches(const QString& wpisane, const QString& code);

// Which items of the "Serwis" menu are enabled; the windows of the link and of the bus status
// are always there.
struct TServiceEnabled
{
    bool Parametry = false; // "Parametry AdrIS...": not while a store reprograms the module
    bool Search = false;    // "Szukaj urządzeń...": port open, no store, no search running
    bool ModuleInfo = false; // "Informacje o module": a device answers at the module's address
};
TServiceEnabled ServiceEnabling(bool portConnected, bool storing, bool searchRunning, bool devicePresent);

// The update server and the maker's key: the settings' section "Aktualizacja" (values URI,
// HostFtp, KluczPubliczny; nullptr when there is none) over the built-in defaults, and
// KLV05_UPDATE_URI / KLV05_UPDATE_FTP (given here, empty when unset) over both. An empty
// key leaves the updater's own (the build's).
inline constexpr char kUpdateSettingsSection[] = "Aktualizacja";
struct TUpdateSettings
{
    QString URI;
    QString HostFtp;
    QString KluczPubliczny;
    bool operator==(const TUpdateSettings&) const = default;
};
TUpdateSettings UpdateSettings(const xml::TqvXMLNode* sekcja, const QString& envUri, const QString& envFtp);
// The same from the program's settings file and environment.
TUpdateSettings ReadUpdateSettings();

class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kRows = ledmodule::TSimple_Konfig::kLedCount;

    // The controls of one row, in the order of the row: LED box, pattern, "Negacja",
    // "Wspólny czas", "Led 5V", divisor "0", divisor "1", fade-in step, fade-out step,
    // fade-time divisor, maximum brightness, "Wyślij". Every control carries the row in
    // its "Tag" property.
    struct TRow
    {
        QCheckBox* cbLed = nullptr;
        QLineEdit* ePattern = nullptr;
        QCheckBox* cbNegacja = nullptr;
        QCheckBox* cbWspolny = nullptr;
        QCheckBox* cbLed5V = nullptr;
        TSpinEdit* seDiv0 = nullptr;
        TSpinEdit* seDiv1 = nullptr;
        TSpinEdit* seFadeOn = nullptr;
        TSpinEdit* seFadeOff = nullptr;
        TSpinEdit* seFadeDiv = nullptr;
        TSpinEdit* seMaxBrightness = nullptr;
        QPushButton* bWyslij = nullptr;
    };

    // `portNaTenRaz`: a port descriptor used for this run instead of the stored one, which
    // stays in the settings (the demo module, a port given on the command line).
    explicit TMainForm(const QString& portNaTenRaz = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Window and record (the record is cleared first by the caller where it must be).
    void WindowToRecord(ledmodule::TSimple_Konfig& k) const;
    void RecordToWindow(const ledmodule::TSimple_Konfig& k);

    // The commands behind the menu, without their dialogs.
    void Wyczysc();
    // A file that cannot be read as a settings file (missing, unreadable, larger than any
    // settings file, not XML, without "Simple") is refused in a warning box naming it and
    // the reason, and the window keeps what it shows; a file that lacks some values loads
    // with their defaults and a warning box names the rows. Nothing is thrown; false when
    // the file was not read or written.
    bool CzytajZPliku(const QString& path);
    bool ZapiszDoPliku(const QString& path);
    void WriteSettingsToModule();
    void WyslijLED(int i);
    void StatusRefresh();
    void RowEnablingAll();
    // The service code typed in the window (TQVKody, ended by F4): shows the "Serwis" menu,
    // or hides it again, while the link's SerwisDziala is on.
    void ServiceCodeEntered(const QString& code);
    bool ServiceVisible() const;
    QString ServiceCodeText = QStringLiteral("TAFU");

    // ---- components ----
    // The module's chain; it lives as long as the window.
    ledmodule::Klv05Session& Session() const { return *FSession; }
    // A store into the module is under way.
    bool Storing() const;

    // The program's self-update: the updater with the running executable registered, and
    // its dialog, which closes this window once an update or a roll-back is prepared. The
    // server comes from the settings' section "Aktualizacja" (URI, HostFtp, KluczPubliczny).
    update::TQVUpdate* QVUpdate1 = nullptr;
    TQVUpdateDialog* QVUpdateDialog1 = nullptr;

    // ---- controls ----
    TLedIndicator* LedSts = nullptr;
    QLineEdit* eProgInfo = nullptr;
    QPushButton* bWriteToModule = nullptr; // shows aWriteToModule
    TSpinEdit* seDzielnik = nullptr;
    QComboBox* cbLength = nullptr;
    QWidget* pnLedy = nullptr;
    std::array<TRow, kRows> FSimple_Komp{};
    QAction* aWyczysc = nullptr;
    QAction* aCzytaj = nullptr;
    QAction* aZapisz = nullptr;
    QAction* aWriteToModule = nullptr;
    QAction* aPort = nullptr;
    QAction* aUpdate = nullptr;
    QAction* aOProgramie = nullptr;
    // "Serwis", hidden until the service code: the link's settings, I/O and statistics
    // windows, the bus status and search windows, the module's information window.
    QMenu* mService = nullptr;
    QAction* aParametryAdrIS = nullptr;
    QAction* aPodgladIO = nullptr;
    QAction* aDiagnostyka = nullptr;
    QAction* aDevices = nullptr;
    QAction* aSearch = nullptr;
    QAction* aModuleInfo = nullptr;
    // The port doctor's window; the session's port is closed while it examines the port.
    QAction* aDiagnozaPortu = nullptr;
    QPointer<TPortDoctorForm> FPortDoctor;
    bool FPortHeldByDoctor = false; // the doctor's examination holds the port
    // "Zapisz pakiet diagnostyczny...": asks for the file (AskForPackageFile), then
    // WriteDiagnosticPackage, and says where it went or why not.
    QAction* aPackage = nullptr;
    // The file for the support bundle, given the proposed name (an empty answer: none given).
    // Unset, a save dialog asks; tests put their own answer here.
    std::function<QString(const QString& proponowana)> AskForPackageFile;
    // Writes the support bundle (diagnostics/support_bundle.h) with what this window knows:
    // the running link's counters, the protocol monitor's kept exchanges, and the port
    // doctor's report, for which the port is closed, examined in a worker and opened again
    // (not while a store runs or the doctor's window is open: the report is then left out).
    // False with the reason.
    bool WriteDiagnosticPackage(const QString& file, QString* error = nullptr);

    TInfoForm* SendingForm() const;
    QByteArray RekordKonfig_RAW() const { return FRekordKonfig_RAW; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void BuildServiceMenu(QAction* before);
    void ServiceEnablingRefresh();
    void DiagnozaPortu();
    // What the port doctor checks against: the session's port, speed, echo setting, time-out
    // and the module's and its bootloader's addresses.
    diagnostics::DoctorSettings PortDoctorSettings() const;
    QWidget* BuildTopStrip();
    QWidget* BuildGlobalPanel();
    void BuildLedPanel();
    void FitRowHeights();
    void BuildRow(int i, QGridLayout* grid, int gridRow);
    void SetUpComponents();
    void SetUpPersistence();
    void SetUpUpdate();
    void RowEnablingFor(int i);
    void PatternColorFor(int i);
    void PatternColorAll();
    int PatternLength() const;
    void StoreWorker();
    void FlashEnd(firmware::TFlashEndStatus Status, uint16_t DevError);
    void MenuRead();
    void MenuWrite();
    void MenuWritePackage();
    // "Szukaj urządzeń...": the search of the bus, whose result is shown in a box at its end.
    void SearchForDevices();
    // "Ustawienia > Port": reopening the port would pull it from under a store or the port
    // doctor, so the item waits for both.
    void MenuPort();
    void PortEnablingRefresh();

    // Teardown runs these backwards: the status timer stops first, then the store worker
    // (it hands calls to this window and uses the chain), then the chain. Persistence is a
    // child of the window; it saves when the window closes, while all of them still exist.
    std::unique_ptr<ledmodule::Klv05Session> FSession;
    std::unique_ptr<threads::TQVThread> FStoreWorker;
    std::unique_ptr<QTimer> FTimerSts;
    storage::TQVDataStorageXml* QVDS = nullptr;
    // False until the rows exist: meanwhile the pattern-length change and the row enabling
    // of the status refresh do nothing.
    bool FRowsBuilt = false;

    QPointer<TInfoForm> FSendingForm;
    QByteArray FRekordKonfig_RAW;
    protocol::TAdrISRec_ProgInfo FInfoToWrite;
    // The programmer's result of the store under way, shown by the store worker once it has
    // looked at the module afterwards.
    firmware::TFlashEndStatus FStoreStatus = firmware::feTimeOut;
    uint16_t FStoreDevError = 0;
    bool FStoreEnded = false;
    QString FPortNaTenRaz;
    QString FSavedPort;
    bool FPortZamieniony = false;
    // The search running was started from the menu: its end shows what it found.
    bool FSearchFromMenu = false;
    QObject* od = nullptr;
    QObject* sd = nullptr;
    TQVKody* FKeyCodes = nullptr;
};

} // namespace klv05::ui

#endif
