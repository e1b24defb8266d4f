/*
 * Runs the main window, an editor for the timing and the LED rows of one record, with menus, a
 * status line and commands around it. The controls hold the edited data; WindowToRecord and
 * RecordToWindow translate it to and from a TSimple_Konfig, and the files, the stored settings and
 * the module all use that pair. FSession gives access to the port, link, master, device and
 * programmer, and device events, a timer and the commands lead to StatusRefresh, which sets the
 * enabling anew. A store runs on FStoreWorker with a copy of the record and reaches widgets
 * through ForceMainThread. closeEvent stops a store or a search before it closes the port.
 */
#include "ui/MainForm.h"

#include "busmaster/QVAdrISServer.h"
#include "framework/event_handler.h"
#include "framework/program_info.h"
#include "ledmodule/klv05_session.h"
#include "ledmodule/klv_file.h"
#include "ledmodule/module_store.h"
#include "link/adris_link.h"
#include "storage/QVDataStorageXML.h"
#include "threads/QVThread.h"
#include "threads/main_thread.h"
#include "threads/wait_serving.h"
#include "ui/PortDoctorForm.h"
#include "ui/QVAdrISServerSzukUrzForm.h"
#include "ui/QVUpdateDialog.h"
#include "ui/about_dialog.h"
#include "ui/action_button.h"
#include "ui/info_form.h"
#include "ui/key_codes.h"
#include "ui/led_indicator.h"
#include "ui/message_boxes.h"
#include "ui/spin_edit.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"
#include "ui/window_storage.h"
#include "update/QVUpdate.h"
#include "xml/qvXML.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <new>
#include <utility>

namespace klv05::ui {

using ledmodule::TSimple_Konfig;
using ledmodule::TLed;

namespace {

// The dynamic property that holds a control's row index; eventFilter finds the row of a pattern
// edit by it.
const char* const kTag = "Tag";

QFont BoldWindowFont()
{
    QFont f = WindowFont();
    f.setBold(true);
    return f;
}

// Colours through the palette, so the window scale's fonts still apply.
void SetTextColor(QWidget* w, QPalette::ColorRole role, const QColor& c)
{
    // The Disabled group is left out, so a disabled control keeps the greyed colour of the style.
    QPalette p = w->palette();
    p.setColor(QPalette::Active, role, c);
    p.setColor(QPalette::Inactive, role, c);
    w->setPalette(p);
}

// Made without a parent; the layout it is added to hands it to the panel's widget.
QLabel* BoldLabel(const QString& text)
{
    auto* l = new QLabel(text);
    l->setFont(BoldWindowFont());
    return l;
}

// A caption of a column: wrapped, centred over its column.
QLabel* ColumnCaption(const QString& text)
{
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    return l;
}

// The file dialogs' settings the window keeps between runs ("od.InitialDir").
class TFileDialogSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString InitialDir MEMBER InitialDir)
public:
    // The name is the first part of the property path listed in SetUpPersistence, such as
    // "od.InitialDir". Q_OBJECT in a .cpp file is also why MainForm.moc is included at the end.
    TFileDialogSettings(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }
    QString InitialDir;
};

const QString kFilter = QStringLiteral("*.klv (*.klv)");
// MenuWrite appends it to a name typed without an extension.
const QString kDefaultExt = QStringLiteral("klv");

} // namespace

// ---- the window's rules ----

QString RowName(int i)
{
    // Rows 0 to 8 are L0 to L8, and numbering starts again after them: row 9 is H0, row 14 is H5.
    return i < 9 ? QStringLiteral("L%1").arg(i) : QStringLiteral("H%1").arg(i - 9);
}

bool MaLed5V(int i)
{
    // The same border as in RowName: only the H rows have the option.
    return i >= 9 && i < TMainForm::kRows;
}

TRowEnabled RowEnabling(bool ledChecked, bool sharedTime, bool deviceOK)
{
    // The dividers of a row count only while it is used and does not share the common time.
    // Sending depends on the device alone, so an unticked row can be sent as well.
    return {ledChecked, ledChecked && !sharedTime, deviceOK};
}

QColor PatternColor(const QString& text, int patternLength)
{
    // Exactly the pattern's length is still black: with 10 steps, 10 characters are black and 11
    // are red. The text itself is not cut.
    return text.size() > patternLength ? QColor(Qt::red) : QColor(Qt::black);
}

// Backspace, Enter and control combinations bring no text or unprintable characters, so they pass
// and editing keeps working; a printable character other than 0 and 1 is refused.
bool PatternKeyDiscarded(const QString& typed)
{
    for (const QChar c : typed) {
        if (c.isPrint() && c != u'0' && c != u'1')
            return true;
    }
    return false;
}

// The port comes first: without a connection the device state does not matter.
QColor IndicatorColor(bool portConnected, bool deviceOK)
{
    if (!portConnected)
        return Qt::red;
    return deviceOK ? QColor(0x00, 0xFF, 0x00) : QColor(Qt::yellow);
}

// progOK is looked at only when progOKPresent is set; without it the colour is blue and not a
// verdict.
QColor ProgInfoColor(bool progOKPresent, bool progOK)
{
    if (!progOKPresent)
        return Qt::blue;
    return progOK ? QColor(0x00, 0x80, 0x00) : QColor(Qt::red);
}

// The counterpart of the four bit tests in RecordToWindow; a new option bit has to be added in
// both places.
uint8_t CfgFromBoxes(bool led, bool negacja, bool sharedTime, bool led5V)
{
    return uint8_t((led ? ledmodule::kCfgUsed : 0) | (negacja ? ledmodule::kCfgNegated : 0) |
                   (sharedTime ? ledmodule::kCfgSharedTime : 0) | (led5V ? ledmodule::kCfgLed5V : 0));
}

// Compares the end of the text, so keys typed before the code do no harm: with the code "ABC",
// "xxabc" matches. An empty code is refused first, because every text ends with an empty one.
bool ServiceCodeMatches(const QString& wpisane, const QString& code)
{
    return !code.isEmpty() && wpisane.endsWith(code, Qt::CaseInsensitive);
}

TServiceEnabled ServiceEnabling(bool portConnected, bool storing, bool searchRunning, bool devicePresent)
{
    // A search needs an open port that neither a store nor another search is using, while the
    // module's information needs only a present device.
    return {!storing, portConnected && !storing && !searchRunning, devicePresent};
}

