// The configurator's main window, offscreen, against the demo module: the simulated KLV05
// served in this process on a pty, through the real port, link, master and programmer.

#include "demo_module.h"
#include "startup.h"
#include "pump_events.h"
#include "scratch_files.h"
#include "sim_flash.h"
#include "ui_test_support.h"

#include "busmaster/QVAdrISServer.h"
#include "ledmodule/module_store.h"
#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "link/adris_link.h"
#include "protocol/builders.h"
#include "protocol/commands.h"
#include "protocol/frame_codec.h"
#include "serial/Comms.h"
#include "serial/port_map.h"
#include "sim/klv05_device.h"
#include "threads/QVThread.h"
#include "storage/QVDataStorageXML.h"
#include "ui/MainForm.h"
#include "ui/info_form.h"
#include "ui/led_indicator.h"
#include "ui/spin_edit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace klv05::ui {
namespace {

using ledmodule::TLed;
using ledmodule::TSimple_Konfig;
using storage::WspolnyXML;

// Start address of the settings record in the module's flash, taken from the device class so that
// the flash checks read the same place the store writes to.
constexpr uint32_t kConfigAddress = ledmodule::TQVZentUrz_01_047_02_KLV05::kConfigAddress;
const QColor kLime(0x00, 0xFF, 0x00);

using klv05::test::PumpEventsUntil;
using namespace std::chrono_literals;

// Shared ground for the window tests: a simulated module in demo, the window in w and a scratch
// directory in dir. A test starts with an emptied settings store, opens what it needs through
// StartModule or OpenWindow, and reads results from the window's own widgets, from its session or
// from the simulated bus. Neither module nor window exists until the test asks for one, so a test
// may also open a window on a port that leads nowhere.
class MainFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings store is one object shared by the whole process, so what an earlier test
        // left in memory is dropped before a window can read it.
        WspolnyXML().Porzuc();
        konfig::IdentifyProgram();
    }
    void TearDown() override
    {
        // A test may have closed and released its window already, so w can be null here. Closing
        // comes before the store is dropped below, because a closing window writes its
        // configuration and place into that store.
        if (w)
            w->close();
        w.reset();
        // The module goes after the window, whose session talks over the module's port until it is
        // destroyed.
        demo.reset();
        // Dropping the memory and removing the file are both needed: with either one left, the
        // next window would start from this test's settings.
        WspolnyXML().Porzuc();
        QFile::remove(WspolnyXML().NazwaPliku());
    }

    // The demo module (at full speed unless asked) and a window on it.
    void StartModule(const sim::Klv05Config& config = sim::DefaultKlv05Config(1))
    {
        demo = std::make_unique<konfig::TDemoModule>();
        QString error;
        // The ASSERT macros return from the function they stand in, which is why these helpers
        // return void. A failure here ends the helper before the window is opened.
        ASSERT_TRUE(demo->Start(&error, 0, config)) << error.toStdString();
        OpenWindow(demo->PortData());
    }
    void OpenWindow(const QString& port)
    {
        w = std::make_unique<TMainForm>(port);
        w->show();
        // Tests send mouse and key events and check sizes and visibility, so the window has to be
        // really on the screen platform before a helper returns.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    void WaitConnected()
    {
        // Connecting happens while events are pumped, so the wait ends as soon as the device
        // reports OK and 10 s is only the upper limit. The refresh after it brings the indicator
        // and buttons up to date at once, so the checks that follow do not depend on when the
        // window next refreshes itself.
        ASSERT_TRUE(PumpEventsUntil([&] { return w->Session().Device().UrzOK(); }, 10000ms)) << "the module is connected";
        w->StatusRefresh();
    }
    // Reads n bytes straight from the simulated flash of the module at bus address 1, past the
    // window and the link, so a store is checked by what was really written.
    std::vector<uint8_t> FlashAt(uint32_t address, std::size_t n)
    {
        return klv05::test::ReadSimFlash(demo->Bus(), 1, address, n);
    }
    // Stores with the top button; the text of the box that reports the outcome.
    QString StoreAndTakeOutcome(bool* infoShown = nullptr)
    {
        // The text is held by a shared pointer because the handler may outlive this call: if no
        // box appears before the time limit, a box shown later still has a valid string to write
        // to.
        auto text = std::make_shared<QString>();
        // Armed before the click, since a modal box runs its own event loop and nothing after it
        // in the calling code gets a turn until the box is closed.
        test::WhenModalShows<QMessageBox>([text](QMessageBox& box) {
            *text = box.text();
            box.accept();
        });
        bool shown = false;
        QTest::mouseClick(w->bWriteToModule, Qt::LeftButton);
        // The sending form exists only while the store runs, so each pass looks for it and
        // remembers a sighting. The wait ends only when the store is over and the box has been
        // read; either one alone could come first. After 60 s without both, the expectation fails
        // and the text returned may be empty.
        EXPECT_TRUE(PumpEventsUntil([&] {
            if (w->SendingForm() && w->SendingForm()->Text() == QStringLiteral("Wysyłanie nastaw..."))
                shown = true;
            return !w->Storing() && !text->isEmpty();
        }, 60000ms));
        if (infoShown)
            *infoShown = shown;
        return *text;
    }
    // Reads a file through the window's command; the text of the warning box it showed.
    QString ReadFileTakingBox(const QString& path)
    {
        // The handler is armed first because the read shows its box from inside the call. By the
        // time CzytajZPliku returns the box has been accepted, so no wait is needed; an empty
        // result means that no message box was taken.
        auto text = std::make_shared<QString>();
        test::WhenModalShows<QMessageBox>([text](QMessageBox& box) {
            *text = box.text();
            box.accept();
        });
        w->CzytajZPliku(path);
        return *text;
    }
    QLineEdit* Pattern(int i) { return w->FSimple_Komp[std::size_t(i)].ePattern; }
    QColor PatternTextColor(int i) { return Pattern(i)->palette().color(QPalette::Text); }
    // The list starts at length 1, so length n is entry n - 1: SetLength(5) picks index 4 and
    // SetLength(32) picks index 31.
    void SetLength(int n) { w->cbLength->setCurrentIndex(n - 1); }

    // Members are destroyed in reverse order, so even without TearDown the window would go before
    // the module it is connected to.
    std::unique_ptr<konfig::TDemoModule> demo;
    std::unique_ptr<TMainForm> w;
    QTemporaryDir dir;
};

