/*
 * Drives the port settings dialog TCommFrm against a TComPort and a set of simulated converters.
 * The usual path is to set up the port, let Ustaw fill the dialog from it, operate the widgets,
 * then call Podaj, which writes the choices back to the port for comparison. Later tests also go
 * through Konfiguruj, where the port itself runs the dialog modally. Rows of the lists are told
 * apart by their codes rather than by their texts, because the code says whether a row stands for
 * a found port or for one that is not in the list.
 */
#include "serial/Comms.h"
#include "serial/D2XXUnit_qv.h"
#include "ui/CommForm.h"
#include "ui/owner_drawn_combo.h"
#include "ui/port_icons.h"

#include "fake_converters.h"
#include "pump_events.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWheelEvent>

namespace klv05::ui {
namespace {

using namespace serial;
using klv05::test::FakeConverters;

// The converters live in one shared FakeConverters object, so it is emptied both before and after
// a test; otherwise a converter plugged in by one test would show up as a row in the next.
class CommForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library has to be chosen before a dialog looks for converters, so that the USB rows
        // come from what the test plugs in and not from the machine.
        d2xx::UseLibrary(QStringLiteral(KLV05_FAKE_FTD2XX));
        FakeConverters::Get().Reset();
        port.SetAutoReconnect(false);
    }
    void TearDown() override
    {
        // Stays null unless PlugBusy was called. The handle is closed while its converter still
        // exists, that is before the Reset below.
        if (busy)
            d2xx::CurrentLibrary()->Close(busy);
        FakeConverters::Get().Reset();
    }
    // Speeds carry their plain decimal number as the code, so 9600 is looked up as "9600". The
    // result is -1 when the speed is not listed, which the delete and edit checks depend on.
    int RowOfSpeed(TCommFrm& f, uint32_t speed) { return f.BxBaud->FindCode(QString::number(speed)); }
    // Goes from the row's code to the entry in ComPortsInfo, because a row number is not an entry
    // number: an extra row for an unlisted port pushes the others down by one. Gives -1 when no
    // row has the serial.
    int RowOfSerial(TCommFrm& f, const QString& serial)
    {
        for (int i = 0; i < f.BxPort->count(); ++i) {
            // A negative entry marks a row with no port behind it in ComPortsInfo; it must be
            // skipped before indexing.
            const int entry = RowEntry(f.BxPort->Code(i));
            if (entry >= 0 && f.ComPortsInfo()[entry].USSerNr == serial)
                return i;
        }
        return -1;
    }
    // A converter that another program holds open.
    void PlugBusy(const char* serial)
    {
        // There is one busy handle for TearDown to close, so call this at most once in a test. A
        // failed ASSERT here leaves only this helper, and the test itself carries on.
        FakeConverters::Get().PlugIdle(serial, "Zajety");
        ASSERT_EQ(d2xx::CurrentLibrary()->OpenEx(serial, busy), d2xx::kOk);
    }

    // Dialogs receive a pointer to this port. They are locals of the test body, so they are gone
    // before the fixture and its port are.
    TComPort port;
    d2xx::Handle busy = nullptr;
};

TEST_F(CommForm, APortNotInTheListIsAnExtraBoldFirstRowAndOkKeepsIt)
{
    port.SetPortData(QStringLiteral("COM;7"));
    TCommFrm f;
    f.Ustaw(&port, false);
    // On a machine that really has a COM7 the port is an ordinary entry and no extra row appears,
    // so the counts below would not hold.
    if (FindPort(f.ComPortsInfo(), TPortDescriptor::Parse(QStringLiteral("COM;7"))) >= 0)
        GTEST_SKIP() << "this machine has a COM7";
    ASSERT_EQ(f.BxPort->count(), int(f.ComPortsInfo().size()) + 1);
    // The code of a port without an entry is a semicolon and its name, while a found port has a
    // colon and its entry number, such as ":0".
    EXPECT_EQ(f.BxPort->Code(0), QStringLiteral(";COM7"));
    EXPECT_EQ(f.BxPort->itemText(0), QStringLiteral("COM7"));
    EXPECT_TRUE(f.BxPort->RowBold(0));
    EXPECT_FALSE(f.BxPort->RowBold(1));
    EXPECT_EQ(f.BxPort->currentIndex(), 0);
    // Both icons are rendered at the size the list uses, so the images can be compared pixel by
    // pixel.
    const int side = f.BxPort->iconSize().height();
    EXPECT_EQ(f.BxPort->itemIcon(0).pixmap(side).toImage(),
              PortIconImage(iconNotInList, side).pixmap(side).toImage());

    f.open();
    QTest::mouseClick(f.bbOK, Qt::LeftButton);
    EXPECT_EQ(f.result(), QDialog::Accepted);
    // Accepting the dialog does not replace this call: Podaj is what copies the choices to the
    // port. Here it must leave the unlisted COM7 as it was.
    f.Podaj();
    EXPECT_EQ(port.PortData(), QStringLiteral("COM;7"));
}

