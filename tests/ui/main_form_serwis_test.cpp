// The main window's way into the diagnostic windows: the service code toggles the "Serwis"
// menu, whose items call the link's, the master's and the module's window entries. The
// window runs against the demo module; the windows themselves are stood in for by recording
// window hooks.

#include "demo_module.h"
#include "startup.h"
#include "pump_events.h"
#include "ui_test_support.h"

#include "busmaster/QVAdrISServer.h"
#include "busmaster/window_hooks.h"
#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "link/adris_link.h"
#include "link/window_hooks.h"
#include "serial/Comms.h"
#include "serial/port_map.h"
#include "storage/QVDataStorageXML.h"
#include "ui/MainForm.h"
#include "ui/PortDoctorForm.h"
#include "ui/QVAdrISServerSzukUrzForm.h"
#include "ui/spin_edit.h"
#include "ui/window_geometry.h"
#include "ui/window_scale.h"
#include "xml/qvXML.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace klv05::ui {
namespace {

using klv05::test::PumpEventsUntil;
using namespace std::chrono_literals;

TEST(SerwisRules, TheCodeEndsWhatWasTyped)
{
    const struct
    {
        const char* wpisane;
        const char* code;
        bool pasuje;
    } cases[] = {
        {"TAFU", "TAFU", true},   {"tafu", "TAFU", true},    {"TaFu", "TAFU", true},
        {"0110tafu", "TAFU", true}, {"TAF", "TAFU", false},  {"TAFUX", "TAFU", false},
        {"", "TAFU", false},      {"abc", "", false},        {"serwis", "Serwis", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceCodeMatches(QString::fromLatin1(c.wpisane), QString::fromLatin1(c.code)), c.pasuje)
            << c.wpisane << " / " << c.code;
}

TEST(SerwisRules, ItemEnabling)
{
    const struct
    {
        bool port, storing, search, urz;
        bool parametry, szukaj, info;
    } cases[] = {
        {true, false, false, true, true, true, true},
        {false, false, false, false, true, false, false},
        {true, true, false, true, false, false, true},
        {true, false, true, true, true, false, true},
        {true, false, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        const TServiceEnabled e = ServiceEnabling(c.port, c.storing, c.search, c.urz);
        EXPECT_EQ(e.Parametry, c.parametry);
        EXPECT_EQ(e.Search, c.szukaj);
        EXPECT_EQ(e.ModuleInfo, c.info);
    }
}

// A search window that takes what the search tells it and shows nothing.
class RecordingSearchWindow : public busmaster::TSearchWindow
{
public:
    void DodajAdres(uint8_t, bool) override {}
    void Odswiez() override {}
    void Zamknij() override {}
};

class SerwisMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage::WspolnyXML().Porzuc();
        konfig::IdentifyProgram();
        previousLink = klv05::link::WindowHooks::Installed();
        previousMaster = busmaster::WindowHooks::Installed();
    }
    void TearDown() override
    {
        // Closing breaks off a search still running, without its result box.
        if (w)
            w->close();
        w.reset();
        demo.reset();
        klv05::link::WindowHooks::Install(previousLink);
        busmaster::WindowHooks::Install(previousMaster);
        storage::WspolnyXML().Porzuc();
        QFile::remove(storage::WspolnyXML().NazwaPliku());
    }

    void OpenOnModule()
    {
        demo = std::make_unique<konfig::TDemoModule>();
        QString error;
        ASSERT_TRUE(demo->Start(&error, 0)) << error.toStdString();
        OpenWindow(demo->PortData());
        ASSERT_TRUE(PumpEventsUntil([&] { return w->Session().Device().UrzOK(); }, 10000ms));
        w->StatusRefresh();
    }
    void OpenWindow(const QString& port)
    {
        w = std::make_unique<TMainForm>(port);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
    }
    // Types the code and the stop key into a control of the window, as the user does.
    void TypeCode(QWidget* where, const QString& code)
    {
        QTest::keyClicks(where, code);
        QTest::keyClick(where, Qt::Key_F4);
    }
    bool MenuInBar() const
    {
        const QList<QAction*> bar = w->menuBar()->actions();
        return bar.contains(w->mService->menuAction());
    }
    // Opens "Serwis" from the menu bar and clicks the item, as the user does.
    void ClickItem(QAction* item)
    {
        QMenuBar* bar = w->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(w->mService->menuAction()).center());
        ASSERT_TRUE(PumpEventsUntil([&] { return w->mService->isVisible(); }, 2000ms)) << "the menu opened";
        QTest::mouseClick(w->mService, Qt::LeftButton, {}, w->mService->actionGeometry(item).center());
        PumpEventsUntil([&] { return !w->mService->isVisible(); }, 2000ms);
    }