// The environment wins over the section, and the section over the built-in defaults; a null sekcja
// is allowed. KluczPubliczny has neither a default nor an environment value, so it may come back
// empty.
TUpdateSettings UpdateSettings(const xml::TqvXMLNode* sekcja, const QString& envUri, const QString& envFtp)
{
    TUpdateSettings u{QString::fromLatin1(update::kDefaultUpdateURI), QString::fromLatin1(update::kDefaultUpdateHostFtp),
                      QString()};
    if (sekcja) {
        u.URI = sekcja->NodeValueDf(QStringLiteral("URI"), u.URI).trimmed();
        u.HostFtp = sekcja->NodeValueDf(QStringLiteral("HostFtp"), u.HostFtp).trimmed();
        u.KluczPubliczny = sekcja->NodeValueDf(QStringLiteral("KluczPubliczny"), QString()).trimmed();
        // A value left empty in the file means the default.
        if (u.URI.isEmpty())
            u.URI = QString::fromLatin1(update::kDefaultUpdateURI);
        if (u.HostFtp.isEmpty())
            u.HostFtp = QString::fromLatin1(update::kDefaultUpdateHostFtp);
    }
    if (!envUri.isEmpty())
        u.URI = envUri;
    if (!envFtp.isEmpty())
        u.HostFtp = envFtp;
    return u;
}

// Only gathers the inputs. An unset environment variable reads as an empty string, which
// UpdateSettings takes as no override.
TUpdateSettings ReadUpdateSettings()
{
    const xml::TqvXMLNode* sekcja =
        storage::WspolnyXML().Xml().NodeByName(QString::fromLatin1(kUpdateSettingsSection), false);
    return UpdateSettings(sekcja, qEnvironmentVariable("KLV05_UPDATE_URI"),
                                  qEnvironmentVariable("KLV05_UPDATE_FTP"));
}

// ---- the window ----

TMainForm::TMainForm(const QString& portNaTenRaz, QWidget* parent)
    : QMainWindow(parent), FPortNaTenRaz(portNaTenRaz)
{
    setObjectName(QStringLiteral("MainForm"));
    setFont(WindowFont());

    // The session, the store worker and the updater come before the menus and controls, whose
    // handlers use them.
    SetUpComponents();
    SetUpUpdate();
    // Has to run before BuildTopStrip, which puts the action aWriteToModule on its button.
    BuildMenus();
    FKeyCodes = new TQVKody(this);
    FKeyCodes->OnCode = framework::Handler(this, &TMainForm::ServiceCodeEntered);

    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);
    v->addWidget(BuildTopStrip());

    auto* pages = new QTabWidget(central);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(2, 2, 2, 2);
    // Has to come before BuildLedPanel: each new row takes the length of its first pattern from
    // cbLength, which this panel creates.
    boxLayout->addWidget(BuildGlobalPanel());
    BuildLedPanel();
    boxLayout->addWidget(pnLedy);
    boxLayout->addStretch(1);
    scroll->setWidget(box);
    pages->addTab(scroll, QStringLiteral("Simple"));
    v->addWidget(pages, 1);
    setCentralWidget(central);
    // QMainWindow counts the menu bar in its own height, so it is added to the 577 pixels.
    resize(1125, 577 + menuBar()->sizeHint().height());

    // FormCreate
    setWindowTitle(framework::GlobalProgramInfo().NazwaProgramuZWersja());
    StatusRefresh();
    FSendingForm = nullptr;
    // From here on StatusRefresh and the length list may touch the rows. The refresh above still
    // skipped them, hence the separate RowEnablingAll.
    FRowsBuilt = true;
    RowEnablingAll();

    // Last, because the handlers it installs read and write controls that must all exist by then.
    SetUpPersistence();
}

// The members go in their declared order backwards (MainForm.h); an update conversation
// still running is broken off first, while the window it hands its changes to is whole.
TMainForm::~TMainForm()
{
    QVUpdateDialog1->Finish();
}

// True until StoreWorker has returned, so the time in which its result box is open counts as
// storing too.
bool TMainForm::Storing() const
{
    return FStoreWorker->Running();
}

TInfoForm* TMainForm::SendingForm() const
{
    return FSendingForm;
}

void TMainForm::SetUpComponents()
{
    // The chain as the configurator sets it up (its settings: ledmodule/klv05_session.h).
    FSession = std::make_unique<ledmodule::Klv05Session>(ledmodule::Klv05SessionSettings{}, this);
    ledmodule::TQVZentUrz_01_047_02_KLV05& urz = FSession->Device();
    // StatusRefresh reads the whole state anew, so it does not matter which of these events came,
    // in what order or how often.
    urz.OnUrzConn = framework::Handler(this, &TMainForm::StatusRefresh);
    urz.OnUrzLost = framework::Handler(this, &TMainForm::StatusRefresh);
    urz.OnUrzStsChange = framework::Handler(this, &TMainForm::StatusRefresh);
    // Leaves the result in the FStore fields, which StoreWorker reads once Store has returned.
    FSession->Programmer().OnFlashEnd = framework::Handler(this, &TMainForm::FlashEnd);
    // The search window closes at the search's end, so its result is told in a box. The box
    // comes after the call: the master holds its search (and the link's worker) until the
    // call returns, and the box waits for the user.
    FSession->Master().SetOnSzukKoniec(
        framework::Handler([this](const busmaster::TSzukUrzList& lista, bool aborted) {
            // Reads and clears the flag in one step, so a search that the menu did not start is
            // not reported.
            if (!std::exchange(FSearchFromMenu, false))
                return;
            // The result is worked out now and captured by value, because lista is a reference and
            // the queued call runs after this handler has returned.
            QMetaObject::invokeMethod(this, [this, result = SearchResult(lista, aborted)] {
                // Not when the window closed meanwhile (closing breaks a search off).
                if (isVisible())
                    ShowInformation(this, result.Tekst, result.Szczegoly);
            }, Qt::QueuedConnection);
        }));

    FStoreWorker = std::make_unique<threads::TQVThread>();
    FStoreWorker->setObjectName(QStringLiteral("QVThSendData"));
    FStoreWorker->SetUserData(QVariant());
    // OnTerminate leads to StatusRefresh, which touches widgets and so belongs on the main thread.
    FStoreWorker->SetOnTerminateSynch(true);
    FStoreWorker->OnExecute2 = framework::Handler(this, &TMainForm::StoreWorker);
    // What waited for the store (the port's settings, the port doctor) is offered again.
    FStoreWorker->OnTerminate = framework::Handler(this, &TMainForm::StatusRefresh);

    // Two objects, so reading and writing each remember a folder of their own.
    od = new TFileDialogSettings(QStringLiteral("od"), this);
    sd = new TFileDialogSettings(QStringLiteral("sd"), this);

    FTimerSts = std::make_unique<QTimer>();
    // No handler is set here for the port's own connection state, so a refresh once a second picks
    // it up.
    FTimerSts->setInterval(1000);
    connect(FTimerSts.get(), &QTimer::timeout, this, &TMainForm::StatusRefresh);
    FTimerSts->start();
}