TEST_F(MainFormTest, StatusFollowsThePortAndTheModule)
{
    // A port with nothing behind it.
    serial::TComPortMap::Global().SetOverrides(QStringLiteral("250=%1").arg(dir.filePath(QStringLiteral("none"))));
    // The override above maps COM number 250 to a path in the scratch directory where no file
    // exists, so opening the port fails on any machine, whatever serial devices it has.
    OpenWindow(QStringLiteral("COM;250"));
    w->StatusRefresh();
    EXPECT_FALSE(w->Session().Port().Connected());
    EXPECT_EQ(w->LedSts->Color(), QColor(Qt::red));
    EXPECT_TRUE(w->eProgInfo->text().isEmpty());
    EXPECT_FALSE(w->bWriteToModule->isEnabled());
    EXPECT_FALSE(w->aWriteToModule->isEnabled());
    for (const auto& r : w->FSimple_Komp)
        EXPECT_FALSE(r.bWyslij->isEnabled());
    // The old window is released before the next one is made. Assigning a new window to w would
    // construct it while the old one still lived, and two windows would share the settings store.
    w->close();
    w.reset();

    StartModule();
    WaitConnected();
    EXPECT_EQ(w->LedSts->Color(), kLime);
    EXPECT_EQ(w->eProgInfo->text(), w->Session().Device().UrzProgInfo().Info.ToString_Short());
    EXPECT_FALSE(w->eProgInfo->text().isEmpty());
    EXPECT_TRUE(w->bWriteToModule->isEnabled());
    for (const auto& r : w->FSimple_Komp)
        EXPECT_TRUE(r.bWyslij->isEnabled());
    EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("KLV05_Konfig v")));
}

// The button under the menu is the menu's store command itself: a click goes through the
// action, and the action's enabling is the button's.
TEST_F(MainFormTest, TheStoreButtonIsTheStoreMenuItem)
{
    StartModule();
    WaitConnected();
    EXPECT_EQ(w->bWriteToModule->text(), w->aWriteToModule->text());
    int triggered = 0;
    // The window is given as the context object, so the connection ends with the window. The
    // counter shows that a click on the button goes through the action once, not past it or twice.
    QObject::connect(w->aWriteToModule, &QAction::triggered, w.get(), [&] { ++triggered; });
    EXPECT_EQ(StoreAndTakeOutcome(), QStringLiteral("Status operacji: OK"));
    EXPECT_EQ(triggered, 1);

    // No events are processed between these lines, so a change of the button's state can come only
    // from the action itself and not from a refresh of the window.
    w->aWriteToModule->setEnabled(false);
    EXPECT_FALSE(w->bWriteToModule->isEnabled());
    w->aWriteToModule->setEnabled(true);
    EXPECT_TRUE(w->bWriteToModule->isEnabled());
}

TEST_F(MainFormTest, AModuleWithAnotherProgramIsYellowAndGetsNothing)
{
    sim::Klv05Config other = sim::DefaultKlv05Config(1);
    // Only the program number differs from the default module. The device therefore answers on the
    // bus but is not accepted, which separates yellow (port open, module not usable) from red
    // (port not open).
    other.ProgInfo.ID_Program = 3; // 01-047-03
    StartModule(other);
    // The wait is for the bad-identity status itself. Waiting merely for the device not to be OK
    // would already succeed before the first answer.
    ASSERT_TRUE(PumpEventsUntil([&] { return w->Session().Device().UrzSts() == busmaster::TUrzSts::usBadID; }, 10000ms));
    w->StatusRefresh();
    EXPECT_TRUE(w->Session().Port().Connected());
    EXPECT_EQ(w->LedSts->Color(), QColor(Qt::yellow));
    EXPECT_TRUE(w->eProgInfo->text().isEmpty());
    EXPECT_FALSE(w->bWriteToModule->isEnabled());
    for (const auto& r : w->FSimple_Komp)
        EXPECT_FALSE(r.bWyslij->isEnabled());
    // The store refuses even when asked directly.
    w->WriteSettingsToModule();
    // The disabled button is only the first barrier. Storing stays false and no raw record is
    // prepared, so the command checks the module's state on its own before it starts anything.
    EXPECT_FALSE(w->Storing());
    EXPECT_TRUE(w->RekordKonfig_RAW().isEmpty());
}