    klv05::link::WindowHooks previousLink;
    busmaster::WindowHooks previousMaster;
    std::unique_ptr<konfig::TDemoModule> demo;
    std::unique_ptr<TMainForm> w;
    QTemporaryDir dir;
};

TEST_F(SerwisMenuTest, TheCodeTogglesTheMenu)
{
    OpenOnModule();
    ASSERT_NE(w->mService, nullptr);
    EXPECT_TRUE(MenuInBar());
    EXPECT_EQ(w->mService->title(), QStringLiteral("Serwis"));
    EXPECT_FALSE(w->ServiceVisible()) << "hidden until the code";
    // The menus the window always has are still there, in their order, "Serwis" before "Pomoc".
    QStringList titles;
    for (QAction* a : w->menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Dane"), QStringLiteral("Ustawienia"), QStringLiteral("Serwis"),
                                   QStringLiteral("Pomoc")}));

    QLineEdit* pattern = w->FSimple_Komp[0].ePattern;
    w->FSimple_Komp[0].cbLed->setChecked(true);
    w->RowEnablingAll();
    const struct
    {
        const char* code;
        QWidget* where;
        bool visibility;
    } steps[] = {
        {"tafu", w.get(), true},      // any letter case
        {"TAFU", w->seDzielnik, false}, // again: hidden
        {"TAF", w.get(), false},      // not the code
        {"TaFu", pattern, true},      // typed in a pattern edit, which takes none of it
        {"TAFUU", w.get(), true},     // not the code
        {"tAFU", w.get(), false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.code);
        TypeCode(s.where, QString::fromLatin1(s.code));
        EXPECT_EQ(w->ServiceVisible(), s.visibility);
    }
    EXPECT_EQ(pattern->text(), QString(32, u'0')) << "the letters did not reach the pattern";

    QStringList items;
    for (QAction* a : w->mService->actions()) {
        if (!a->isSeparator())
            items << a->text();
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("Parametry AdrIS..."), QStringLiteral("Podgląd I/O"),
                                  QStringLiteral("Diagnostyka AdrIS"), QStringLiteral("Urządzenia na magistrali"),
                                  QStringLiteral("Szukaj urządzeń..."), QStringLiteral("Informacje o module"),
                                  QStringLiteral("Diagnoza portu..."),
                                  QStringLiteral("Zapisz pakiet diagnostyczny...")}));
}

TEST_F(SerwisMenuTest, TheCodeIsIgnoredWithoutTheServiceSwitch)
{
    OpenOnModule();
    w->Session().Link().SetSerwisDziala(false);
    TypeCode(w.get(), QStringLiteral("TAFU"));
    EXPECT_FALSE(w->ServiceVisible());
    // Shown while it was on, it stays as it is when the switch goes off.
    w->Session().Link().SetSerwisDziala(true);
    TypeCode(w.get(), QStringLiteral("TAFU"));
    ASSERT_TRUE(w->ServiceVisible());
    w->Session().Link().SetSerwisDziala(false);
    TypeCode(w.get(), QStringLiteral("TAFU"));
    EXPECT_TRUE(w->ServiceVisible());
}

