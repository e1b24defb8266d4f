// The link's statistics window and settings dialog on a real link: a port on a pty with the
// simulated module behind it, the windows opened through the link's own entries with the
// window layer's hooks installed, clicked and keyed like a user.

#include "com_number.h"
#include "pump_events.h"
#include "sim_bus_on_pty.h"
#include "ui_test_support.h"

#include "link/adris_link.h"
#include "link/window_hooks.h"
#include "protocol/builders.h"
#include "storage/QVDataStorageXML.h"
#include "storage/QVStorage.h"
#include "ui/QVAdrISDiagForm.h"
#include "ui/QVAdrISFormKonf.h"
#include "ui/link_window_rules.h"
#include "ui/spin_edit.h"
#include "ui/window_geometry.h"
#include "ui/window_scale.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace klv05::ui {
namespace {

using namespace klv05::link;
using klv05::test::PumpEventsUntil;
using klv05::ui::test::WhenModalShows;

// Kept as a plain integer so that the tests can clear bits with & and ~ before making the option
// set. The options are listed in the order of the dialog's rows, address first and echo last.
constexpr TDostepneOpcje::Int kAll =
    odAdres | odTimeOut | odRetransmisja | odPrzerwa | odPrzerwaPoPBajcie | odUsunEcho;

// Gives each test a fresh chain: simulated bus, pty, port, link. Requests go out through the link
// and the answers come back through the event loop, so a test has to pump events before it looks
// at counters or windows. The link also has a Qt parent, which makes the order of destruction in
// TearDown matter.
class LinkWindows : public ::testing::Test
{
protected:
    // A failed ASSERT here ends SetUp and the test body is skipped, but TearDown still runs. It
    // therefore has to cope with a port, window or link that was not made yet; resetting an empty
    // unique_ptr does nothing.
    void SetUp() override
    {
        // The hooks are shared by the whole process, so the set found here is put back in
        // TearDown. The ShowDebug hook captures this and must not outlive the fixture; it opens
        // nothing and just notes which link asked.
        FPrevious = WindowHooks::Installed();
        WindowHooks::Install({
            .Konfiguruj = [](TQVAdrIS& l) { return TQVAdrISFormKonf::Konfiguruj(l); },
            .ShowDiag = [](TQVAdrIS& l) { TQVAdrISDiagForm::Pokaz(l); },
            .ShowDebug = [this](TQVAdrIS& l) { monitorOpened.push_back(&l); },
        });
        const QString pty = klv05::test::StartOnPty(bus);
        ASSERT_FALSE(pty.isEmpty());
        // The module answers at address 1, the address that the requests in Exchange are built
        // for.
        ASSERT_TRUE(bus.AddKlv05(1));
        port = klv05::test::OpenComPort(klv05::test::MapComNumber(pty));
        ASSERT_TRUE(port->Connected());

        // The link belongs to a window, as in the program, which its windows belong to.
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setObjectName(QStringLiteral("MainForm"));
        mainWindow->setGeometry(100, 120, 500, 400);
        mainWindow->show();
        // The link has two owners, this unique_ptr and its Qt parent mainWindow. It has to be
        // destroyed through the pointer first: were the window to go first, it would delete the
        // link and leave the pointer dangling.
        link = std::make_unique<TQVAdrIS>(mainWindow.get());
        link->setObjectName(QStringLiteral("QVAdrIS1"));
        link->SetAdrEvSynch(false);
        link->SetPort(port.get());
    }

    void TearDown() override
    {
        // The scale is global and would carry over into the next test if a failed ASSERT ended a
        // test that had set 150.
        storage::GlobalnaSkalaFormy().SetSkala(100);
        // The link goes before its parent window, for the reason given in SetUp, and before the
        // port it uses. The bus behind the port stops last.
        link.reset();
        // Windows the link left behind close themselves; the rest go with the main window.
        QTest::qWait(0);
        mainWindow.reset();
        port.reset();
        bus.Stop();
        WindowHooks::Install(FPrevious);
    }

    // Exchanges with the module one after another, each finished before the next.
    void Exchange(int n)
    {
        // An ASSERT in here leaves this helper and not the calling test, which goes on with its
        // own checks. The wait pumps events because the answer, or the time-out, is handled in the
        // event loop.
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(link->Nadaj(protocol::PodajPaczke_GetProgInfo(1), QStringLiteral("KLV05")));
            ASSERT_TRUE(PumpEventsUntil([&] { return !link->CzekamNaOdpowiedz(); }));
        }
    }