TEST_F(MainFormTest, RowEnablingFollowsTheBoxes)
{
    StartModule();
    WaitConnected();
    // The table of the rule: the pattern group follows the row's own box, while the two divisors
    // need that box on and the shared-time box off. With led on and wspolny on, for example, the
    // pattern can be edited and the divisors cannot.
    const struct
    {
        bool led, wspolny;
        bool pattern, dzielniki;
    } cases[] = {
        {true, false, true, true},
        {true, true, true, false},
        {false, false, false, false},
        {false, true, false, false},
    };
    const int i = 10; // an H row: its "Led 5V" box is there
    TMainForm::TRow& r = w->FSimple_Komp[i];
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "led " << c.led << " wspolny " << c.wspolny);
        // Set through clicks, as the user does; each click runs the row's enabling.
        r.cbLed->setChecked(true);
        // The shared-time box is disabled while the row is off, and a disabled box ignores clicks.
        // The row is therefore switched on first, and since setChecked is not a click, the
        // enabling has to be run by hand.
        w->RowEnablingAll();
        // The shared-time box is set before the row's box, because switching the row off would
        // disable it. The click lands 4 pixels from the left edge, on the check mark, since a
        // check box does not react to a click in the empty space beyond its label.
        if (r.cbWspolny->isChecked() != c.wspolny)
            QTest::mouseClick(r.cbWspolny, Qt::LeftButton, {}, QPoint(4, r.cbWspolny->height() / 2));
        if (r.cbLed->isChecked() != c.led)
            QTest::mouseClick(r.cbLed, Qt::LeftButton, {}, QPoint(4, r.cbLed->height() / 2));
        ASSERT_EQ(r.cbLed->isChecked(), c.led);
        ASSERT_EQ(r.cbWspolny->isChecked(), c.wspolny);
        // These seven controls follow the row's box alone, so they are compared with one expected
        // value; the casts only bring them to a common type for the list.
        for (QWidget* x : {static_cast<QWidget*>(r.ePattern), static_cast<QWidget*>(r.cbNegacja),
                           static_cast<QWidget*>(r.cbWspolny), static_cast<QWidget*>(r.cbLed5V),
                           static_cast<QWidget*>(r.seFadeOn), static_cast<QWidget*>(r.seFadeOff),
                           static_cast<QWidget*>(r.seMaxBrightness)})
            EXPECT_EQ(x->isEnabled(), c.pattern);
        EXPECT_EQ(r.seDiv0->isEnabled(), c.dzielniki);
        EXPECT_EQ(r.seDiv1->isEnabled(), c.dzielniki);
        EXPECT_TRUE(r.seFadeDiv->isEnabled()) << "the fade-time divisor is never switched";
        EXPECT_TRUE(r.bWyslij->isEnabled());
    }
    EXPECT_FALSE(w->FSimple_Komp[3].cbLed5V->isVisibleTo(w.get())) << "L rows have no Led 5V box";
    EXPECT_TRUE(w->FSimple_Komp[9].cbLed5V->isVisibleTo(w.get()));
    EXPECT_EQ(w->FSimple_Komp[9].cbLed->text(), QStringLiteral("H0:"));
    EXPECT_EQ(w->FSimple_Komp[8].cbLed->text(), QStringLiteral("L8:"));
}

TEST_F(MainFormTest, PatternKeysAndColours)
{
    StartModule();
    TSimple_Konfig k;
    for (auto& led : k.Ledy)
        led.cfg |= ledmodule::kCfgUsed;
    k.Pattern_Max = 8;
    w->RecordToWindow(k);
    QLineEdit* e = Pattern(2);
    ASSERT_EQ(e->text(), QStringLiteral("00000000"));
    e->setFocus();
    // Moves the cursor to the end without selecting, so that the typed characters are appended and
    // do not replace the text.
    e->end(false);
    QTest::keyClicks(e, QStringLiteral("7"));
    EXPECT_EQ(e->text(), QStringLiteral("00000000"));
    EXPECT_EQ(PatternTextColor(2), QColor(Qt::black));
    // The 7 above was dropped without a trace, but the 1 is accepted even past the length: nine
    // characters against a length of 8 turn the text red instead of being refused.
    QTest::keyClicks(e, QStringLiteral("1"));
    EXPECT_EQ(e->text(), QStringLiteral("000000001"));
    EXPECT_EQ(PatternTextColor(2), QColor(Qt::red));

    // Shortening the length turns every longer pattern red at once.
    for (int i : {0, 5, 14})
        Pattern(i)->setText(QStringLiteral("000001"));
    // Before this call the patterns have 6 characters in rows 0, 5 and 14, 9 in row 2 and 8
    // elsewhere, all more than 5. At 32, further down, none is too long and every row must be
    // black again.
    SetLength(5);
    for (int i = 0; i < TMainForm::kRows; ++i) {
        // The expected colour is worked out from the text the row holds at this moment, so the
        // check states the rule itself and not a fixed list of rows.
        const bool longer = Pattern(i)->text().size() > 5;
        EXPECT_EQ(PatternTextColor(i), longer ? QColor(Qt::red) : QColor(Qt::black)) << "row " << i;
    }
    EXPECT_EQ(PatternTextColor(0), QColor(Qt::red));
    EXPECT_EQ(PatternTextColor(5), QColor(Qt::red));
    SetLength(32);
    for (int i = 0; i < TMainForm::kRows; ++i)
        EXPECT_EQ(PatternTextColor(i), QColor(Qt::black)) << "row " << i;
}

TEST_F(MainFormTest, FilesKeepLengthAndHiddenBits)
{
    StartModule();
    // Length 8 written, read back after the window was cleared.
    TSimple_Konfig k;
    k.Pattern_Max = 8;
    k.Ledy[1].Pattern = 0xA5;
    // The window has no visible box for this bit in an L row. It must still survive the way from
    // record to window to file, or loading and saving would silently change a setting the user
    // cannot see.
    k.Ledy[2].cfg = ledmodule::kCfgUsed | ledmodule::kCfgLed5V; // an L row, whose box is hidden
    k.Ledy[12].Czas1Div = 499;
    w->RecordToWindow(k);
    const QString path = dir.filePath(QStringLiteral("a.klv"));
    w->ZapiszDoPliku(path);
    // Clearing sets the length to 32, so the 8 characters found after the read can come only from
    // the file.
    w->Wyczysc();
    EXPECT_EQ(Pattern(0)->text().size(), 32);
    w->CzytajZPliku(path);
    for (int i = 0; i < TMainForm::kRows; ++i)
        EXPECT_EQ(Pattern(i)->text().size(), 8) << "row " << i;
    EXPECT_EQ(Pattern(1)->text(), QStringLiteral("10100101"));
    // The window shows a divisor as one more than the stored value: the record holds 499 and the
    // control shows 500.
    EXPECT_EQ(w->FSimple_Komp[12].seDiv1->IntValue(), 500);

    const QString again = dir.filePath(QStringLiteral("b.klv"));
    w->ZapiszDoPliku(again);
    TSimple_Konfig back;
    // Read back by the record's own reader, without the window, so an error made twice in the
    // window, once in each direction, could not hide here.
    back.CzytajZPliku(again);
    EXPECT_EQ(back.Ledy[2].cfg, ledmodule::kCfgUsed | ledmodule::kCfgLed5V);
    // The identifier is taken over from the file, which leaves it out of the comparison; every
    // other setting has to match.
    k.ID = back.ID;
    EXPECT_EQ(back, k);

    // A file that cannot be read is told in a box and leaves the window as it was.
    EXPECT_FALSE(ReadFileTakingBox(dir.path()).isEmpty());
    // The path given above is a directory, so the read fails, and the pattern from the last good
    // file must still be showing.
    EXPECT_EQ(Pattern(1)->text(), QStringLiteral("10100101"));
}