TEST_F(SerwisMenuTest, EachItemCallsItsEntry)
{
    std::vector<std::pair<QString, const void*>> calls;
    klv05::link::WindowHooks l = previousLink;
    l.Konfiguruj = [&](klv05::link::TQVAdrIS& link) {
        calls.emplace_back(QStringLiteral("Konfiguruj"), &link);
        return false;
    };
    l.ShowDebug = [&](klv05::link::TQVAdrIS& link) { calls.emplace_back(QStringLiteral("ShowDebug"), &link); };
    l.ShowDiag = [&](klv05::link::TQVAdrIS& link) { calls.emplace_back(QStringLiteral("ShowDiag"), &link); };
    klv05::link::WindowHooks::Install(l);
    busmaster::WindowHooks b = previousMaster;
    b.InfoWindow = [&](busmaster::TQVAdrISServer& s, bool pokaz) {
        calls.emplace_back(pokaz ? QStringLiteral("InfoWindow") : QStringLiteral("InfoOkno zamknij"), &s);
    };
    uint8_t szukMin = 0xFF, szukMax = 0;
    b.SearchWindow = [&](busmaster::TQVAdrISServer& s, uint8_t lo, uint8_t hi) -> std::unique_ptr<busmaster::TSearchWindow> {
        calls.emplace_back(QStringLiteral("SearchWindow"), &s);
        szukMin = lo;
        szukMax = hi;
        return std::make_unique<RecordingSearchWindow>();
    };
    int infoAdres = -1;
    b.DeviceInfoWindow = [&](busmaster::TQVAdrISServer& s, uint8_t busAddress) {
        calls.emplace_back(QStringLiteral("DeviceInfoWindow"), &s);
        infoAdres = busAddress;
    };
    busmaster::WindowHooks::Install(b);

    OpenOnModule();
    TypeCode(w.get(), QStringLiteral("tafu"));
    ASSERT_TRUE(w->ServiceVisible());
    const void* link = &w->Session().Link();
    const void* master = &w->Session().Master();
    const struct
    {
        QAction* item;
        const char* hook;
        const void* on;
    } cases[] = {
        {w->aParametryAdrIS, "Konfiguruj", link},   {w->aPodgladIO, "ShowDebug", link},
        {w->aDiagnostyka, "ShowDiag", link},       {w->aDevices, "InfoWindow", master},
        {w->aModuleInfo, "DeviceInfoWindow", master},     {w->aSearch, "SearchWindow", master},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        calls.clear();
        ASSERT_TRUE(c.item->isEnabled());
        ClickItem(c.item);
        ASSERT_TRUE(PumpEventsUntil([&] { return !calls.empty(); }, 2000ms)) << "the entry was called";
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, QString::fromLatin1(c.hook));
        EXPECT_EQ(calls[0].second, c.on);
    }
    EXPECT_EQ(infoAdres, 1) << "the module's address";
    EXPECT_EQ(szukMin, 0);
    EXPECT_EQ(szukMax, 127);
    EXPECT_TRUE(w->Session().Master().SearchRunning());
    // While the search runs the item waits for it.
    w->StatusRefresh();
    EXPECT_FALSE(w->aSearch->isEnabled());
    bool resultShown = false;
    test::WhenModalShows<QMessageBox>([&](QMessageBox& box) {
        resultShown = true;
        box.accept();
    });
    w->Session().Master().Szukanie_Przerwij();
    ASSERT_TRUE(PumpEventsUntil([&] { return !w->Session().Master().SearchRunning(); }, 5000ms));
    EXPECT_TRUE(PumpEventsUntil([&] { return resultShown; }, 5000ms)) << "its result is told";
    w->StatusRefresh();
    EXPECT_TRUE(w->aSearch->isEnabled());
}

TEST_F(SerwisMenuTest, WithThePortClosedTheBusItemsWait)
{
    serial::TComPortMap::Global().SetOverrides(QStringLiteral("251=%1").arg(dir.filePath(QStringLiteral("none"))));
    OpenWindow(QStringLiteral("COM;251"));
    w->StatusRefresh();
    ASSERT_FALSE(w->Session().Port().Connected());
    TypeCode(w.get(), QStringLiteral("TAFU"));
    ASSERT_TRUE(w->ServiceVisible());
    EXPECT_TRUE(w->aParametryAdrIS->isEnabled());
    EXPECT_TRUE(w->aPodgladIO->isEnabled());
    EXPECT_TRUE(w->aDiagnostyka->isEnabled());
    EXPECT_TRUE(w->aDevices->isEnabled());
    EXPECT_FALSE(w->aSearch->isEnabled());
    EXPECT_FALSE(w->aModuleInfo->isEnabled());
}

// The search window that shows now, or null.
TQVAdrISServerSzukUrzForm* ShownSearchWindow()
{
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<TQVAdrISServerSzukUrzForm*>(t); s && s->isVisible())
            return s;
    return nullptr;
}