    // Opens the window through the link's hook, as the program does, then looks it up by its link.
    // The result may be null, since EXPECT does not stop anything; callers check it before use.
    TQVAdrISDiagForm* OpenDiag()
    {
        link->Diag_Pokaz();
        TQVAdrISDiagForm* form = TQVAdrISDiagForm::LinkWindow(*link);
        EXPECT_TRUE(form && form->isVisible());
        return form;
    }

    // Counts visible windows, so one that is closed but not yet deleted is left out. The count
    // covers the windows of every link, not just the fixture's.
    static int DiagWindowsOpen()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<TQVAdrISDiagForm*>(w) && w->isVisible() ? 1 : 0;
        return n;
    }

    sim::Bus bus;
    std::unique_ptr<serial::TComPort> port;
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<TQVAdrIS> link;
    // Links whose monitor was asked for, in order of asking; filled by the ShowDebug hook.
    std::vector<TQVAdrIS*> monitorOpened;

private:
    WindowHooks FPrevious;
};

// ---- statistics window ----

TEST_F(LinkWindows, StatisticsFollowEveryExchangeAndReset)
{
    TQVAdrISDiagForm* form = OpenDiag();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("MainForm.QVAdrIS1"));
    EXPECT_TRUE(link->Diag_JestOkno());
    EXPECT_EQ(form->lIleTx_TrRet->text(), QStringLiteral("0.00%"));

    // Ten requests; the first two answers arrive damaged and are asked for again.
    bus.SetBadCrc(2);
    // 10 requests and 2 repeats make 12 transmissions. The CRC counter stays at 0 because a
    // damaged answer that a retry made good does not count as a failed request.
    Exchange(10);
    ASSERT_EQ(link->IleTxTr(), 12u) << "the link retransmitted twice";
    EXPECT_EQ(form->lIleTx->text(), QStringLiteral("10"));
    EXPECT_EQ(form->lIleRx_OK->text(), QStringLiteral("10"));
    EXPECT_EQ(form->lIleRx_Crc->text(), QStringLiteral("0")) << "both damaged answers were retried with success";
    EXPECT_EQ(form->lIleTxTr->text(), QStringLiteral("12"));
    EXPECT_EQ(form->lIleTxTrRozn->text(), QStringLiteral("(+2)"));
    EXPECT_EQ(form->lIleTx_TrRet->text(), QStringLiteral("16.67%"));

    // A silent module: two transmissions, one timeout, each in its own counter.
    link->SetRetrans(1);
    // A short time-out, since the silent module makes the link wait it out for both transmissions.
    // The totals become 11 requests and 14 transmissions: a difference of 3, and 3/14 = 21.43%.
    link->SetTimeOut(30);
    ASSERT_TRUE(bus.SetSilent(1, true));
    Exchange(1);
    EXPECT_EQ(form->lIleTx->text(), QStringLiteral("11"));
    EXPECT_EQ(form->lIleRx_TimeOut->text(), QStringLiteral("1"));
    EXPECT_EQ(form->lIleRx_OK->text(), QStringLiteral("10"));
    EXPECT_EQ(form->lIleTxTr->text(), QStringLiteral("14"));
    EXPECT_EQ(form->lIleTxTrRozn->text(), QStringLiteral("(+3)"));
    EXPECT_EQ(form->lIleTx_TrRet->text(), QStringLiteral("21.43%"));

    // The click must clear the link's counters and the labels together: the labels are read next
    // with no exchange in between that could refresh them.
    QTest::mouseClick(form->bReset, Qt::LeftButton);
    EXPECT_EQ(link->IleTx(), 0u);
    EXPECT_EQ(link->IleTxTr(), 0u);
    for (QLabel* l : {form->lIleTx, form->lIleRx_OK, form->lIleRx_TimeOut, form->lIleTxTr})
        EXPECT_EQ(l->text(), QStringLiteral("0")) << l->objectName().toStdString();
    EXPECT_EQ(form->lIleTxTrRozn->text(), QStringLiteral("(+0)"));
    EXPECT_EQ(form->lIleTx_TrRet->text(), QStringLiteral("0.00%"));

    // With the module answering again, the count restarts from the cleared values, so one exchange
    // reads 1 and not 12.
    ASSERT_TRUE(bus.SetSilent(1, false));
    Exchange(1);
    EXPECT_EQ(form->lIleTx->text(), QStringLiteral("1"));
    EXPECT_EQ(form->lIleRx_OK->text(), QStringLiteral("1"));
}