// A file that is not a settings file (random bytes, UTF-16 big-endian, another XML
// document, one larger than any settings file, a device) is refused with a warning box that
// names it and the reason, and every row keeps what it showed; at exit nothing of such a
// file reaches the settings store.
TEST_F(MainFormTest, AFileThatIsNotASettingsFileIsRefusedAndTheRowsStay)
{
    StartModule();
    TSimple_Konfig k;
    k.Pattern_Max = 8;
    k.Ledy[1].Pattern = 0xA5;
    k.Ledy[1].cfg = ledmodule::kCfgUsed;
    w->RecordToWindow(k);
    TSimple_Konfig shown;
    // The state to compare with is taken from the window and not from k, so that anything the
    // window itself changes in a record, such as the identifier, does not count as a difference.
    w->WindowToRecord(shown);

    const auto write = [&](const char* name, const QByteArray& bytes) {
        return klv05::test::WriteScratchFile(dir.filePath(QString::fromLatin1(name)), bytes);
    };
    // The noise comes from a formula, so every run tests the same bytes: i = 0 gives 13 and i = 1
    // gives 7932 % 251 = 151. The pattern repeats after 251 bytes.
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919 + 13) % 251));
    const QString big = write("big.klv", {});
    ASSERT_TRUE(QFile::resize(big, qint64(600) << 20)); // sparse
    // Each case pairs a file with a word its refusal must contain: what is wrong with the form,
    // with the root element or with the size. The device matters because /dev/zero has no useful
    // size to ask for and never ends, so only a limit on the bytes actually read can stop it.
    const struct
    {
        const char* what;
        QString path;
        const char* reason;
    } cases[] = {
        {"random bytes", write("noise.klv", noise), "XML"},
        {"UTF-16 big-endian", write("be.klv", QByteArray("\xFE\xFF\0<\0S\0i\0m\0p\0l\0e\0/\0>", 18)), "XML"},
        {"another document", write("other.klv", "<DaneUpdate><Info/></DaneUpdate>"), "Simple"},
        {"600 MB", big, "1 MiB"},
        {"a device", QStringLiteral("/dev/zero"), "1 MiB"},
        {"empty", write("empty.klv", {}), "XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = ReadFileTakingBox(c.path);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Nie wczytano pliku \"%1\"").arg(c.path))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
        TSimple_Konfig now;
        w->WindowToRecord(now);
        // The whole record is compared after each refusal, so a file taken over in part would show
        // up even in rows whose pattern did not change.
        EXPECT_EQ(now, shown);
        EXPECT_EQ(Pattern(1)->text(), QStringLiteral("10100101"));
    }
}