// The user closes the main window while a search runs (absent addresses take the link's
// whole time-out with retransmissions each, a search of the bus over half a minute): the
// program ends as after any other close, the search broken off and its window gone.
TEST_F(SerwisMenuTest, ClosingTheMainWindowDuringASearchEndsTheProgram)
{
    OpenOnModule();
    TypeCode(w.get(), QStringLiteral("TAFU"));
    ClickItem(w->aSearch);
    ASSERT_TRUE(PumpEventsUntil([&] { return ShownSearchWindow() != nullptr; }, 2000ms));
    QPointer<TQVAdrISServerSzukUrzForm> window = ShownSearchWindow();
    ASSERT_TRUE(PumpEventsUntil([&] { return window && window->Addr() >= 2; }, 5000ms)) << "the search is under way";
    ASSERT_TRUE(w->Session().Master().SearchRunning());
    w->seDzielnik->SetValue(4321);

    // As in the program: the window's close ends the event loop when nothing refuses it.
    bool end = false;
    QTimer::singleShot(0, w.get(), [&] { w->close(); });
    QTimer::singleShot(klv05::test::Slack(15s), qApp, [&] {
        end = true;
        QCoreApplication::exit(1);
    });
    const int result = QApplication::exec();
    EXPECT_FALSE(end) << "the program kept running after its main window closed";
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->Session().Master().SearchRunning()) << "the search was broken off";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the search window went";
    for (QWidget* t : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QMessageBox*>(t), nullptr) << "no result box after the end";
    // The window's settings went into the settings document, which the program then writes.
    const xml::TqvXMLNode* simple = storage::WspolnyXML().GetNode(QStringLiteral("MainForm"), storage::tzUserData)
                                        ->NodeByName(QStringLiteral("Simple"), false);
    ASSERT_NE(simple, nullptr);
    ledmodule::TSimple_Konfig k;
    k.CzytajZXML(*simple);
    EXPECT_EQ(k.CzasDiv_100ms, 4320);
}

// The search window goes at the search's end; what it found is told in a box then, also
// after "Przerwij" (what was found up to there).
TEST_F(SerwisMenuTest, ASearchFromTheMenuShowsWhatItFound)
{
    OpenOnModule();
    ASSERT_TRUE(demo->Bus().AddInfo(0x12, 0x0412));
    ASSERT_TRUE(demo->Bus().AddInfo(0x5A, 0x045A));
    // Absent addresses cost one short time-out each.
    w->Session().Link().SetTimeOut(20);
    w->Session().Link().SetRetrans(0);
    TypeCode(w.get(), QStringLiteral("TAFU"));
    const struct
    {
        const char* how;
        int przerwijPo; // "Przerwij" once this address was checked; -1: to the end
        const char* text;
    } cases[] = {
        {"to the end", -1, "Wyszukiwanie zakończone.\nZnalezione urządzenia (3): 01H, 12H, 5AH"},
        {"Przerwij", 0x20, "Wyszukiwanie przerwane.\nZnalezione urządzenia (2): 01H, 12H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The box runs its own event loop: taken from a timer, however long the search.
        std::pair<QString, QString> box;
        QString caption;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); b && b->isVisible()) {
                box = {b->text(), b->detailedText()};
                caption = b->windowTitle();
                b->accept();
            }
        });
        watch.start(10);
        ClickItem(w->aSearch);
        ASSERT_TRUE(PumpEventsUntil([&] { return ShownSearchWindow() != nullptr; }, 2000ms));
        QPointer<TQVAdrISServerSzukUrzForm> window = ShownSearchWindow();
        if (c.przerwijPo >= 0) {
            ASSERT_TRUE(PumpEventsUntil([&] { return window && window->Addr() > c.przerwijPo; }, 10000ms));
            QTest::mouseClick(window->bPrzerwij, Qt::LeftButton);
        }
        ASSERT_TRUE(PumpEventsUntil([&] { return !box.first.isEmpty(); }, 30000ms)) << "a box tells the result";
        EXPECT_TRUE(window.isNull() || !window->isVisible()) << "the search window went first";
        EXPECT_EQ(caption.toStdString(), "Informacja");
        EXPECT_EQ(box.first.toStdString(), c.text);
        EXPECT_TRUE(box.second.contains(QStringLiteral("12H  ID: 0x0412"))) << box.second.toStdString();
        // The master lets go of the search once its end call has returned, which the box may
        // come before.
        EXPECT_TRUE(PumpEventsUntil([&] { return !w->Session().Master().SearchRunning(); }, 2000ms));
    }
}