TEST_F(CommForm, AnUnusualSpeedIsListedOnceBoldHighlightedAndKeptAsTheUsers)
{
    port.SetShowUserBaudRate(true);
    port.SetUserBaudRateEditable(true);
    // Only the current speed is set, not the list of user speeds, so the dialog has to add 250000
    // by itself.
    port.SetBaudRate(250000);
    TCommFrm f;
    f.Ustaw(&port, false);
    // Counts the matches instead of stopping at the first, since the speed could be added once as
    // the current one and once as a user speed.
    int found = 0;
    for (int i = 0; i < f.BxBaud->count(); ++i)
        found += f.BxBaud->Code(i) == QStringLiteral("250000");
    EXPECT_EQ(found, 1);
    const int row = RowOfSpeed(f, 250000);
    EXPECT_EQ(f.BxBaud->currentIndex(), row);
    EXPECT_EQ(f.BxBaud->itemText(row), QStringLiteral("<250000 bps>"));
    EXPECT_TRUE(f.BxBaud->RowBold(row));
    EXPECT_FALSE(f.BxBaud->RowBold(RowOfSpeed(f, 9600)));
    // The added speed is one of these 18 rows, which leaves 17 others.
    EXPECT_EQ(f.BxBaud->count(), 18);
    EXPECT_TRUE(f.bbBREdytuj->isEnabled());

    f.open();
    QTest::mouseClick(f.bbOK, Qt::LeftButton);
    ASSERT_EQ(f.result(), QDialog::Accepted);
    f.Podaj();
    // The speed was never put among the user speeds by the test; Podaj stores it there as well as
    // in BaudRate.
    EXPECT_EQ(port.UserBaudRates(), QStringLiteral("250000"));
    EXPECT_EQ(port.BaudRate(), 250000u);
}

TEST_F(CommForm, TheSpeedButtonsAddSelectEditAndDeleteUserSpeeds)
{
    port.SetShowUserBaudRate(true);
    port.SetUserBaudRateEditable(true);
    port.SetUserBaudRates(QStringLiteral("31250"));
    TCommFrm f;
    QString answer;
    // Stands in for the text prompt, which would otherwise wait for a person. The answer is
    // captured by reference, so a step sets it first and then clicks the button.
    f.AskForText = [&](const QString& title, const QString& prompt, const QString&) {
        EXPECT_EQ(title, QStringLiteral("Baud rate"));
        EXPECT_EQ(prompt, QStringLiteral("[bps]"));
        return std::optional<QString>(answer);
    };
    f.Ustaw(&port, false);
    f.show();
    ASSERT_TRUE(f.bbBRDod->isVisible());
    // Baseline for the additions below; it already includes the user speed 31250.
    const int rows = f.BxBaud->count();

    answer = QStringLiteral("19200"); // listed already: selected, not added
    QTest::mouseClick(f.bbBRDod, Qt::LeftButton);
    EXPECT_EQ(f.BxBaud->count(), rows);
    EXPECT_EQ(f.BxBaud->CurrentCode(), QStringLiteral("19200"));
    EXPECT_FALSE(f.bbBREdytuj->isEnabled()); // a standard speed
    EXPECT_FALSE(f.bbBRUsun->isEnabled());

    // Text that is not a number, zero, a negative number and an empty answer must all leave the
    // list as it was.
    for (const char* bad : {"abc", "0", "-5", ""}) {
        answer = QString::fromLatin1(bad);
        QTest::mouseClick(f.bbBRDod, Qt::LeftButton);
        EXPECT_EQ(f.BxBaud->count(), rows) << bad;
    }

    answer = QStringLiteral("76800");
    QTest::mouseClick(f.bbBRDod, Qt::LeftButton);
    EXPECT_EQ(f.BxBaud->count(), rows + 1);
    EXPECT_EQ(f.BxBaud->CurrentCode(), QStringLiteral("76800"));
    EXPECT_TRUE(f.bbBRUsun->isEnabled());

    // Editing replaces the selected speed: 76800 goes and 62500 takes over both its place among
    // the user speeds and the selection.
    answer = QStringLiteral("62500");
    QTest::mouseClick(f.bbBREdytuj, Qt::LeftButton);
    EXPECT_EQ(RowOfSpeed(f, 76800), -1);
    EXPECT_EQ(f.BxBaud->CurrentCode(), QStringLiteral("62500"));

    f.BxBaud->setCurrentIndex(RowOfSpeed(f, 31250));
    QTest::mouseClick(f.bbBRUsun, Qt::LeftButton);
    EXPECT_EQ(RowOfSpeed(f, 31250), -1);
    // Once the selected speed is deleted, the selection falls back to the first row.
    EXPECT_EQ(f.BxBaud->currentIndex(), 0);
    f.Podaj();
    // The user speeds went from 31250 to 31250 and 76800, then to 31250 and 62500, and with 31250
    // deleted only 62500 is left.
    EXPECT_EQ(port.UserBaudRates(), QStringLiteral("62500"));
}