// A settings file that lacks values loads with their defaults, and a box names the rows.
TEST_F(MainFormTest, AFileLackingValuesLoadsAndTheWindowNamesTheRows)
{
    StartModule();
    const QString path = dir.filePath(QStringLiteral("czesc.klv"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Row 0 has all its values, row 3 only cfg and Pattern, and the other rows are absent. The box
    // must therefore name L1 to H5 including L3, but neither L0 nor the length, which the file
    // does give.
    f.write("<Simple><Pattern_Max>8</Pattern_Max><CzasDiv_100ms>249</CzasDiv_100ms><Ledy>"
            "<0 cfg=\"1\" Pattern=\"5\" Czas0Div=\"0\" Czas1Div=\"0\" FadeON_Krok=\"1\" FadeOFF_Krok=\"1\" "
            "CzasFadeDiv=\"0\" MaxJasnosc=\"70\"/>"
            "<3 cfg=\"1\" Pattern=\"15\"/></Ledy></Simple>");
    // Closing flushes the text to disk; the window opens the file by its path and would otherwise
    // find it empty or cut short.
    f.close();
    const QString text = ReadFileTakingBox(path);
    EXPECT_TRUE(text.startsWith(QStringLiteral("W pliku \"%1\" brakowało nastaw").arg(path))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(": L1, L2, L3, L4,"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("H4, H5."))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("L0"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Długość"))) << text.toStdString();
    // The lowest bit is shown first: 5 has bits 0 and 2 set and reads 10100000 at length 8, and 15
    // reads 11110000. The value 0xA5 used in other tests looks the same from both ends and could
    // not tell the order.
    EXPECT_EQ(Pattern(0)->text(), QStringLiteral("10100000"));
    EXPECT_EQ(Pattern(3)->text(), QStringLiteral("11110000"));
    EXPECT_EQ(w->FSimple_Komp[3].seMaxBrightness->IntValue(), 100); // its default
    EXPECT_EQ(w->FSimple_Komp[0].seMaxBrightness->IntValue(), 70);

    // A complete file loads without a word.
    const QString full = dir.filePath(QStringLiteral("pelny.klv"));
    ASSERT_TRUE(w->ZapiszDoPliku(full));
    // A box would run its own loop, in which this fires.
    auto boxShown = std::make_shared<bool>(false);
    // With a box open, its own loop runs this timer, which notes the box and closes it so that the
    // test cannot hang. Without one, the timer is still waiting when the read returns.
    QTimer::singleShot(0, [boxShown] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            *boxShown = true;
            box->close();
        }
    });
    EXPECT_TRUE(w->CzytajZPliku(full));
    // Lets the timer fire now if no box ran it; left pending, it could close a box that belongs to
    // some later step.
    QCoreApplication::processEvents();
    EXPECT_FALSE(*boxShown);
}

TEST_F(MainFormTest, WyslijSendsThatRowsRecord)
{
    StartModule();
    WaitConnected();
    TSimple_Konfig k;
    TLed& led = k.Ledy[6];
    // The chosen values differ from one another, so two fields swapped on the way to the module
    // would not go unnoticed.
    led.cfg = ledmodule::kCfgUsed | ledmodule::kCfgNegated;
    led.Pattern = 0x0F;
    led.Czas0Div = 9;
    led.FadeON_Krok = 20;
    led.MaxJasnosc = 70;
    w->RecordToWindow(k);
    QTest::mouseClick(w->FSimple_Komp[6].bWyslij, Qt::LeftButton);

    const auto bytes = led.ToBytes();
    // The command's data is the row number followed by the row's record, so the leading 6 both
    // tells the module which LED is meant and shifts the record by one byte.
    std::array<uint8_t, 1 + TLed::kSize> data{6};
    std::copy(bytes.begin(), bytes.end(), data.begin() + 1);
    const std::vector<uint8_t> frame = protocol::EncodeFrame(
        protocol::PodajPaczke(1, ledmodule::TQVZentUrz_01_047_02_KLV05::kLedCommand, data), false);
    const QByteArray expected(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
    std::optional<sim::Klv05Device::LedRecord> seen;
    // The frame travels through the real link, so its arrival has to be awaited. An empty value
    // means that the module has not yet received a record for row 6.
    ASSERT_TRUE(PumpEventsUntil([&] {
        demo->Bus().With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) { seen = d.LastLed(6); });
        return seen.has_value();
    }, 5000ms));
    EXPECT_TRUE(std::equal(seen->begin(), seen->end(), bytes.begin()));
    int previews = 0;
    // The log is searched for the complete expected frame, so other traffic such as polling is not
    // counted, while a preview sent twice would be.
    for (const QByteArray& f : demo->Bus().FrameLog()) {
        if (f == expected)
            ++previews;
    }
    EXPECT_EQ(previews, 1) << "the frame log holds the row's preview frame once";
    for (int i = 0; i < TMainForm::kRows; ++i) {
        if (i != 6)
            demo->Bus().With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) { EXPECT_FALSE(d.LastLed(i)); });
    }
}

TEST_F(MainFormTest, StoresTheRecordInTheModule)
{
    StartModule();
    WaitConnected();
    TSimple_Konfig k;
    k.Pattern_Max = 12;
    k.CzasDiv_100ms = 199;
    for (int i = 0; i < TMainForm::kRows; ++i) {
        k.Ledy[std::size_t(i)].cfg = ledmodule::kCfgUsed;
        // The remainder is taken before the shift, so the shift is at most 9. Row 9 gets 0x5 << 9
        // = 0xA00, whose top bit 11 is the last that fits length 12, and row 10 starts again at
        // 0x5.
        k.Ledy[std::size_t(i)].Pattern = 0x5u << i % 10;
        k.Ledy[std::size_t(i)].MaxJasnosc = uint8_t(30 + i);
    }
    w->RecordToWindow(k);
    bool infoShown = false;
    EXPECT_EQ(StoreAndTakeOutcome(&infoShown), QStringLiteral("Status operacji: OK"));
    EXPECT_TRUE(infoShown) << "\"Wysyłanie nastaw...\" while storing";
    EXPECT_EQ(w->SendingForm(), nullptr);

    // The stored record carries the module's identifier whatever the window held, so it is set
    // here before the bytes are compared with the flash.
    k.ID = TSimple_Konfig::kIDModule;
    const auto record = k.ToBytes();
    EXPECT_EQ(FlashAt(kConfigAddress, TSimple_Konfig::kSize), std::vector<uint8_t>(record.begin(), record.end()));
    EXPECT_EQ(FlashAt(kConfigAddress, 1)[0], 0xA5);
    // During a store the programmer takes the link's place at the master; finding the link there
    // again shows that normal polling can go on.
    EXPECT_EQ(w->Session().Master().AdrIS(), &w->Session().Link());
    // Polled again: the module comes back with its program check.
    EXPECT_TRUE(PumpEventsUntil([&] { return w->Session().Device().UrzOK() && w->Session().Device().ProgOKJest(); }, 10000ms));
    w->StatusRefresh();
    EXPECT_EQ(w->LedSts->Color(), kLime);
}

TEST_F(MainFormTest, AStoreThatTimesOutIsReportedAndTheMasterComesBack)
{
    StartModule();
    WaitConnected();
    // Shorter time limits make the failure come quickly; they have to be set before the click that
    // starts the store.
    w->Session().Programmer().SetAdrIS_TimeOut_Long(300);
    w->Session().Programmer().SetWaitEraseTimeOut(1000);
    demo->Bus().With<sim::Klv05Device>(1, [](sim::Klv05Device& d) {
        // Silence begins only at the page write, so the store gets under way and then stalls in
        // the middle, which is harder to recover from than a module that never answers.
        d.Bootloader().Faults().SilentFromCommand = protocol::cmd::BlWritePage;
    });
    EXPECT_EQ(StoreAndTakeOutcome(), QStringLiteral("Status operacji: Błąd: TimeOut"));
    EXPECT_EQ(w->Session().Master().AdrIS(), &w->Session().Link()) << "the master is attached again";
    EXPECT_EQ(w->SendingForm(), nullptr);
}