TEST_F(LinkWindows, OneStatisticsWindowPerLinkBroughtToTheFront)
{
    TQVAdrISDiagForm* first = OpenDiag();
    link->Diag_Pokaz();
    // A second request finds the window already open for this link and must not make another.
    EXPECT_EQ(TQVAdrISDiagForm::LinkWindow(*link), first);
    EXPECT_EQ(DiagWindowsOpen(), 1);

    // Shown again after the link forgot it, the window is refreshed by the link again.
    link->Diag_Zamknij();
    link->Diag_Pokaz();
    EXPECT_EQ(TQVAdrISDiagForm::LinkWindow(*link), first);
    EXPECT_TRUE(link->Diag_JestOkno());
    Exchange(1);
    EXPECT_EQ(first->lIleTx->text(), QStringLiteral("1"));

    // A link of its own gets a window of its own, captioned without an owner.
    TQVAdrIS other;
    // This link is destroyed at the end of the test with its window still open. The window then
    // closes itself through the event loop, which TearDown runs once before the main window goes.
    other.setObjectName(QStringLiteral("QVAdrIS2"));
    other.Diag_Pokaz();
    TQVAdrISDiagForm* second = TQVAdrISDiagForm::LinkWindow(other);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->windowTitle(), QStringLiteral("QVAdrIS2"));
    EXPECT_EQ(DiagWindowsOpen(), 2);
}