TEST_F(CommForm, ATwoChannelConverterGivesTwoMarkedChannels)
{
    // The two serials and the two descriptions differ only in the final channel letter, and that
    // is what makes them one converter.
    FakeConverters::Get().PlugIdle("FT12AB34A", "Dual RS485 A");
    FakeConverters::Get().PlugIdle("FT12AB34B", "Dual RS485 B");
    TCommFrm f;
    f.Ustaw(&port, false);
    std::vector<TComPortInfo> usb;
    for (const TComPortInfo& info : f.ComPortsInfo())
        if (info.Typ == tpUSB)
            usb.push_back(info);
    ASSERT_EQ(usb.size(), 2u);
    for (const TComPortInfo& info : usb) {
        EXPECT_TRUE(info.US_MultiConverter);
        EXPECT_EQ(info.US_MultiIle, 2);
        // The shared name and serial come without the channel letter: "Dual RS485 A" becomes "Dual
        // RS485" and "FT12AB34A" becomes "FT12AB34".
        EXPECT_EQ(info.US_MultiNazwa, QStringLiteral("Dual RS485"));
        EXPECT_EQ(info.US_MultiSerial, QStringLiteral("FT12AB34"));
    }
    // Channels are numbered from 0, so A is 0 and B is 1.
    EXPECT_EQ(usb[0].US_MultiNr, 0);
    EXPECT_EQ(usb[1].US_MultiNr, 1);
    EXPECT_EQ(f.BxPort->itemText(RowOfSerial(f, QStringLiteral("FT12AB34B"))), QStringLiteral("USB (Dual RS485 B)"));
}

TEST_F(CommForm, ChoosingAConverterWritesItsDescriptor)
{
    FakeConverters::Get().PlugIdle("A1B2", "Cable");
    TCommFrm f;
    f.Ustaw(&port, false);
    f.BxPort->setCurrentIndex(RowOfSerial(f, QStringLiteral("A1B2")));
    // The row numbers are tied to the order in which the dialog fills its lists; here row 2 is 7
    // data bits and parity row 4 is prSpace. Reordering a list breaks these checks.
    f.BxBits->setCurrentIndex(2);
    f.BxStop->setCurrentIndex(2);
    f.BxParity->setCurrentIndex(4);
    f.BxFlow->setCurrentIndex(1);
    f.BxDTR->setCurrentIndex(1);
    f.Podaj();
    // A USB descriptor holds the kind, the serial and the description, separated by semicolons.
    EXPECT_EQ(port.PortData(), QStringLiteral("USB;A1B2;Cable"));
    EXPECT_EQ(port.DataBits(), 7);
    EXPECT_EQ(port.StopBits(), sbTwoStopBits);
    EXPECT_EQ(port.Parity(), prSpace);
    EXPECT_EQ(port.FlowControl(), fcRtsCts);
    EXPECT_TRUE(port.EnableDTR());
}