void TMainForm::SetUpUpdate()
{
    QVUpdate1 = new update::TQVUpdate(this);
    QVUpdate1->setObjectName(QStringLiteral("QVUpdate1"));
    QVUpdate1->SetProgramID(QStringLiteral("00-000-00-"));
    QVUpdate1->SetProgramID_Auto(true);
    QVUpdate1->SetTimeOut(5000);
    QVUpdate1->SetKopiaZrob(true);
    QVUpdate1->SetKopiaStr(QStringLiteral(".OLD"));
    QVUpdate1->SetPobierzBraki(true);
    QVUpdate1->SetCMDDodajParams(true);
    QVUpdate1->SetPlikiVerExt(QStringLiteral(".puv"));
    QVUpdate1->SetPlikiAktBackExt(QStringLiteral(".puu"));
    const TUpdateSettings settings = ReadUpdateSettings();
    QVUpdate1->SetURI(settings.URI);
    QVUpdate1->SetHostFtp(settings.HostFtp);
    // Without a configured key the component keeps the one it has.
    if (!settings.KluczPubliczny.isEmpty())
        QVUpdate1->SetKluczPubliczny(settings.KluczPubliczny);
    QVUpdate1->Loaded();
    // The running executable; on Linux its name has no extension.
    const QString program = QVUpdate1->ProgramPath();
    // Pairs the bare file name with the full path, so the entry follows an executable that was
    // renamed or moved.
    QVUpdate1->Pliki.Add(update::TPlikInfo(QFileInfo(program).fileName(), framework::GlobalProgramInfo().Wersja(), program));

    QVUpdateDialog1 = new TQVUpdateDialog(this);
    QVUpdateDialog1->SetQVUpdate(QVUpdate1);
    QVUpdateDialog1->SetAutoCloseAfterAkt(true);
    // Leaves through close(), so closeEvent first stops a store or search that is still running.
    QVUpdateDialog1->OnAktualizacjaEnd = framework::Handler([this] { close(); });
}

void TMainForm::SetUpPersistence()
{
    QVDS = NewPlacedStorage(this);
    QVDS->SetAutoSekcja(true);
    QVDS->SetMainDataStorage(true);
    // The port data is among the stored properties, which is why the hooks below have to swap it
    // when the port was given for this run only.
    QVDS->SetWlasciwosci({QStringLiteral("cp.PolozenieKonf232X"), QStringLiteral("cp.PolozenieKonf232Y"),
                          QStringLiteral("cp.PortData"), QStringLiteral("od.InitialDir"),
                          QStringLiteral("sd.InitialDir")});
    QVDS->OnCzytajZmienne = framework::Handler([this](xml::TqvXMLNode& node) {
        TSimple_Konfig k;
        // When the node is absent, the window is still filled, from a newly constructed record.
        if (const xml::TqvXMLNode* simple = std::as_const(node).NodeByName(QStringLiteral("Simple")))
            k.CzytajZXML(*simple);
        RecordToWindow(k);
    });
    QVDS->OnZapiszZmienne = framework::Handler([this](xml::TqvXMLNode& node) {
        TSimple_Konfig k;
        WindowToRecord(k);
        k.ZapiszDoXML(node.ByName(QStringLiteral("Simple")));
    });
    // A port used only for this run never replaces the stored one in the settings.
    QVDS->BeforeZapiszWsz = framework::Handler([this] {
        serial::TComPort& cp = FSession->Port();
        // When another port has been chosen since the start, the comparison fails and that choice
        // is stored like any other.
        FPortZamieniony = !FPortNaTenRaz.isEmpty() && cp.PortData() == FPortNaTenRaz;
        if (FPortZamieniony)
            cp.SetPortData(FSavedPort);
    });
    QVDS->AfterZapiszWsz = framework::Handler([this] {
        // Puts the port of this run back after saving. The flag tells whether the hook above made
        // the swap, so an ordinary save leaves the port alone.
        if (FPortZamieniony)
            FSession->Port().SetPortData(FPortNaTenRaz);
        FPortZamieniony = false;
    });
    QVDS->AfterCzytajWsz = framework::Handler([this] {
        serial::TComPort& cp = FSession->Port();
        if (!FPortNaTenRaz.isEmpty()) {
            // Taken before the override, as this is the value BeforeZapiszWsz writes back into the
            // settings.
            FSavedPort = cp.PortData();
            cp.SetPortData(FPortNaTenRaz);
        }
        // Opened only after the stored port, or the one given for this run, is in place.
        FSession->Open();
        StatusRefresh();
    });
}

void TMainForm::BuildMenus()
{
    QMenu* dataMenu = menuBar()->addMenu(QStringLiteral("Dane"));
    aWyczysc = dataMenu->addAction(QStringLiteral("Wyczyść"), this, [this] {
        // Asked first, since Wyczysc overwrites every row and keeps no copy of the old values.
        if (AskConfirmation(this, QStringLiteral("Czy chcesz usunąć wszystkie nastawy?")))
            Wyczysc();
    });
    dataMenu->addSeparator();
    aCzytaj = dataMenu->addAction(QStringLiteral("Czytaj z pliku"), this, &TMainForm::MenuRead);
    aZapisz = dataMenu->addAction(QStringLiteral("Zapisz do pliku"), this, &TMainForm::MenuWrite);
    dataMenu->addSeparator();
    aWriteToModule = dataMenu->addAction(QStringLiteral("Zapisz nastawy w moduliku"), this,
                                     &TMainForm::WriteSettingsToModule);
    QMenu* settings = menuBar()->addMenu(QStringLiteral("Ustawienia"));
    aPort = settings->addAction(QStringLiteral("Port"), this, &TMainForm::MenuPort);
    // A store or the port doctor may have started since the last refresh, so the entry is judged
    // again whenever the menu opens.
    connect(settings, &QMenu::aboutToShow, this, &TMainForm::PortEnablingRefresh);
    QMenu* pomoc = menuBar()->addMenu(QStringLiteral("Pomoc"));
    // Called here because it inserts its menu before the action of "Pomoc", which therefore has to
    // exist already.
    BuildServiceMenu(pomoc->menuAction());
    aUpdate = pomoc->addAction(QStringLiteral("Sprawdź dostępność aktualizacji"), this,
                                     [this] { QVUpdateDialog1->Execute(); });
    pomoc->addSeparator();
    aOProgramie = pomoc->addAction(QStringLiteral("O programie"), this, [this] {
        TAboutDialog dlg(this);
        CentreOver(&dlg, this);
        dlg.exec();
    });
}