TEST_F(LinkWindows, StatisticsLayoutIsKeptInTheLinkAndComesBack)
{
    // QPointer turns null when the window is deleted, which is how the test sees that closing also
    // frees it. The deletion comes later, from the event loop, hence the pumping after the click.
    QPointer<TQVAdrISDiagForm> form = OpenDiag();
    ASSERT_TRUE(form);
    // The place is that of the frame's corner, not of the client area, both when it is set here
    // and when it is compared after reopening.
    MoveFrameTo(form, QPoint(210, 160));
    QTest::mouseClick(form->cbStayOnTop, Qt::LeftButton);
    // Qt hides a window when its flags change, so the form has to show itself again after the
    // tick.
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(form->isVisible()) << "changing the flag shows the window again";
    QTest::mouseClick(form->bZamknij, Qt::LeftButton);
    ASSERT_TRUE(PumpEventsUntil([&] { return form.isNull(); })) << "closing frees the window";
    EXPECT_FALSE(link->Diag_JestOkno());

    // The layout is read from the link's own string, where closing has put it; the next window
    // opened for this link starts from it.
    const DiagLayout kept = ReadDiagLayout(link->FormDiagData());
    EXPECT_EQ(kept.Left, 210);
    EXPECT_EQ(kept.Top, 160);
    EXPECT_EQ(kept.StayOnTop, true);

    form = OpenDiag();
    ASSERT_TRUE(form);
    EXPECT_EQ(FramePosition(form), QPoint(210, 160));
    EXPECT_TRUE(form->cbStayOnTop->isChecked());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(link->Diag_JestOkno());

    // Escape closes it as well; a place beyond the desktop comes back to its edge.
    QTest::keyClick(form, Qt::Key_Escape);
    ASSERT_TRUE(PumpEventsUntil([&] { return form.isNull(); }));
    // Left and Top are corrected separately: 5000 lies beyond the desktop and becomes 0, while 70
    // fits and stays. The false flag must also clear the box ticked in the earlier window.
    link->SetFormDiagData(DiagLayoutText({5000, 70, false}));
    form = OpenDiag();
    ASSERT_TRUE(form);
    EXPECT_EQ(FramePosition(form), QPoint(0, 70));
    EXPECT_FALSE(form->cbStayOnTop->isChecked());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(LinkWindows, StatisticsWindowClosesWhenItsLinkGoesAway)
{
    QPointer<TQVAdrISDiagForm> form = OpenDiag();
    ASSERT_TRUE(form);
    Exchange(1);
    // Deletes the link while its window is open. The window must not touch the link afterwards and
    // closes from the event loop, so the test waits instead of checking at once.
    link.reset();
    ASSERT_TRUE(PumpEventsUntil([&] { return form.isNull(); }));
    EXPECT_EQ(DiagWindowsOpen(), 0);
}

TEST_F(LinkWindows, SettingsFileKeepsOnlyTheScaleOfBothWindows)
{
    // A place in the windows' own sections is not theirs to use: the link keeps it.
    for (const char* section : {"QVAdrISDiagForm", "QVAdrISFormKonf"}) {
        // Puts a decoy place of 700, 500 into the sections of both windows. The places checked
        // below come from the link's strings, 210, 160 and 220, 170, so a window that read the
        // file for its place would be caught.
        xml::TqvXMLNode* pos = storage::WspolnyXML().GetNode(QString::fromLatin1(section), storage::tzFormPoz);
        pos->ByName(QStringLiteral("Left")).SetValueInt(700);
        pos->ByName(QStringLiteral("Top")).SetValueInt(500);
    }
    // Has to come before the windows open, because they take the scale over on showing.
    storage::GlobalnaSkalaFormy().SetSkala(150);
    link->SetFormDiagData(DiagLayoutText({210, 160, false}));
    QPointer<TQVAdrISDiagForm> diag = OpenDiag();
    ASSERT_TRUE(diag);
    EXPECT_EQ(WindowScale(diag), 150) << "the program's scale, read on showing";
    EXPECT_EQ(FramePosition(diag), QPoint(210, 160));

    link->SetFormKonfData(KonfLayoutText({220, 170}));
    int konfScale = 0;
    QPoint konfAt;
    // The callback is set up before Konfiguruj, which blocks until the dialog ends, and it runs
    // from within the dialog's event loop. It copies the scale and place out because the dialog is
    // not there to ask afterwards, and its reject() is what lets Konfiguruj return.
    WhenModalShows<TQVAdrISFormKonf>([&](TQVAdrISFormKonf& d) {
        konfScale = WindowScale(&d);
        konfAt = FramePosition(&d);
        d.reject();
    });
    link->Konfiguruj();
    EXPECT_EQ(konfScale, 150);
    EXPECT_EQ(konfAt, QPoint(220, 170));
    diag->close();
    ASSERT_TRUE(PumpEventsUntil([&] { return diag.isNull(); }));
    // The global scale is back at 100 before the sections are read, so the 150 found there is what
    // the closing windows wrote. A missing value would read as 0.
    storage::GlobalnaSkalaFormy().SetSkala(100);
    // Both closings wrote their sections.
    for (const char* section : {"QVAdrISDiagForm", "QVAdrISFormKonf"}) {
        const xml::TqvXMLNode* pos = storage::WspolnyXML().GetNode(QString::fromLatin1(section), storage::tzFormPoz);
        EXPECT_EQ(pos->NodeValueDf(QStringLiteral("SkalaFormy"), 0), 150) << section;
    }
}

// ---- settings dialog ----

// Types `text` into a spin edit in place of its value, as a user would.
void TypeInto(TSpinEdit* edit, const QString& text)
{
    edit->setFocus();
    // Selecting the old value first makes the keys replace it; otherwise 250 would be added to the
    // digits already there.
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Expects a dialog at address 1 with the echo box clear: the click toggles the box, and the echo
// time-out can be typed only after the box has enabled its editor. That is why these two steps
// come last and in this order.
void EditEverything(TQVAdrISFormKonf& d)
{
    // From address 1 four steps down to 5.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(d.cbAdres, Qt::Key_Down);
    TypeInto(d.EditTimeOut, QStringLiteral("250"));
    TypeInto(d.EditRetrans, QStringLiteral("3"));
    TypeInto(d.EditPrzerwa, QStringLiteral("7"));
    TypeInto(d.EditPrzerwaPoP, QStringLiteral("2"));
    QTest::mouseClick(d.cbEcho, Qt::LeftButton);
    TypeInto(d.EditEchoTimeOut, QStringLiteral("40"));
}

TEST_F(LinkWindows, SettingsGoBackIntoTheLinkOnOkOnly)
{
    enum class End { OkButton, EnterKey, AnulujButton, EscapeKey };
    // Ends the same edits in four ways. The link is set back to known values at the start of each
    // pass, since the two confirming ends change it.
    for (End end : {End::OkButton, End::EnterKey, End::AnulujButton, End::EscapeKey}) {
        SCOPED_TRACE(int(end));
        link->SetDostepneOpcje(TDostepneOpcje(kAll));
        link->SetWidoczneOpcje(TDostepneOpcje(kAll));
        link->SetMinAdres(1);
        link->SetMaxAdres(127);
        link->SetAdres(1);
        link->SetTimeOut(100);
        link->SetRetrans(5);
        link->SetPrzerwa(0);
        link->SetPrzerwaPoPBajcie(0);
        link->SetEcho_Odrzuc(false);
        link->SetEcho_Timeout(100);
        // Shows that the callback really ran; otherwise the checks on unchanged values could pass
        // without a dialog.
        bool seen = false;
        WhenModalShows<TQVAdrISFormKonf>([&](TQVAdrISFormKonf& d) {
            seen = true;
            EXPECT_EQ(d.windowTitle(), QStringLiteral("AdrIS - parametry komunikacji"));
            EXPECT_EQ(d.cbAdres->currentIndex(), 0);
            EXPECT_EQ(d.EditTimeOut->IntValue(), 100);
            EXPECT_FALSE(d.EditEchoTimeOut->isEnabled()) << "the echo is not discarded";
            EditEverything(d);
            EXPECT_TRUE(d.EditEchoTimeOut->isEnabled()) << "ticking the box enables its edit";
            switch (end) {
            case End::OkButton: QTest::mouseClick(d.bOK, Qt::LeftButton); break;
            case End::EnterKey: QTest::keyClick(d.EditEchoTimeOut, Qt::Key_Return); break;
            case End::AnulujButton: QTest::mouseClick(d.bAnuluj, Qt::LeftButton); break;
            case End::EscapeKey: QTest::keyClick(d.EditEchoTimeOut, Qt::Key_Escape); break;
            }
        });
        // Returns true for OK and Enter, false for Anuluj and Escape. The link must match the
        // result as a whole: either all seven values are new or all seven are the old ones.
        const bool ok = link->Konfiguruj();
        ASSERT_TRUE(seen);
        const bool confirmed = end == End::OkButton || end == End::EnterKey;
        EXPECT_EQ(ok, confirmed);
        EXPECT_EQ(link->Adres(), confirmed ? 5 : 1);
        EXPECT_EQ(link->TimeOut(), confirmed ? 250 : 100);
        EXPECT_EQ(link->Retrans(), confirmed ? 3 : 5);
        EXPECT_EQ(link->Przerwa(), confirmed ? 7 : 0);
        EXPECT_EQ(link->PrzerwaPoPBajcie(), confirmed ? 2 : 0);
        EXPECT_EQ(link->Echo_Odrzuc(), confirmed);
        EXPECT_EQ(link->Echo_Timeout(), confirmed ? 40 : 100);
    }
}

TEST_F(LinkWindows, SettingsDialogFilledFromTheLink)
{
    // Two sets are at work: SetWidoczneOpcje decides which rows are seen, SetDostepneOpcje which
    // of them can be edited. Here all six rows are visible but three are locked, and the locked
    // ones must still show the link's values.
    link->SetDostepneOpcje(TDostepneOpcje(odAdres | odTimeOut | odUsunEcho));
    link->SetWidoczneOpcje(TDostepneOpcje(kAll));
    link->SetMinAdres(10);
    link->SetMaxAdres(20);
    link->SetAdres(14);
    link->SetTimeOut(333);
    link->SetRetrans(9);
    link->SetPrzerwa(11);
    link->SetPrzerwaPoPBajcie(4);
    link->SetEcho_Odrzuc(true);
    link->SetEcho_Timeout(77);
    TQVAdrISFormKonf d(mainWindow.get());
    // Ustaw fills the editors from the link without the dialog being shown. Addresses 10 to 20
    // inclusive give 11 entries.
    d.Ustaw(link.get());
    EXPECT_EQ(d.cbAdres->count(), 11);
    EXPECT_EQ(d.cbAdres->CurrentAddress(), 14);
    EXPECT_EQ(d.EditTimeOut->IntValue(), 333);
    EXPECT_EQ(d.EditRetrans->IntValue(), 9);
    EXPECT_EQ(d.EditPrzerwa->IntValue(), 11);
    EXPECT_EQ(d.EditPrzerwaPoP->IntValue(), 4);
    EXPECT_TRUE(d.cbEcho->isChecked());
    EXPECT_EQ(d.EditEchoTimeOut->IntValue(), 77);
    // Only what the link lets the user change is enabled.
    EXPECT_TRUE(d.cbAdres->isEnabled());
    EXPECT_TRUE(d.EditTimeOut->isEnabled());
    EXPECT_FALSE(d.EditRetrans->isEnabled());
    EXPECT_FALSE(d.EditPrzerwa->isEnabled());
    EXPECT_FALSE(d.EditPrzerwaPoP->isEnabled());
    EXPECT_TRUE(d.cbEcho->isEnabled());
    // The echo time-out needs two conditions, the odUsunEcho option and a ticked box; clearing the
    // box below disables it although the option stays.
    EXPECT_TRUE(d.EditEchoTimeOut->isEnabled());
    QTest::mouseClick(d.cbEcho, Qt::LeftButton);
    EXPECT_FALSE(d.EditEchoTimeOut->isEnabled());

    // An address the list does not hold leaves the first one selected.
    link->SetAdres(3);
    TQVAdrISFormKonf outside(mainWindow.get());
    outside.Ustaw(link.get());
    EXPECT_EQ(outside.cbAdres->CurrentAddress(), 10);
}

// Each editor's top within the dialog, and the dialog's height, for the visible rows.
struct RowPlaces
{
    // In the dialog's row order, the same as the order of the values from KonfRowShifts. The entry
    // of a hidden row has no meaning and is not compared.
    std::array<int, 6> tops{};
    int height = 0;
};

RowPlaces ShowAndMeasure(TQVAdrISFormKonf& d)
{
    // The dialog is shown first so that its rows are laid out and its height is final. mapTo gives
    // places relative to the dialog, so where the window stands does not matter.
    d.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
    RowPlaces r;
    for (std::size_t i = 0; i < r.tops.size(); ++i)
        r.tops[i] = d.RowEditors[i]->mapTo(&d, QPoint(0, 0)).y();
    r.height = d.height();
    return r;
}

TEST_F(LinkWindows, HiddenRowsTakeNoRoomAndTheRowsBelowMoveUp)
{
    link->SetWidoczneOpcje(TDostepneOpcje(kAll));
    TQVAdrISFormKonf full(mainWindow.get());
    full.Ustaw(link.get());
    const RowPlaces all = ShowAndMeasure(full);
    // The distance from one row to the next serves as the unit for all expected moves. The loop
    // below confirms that it is the same for every pair of rows, or multiplying by it would be
    // wrong.
    const int pitch = all.tops[1] - all.tops[0];
    ASSERT_GT(pitch, 0);
    for (std::size_t i = 1; i < all.tops.size(); ++i)
        ASSERT_EQ(all.tops[i] - all.tops[i - 1], pitch) << "rows are evenly spaced";

    // The three cases are the first row hidden, a first and a middle row hidden, and the last row
    // hidden. In the last case no row moves, but the dialog still gets one row shorter.
    const TDostepneOpcje masks[] = {
        TDostepneOpcje(kAll & ~odAdres),
        TDostepneOpcje(kAll & ~(odAdres | odPrzerwaPoPBajcie)),
        TDostepneOpcje(kAll & ~odUsunEcho),
    };
    for (TDostepneOpcje visibility : masks) {
        SCOPED_TRACE(testing::Message() << "visible bits 0x" << std::hex << visibility.toInt());
        link->SetWidoczneOpcje(visibility);
        TQVAdrISFormKonf d(mainWindow.get());
        d.Ustaw(link.get());
        const RowPlaces some = ShowAndMeasure(d);
        // The expected moves come from the rule functions, so this checks that the dialog applies
        // them in pixels. With two rows hidden, the echo row stands 2 * pitch higher and the
        // dialog is 2 * pitch lower.
        const auto shifts = KonfRowShifts(visibility);
        for (std::size_t i = 0; i < shifts.size(); ++i) {
            EXPECT_EQ(d.RowEditors[i]->isVisible(), shifts[i].has_value()) << "row " << i;
            EXPECT_EQ(d.RowLabels[i]->isVisible(), shifts[i].has_value()) << "row " << i;
            if (shifts[i]) {
                EXPECT_EQ(some.tops[i], all.tops[i] - *shifts[i] * pitch) << "row " << i;
            }
        }
        EXPECT_EQ(some.height, all.height - KonfHiddenRows(visibility) * pitch);
    }
}

// The leftmost and rightmost columns holding ink of one painted list item, on white.
std::pair<int, int> InkColumns(const TAddressCombo& box, int row, int width)
{
    // Paints one item through the combo's own delegate into an image, so nothing depends on the
    // screen or on an open list. The font is the box's, to match what the user sees.
    QStyleOptionViewItem option;
    option.initFrom(box.view());
    option.rect = QRect(0, 0, width, 20);
    option.font = box.font();
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        box.Delegate()->paint(&painter, option, box.model()->index(row, 0));
    }
    // The start values are the wrong way round on purpose, so the first dark pixel replaces both.
    // A result of width and -1 means that nothing was drawn.
    int left = width, right = -1;
    // Pixels darker than mid-grey count as ink, which leaves out the faint edges of smoothed
    // letters.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

TEST_F(LinkWindows, AddressListDrawsNumbersRightAlignedWithHex)
{
    link->SetDostepneOpcje(TDostepneOpcje(kAll));
    link->SetWidoczneOpcje(TDostepneOpcje(kAll));
    link->SetMinAdres(1);
    link->SetMaxAdres(127);
    TQVAdrISFormKonf d(mainWindow.get());
    d.Ustaw(link.get());
    TAddressCombo& box = *d.cbAdres;
    ASSERT_EQ(box.count(), 127);
    const QModelIndex five = box.model()->index(4, 0);
    EXPECT_EQ(box.Delegate()->displayText(five.data(), QLocale()), QStringLiteral("  5 [0x05]"));

    // With the list starting at 1, row 4 is address 5 and row 104 is address 105: one digit
    // against three.
    const auto [hexLeft, hexRight] = InkColumns(box, 4, 200);
    const auto [wideLeft, wideRight] = InkColumns(box, 104, 200); // address 105
    EXPECT_GE(wideLeft, 2) << "2 pixels from the left";
    EXPECT_GT(hexLeft, wideLeft) << "one digit stands right of where three begin";

    link->SetPokazujAdresHex(false);
    TQVAdrISFormKonf plain(mainWindow.get());
    plain.Ustaw(link.get());
    EXPECT_EQ(plain.cbAdres->Delegate()->displayText(plain.cbAdres->model()->index(4, 0).data(), QLocale()),
              QStringLiteral("  5"));
    const auto [plainLeft, plainRight] = InkColumns(*plain.cbAdres, 4, 200);
    // Leaving out the hexadecimal part must not move the number: its left edge stays in the same
    // column, while the ink ends more than 10 pixels earlier.
    EXPECT_EQ(plainLeft, hexLeft);
    EXPECT_LT(plainRight + 10, hexRight) << "the hexadecimal part is drawn after the number";
}

TEST_F(LinkWindows, ServiceCodeTogglesTheMenuWhileTheLinkAllowsIt)
{
    TQVAdrISFormKonf d(mainWindow.get());
    d.Ustaw(link.get());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QStringList items;
    for (QAction* a : d.pmSerwis->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Diagnostyka"), QStringLiteral("Podgląd I/O"), QStringLiteral("-"),
                                  QStringLiteral("Wersja QVAdrIS: 41")}));

    // Types the code into an ordinary editor and ends it with F4, so the dialog itself has to pick
    // the keys up wherever the focus is.
    const auto enter = [&](const char* code) {
        QTest::keyClicks(d.EditTimeOut, QString::fromLatin1(code));
        QTest::keyClick(d.EditTimeOut, Qt::Key_F4);
    };
    EXPECT_FALSE(d.Serwis());
    EXPECT_NE(d.contextMenuPolicy(), Qt::CustomContextMenu);
    // The menu state runs on from step to step: tAfU turns it on, TAFX leaves it on, TAFU turns it
    // off and tafu turns it on for the checks below.
    enter("tAfU");
    EXPECT_TRUE(d.Serwis());
    EXPECT_EQ(d.contextMenuPolicy(), Qt::CustomContextMenu);
    enter("TAFX");
    EXPECT_TRUE(d.Serwis()) << "another code changes nothing";
    enter("TAFU");
    EXPECT_FALSE(d.Serwis()) << "the code again detaches the menu";
    EXPECT_NE(d.contextMenuPolicy(), Qt::CustomContextMenu);
    enter("tafu");
    EXPECT_TRUE(d.Serwis());

    // The menu is on at this point, so a code that was wrongly accepted would show by turning it
    // off.
    link->SetSerwisDziala(false);
    enter("TAFU");
    EXPECT_TRUE(d.Serwis()) << "ignored while the link refuses service codes";
    // With ABC as the code, TAFU must lose its effect, and abc shows that the new code ignores
    // case as well.
    d.ServiceCodeText = QStringLiteral("ABC");
    link->SetSerwisDziala(true);
    enter("TAFU");
    EXPECT_TRUE(d.Serwis()) << "the configured code, not the default, counts";
    enter("abc");
    EXPECT_FALSE(d.Serwis());
}