TEST_F(CommForm, EnteringThePortListLooksAgainAndKeepsTheChoice)
{
    FakeConverters::Get().PlugIdle("A1B2", "Cable");
    TCommFrm f;
    f.Ustaw(&port, false);
    const size_t before = f.ComPortsInfo().size();
    f.BxPort->setCurrentIndex(RowOfSerial(f, QStringLiteral("A1B2")));
    FakeConverters::Get().PlugIdle("C3D4", "Nowy");
    // The event is sent straight to the list, so the test does not depend on the window system
    // giving the dialog the focus.
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(f.BxPort, &focus);
    EXPECT_EQ(f.ComPortsInfo().size(), before + 1);
    EXPECT_GE(RowOfSerial(f, QStringLiteral("C3D4")), 0);
    // The new converter may shift the rows, so the choice is checked by its serial and not by the
    // old row number.
    EXPECT_EQ(f.BxPort->currentIndex(), RowOfSerial(f, QStringLiteral("A1B2")));
}

// The user opens the list with a click, as on the screen, and chooses in the open list; the
// popup's closing hands the focus back to the list before the choice is taken.
TEST_F(CommForm, AChoiceInTheOpenPortListIsTaken)
{
    FakeConverters::Get().PlugIdle("A1B2", "Cable");
    FakeConverters::Get().PlugIdle("C3D4", "Drugi");
    // The cases cover leaving the null port, returning to it and moving between two converters,
    // with both the mouse and the keyboard.
    const struct
    {
        const char* how;
        const char* editing;  // the port the dialog starts on
        bool byKeys;          // Down + Enter, else a click on the row
        const char* expected; // the port chosen
    } cases[] = {
        {"click", "NULL;", false, "USB;A1B2;Cable"},
        {"click", "USB;A1B2;Cable", false, "NULL;"},
        {"Down+Enter", "USB;A1B2;Cable", true, "USB;C3D4;Drugi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " from " + c.editing);
        port.SetPortData(QString::fromLatin1(c.editing));
        TCommFrm f;
        f.Ustaw(&port, false);
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        // The focus starts elsewhere so that the opening click brings it to the port list, and
        // with it the fresh search for ports.
        f.bbCancel->setFocus();
        const TPortDescriptor expected = TPortDescriptor::Parse(QString::fromLatin1(c.expected));

        QTest::mouseClick(f.BxPort, Qt::LeftButton);
        QAbstractItemView* view = f.BxPort->view();
        ASSERT_TRUE(klv05::test::PumpEventsUntil([&] { return view->isVisible(); })) << "the list opened";
        // A release right after the opening click belongs to that click.
        klv05::test::PumpEventsFor(std::chrono::milliseconds(QApplication::doubleClickInterval() + 100));
        // The row is looked up only now, because opening the list may have rebuilt it.
        int row = -1;
        for (int i = 0; i < f.BxPort->count() && row < 0; ++i) {
            const int entry = RowEntry(f.BxPort->Code(i));
            if (entry >= 0 && FindPort(f.ComPortsInfo(), expected) == entry)
                row = i;
        }
        ASSERT_GE(row, 0);
        if (c.byKeys) {
            // Down moves by a single row, so the keyboard case works only if the expected
            // converter lies directly below the current one.
            ASSERT_EQ(view->currentIndex().row() + 1, row) << "Down reaches the next port";
            QTest::keyClick(view, Qt::Key_Down);
            QTest::keyClick(view, Qt::Key_Enter);
        } else {
            const QModelIndex index = f.BxPort->model()->index(row, 0);
            // A row outside the visible part has a rectangle outside the viewport, and a click at
            // its centre would miss it.
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        }
        ASSERT_TRUE(klv05::test::PumpEventsUntil([&] { return !view->isVisible(); })) << "the list closed";
        EXPECT_EQ(f.BxPort->currentIndex(), row);
        EXPECT_EQ(f.BxPort->currentText().toStdString(),
                  PortName(f.ComPortsInfo()[std::size_t(RowEntry(f.BxPort->Code(row)))], false).toStdString());
        QTest::mouseClick(f.bbOK, Qt::LeftButton);
        ASSERT_EQ(f.result(), QDialog::Accepted);
        f.Podaj();
        EXPECT_EQ(port.PortData().toStdString(), c.expected);
    }
}

TEST_F(CommForm, TheCurrentValuesAreMarkedBoldAndSelected)
{
    port.SetDataBits(7);
    port.SetParity(prEven);
    port.SetEnableDTR(true);
    TCommFrm f;
    f.Ustaw(&port, false);
    EXPECT_EQ(f.BxBits->currentIndex(), 2);
    // A leading asterisk in the code marks the value the port has now. It is not shown: the code
    // "*7" goes with the text "7".
    EXPECT_EQ(f.BxBits->Code(2), QStringLiteral("*7"));
    EXPECT_EQ(f.BxBits->itemText(2), QStringLiteral("7"));
    EXPECT_TRUE(f.BxBits->RowBold(2));
    EXPECT_FALSE(f.BxBits->RowBold(3));
    EXPECT_EQ(f.BxParity->CurrentCode(), QStringLiteral("*Even"));
    EXPECT_EQ(f.BxDTR->CurrentCode(), QStringLiteral("*On"));
}

TEST_F(CommForm, OptionsDisableOrRemoveRows)
{
    TCommFrm all;
    all.Ustaw(&port, false);
    all.show();
    // Height with nothing left out, the measure for the three dialogs below.
    const int fullHeight = all.height();

    // An option missing from DostepneOpcje keeps its row but greys it out, so the height must not
    // change.
    port.SetDostepneOpcje(TDostepneOpcje(kAllOptions) & ~TDostepneOpcje(oSzybkosc));
    TCommFrm disabled;
    disabled.Ustaw(&port, false);
    disabled.show();
    EXPECT_TRUE(disabled.BxBaud->isVisible());
    EXPECT_FALSE(disabled.BxBaud->isEnabled());
    EXPECT_TRUE(disabled.BxBits->isEnabled());
    EXPECT_EQ(disabled.height(), fullHeight);

    port.SetDostepneOpcje(TDostepneOpcje(kAllOptions));
    // An option missing from WidoczneOpcje loses its row, and the form shrinks to match.
    port.SetWidoczneOpcje(TDostepneOpcje(kAllOptions) & ~TDostepneOpcje(oSzybkosc));
    TCommFrm removed;
    removed.Ustaw(&port, false);
    removed.show();
    EXPECT_FALSE(removed.BxBaud->isVisible());
    const int rowHeight = removed.BxBits->height();
    // The form must lose the row itself and at most as much again for spacing: with lists 24
    // pixels high, between 24 and 48 pixels.
    EXPECT_GE(fullHeight - removed.height(), rowHeight);
    EXPECT_LE(fullHeight - removed.height(), rowHeight * 2);

    // The service mode shows and enables everything.
    TCommFrm service;
    service.Ustaw(&port, true);
    service.show();
    EXPECT_TRUE(service.BxBaud->isVisible());
    // The speed is still missing from WidoczneOpcje here, so the full height shows that service
    // mode disregards that setting.
    EXPECT_EQ(service.height(), fullHeight);
}

TEST_F(CommForm, TheServiceCodeNeedsSerwisDziala)
{
    for (const bool on : {false, true}) {
        port.SetSerwisDziala(on);
        TCommFrm f;
        f.Ustaw(&port, false);
        f.open();
        f.BxBits->setFocus();
        // The keys go to a list inside the dialog, so the code has to be noticed wherever the
        // focus is.
        QTest::keyClicks(f.BxBits, QStringLiteral("tafu"));
        QTest::keyClick(f.BxBits, Qt::Key_F4);
        // With the service code allowed, F4 ends the dialog with kRetry, the result that asks for
        // it to be shown again; otherwise the dialog stays open.
        EXPECT_EQ(f.isVisible(), !on) << on;
        EXPECT_EQ(f.result() == TCommFrm::kRetry, on);
        f.close();
    }
}

TEST_F(CommForm, AConverterOpenElsewhereCannotBeChosen)
{
    PlugBusy("BUSY1");
    TCommFrm f;
    f.Ustaw(&port, false);
    f.open();
    const int row = RowOfSerial(f, QStringLiteral("BUSY1"));
    ASSERT_GE(row, 0);
    EXPECT_TRUE(f.ComPortsInfo()[RowEntry(f.BxPort->Code(row))].USZajety);
    f.BxPort->setCurrentIndex(row);
    EXPECT_FALSE(f.bbOK->isEnabled());
    // The disabled button alone is not enough: Return must not accept the dialog by another way.
    QTest::keyClick(&f, Qt::Key_Return);
    EXPECT_TRUE(f.isVisible());
    EXPECT_NE(f.result(), QDialog::Accepted);
    // Moves to some other row, whichever is at hand, to see the button come back.
    f.BxPort->setCurrentIndex(row == 0 ? 1 : 0);
    EXPECT_TRUE(f.bbOK->isEnabled());
    f.close();

    // The port being edited may stay on it.
    port.SetPortData(QStringLiteral("USB;BUSY1;Zajety"));
    TCommFrm own;
    own.Ustaw(&port, false);
    EXPECT_EQ(own.BxPort->currentIndex(), RowOfSerial(own, QStringLiteral("BUSY1")));
    EXPECT_TRUE(own.bbOK->isEnabled());
}

TEST_F(CommForm, PortKindsFilterAndSearchShapeTheList)
{
    FakeConverters::Get().PlugIdle("A1B2", "Cable");
    port.SetDostTypyPortu(dost_typy::tpUSB | dost_typy::tpNULL);
    // The filter gets one entry at a time and decides through ok whether it stays. The null port
    // is an allowed kind but is dropped here, which leaves the converter alone.
    port.SetOnPortFilter([](TComPort*, const TComPortInfo& info, bool& ok) { ok = info.Typ != tpNULL; });
    TComPortsInfo searched;
    // The handler receives the offered list and answers by filling wybr; the dialog then selects
    // that port.
    port.SetOnPortSearch([&](TComPort*, const TComPortsInfo& list, TComPortInfo& wybr) {
        searched = list;
        wybr = list.back();
    });
    port.SetPortData(QStringLiteral("NULL;"));
    TCommFrm f;
    f.Ustaw(&port, false);
    ASSERT_EQ(f.ComPortsInfo().size(), 1u);
    EXPECT_EQ(f.ComPortsInfo()[0].USSerNr, QStringLiteral("A1B2"));
    EXPECT_EQ(f.BxPort->Code(0), QStringLiteral(";NULL")); // not offered any more
    f.show();
    ASSERT_TRUE(f.bbPortSearch->isEnabled());
    QTest::mouseClick(f.bbPortSearch, Qt::LeftButton);
    EXPECT_EQ(searched.size(), 1u);
    // Entry 0 is the converter. The selection has moved to it from the extra row of the null port.
    EXPECT_EQ(f.BxPort->CurrentCode(), QStringLiteral(":0"));

    // Without a handler there is nothing to run, so the button is disabled.
    port.SetOnPortSearch({});
    TCommFrm without;
    without.Ustaw(&port, false);
    EXPECT_FALSE(without.bbPortSearch->isEnabled());
}

TEST_F(CommForm, TheServiceMenuShowsVersionsAndTheSettingsText)
{
    port.SetPortData(QStringLiteral("COM;3"));
    port.SetBaudRate(19200);
    TCommFrm normal;
    normal.Ustaw(&port, false);
    EXPECT_EQ(normal.ServiceMenu(), nullptr);

    TCommFrm f;
    f.Ustaw(&port, true);
    ASSERT_NE(f.ServiceMenu(), nullptr);
    QStringList texts;
    for (QAction* a : f.ServiceMenu()->actions())
        texts << a->text();
    // The order matters too: the next test reads the driver version from the second action.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("lib: 1.02.03"), QStringLiteral("drv: Port nie jest USB"),
                                  QStringLiteral("Wersja ComPort: 20"),
                                  QStringLiteral("Pokaż tekst z bieżącą konfiguracją")}));
    // Changed in the dialog only. The text is built from the widgets, so its fifth field becomes 2
    // while the port keeps prNone until Podaj is called.
    f.BxParity->setCurrentIndex(2);
    EXPECT_EQ(f.ConfigurationText(), QStringLiteral("COM;3|19200|8|0|2|0|0|"));
    EXPECT_EQ(port.Parity(), prNone); // only the text, not the port
}