// Before "Pomoc", hidden: only the service code brings it up.
void TMainForm::BuildServiceMenu(QAction* before)
{
    mService = new QMenu(QStringLiteral("Serwis"), this);
    menuBar()->insertMenu(before, mService);
    // The entries of the link, the master and the device: each opens its window through the
    // window hooks, and does nothing where the program has no such window.
    aParametryAdrIS = mService->addAction(QStringLiteral("Parametry AdrIS..."), this,
                                         [this] { FSession->Link().Konfiguruj(); });
    aPodgladIO = mService->addAction(QStringLiteral("Podgląd I/O"), this, [this] { FSession->Link().Debug_Pokaz(); });
    aDiagnostyka = mService->addAction(QStringLiteral("Diagnostyka AdrIS"), this,
                                      [this] { FSession->Link().Diag_Pokaz(); });
    mService->addSeparator();
    aDevices = mService->addAction(QStringLiteral("Urządzenia na magistrali"), this,
                                     [this] { FSession->Master().Info_Pokaz(); });
    aSearch = mService->addAction(QStringLiteral("Szukaj urządzeń..."), this, &TMainForm::SearchForDevices);
    mService->addSeparator();
    aModuleInfo = mService->addAction(QStringLiteral("Informacje o module"), this,
                                    [this] { FSession->Device().UrzInfo_Pokaz(); });
    mService->addSeparator();
    aDiagnozaPortu = mService->addAction(QStringLiteral("Diagnoza portu..."), this, &TMainForm::DiagnozaPortu);
    aPackage = mService->addAction(QStringLiteral("Zapisz pakiet diagnostyczny..."), this, [this] { MenuWritePackage(); });
    // The states are worked out again on opening, for instance after a search that ended since the
    // last refresh.
    connect(mService, &QMenu::aboutToShow, this, &TMainForm::ServiceEnablingRefresh);
    mService->menuAction()->setVisible(false);
}

void TMainForm::MenuPort()
{
    // Tested again although the action gets disabled, as its state dates from the last refresh.
    if (Storing() || FPortHeldByDoctor)
        return;
    FSession->Port().Konfiguruj(true);
}

// Keeps the settings out of reach while a store uses the port and while the port doctor holds it.
void TMainForm::PortEnablingRefresh()
{
    if (aPort)
        aPort->setEnabled(!Storing() && !FPortHeldByDoctor);
}

// Starts one search at a time; its result arrives through the handler that SetUpComponents gave
// the master.
void TMainForm::SearchForDevices()
{
    busmaster::TQVAdrISServer& master = FSession->Master();
    if (master.SearchRunning())
        return;
    // Set before the start: a search that ends inside Szukanie_Start calls its handler at once,
    // and the handler reads this flag.
    FSearchFromMenu = true;
    master.Szukanie_Start();
    // Refused (no link): nothing to report. A search that ended inside the call reported.
    if (!master.SearchRunning())
        FSearchFromMenu = false;
}

void TMainForm::ServiceCodeEntered(const QString& code)
{
    if (!FSession->Link().SerwisDziala() || !ServiceCodeMatches(code, ServiceCodeText))
        return;
    // A toggle: typing the code a second time hides the menu again.
    mService->menuAction()->setVisible(!ServiceVisible());
    ServiceEnablingRefresh();
}

bool TMainForm::ServiceVisible() const
{
    return mService && mService->menuAction()->isVisible();
}

void TMainForm::ServiceEnablingRefresh()
{
    // Also reached from StatusRefresh, so the entries change even while the menu is open.
    if (!mService)
        return;
    const TServiceEnabled e = ServiceEnabling(FSession->Port().Connected(), Storing(),
                                            FSession->Master().SearchRunning(),
                                            FSession->Device().UrzSts() != busmaster::TUrzSts::usBrak);
    aParametryAdrIS->setEnabled(e.Parametry);
    aSearch->setEnabled(e.Search);
    aModuleInfo->setEnabled(e.ModuleInfo);
    // Not while a store needs the port.
    aDiagnozaPortu->setEnabled(!Storing());
    PortEnablingRefresh();
}

void TMainForm::DiagnozaPortu()
{
    // The store worker needs the port that this command would close.
    if (Storing())
        return;
    // A window closed already waits only for its deletion.
    if (FPortDoctor && FPortDoctor->isVisible()) {
        // One examination at a time: an open window is brought to the front instead of a second
        // one being made.
        FPortDoctor->raise();
        FPortDoctor->activateWindow();
        return;
    }
    // The examination opens the port itself, with the speed and echo setting the module is
    // reached with; the session lets it go meanwhile and opens it again afterwards.
    // The port's settings stay as they are until the examination gives the port back.
    FSession->Port().Close();
    // Blocks the port settings until the callback below clears it, so that the session reopens the
    // port with the settings it had.
    FPortHeldByDoctor = true;
    PortEnablingRefresh();
    FPortDoctor = new TPortDoctorForm(PortDoctorSettings(), [this] {
        FPortHeldByDoctor = false;
        PortEnablingRefresh();
        FSession->Open();
        StatusRefresh();
    }, this);
    // Makes it a window of its own although it has a parent; the parent still owns it.
    FPortDoctor->setWindowFlag(Qt::Window);
    // Over the middle of the main window the first time; a stored place, read as the window
    // shows, wins.
    FPortDoctor->adjustSize();
    // Moved by its middle: a window of 400 x 300 over a main window centred at (800, 500) gets its
    // corner near (600, 350).
    QRect frame(QPoint(), FPortDoctor->size());
    frame.moveCenter(frameGeometry().center());
    FPortDoctor->move(frame.topLeft());
    FPortDoctor->show();
}

// Returns a copy of the values in use now, so the examination does not read the session's objects
// for them.
diagnostics::DoctorSettings TMainForm::PortDoctorSettings() const
{
    diagnostics::DoctorSettings s;
    s.port = FSession->Port().PortData();
    s.baudRate = FSession->Port().BaudRate();
    s.echoDiscard = FSession->Link().Echo_Odrzuc();
    s.timeoutMs = FSession->Link().TimeOut();
    s.address = FSession->Device().Adres();
    s.bootloaderAddress = FSession->Programmer().BL_Adres();
    return s;
}