TEST_F(LinkWindows, ServiceMenuOpensTheLinksWindowsAndEndsAsAnuluj)
{
    // Each pass picks another menu entry. Both entries end the dialog and ask the link for a
    // window.
    for (bool diagnostyka : {true, false}) {
        SCOPED_TRACE(diagnostyka ? "Diagnostyka" : "Podgląd I/O");
        link->SetTimeOut(100);
        bool menuShown = false;
        WhenModalShows<TQVAdrISFormKonf>([&](TQVAdrISFormKonf& d) {
            QTest::keyClicks(d.EditTimeOut, QStringLiteral("tafu"));
            QTest::keyClick(d.EditTimeOut, Qt::Key_F4);
            // An edit that has to be lost: the time-out must still be 100 after the dialog ends
            // through the menu.
            TypeInto(d.EditTimeOut, QStringLiteral("900"));
            // The right click asks for the menu.
            Q_EMIT d.customContextMenuRequested(QPoint(5, 5));
            // Read straight after the signal, so the menu has to open without blocking. It is
            // hidden again before the entry is triggered from code.
            menuShown = d.pmSerwis->isVisible();
            d.pmSerwis->hide();
            (diagnostyka ? d.aDiagnostyka : d.aPodgladIO)->trigger();
        });
        EXPECT_FALSE(link->Konfiguruj());
        EXPECT_TRUE(menuShown);
        EXPECT_EQ(link->TimeOut(), 100) << "ended as with Anuluj";
        if (diagnostyka) {
            EXPECT_TRUE(TQVAdrISDiagForm::LinkWindow(*link));
            EXPECT_TRUE(link->Diag_JestOkno());
        } else {
            // Exactly one entry, so the Diagnostyka pass before it did not ask for the monitor.
            EXPECT_EQ(monitorOpened, std::vector<TQVAdrIS*>{link.get()});
        }
    }
}