// "Diagnoza portu...": the window examines the port the session uses, with its speed and
// echo setting, shows the findings, and the session has its port again afterwards.
TEST_F(SerwisMenuTest, PortDoctorExaminesTheSessionsPortAndGivesItBack)
{
    OpenOnModule();
    TypeCode(w.get(), QStringLiteral("TAFU"));
    ASSERT_TRUE(w->ServiceVisible());
    ClickItem(w->aDiagnozaPortu);
    ASSERT_TRUE(PumpEventsUntil([&] { return w->FPortDoctor != nullptr; }, 2000ms));
    TPortDoctorForm* form = w->FPortDoctor;
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Diagnoza portu"));
    ASSERT_TRUE(PumpEventsUntil([&] { return !form->Running() && form->Lines().size() >= 2; }, 10000ms))
        << form->Lines().join(u'\n').toStdString();
    const QStringList lines = form->Lines();
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("port ") + demo->PortData() + QStringLiteral(" (/dev/pts/")))
        << lines.first().toStdString();
    // The demo line echoes and the window discards the echo: the module answers.
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("ok: "))) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("KLV05")));
    EXPECT_TRUE(PumpEventsUntil([&] { return w->Session().Port().Connected(); }, 5000ms)) << "the port is open again";
    EXPECT_TRUE(PumpEventsUntil([&] { return w->Session().Device().UrzOK(); }, 10000ms)) << "the module is reached again";

    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_TRUE(PumpEventsUntil([&] { return !form->isVisible(); }, 2000ms)) << "Escape closes the window";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w->FPortDoctor, nullptr) << "and it goes";
}

TEST_F(SerwisMenuTest, PortDoctorComesBackWhereItWasAtTheProgramsScale)
{
    xml::TqvXMLNode* pos = storage::WspolnyXML().GetNode(QStringLiteral("PortDoctorForm"), storage::tzFormPoz);
    pos->ByName(QStringLiteral("Left")).SetValueInt(230);
    pos->ByName(QStringLiteral("Top")).SetValueInt(140);
    storage::GlobalnaSkalaFormy().SetSkala(150);
    OpenOnModule();
    TypeCode(w.get(), QStringLiteral("TAFU"));
    ClickItem(w->aDiagnozaPortu);
    ASSERT_TRUE(PumpEventsUntil([&] { return w->FPortDoctor != nullptr && w->FPortDoctor->isVisible(); }, 2000ms));
    QPointer<TPortDoctorForm> form = w->FPortDoctor.data();
    EXPECT_EQ(WindowScale(form), 150);
    EXPECT_EQ(FramePosition(form), QPoint(230, 140));
    ASSERT_TRUE(PumpEventsUntil([&] { return !form->Running(); }, 10000ms));
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    storage::GlobalnaSkalaFormy().SetSkala(100);
    EXPECT_EQ(pos->NodeValueDf(QStringLiteral("SkalaFormy"), 0), 150) << "kept when it closed";
}

TEST_F(SerwisMenuTest, ClosingThePortDoctorStopsTheExamination)
{
    OpenOnModule();
    TypeCode(w.get(), QStringLiteral("TAFU"));
    // Nothing answers: the whole examination would take about a second of probes.
    ASSERT_TRUE(demo->Bus().SetSilent(1, true));
    ClickItem(w->aDiagnozaPortu);
    ASSERT_TRUE(PumpEventsUntil([&] { return w->FPortDoctor != nullptr; }, 2000ms));
    TPortDoctorForm* form = w->FPortDoctor;
    EXPECT_TRUE(form->Running());
    EXPECT_FALSE(w->Session().Port().Connected()) << "the session let the port go";
    EXPECT_FALSE(w->aPort->isEnabled()) << "its settings wait for the examination's end";
    QElapsedTimer clock;
    clock.start();
    form->close();
    EXPECT_LT(clock.elapsed(), klv05::test::Slack(500ms).count()) << "stopped at the next probe, not at the end";
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(w->Session().Port().Connected()) << "the port is open again";
    EXPECT_TRUE(w->aPort->isEnabled());

    // A new examination while the closed window waits for its deletion gets a window of its own.
    ASSERT_TRUE(demo->Bus().SetSilent(1, false));
    ClickItem(w->aDiagnozaPortu);
    ASSERT_TRUE(PumpEventsUntil([&] { return w->FPortDoctor != nullptr && w->FPortDoctor->isVisible(); }, 2000ms));
    EXPECT_TRUE(PumpEventsUntil([&] { return !w->FPortDoctor->Running(); }, 10000ms));
    EXPECT_TRUE(w->FPortDoctor->Lines().last().startsWith(QStringLiteral("ok: "))) << w->FPortDoctor->Lines().join(u'\n').toStdString();
}

} // namespace
} // namespace klv05::ui