QWidget* TMainForm::BuildTopStrip()
{
    auto* strip = new QWidget;
    auto* h = new QHBoxLayout(strip);
    h->setContentsMargins(0, 0, 0, 0);

    auto* left = new QWidget;
    auto* l = new QHBoxLayout(left);
    l->setContentsMargins(4, 2, 4, 2);
    LedSts = new TLedIndicator;
    l->addWidget(LedSts);
    l->addWidget(BoldLabel(QStringLiteral("Program:")));
    // StatusRefresh returns early while this pointer or aWriteToModule is null, which covers
    // events that come before the strip is built.
    eProgInfo = new QLineEdit;
    eProgInfo->setReadOnly(true);
    eProgInfo->setFont(FixedPitchFont(true));
    l->addWidget(eProgInfo, 1);
    h->addWidget(left, 1);

    // The menu's store command as a button: one action, enabled in one place.
    bWriteToModule = new QPushButton;
    ShowAction(bWriteToModule, aWriteToModule);
    bWriteToModule->setFlat(true);
    bWriteToModule->setFont(BoldWindowFont());
    SetTextColor(bWriteToModule, QPalette::ButtonText, QColor(0x00, 0x80, 0x00));
    bWriteToModule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bWriteToModule->setMinimumHeight(28);
    h->addWidget(bWriteToModule, 1);
    return strip;
}

QWidget* TMainForm::BuildGlobalPanel()
{
    auto* panel = new QFrame;
    panel->setFrameShape(QFrame::StyledPanel);
    auto* g = new QGridLayout(panel);
    auto* lDzielnik = new QLabel(QStringLiteral("Dzielnik czasu do algorytmu:"));
    const QString hintDzielnik = QStringLiteral(
        "Podstawa czasu to 1ms i tyle świeci każdy krok w algorytmie. Dzielnik wydłuża ten czas. (domyślnie: 100)");
    seDzielnik = new TSpinEdit;
    // WindowToRecord stores the shown value less 1, so 1 to 65535 becomes 0 to 65534 and fits 16
    // bits.
    seDzielnik->SetRange(1, 65535);
    seDzielnik->SetStep(1);
    seDzielnik->SetDecimals(0);
    seDzielnik->SetValue(99);
    seDzielnik->setToolTip(hintDzielnik);
    lDzielnik->setToolTip(hintDzielnik);
    auto* lLength = new QLabel(QStringLiteral("Długość algorytmu:"));
    const QString hintLength = QStringLiteral("Ilość kroków w algorytmie. (domyślnie: 10)");
    cbLength = new QComboBox;
    // Length n sits at index n - 1; PatternLength and RecordToWindow both count on that.
    for (int n = 1; n <= TSimple_Konfig::kPatternBits; ++n)
        cbLength->addItem(QString::number(n));
    // Starts with the longest pattern. It is set before the signal is connected, so no handler
    // runs for it.
    cbLength->setCurrentIndex(cbLength->count() - 1);
    cbLength->setToolTip(hintLength);
    lLength->setToolTip(hintLength);
    connect(cbLength, &QComboBox::currentIndexChanged, this, [this] {
        // The list exists before the rows do, and recolouring would use pattern edits that are
        // still null.
        if (FRowsBuilt)
            PatternColorAll();
    });
    auto* uwaga = new QLabel(QStringLiteral("UWAGA! Po zmianie tych nastaw trzeba wysłać wszystkie nastawy do modułu."));
    uwaga->setFont(BoldWindowFont());
    uwaga->setAutoFillBackground(true);
    QPalette p = uwaga->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    p.setColor(QPalette::Window, Qt::white);
    uwaga->setPalette(p);
    g->addWidget(lDzielnik, 0, 0);
    g->addWidget(seDzielnik, 0, 1);
    g->addWidget(lLength, 1, 0);
    g->addWidget(cbLength, 1, 1);
    g->addWidget(uwaga, 0, 2, 2, 1);
    g->setColumnStretch(3, 1);
    return panel;
}

// Grid row 0 holds the group headers, row 1 the captions and row 2 + i the LED row i. The groups,
// the captions and the controls of BuildRow use the same twelve columns, so a new column has to be
// added in all three.
void TMainForm::BuildLedPanel()
{
    auto* panel = new QFrame;
    panel->setFrameShape(QFrame::StyledPanel);
    pnLedy = panel;
    auto* g = new QGridLayout(panel);
    g->setVerticalSpacing(2);
    g->setHorizontalSpacing(6);

    // Group headers over their columns.
    const struct
    {
        const char* text;
        int column, span;
    } groups[] = {{"LED", 0, 1}, {"Algorytm pracy", 1, 1}, {"Opcje", 2, 3}, {"Parametry", 5, 6}, {"Podgląd", 11, 1}};
    // The spans join up: "Opcje" covers columns 2 to 4, "Parametry" 5 to 10 and "Podgląd" the last
    // one, 11.
    for (const auto& gr : groups) {
        QLabel* l = BoldLabel(QString::fromUtf8(gr.text));
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Raised);
        g->addWidget(l, 0, gr.column, 1, gr.span);
    }
    const QString captions[] = {
        QString(),
        QStringLiteral("\"0\" - nie świeci przez krok; \"1\" - świeci"),
        QStringLiteral("Negacja sterowania"),
        QStringLiteral("Wspólny dzielnik czasu"),
        QStringLiteral("Led 5V"),
        QStringLiteral("Dzielnik czasu \"0\""),
        QStringLiteral("Dzielnik czasu \"1\""),
        QStringLiteral("Krok zapalania [%]"),
        QStringLiteral("Krok gaszenia [%]"),
        QStringLiteral("Dzielnik czasu przejścia"),
        QStringLiteral("Max jasność [%]"),
        QString(),
    };
    for (int c = 0; c < int(std::size(captions)); ++c) {
        // An empty caption only holds its column's place, since the array index is the column.
        if (!captions[c].isEmpty())
            g->addWidget(ColumnCaption(captions[c]), 1, c);
    }
    for (int i = 0; i < kRows; ++i)
        BuildRow(i, g, 2 + i);
    g->setColumnStretch(1, 1);
    g->setColumnMinimumWidth(1, 230);
    FitRowHeights();
}

// The rows' pitch is a check box's height plus the grid's 2 pixels, as designed: every
// control of a row is as tall as the check box (not shorter than its text needs), so the
// fifteen rows fit the designed window without scrolling.
void TMainForm::FitRowHeights()
{
    for (TRow& r : FSimple_Komp) {
        // With a check box hint of 20 and a font height of 16 the row is max(20, 16 + 6) = 22
        // pixels high.
        const int h = std::max(r.cbLed->sizeHint().height(), r.seDiv0->fontMetrics().height() + 6);
        for (QWidget* c : {static_cast<QWidget*>(r.cbLed), static_cast<QWidget*>(r.ePattern),
                           static_cast<QWidget*>(r.cbNegacja), static_cast<QWidget*>(r.cbWspolny),
                           static_cast<QWidget*>(r.cbLed5V), static_cast<QWidget*>(r.seDiv0),
                           static_cast<QWidget*>(r.seDiv1), static_cast<QWidget*>(r.seFadeOn),
                           static_cast<QWidget*>(r.seFadeOff), static_cast<QWidget*>(r.seFadeDiv),
                           static_cast<QWidget*>(r.seMaxBrightness), static_cast<QWidget*>(r.bWyslij)})
            c->setFixedHeight(h);
    }
}