// What the status text cannot say comes under it: erases the bootloader left unanswered
// twice (each repeated by the link), and a module that stays in its bootloader because it
// never took the finish command.
TEST_F(MainFormTest, AStoreSaysUnderItsStatusWhatTheLineAndTheModuleDid)
{
    // A named fault to put into the bootloader and the full box text it must lead to. In both
    // cases the status line itself still says OK, and the added line carries the news.
    struct Case
    {
        const char* name;
        std::function<void(sim::BootloaderFaults&)> fault;
        QString outcome;
    };
    const Case cases[] = {
        {"two erases unanswered", [](sim::BootloaderFaults& f) { f.SilentErases = 2; },
         QStringLiteral("Status operacji: OK\nlinia zakłócona: 2 uszkodzone ramki podczas zapisu; "
                        "sprawdź przewody i zapisz ponownie")},
        {"no finish", [](sim::BootloaderFaults& f) { f.SilentFromCommand = protocol::cmd::BlFinish; },
         QStringLiteral("Status operacji: OK\n") + ledmodule::NotRunningAfterStoreText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartModule();
        WaitConnected();
        // The settings belong to this window's programmer and are lost with it, so they are made
        // again for every case.
        w->Session().Programmer().SetAdrIS_TimeOut_Long(300);
        w->Session().Programmer().SetWaitInfoTimeOut(1500);
        demo->Bus().With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) { c.fault(d.Bootloader().Faults()); });
        EXPECT_EQ(StoreAndTakeOutcome().toStdString(), c.outcome.toStdString());
        // The window is released before its module, and both before the next case, which then
        // starts with a new bootloader that has none of the earlier faults.
        w.reset();
        demo.reset();
    }
}

TEST_F(MainFormTest, ClosingDuringAStoreStopsItFirst)
{
    StartModule();
    WaitConnected();
    auto text = std::make_shared<QString>();
    test::WhenModalShows<QMessageBox>([text](QMessageBox& box) {
        *text = box.text();
        box.accept();
    });
    QTest::mouseClick(w->bWriteToModule, Qt::LeftButton);
    // The sending form is the sign that the store is under way; closing sooner could miss the
    // situation this test is about.
    ASSERT_TRUE(PumpEventsUntil([&] { return w->SendingForm() != nullptr; }, 10000ms));
    // The close returns only after the store has been stopped and its outcome box accepted by the
    // handler above, so everything below can be checked without waiting.
    ASSERT_TRUE(w->close());
    EXPECT_FALSE(w->Storing()) << "the store ended before the window closed";
    EXPECT_FALSE(w->Session().Port().Connected());
    EXPECT_EQ(w->SendingForm(), nullptr);
    // Both outcomes are right: the stop may reach the programmer in the middle of its work or just
    // after it has finished.
    EXPECT_TRUE(*text == QStringLiteral("Status operacji: Błąd: Przerowano") ||
                *text == QStringLiteral("Status operacji: OK"))
        << text->toStdString();
    w.reset();
}

// "Ustawienia > Port" would close the port under the programmer: it waits for the store, as
// the port doctor does.
TEST_F(MainFormTest, ThePortSettingsWaitForAStore)
{
    StartModule();
    WaitConnected();
    ASSERT_TRUE(w->aPort->isEnabled());
    auto text = std::make_shared<QString>();
    test::WhenModalShows<QMessageBox>([text](QMessageBox& box) {
        *text = box.text();
        box.accept();
    });
    QTest::mouseClick(w->bWriteToModule, Qt::LeftButton);
    // Checked straight after the click and before events are pumped: the store counts as running,
    // and the port command is locked, from the click itself.
    EXPECT_TRUE(w->Storing());
    EXPECT_FALSE(w->aPort->isEnabled()) << "from the store's start";
    ASSERT_TRUE(PumpEventsUntil([&] { return w->SendingForm() != nullptr; }, 10000ms));
    // A refresh sets the enabling of commands anew, so it is called in the middle of the store to
    // show that it does not unlock the port command.
    w->StatusRefresh();
    EXPECT_FALSE(w->aPort->isEnabled()) << "while the store runs";
    ASSERT_TRUE(PumpEventsUntil([&] { return !w->Storing() && !text->isEmpty(); }, 60000ms));
    EXPECT_EQ(*text, QStringLiteral("Status operacji: OK"));
    // No refresh is asked for here; the window has to enable the command again on its own within 2
    // s.
    EXPECT_TRUE(PumpEventsUntil([&] { return w->aPort->isEnabled(); }, 2000ms)) << "back after the store";
    EXPECT_TRUE(w->Session().Port().Connected());
}

TEST_F(MainFormTest, TheConfigurationAndThePlaceComeBackAtTheNextStart)
{
    const QString stored = QStringLiteral("COM;7");
    // The port is planted before the window opens, as if saved by an earlier run. The true
    // argument creates the nodes that do not exist yet.
    WspolnyXML().GetNode(QStringLiteral("MainForm"), storage::tzKomponenty)
        ->NodeByName(QStringLiteral("cp"), true)->NodeByName(QStringLiteral("PortData"), true)->SetValue(stored);
    StartModule();
    TSimple_Konfig k;
    k.Pattern_Max = 16;
    k.Ledy[13].cfg = ledmodule::kCfgUsed | ledmodule::kCfgLed5V;
    k.Ledy[13].Pattern = 0xF00F;
    k.Ledy[13].CzasFadeDiv = 41;
    w->RecordToWindow(k);
    w->move(140, 70);
    w->resize(900, 500);
    // The position is read back instead of assumed, since the window system may place the window
    // elsewhere than asked.
    const QPoint pos = w->pos();
    ASSERT_TRUE(w->close());
    w.reset();
    // Closing puts the settings only into the store in memory. Writing the file and then dropping
    // the memory makes the second window read them from disk, as a new start of the program would.
    ASSERT_TRUE(WspolnyXML().Zapisz());
    WspolnyXML().Porzuc();

    OpenWindow(demo->PortData());
    TSimple_Konfig shown;
    w->WindowToRecord(shown);
    k.ID = shown.ID;
    EXPECT_EQ(shown, k);
    EXPECT_EQ(Pattern(13)->text(), QStringLiteral("1111000000001111"));
    EXPECT_EQ(w->pos(), pos);
    EXPECT_EQ(w->size(), QSize(900, 500));
    // The port given to the constructor wins over the stored COM;7 for this run, and the closing
    // below must not write it over the stored one.
    EXPECT_EQ(w->Session().Port().PortData(), demo->PortData()) << "this run's port is used";
    ASSERT_TRUE(w->close());
    w.reset();
    EXPECT_EQ(WspolnyXML().GetNode(QStringLiteral("MainForm"), storage::tzKomponenty)
                  ->NodeByName(QStringLiteral("cp"), true)->NodeByName(QStringLiteral("PortData"), true)->Value(),
              stored)
        << "the stored port stays";
}