TEST_F(LinkWindows, SettingsPlaceIsKeptInTheLink)
{
    // Opens the dialog through the link, notes where it showed (its frame's corner and its
    // client area), optionally moves it, and ends it with Anuluj.
    QPoint at;
    QRect client;
    // The default of -1, -1 stands for leaving the dialog where it opened. Both places are noted
    // before the move, so they tell where the dialog came up and not where it was left.
    const auto openAndEnd = [&](QPoint moveTo = QPoint(-1, -1)) {
        WhenModalShows<TQVAdrISFormKonf>([&, moveTo](TQVAdrISFormKonf& d) {
            at = FramePosition(&d);
            client = d.geometry();
            if (moveTo != QPoint(-1, -1))
                d.move(moveTo);
            QTest::mouseClick(d.bAnuluj, Qt::LeftButton);
        });
        link->Konfiguruj();
    };
    // Compares the centres of the client areas. One pixel of difference is allowed, as halving an
    // odd and an even size rounds differently.
    const auto centredOnMainWindow = [&] {
        return (client.center() - mainWindow->geometry().center()).manhattanLength() <= 1;
    };

    // Without a place: centred on the link's window.
    link->SetFormKonfData({});
    openAndEnd(QPoint(260, 180));
    EXPECT_TRUE(centredOnMainWindow()) << client.x() << "," << client.y();
    // The dialog was ended with Anuluj, yet its place is kept: cancelling drops the settings, not
    // the position.
    const KonfLayout kept = ReadKonfLayout(link->FormKonfData());
    EXPECT_EQ(kept.Left, 260) << link->FormKonfData().toStdString();
    EXPECT_EQ(kept.Top, 180);

    openAndEnd();
    EXPECT_EQ(at, QPoint(260, 180)) << "the kept place comes back";

    // Each coordinate is corrected by itself: 6000 is below the desktop and becomes 0, while 90
    // stays.
    link->SetFormKonfData(KonfLayoutText({90, 6000}));
    openAndEnd();
    EXPECT_EQ(at, QPoint(90, 0)) << "kept on the desktop";

    // The cut-off text gives neither Left nor Top, so the dialog opens as if no place had been
    // kept, not at the place used last.
    link->SetFormKonfData(QStringLiteral("<KonfForm"));
    openAndEnd();
    EXPECT_TRUE(centredOnMainWindow()) << "an unreadable place: centred again";
}

} // namespace
} // namespace klv05::ui