// The constructor sets the font while pnLedy is still null, so that change is passed over. With
// this window as context, the queued call is dropped if the window dies first.
void TMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // After the window scale has reached the controls with fonts of their own as well.
    if (event->type() == QEvent::FontChange && pnLedy)
        QTimer::singleShot(0, this, &TMainForm::FitRowHeights);
}

// One row from the row description; every row is built the same way.
void TMainForm::BuildRow(int i, QGridLayout* grid, int gridRow)
{
    TRow& r = FSimple_Komp[std::size_t(i)];
    auto spin = [](double lo, double hi) {
        auto* s = new TSpinEdit;
        s->SetRange(lo, hi);
        s->SetStep(1);
        s->SetDecimals(0);
        s->setMinimumWidth(64);
        return s;
    };
    r.cbLed = new QCheckBox(RowName(i) + u':');
    r.cbLed->setFont(FixedPitchFont(true));
    r.ePattern = new QLineEdit;
    r.ePattern->setFont(FixedPitchFont());
    // Admits every digit, also in pasted text; typed keys are narrowed to 0 and 1 in eventFilter.
    r.ePattern->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), r.ePattern));
    r.cbNegacja = new QCheckBox(QStringLiteral("Negacja"));
    r.cbWspolny = new QCheckBox(QStringLiteral("Wspólny czas"));
    r.cbLed5V = new QCheckBox(QStringLiteral("Led 5V"));
    // Dividers are edited as shown values from 1 to 65536; DivFromShown and DivToShown translate
    // them for the record.
    r.seDiv0 = spin(1, 65536);
    r.seDiv1 = spin(1, 65536);
    r.seFadeOn = spin(1, 100);
    r.seFadeOff = spin(1, 100);
    r.seFadeDiv = spin(1, 65536);
    r.seMaxBrightness = spin(1, 100);
    r.bWyslij = new QPushButton(QStringLiteral("Wyślij"));

    // The array index is the grid column, so the order has to match the captions in BuildLedPanel.
    QWidget* const controls[] = {r.cbLed,  r.ePattern, r.cbNegacja, r.cbWspolny,  r.cbLed5V,       r.seDiv0,
                                 r.seDiv1, r.seFadeOn, r.seFadeOff, r.seFadeDiv, r.seMaxBrightness, r.bWyslij};
    for (int c = 0; c < int(std::size(controls)); ++c) {
        controls[c]->setProperty(kTag, i);
        grid->addWidget(controls[c], gridRow, c);
    }

    // clicked comes only from the user. setChecked does not raise it, so RecordToWindow can set
    // all boxes and update the enabling once at the end.
    connect(r.cbLed, &QCheckBox::clicked, this, [this, i] { RowEnablingFor(i); });
    connect(r.cbWspolny, &QCheckBox::clicked, this, [this, i] { RowEnablingFor(i); });
    connect(r.bWyslij, &QPushButton::clicked, this, [this, i] { WyslijLED(i); });
    connect(r.ePattern, &QLineEdit::textChanged, this, [this, i] { PatternColorFor(i); });
    r.ePattern->installEventFilter(this);

    r.cbLed->setChecked(false);
    // With a length of 10 this writes ten zeros. textChanged is already connected, so the colour
    // is set along with the text.
    r.ePattern->setText(QString(PatternLength(), u'0'));
    r.cbNegacja->setChecked(false);
    r.cbLed5V->setVisible(MaLed5V(i));
}