// Turns the wheel over the middle of a control, a notch at a time (negative: towards the user,
// which scrolls down).
void Wheel(QWidget* target, int notches)
{
    const QPointF local = QRectF(target->rect()).center();
    const QPointF global = target->mapToGlobal(local);
    for (int n = 0; n < std::abs(notches); ++n) {
        // One notch of a common wheel is an angle of 120, so -3 sends three events of -120 each,
        // as separate turns and not as one large one.
        QWheelEvent e(local, global, QPoint(), QPoint(0, notches < 0 ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        // Delivered at once, so the effect can be checked on return. A wheel event that the
        // control ignores is passed on to its parents, which is how it gets to the table.
        QApplication::sendEvent(target, &e);
    }
}

TEST_F(MainFormTest, TheWheelScrollsTheTableOverControlsWithoutFocus)
{
    OpenWindow(QStringLiteral("NULL"));
    TSimple_Konfig k;
    // Rows must be in use for their controls to be enabled, as a brightness box is off in an
    // unused row.
    for (auto& led : k.Ledy)
        led.cfg |= ledmodule::kCfgUsed;
    w->RecordToWindow(k);
    // Short enough for the table to scroll.
    w->resize(1125, 400);
    auto* table = w->findChild<QScrollArea*>();
    ASSERT_TRUE(table);
    QScrollBar* bar = table->verticalScrollBar();
    // The scroll range is worked out when the layout handles the resize, so it has to be awaited
    // before anything can be scrolled.
    ASSERT_TRUE(PumpEventsUntil([&] { return bar->maximum() > 0; }, 2000ms));

    // Gives spin boxes and lists one kind of value to compare: the number of the first, the index
    // of the second. Any other widget would make the second cast null, so new cases must be one of
    // these two.
    const auto value = [](QWidget* c) -> double {
        if (auto* spin = qobject_cast<TSpinEdit*>(c))
            return spin->Value();
        return qobject_cast<QComboBox*>(c)->currentIndex();
    };
    const struct
    {
        const char* name;
        QWidget* control;
    } cases[] = {
        {"Dzielnik czasu do algorytmu", w->seDzielnik},
        {"Długość algorytmu", w->cbLength},
        {"Dzielnik czasu przejścia L5", w->FSimple_Komp[5].seFadeDiv},
        {"Max jasność H2", w->FSimple_Komp[11].seMaxBrightness},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.control->isEnabled());
        EXPECT_EQ(c.control->focusPolicy(), Qt::StrongFocus) << "the wheel gives no focus";
        // Mid-range, so the wheel could turn it either way.
        if (auto* spin = qobject_cast<TSpinEdit*>(c.control))
            spin->SetValue(std::floor((spin->minimum() + spin->maximum()) / 2));
        else
            qobject_cast<QComboBox*>(c.control)->setCurrentIndex(qobject_cast<QComboBox*>(c.control)->count() / 2);
        // The focus is moved to a pattern field so that the control under test does not have it,
        // and the table goes back to the top so that there is room to scroll down.
        Pattern(0)->setFocus();
        bar->setValue(0);
        const double before = value(c.control);
        Wheel(c.control, -3);
        EXPECT_EQ(value(c.control), before) << "the value stays";
        EXPECT_GT(bar->value(), 0) << "the table scrolled";

        // Once clicked into, the control takes the wheel and the table stays.
        c.control->setFocus();
        ASSERT_TRUE(PumpEventsUntil([&] { return c.control->hasFocus(); }, 1000ms));
        // Read after the focus has changed, so that only the wheel turn below could still move the
        // table.
        const int scrolled = bar->value();
        Wheel(c.control, 1);
        EXPECT_NE(value(c.control), before) << "focused, the control turns";
        EXPECT_EQ(bar->value(), scrolled);
    }
}

// At the designed client size (1125 x 577) and scale 100 % all fifteen rows show without
// scrolling; the table scrolls only in a smaller window.
TEST_F(MainFormTest, TheFifteenRowsFitAtTheDesignedSize)
{
    OpenWindow(QStringLiteral("NULL"));
    auto* table = w->findChild<QScrollArea*>();
    ASSERT_TRUE(table);
    // Lets the pending layout work finish, since the sizes below are exact.
    QCoreApplication::processEvents();
    ASSERT_EQ(w->centralWidget()->size(), QSize(1125, 577)) << "the client area below the menu";
    EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
    const TMainForm::TRow& h5 = w->FSimple_Komp[14];
    for (QWidget* c : {static_cast<QWidget*>(h5.cbLed), static_cast<QWidget*>(h5.ePattern),
                       static_cast<QWidget*>(h5.seMaxBrightness), static_cast<QWidget*>(h5.bWyslij)}) {
        // The control's corner is converted to the coordinates of the visible part of the table,
        // and the whole rectangle must lie inside it. The last row stands for all, as it is the
        // lowest.
        const QRect inView(c->mapTo(table->viewport(), QPoint()), c->size());
        EXPECT_TRUE(table->viewport()->rect().contains(inView))
            << "H5's " << c->metaObject()->className() << " ends at " << inView.bottom() << " of "
            << table->viewport()->height();
    }

    w->resize(1125, 450);
    EXPECT_TRUE(PumpEventsUntil([&] { return table->verticalScrollBar()->maximum() > 0; }, 2000ms))
        << "a smaller window scrolls";
}

// The window's rules as plain functions.
TEST(MainFormRules, RowsKeysAndColours)
{
    // Rows 0 to 8 are L0 to L8 and rows 9 to 14 are H0 to H5, so 9 is also the first row with a
    // Led 5V box.
    EXPECT_EQ(RowName(0), "L0");
    EXPECT_EQ(RowName(9), "H0");
    EXPECT_EQ(RowName(14), "H5");
    EXPECT_FALSE(MaLed5V(8));
    EXPECT_TRUE(MaLed5V(9));
    for (const char* key : {"2", "7", "9", "a", " "})
        EXPECT_TRUE(PatternKeyDiscarded(QString::fromLatin1(key))) << key;
    // An empty text is what a key such as a cursor arrow brings; discarding it would stop the user
    // from moving in the field.
    for (const char* key : {"0", "1", ""})
        EXPECT_FALSE(PatternKeyDiscarded(QString::fromLatin1(key))) << key;
    EXPECT_EQ(PatternColor(QStringLiteral("0101"), 4), QColor(Qt::black));
    EXPECT_EQ(PatternColor(QStringLiteral("01010"), 4), QColor(Qt::red));
    // The port comes first in the rule: when it is not connected the colour is red, even if the
    // device still counts as OK.
    EXPECT_EQ(IndicatorColor(false, true), QColor(Qt::red));
    EXPECT_EQ(IndicatorColor(true, true), kLime);
    EXPECT_EQ(IndicatorColor(true, false), QColor(Qt::yellow));
    EXPECT_EQ(ProgInfoColor(false, true), QColor(Qt::blue));
    EXPECT_EQ(ProgInfoColor(true, false), QColor(Qt::red));
    // The four boxes add up as 0x80, 0x40, 0x20 and 0x01, together 0xE1. The next line shows that
    // the last argument is the 0x20 bit and that it is kept even when the other boxes are off.
    EXPECT_EQ(CfgFromBoxes(true, true, true, true), 0xE1);
    EXPECT_EQ(CfgFromBoxes(false, false, false, true), 0x20);
}

} // namespace
} // namespace klv05::ui