TEST_F(CommForm, TheServiceMenuAsksTheOpenConverterForItsDriverVersion)
{
    FakeConverters::Get().PlugIdle("C3D4", "Kabel");
    port.SetPortData(QStringLiteral("USB;C3D4;Kabel"));
    // Builds a new dialog at each call, so the line reflects whether the port is open at that
    // moment.
    const auto driverLine = [this] {
        TCommFrm f;
        f.Ustaw(&port, true);
        return f.ServiceMenu() ? f.ServiceMenu()->actions().value(1)->text() : QString();
    };
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    EXPECT_EQ(driverLine(), QStringLiteral("drv: 2.03.04"));
    port.Close();
    EXPECT_EQ(driverLine(), QStringLiteral("drv: n/a")); // a converter port, but closed
}

TEST_F(CommForm, KonfigurujShowsTheDialogTogglesServiceModeAndKeepsItsPlace)
{
    port.SetPortData(QStringLiteral("NULL;"));
    bool serviceSeen = false;
    // The handlers must be set before Konfiguruj, which returns only after the dialog has closed.
    test::WhenModalShows<TCommFrm>([&](TCommFrm& first) {
        EXPECT_FALSE(first.Serwis());
        EXPECT_EQ(first.windowTitle(), QStringLiteral("RS232C"));
        first.move(140, 120);
        // Mixed case here and lower case in the earlier test: the code is accepted either way.
        QTest::keyClicks(&first, QStringLiteral("TaFu"));
        QTest::keyClick(&first, Qt::Key_F4);
        // Set from inside the first handler, before control returns to Konfiguruj and the second
        // dialog appears.
        test::WhenModalShows<TCommFrm>([&](TCommFrm& second) {
            serviceSeen = second.Serwis();
            EXPECT_EQ(second.pos(), QPoint(140, 120));
            second.BxBits->setCurrentIndex(1);
            QTest::mouseClick(second.bbOK, Qt::LeftButton);
        });
    });
    EXPECT_TRUE(port.Konfiguruj(false));
    EXPECT_TRUE(serviceSeen);
    EXPECT_EQ(port.DataBits(), 6);
    // The place is kept in the port, which is how the second dialog could open where the first had
    // been moved.
    EXPECT_EQ(port.PolozenieKonf232X(), 140);
    EXPECT_EQ(port.PolozenieKonf232Y(), 120);

    test::WhenModalShows<TCommFrm>([](TCommFrm& f) {
        f.BxBits->setCurrentIndex(3);
        QTest::mouseClick(f.bbCancel, Qt::LeftButton);
    });
    EXPECT_FALSE(port.Konfiguruj(false));
    // Cancel discards the new row, so the 6 data bits from the accepted dialog remain.
    EXPECT_EQ(port.DataBits(), 6);
}

TEST_F(CommForm, TheWheelLeavesAListWithoutFocusAlone)
{
    port.SetWidoczneOpcje(TDostepneOpcje(oPort | oSzybkosc | oBityDanych | oParzystosc));
    port.SetDostepneOpcje(TDostepneOpcje(oPort | oSzybkosc | oBityDanych | oParzystosc));
    TCommFrm f;
    f.Ustaw(&port, false);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    for (TOwnerDrawnCombo* box : {f.BxBaud, f.BxBits, f.BxParity}) {
        SCOPED_TRACE(box->currentText().toStdString());
        f.BxPort->setFocus();
        // From a middle row the selection could move in both directions, so an unchanged index
        // cannot come from having reached the end of the list.
        box->setCurrentIndex(box->count() / 2);
        const int before = box->currentIndex();
        // An angle of -120 is one notch of an ordinary wheel, turned towards the user.
        QWheelEvent e(QPointF(4, 4), box->mapToGlobal(QPointF(4, 4)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &e);
        EXPECT_EQ(box->currentIndex(), before);
    }
}

} // namespace
} // namespace klv05::ui