// Returning true swallows a refused key before the edit sees it. Other events go on to the base
// class, those that recolour the text included.
bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && edit->property(kTag).isValid()) {
        const int i = edit->property(kTag).toInt();
        if (event->type() == QEvent::KeyPress) {
            if (PatternKeyDiscarded(static_cast<QKeyEvent*>(event)->text()))
                return true;
        } else if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonRelease) {
            PatternColorFor(i);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Index 0 stands for one step, index 9 for ten.
int TMainForm::PatternLength() const
{
    return cbLength->currentIndex() + 1;
}

void TMainForm::PatternColorFor(int i)
{
    QLineEdit* e = FSimple_Komp[std::size_t(i)].ePattern;
    QPalette p = e->palette();
    // Sets the colour for all groups, so a text that is too long stays red in a disabled row as
    // well.
    p.setColor(QPalette::Text, PatternColor(e->text(), PatternLength()));
    e->setPalette(p);
}

void TMainForm::PatternColorAll()
{
    for (int i = 0; i < kRows; ++i)
        PatternColorFor(i);
}

void TMainForm::RowEnablingFor(int i)
{
    TRow& r = FSimple_Komp[std::size_t(i)];
    const TRowEnabled e = RowEnabling(r.cbLed->isChecked(), r.cbWspolny->isChecked(), FSession->Device().UrzOK());
    // The casts give the list one element type, which cannot be deduced from different widget
    // classes. cbLed is not in it: it has to stay usable so that an unused row can be ticked
    // again.
    for (QWidget* w : {static_cast<QWidget*>(r.ePattern), static_cast<QWidget*>(r.cbNegacja),
                       static_cast<QWidget*>(r.cbWspolny), static_cast<QWidget*>(r.cbLed5V),
                       static_cast<QWidget*>(r.seFadeOn), static_cast<QWidget*>(r.seFadeOff),
                       static_cast<QWidget*>(r.seMaxBrightness)})
        w->setEnabled(e.Pattern);
    r.seDiv0->setEnabled(e.Dzielniki);
    r.seDiv1->setEnabled(e.Dzielniki);
    r.bWyslij->setEnabled(e.Wyslij);
}

void TMainForm::RowEnablingAll()
{
    for (int i = 0; i < kRows; ++i)
        RowEnablingFor(i);
}

// The one place that brings the indicator, the program text and all enabling in line with the
// device. It only reads the session, so calling it too often does no harm.
void TMainForm::StatusRefresh()
{
    if (!eProgInfo || !aWriteToModule) // device events while the components are set up
        return;
    const ledmodule::TQVZentUrz_01_047_02_KLV05& urz = FSession->Device();
    const bool ok = urz.UrzOK();
    LedSts->SetColor(IndicatorColor(FSession->Port().Connected(), ok));
    const QString info = ok ? urz.UrzProgInfo().Info.ToString_Short() : QString();
    // setText drops the selection and moves the cursor, which the timer would otherwise do every
    // second while the user is copying the text.
    if (eProgInfo->text() != info)
        eProgInfo->setText(info);
    // False while the constructor is still putting the rows together.
    if (FRowsBuilt)
        RowEnablingAll();
    // Only the device counts here; a second store is refused in WriteSettingsToModule.
    aWriteToModule->setEnabled(ok);
    ServiceEnablingRefresh();
    QPalette p = eProgInfo->palette();
    p.setColor(QPalette::Text, ProgInfoColor(urz.ProgOKJest(), urz.ProgOK()));
    eProgInfo->setPalette(p);
}

// Fills in what the window shows and leaves the other fields, such as ID, as the caller prepared
// them.
void TMainForm::WindowToRecord(TSimple_Konfig& k) const
{
    // A shown 100 is stored as 99. The control's lower limit of 1 keeps the difference from going
    // below 0.
    k.CzasDiv_100ms = uint16_t(seDzielnik->IntValue() - 1);
    k.Pattern_Max = uint8_t(PatternLength());
    for (int i = 0; i < kRows; ++i) {
        const TRow& r = FSimple_Komp[std::size_t(i)];
        TLed& led = k.Ledy[std::size_t(i)];
        // "Led 5V" is taken also where the box is hidden, so a bit read from a file survives.
        led.cfg = CfgFromBoxes(r.cbLed->isChecked(), r.cbNegacja->isChecked(), r.cbWspolny->isChecked(),
                               r.cbLed5V->isChecked());
        // The whole text is converted, whatever pattern length is selected.
        led.Pattern = ledmodule::TextToPattern(r.ePattern->text());
        led.Czas0Div = ledmodule::DivFromShown(uint32_t(r.seDiv0->IntValue()));
        led.Czas1Div = ledmodule::DivFromShown(uint32_t(r.seDiv1->IntValue()));
        // The percent fields run from 1 to 100, so the narrowing to 8 bits loses nothing.
        led.FadeON_Krok = uint8_t(r.seFadeOn->IntValue());
        led.FadeOFF_Krok = uint8_t(r.seFadeOff->IntValue());
        led.CzasFadeDiv = ledmodule::DivFromShown(uint32_t(r.seFadeDiv->IntValue()));
        led.MaxJasnosc = uint8_t(r.seMaxBrightness->IntValue());
    }
}

// The reverse of WindowToRecord, also for records from files and stored settings, so the length is
// checked before it is used.
void TMainForm::RecordToWindow(const TSimple_Konfig& k)
{
    // Adds back the 1 that WindowToRecord takes off. Counting in double keeps a stored 65535 from
    // wrapping to 0.
    seDzielnik->SetValue(double(k.CzasDiv_100ms) + 1);
    // A length of 0 becomes 1 and one above kPatternBits becomes kPatternBits, so the index below
    // always names an item.
    const int length = std::clamp(int(k.Pattern_Max), 1, int(TSimple_Konfig::kPatternBits));
    cbLength->setCurrentIndex(length - 1);
    for (int i = 0; i < kRows; ++i) {
        TRow& r = FSimple_Komp[std::size_t(i)];
        const TLed& led = k.Ledy[std::size_t(i)];
        r.cbLed->setChecked(led.cfg & ledmodule::kCfgUsed);
        r.cbNegacja->setChecked(led.cfg & ledmodule::kCfgNegated);
        r.cbWspolny->setChecked(led.cfg & ledmodule::kCfgSharedTime);
        r.cbLed5V->setChecked(led.cfg & ledmodule::kCfgLed5V);
        // Uses the limited length, so the text agrees with the length list even when the record's
        // own value was out of range.
        r.ePattern->setText(ledmodule::PatternToText(led.Pattern, length));
        r.seDiv0->SetValue(ledmodule::DivToShown(led.Czas0Div));
        r.seDiv1->SetValue(ledmodule::DivToShown(led.Czas1Div));
        r.seFadeOn->SetValue(led.FadeON_Krok);
        r.seFadeOff->SetValue(led.FadeOFF_Krok);
        r.seFadeDiv->SetValue(ledmodule::DivToShown(led.CzasFadeDiv));
        r.seMaxBrightness->SetValue(led.MaxJasnosc);
    }
    // Both are needed: textChanged stays silent when a text is the same as before, though the
    // length may have changed, and setChecked does not raise clicked.
    PatternColorAll();
    RowEnablingAll();
}

// Changes the window only; the module keeps its settings until they are sent.
void TMainForm::Wyczysc()
{
    TSimple_Konfig k;
    k.Clear();
    RecordToWindow(k);
}

namespace {

// Runs a file command of the window; whatever it throws (out of memory included: an escaping
// exception would end the program) is told in a warning box that starts with `failed`, and
// the command counts as not done.
template <class Command>
bool TellFileFailures(QWidget* parent, const QString& failed, Command&& command)
{
    // bad_alloc is caught before std::exception, its base class; the other way round its own
    // message would never appear.
    try {
        return command();
    } catch (const std::bad_alloc&) {
        ShowWarning(parent, failed + QStringLiteral(": brak pamięci."));
    } catch (const std::exception& e) {
        ShowWarning(parent, failed + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        ShowWarning(parent, failed + QStringLiteral("."));
    }
    return false;
}

} // namespace

bool TMainForm::CzytajZPliku(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QString failed = QStringLiteral("Nie wczytano pliku \"%1\"").arg(shown);
    return TellFileFailures(this, failed, [&] {
        // The file is read completely into a separate record before any control changes.
        const ledmodule::KlvFileRead read = ledmodule::ReadKlvFile(path);
        if (!read) {
            ShowWarning(this, QStringLiteral("%1: %2.").arg(failed, read.Reason()));
            return false;
        }
        RecordToWindow(read.konfig);
        // Absent settings do not count as a failure: the record is shown, the user is told which
        // values are defaults, and the result is true.
        if (!read.missing.isEmpty())
            ShowWarning(this, QStringLiteral("W pliku \"%1\" brakowało nastaw, więc mają wartości domyślne: %2.")
                                  .arg(shown, read.missing.join(QStringLiteral(", "))));
        return true;
    });
}

bool TMainForm::ZapiszDoPliku(const QString& path)
{
    const QString failed = QStringLiteral("Nie zapisano pliku \"%1\"").arg(QDir::toNativeSeparators(path));
    return TellFileFailures(this, failed, [&] {
        TSimple_Konfig k;
        // Gives the fields that have no control a defined value before the window's values are
        // laid over them.
        k.Clear();
        WindowToRecord(k);
        k.ZapiszDoPliku(path);
        return true;
    });
}

// The dialogs; what goes wrong with the file is told in a box and the window keeps what it
// shows.
void TMainForm::MenuRead()
{
    // SetUpComponents stores only objects of this class in od and sd, so the static cast holds.
    auto* s = static_cast<TFileDialogSettings*>(od);
    const QString path = QFileDialog::getOpenFileName(this, QString(), s->InitialDir, kFilter);
    if (path.isEmpty())
        return;
    // Remembered before the file is read, so the folder is kept even when reading fails.
    s->InitialDir = QFileInfo(path).absolutePath();
    CzytajZPliku(path);
}

void TMainForm::MenuWrite()
{
    auto* s = static_cast<TFileDialogSettings*>(sd);
    // A dialog object instead of the static helper, so that a default suffix can be set: "lamp" is
    // saved as "lamp.klv".
    QFileDialog dlg(this, QString(), s->InitialDir, kFilter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(kDefaultExt);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    const QString path = dlg.selectedFiles().constFirst();
    s->InitialDir = QFileInfo(path).absolutePath();
    ZapiszDoPliku(path);
}

// Sends one row as the window shows it. The common divider and the pattern length are not part of
// the call, so a change to them reaches the module with a full store.
void TMainForm::WyslijLED(int i)
{
    // i also becomes an index and an 8-bit number below, so it has to be in range first.
    if (i < 0 || i >= kRows)
        return;
    TSimple_Konfig k;
    WindowToRecord(k);
    FSession->Device().WyslijLED(uint8_t(i), k.Ledy[std::size_t(i)]);
}

void TMainForm::WriteSettingsToModule()
{
    // A store already under way keeps its record.
    if (!FSession->Device().UrzOK() || Storing())
        return;
    TSimple_Konfig k;
    k.Clear();
    WindowToRecord(k);
    // Set after Clear and WindowToRecord, so neither can overwrite it.
    k.ID = TSimple_Konfig::kIDModule;
    // QByteArray copies the kSize bytes here, so nothing refers to the result of ToBytes after
    // this statement.
    FRekordKonfig_RAW = QByteArray(reinterpret_cast<const char*>(k.ToBytes().data()), TSimple_Konfig::kSize);
    // Like the record, taken before the worker starts: it reads both from its own thread while the
    // user may go on editing.
    FInfoToWrite = FSession->Device().UrzProgInfo().Info;
    FStoreWorker->Execute();
    // Shows at once that a store is running, by disabling the port settings and the port doctor.
    StatusRefresh();
}

// In the worker thread.
void TMainForm::StoreWorker()
{
    if (FRekordKonfig_RAW.isEmpty())
        return;
    // Widgets belong to the main thread. The call blocks, so the window is on the screen before
    // the transfer begins.
    threads::ForceMainThread([this] {
        if (FSendingForm)
            FSendingForm->Zamknij(false);
        FSendingForm = new TInfoForm(QStringLiteral("Wysyłanie nastaw..."), this);
        FSendingForm->SetTextAlignment(Qt::AlignCenter);
        FSendingForm->Pokaz(false, true);
    });
    // Reset before Store, in which FlashEnd may fill them. Without this, a store that ends with no
    // report would show the result of the one before.
    FStoreStatus = firmware::feTimeOut;
    FStoreDevError = 0;
    FStoreEnded = false;
    FSession->Store(FRekordKonfig_RAW, FInfoToWrite);
    // Under an OK: what it cannot say. A line that damaged frames of the store (the 8-bit
    // sum lets some damage through), a module that does not run its program.
    QStringList lines{ledmodule::OperationStatusText(FStoreStatus, FStoreDevError)};
    // These checks make sense only after a reported success; each line they add turns the
    // information box below into a warning.
    if (FStoreEnded && FStoreStatus == firmware::feOK) {
        if (const uint32_t damaged = FSession->Programmer().LastLineTroubles().Frames(); damaged > 0)
            lines << ledmodule::LineTroubleText(damaged);
        if (!ledmodule::ModuleRunsItsProgram(FSession->Device(), FSession->Programmer().WaitInfoTimeOut()))
            lines << ledmodule::NotRunningAfterStoreText();
    }
    // lines can be captured by reference, because the worker blocks here until the main thread has
    // run the call.
    threads::ForceMainThread([this, &lines] {
        if (FSendingForm)
            FSendingForm->Zamknij(true);
        FSendingForm = nullptr;
        if (!FStoreEnded)
            return; // the programmer was taken down with the window
        // A single line is the bare result. A second one means there is something to add, so the
        // box becomes a warning with all lines.
        if (lines.size() == 1)
            ShowInformation(this, lines.front());
        else
            ShowWarning(this, lines.join(QLatin1Char('\n')));
    });
}

// Only notes the result; StoreWorker makes the text and shows it. FStoreEnded tells a reported end
// from a store that was taken down without one.
void TMainForm::FlashEnd(firmware::TFlashEndStatus Status, uint16_t DevError)
{
    FStoreStatus = Status;
    FStoreDevError = DevError;
    FStoreEnded = true;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // An update conversation is broken off wherever it is (a download, a question).
    QVUpdateDialog1->Finish();
    // A store under way is stopped and waited for: the worker hands its end to this window.
    if (Storing()) {
        // Stopping is only a request. The worker still has to hand its last call to this thread,
        // so a wait that did not serve the event loop would block both. After 30000 ms closing
        // goes on in any case.
        FSession->Programmer().Przerwij();
        threads::WaitServing([this] { return !Storing(); }, 30000);
    }
    // Null when the worker has already closed the window in its last step.
    if (FSendingForm)
        FSendingForm->Zamknij(false);
    FSendingForm = nullptr;
    // A device search is broken off and waited for (at most one exchange): its window goes
    // with it, and a search window left open would refuse the program's end.
    busmaster::TQVAdrISServer& master = FSession->Master();
    if (master.SearchRunning()) {
        // Cleared before the search is broken off, so its end is not announced as the result of a
        // menu search.
        FSearchFromMenu = false;
        master.Szukanie_Przerwij();
        threads::WaitServing([&master] { return !master.SearchRunning(); }, 10000);
    }
    // Closed before the port: the port doctor's callback opens the session again, and the Close
    // below has to have the last word.
    if (FPortDoctor)
        FPortDoctor->close();
    FSession->Port().Close();
    event->accept();
}

} // namespace klv05::ui

#include "MainForm.moc"