namespace klv05::konfig {
namespace {

TEST(StartArgs, DemoPortAndMistakes)
{
    // The first three fields after the arguments are what the parser must return, with error
    // telling only whether a message is expected. Naming both the demo and a port is a mistake
    // even though each is right alone.
    const struct
    {
        QStringList args;
        bool demo;
        QString port;
        bool error;
    } cases[] = {
        {{}, false, {}, false},
        {{QStringLiteral("--demo")}, true, {}, false},
        {{QStringLiteral("--port"), QStringLiteral("COM;3")}, false, QStringLiteral("COM;3"), false},
        {{QStringLiteral("--port=USB;A1;Cable")}, false, QStringLiteral("USB;A1;Cable"), false},
        {{QStringLiteral("--port")}, false, {}, true},
        {{QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("COM;3")}, true, QStringLiteral("COM;3"), true},
        {{QStringLiteral("--fast")}, false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const StartOptions o = ParseStartArgs(c.args);
        EXPECT_EQ(o.error.isEmpty(), !c.error) << o.error.toStdString();
        // After an error the other fields are compared only where the demo was asked for, so that
        // the conflicting pair is seen to be read in full; for the remaining mistakes their
        // content is left open.
        if (!c.error || c.demo) {
            EXPECT_EQ(o.demo, c.demo);
            EXPECT_EQ(o.port, c.port);
        }
    }
    // A device node gets a COM number that leads to it.
    const QString d = PortDescriptorFor(QStringLiteral("/dev/klv05-test-none"));
    ASSERT_TRUE(d.startsWith(QStringLiteral("COM;")));
    // The number after the four characters of "COM;" is looked up in the port map, so the test
    // checks that it leads back to the device without fixing which number is given out.
    EXPECT_EQ(serial::TComPortMap::Global().DevicePath(d.mid(4).toInt()), QStringLiteral("/dev/klv05-test-none"));
    EXPECT_EQ(PortDescriptorFor(QStringLiteral("COM;3")), QStringLiteral("COM;3"));
}

// -h/--help and --version are answered whatever else the line holds (Qt's own options are
// still in it when the program looks first); after "--" nothing is an option.
TEST(StartArgs, HelpVersionAndTheEndOfOptions)
{
    // In the second and third lines an argument that this parser does not know comes before the
    // help option; it must neither hide the request nor leave an error.
    for (const QStringList& args : {QStringList{"-h"}, QStringList{"--fast", "--help"}, QStringList{"-platform", "xcb", "--help"}}) {
        const StartOptions o = ParseStartArgs(args);
        EXPECT_TRUE(o.help && o.error.isEmpty()) << args.join(u' ').toStdString();
    }
    const StartOptions version = ParseStartArgs({"--demo", "--version"});
    EXPECT_TRUE(version.version && !version.help && version.error.isEmpty());
    const StartOptions ended = ParseStartArgs({"--", "--demo"});
    EXPECT_FALSE(ended.demo);
    // The word after the end mark is not dropped silently: it no longer switches the demo on, and
    // the error names it.
    EXPECT_TRUE(ended.error.contains("--demo")) << ended.error.toStdString();
    EXPECT_TRUE(ParseStartArgs({"--port=", "--demo"}).error.contains("--port")) << "an empty port is no port";
}

} // namespace
} // namespace klv05::konfig
