// The protocol monitor window on a real link: the simulated bus on a pty, a real port, the
// link's worker feeding the window through its hook while the test clicks and types.

#include "ui/QVAdrISDebugForm.h"

#include "com_number.h"
#include "pump_events.h"
#include "sim_bus_on_pty.h"
#include "ui_test_support.h"

#include "link/adris_link.h"
#include "link/window_hooks.h"
#include "monitor/pcap_capture.h"
#include "protocol/builders.h"
#include "storage/QVStorage.h"
#include "ui/window_geometry.h"
#include "xml/ansi_codepage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace klv05::ui {
namespace {

using namespace std::chrono_literals;
using klv05::test::PumpEventsUntil;
using monitor::TWpisMonitora;

// A click on the box itself (a wide check box has empty space right of its text).
void Tick(QCheckBox* cb)
{
    // Without a point QTest clicks the middle of the widget, so the point is given: 8 pixels from
    // the left edge, at half height. The click toggles, so a second Tick on the same box undoes
    // the first.
    QTest::mouseClick(cb, Qt::LeftButton, {}, QPoint(8, cb->height() / 2));
}

// Closed windows are deleted by the event loop; the test body runs outside it.
bool Gone(const QPointer<TQVAdrISDebugForm>& guard)
{
    // A deleteLater() waits for the event loop to get back to the right level, which does not
    // happen inside a test body. Sending the DeferredDelete events by hand on each pass carries
    // the deletion out. The result is false if the window still exists when the pump gives up.
    return PumpEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return guard.isNull();
    });
}

// The kinds of the log's lines, in order.
std::vector<int> Kinds(const TQVAdrISDebugForm& f)
{
    // The numbers the tests compare: 0 a request, 1 its repeat, 2 an answer, 3 a timeout, 4 a
    // failed or refused answer, 5 a marker.
    std::vector<int> k;
    for (int i = 0; i < f.Model()->Ile(); ++i)
        k.push_back(f.Model()->Rodzaj(i));
    return k;
}

// Fixture with the whole chain behind the window: simulated bus, port, link and hooks. Tests send
// requests through the link and look at the rows that reach the window's model. Each test gets a
// new chain and opens the window itself with Open().
class DebugFormTest : public ::testing::Test
{
protected:
    // Builds the chain from the bottom up: hooks, bus with a module at address 1, port, link. The
    // ASSERTs end the setup at the first part that fails, so TearDown has to cope with a link that
    // was never made.
    void SetUp() override
    {
        // The hooks are shared by the whole process, so the previous set is kept here and put back
        // in TearDown.
        FPrevious = link::WindowHooks::Installed();
        link::WindowHooks hooks = FPrevious;
        hooks.ShowDebug = &TQVAdrISDebugForm::Pokaz;
        // The lambda holds a pointer to this fixture, so it must not stay installed after the test
        // ends.
        hooks.ShowDiag = [this](link::TQVAdrIS& l) { diagShown.push_back(&l); };
        link::WindowHooks::Install(hooks);

        const QString path = klv05::test::StartOnPty(bus);
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(bus.AddKlv05(1));
        port = klv05::test::OpenComPort(klv05::test::MapComNumber(path));
        ASSERT_TRUE(port->Connected());
        link = std::make_unique<link::TQVAdrIS>();
        link->setObjectName(QStringLiteral("QVAdrIS1"));
        link->SetAdrEvSynch(false);
        link->SetPort(port.get());
    }
    // Takes the chain down in reverse. The window is closed while its link still exists, then the
    // link goes before the port it uses, and the port before the bus. The hooks come back last.
    void TearDown() override
    {
        if (link) {
            if (TQVAdrISDebugForm* f = TQVAdrISDebugForm::LinkWindow(*link))
                f->close();
        }
        // The predicate is true at once, so this is a short pass whose purpose is to send the
        // deferred deletion of the window just closed.
        PumpEventsUntil([] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return true;
        }, 10ms);
        link.reset();
        port.reset();
        bus.Stop();
        link::WindowHooks::Install(FPrevious);
    }

    // Opens the window the way the program does, through the link and its hook, and waits until it
    // is on screen. ASSERT macros need a function returning void, so a missing window is recorded
    // with EXPECT and returned as null; callers check the pointer before they use it.
    TQVAdrISDebugForm* Open()
    {
        link->Debug_Pokaz();
        TQVAdrISDebugForm* f = TQVAdrISDebugForm::LinkWindow(*link);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(f));
        }
        return f;
    }

    // Returns the link's own verdict on the exchange. The rows reach the model through the event
    // loop, so callers pump events until the expected number of rows is there before they read
    // them.
    protocol::TQVAdrISEventSt Exchange(const protocol::TPaczka& request)
    {
        auto answer = std::make_unique<protocol::TPaczka>();
        return link->NadajPaczke(request, *answer);
    }

    // The text klv05ctl monitor prints for the same entries.
    static QStringList PrintedLines(const TQVAdrISDebugForm& f)
    {
        // Numbers the entries again from the start: each one is taken in by Przyjmij first, then
        // turned into its line. The result can equal the window's text only while the log holds
        // every entry since numbering began and no markers, because requests hidden by the filter
        // still use up transaction numbers in the window.
        monitor::TNumbering n;
        QStringList out;
        for (int i = 0; i < f.Model()->Ile(); ++i) {
            const TWpisMonitora& w = f.Model()->Row(i).Wpis;
            n.Przyjmij(w);
            out << monitor::StoredLineText(n.Linia(w));
        }
        return out;
    }

    static QStringList ShownLines(const TQVAdrISDebugForm& f)
    {
        QStringList out;
        for (int i = 0; i < f.Model()->Ile(); ++i)
            out << f.Model()->Tekst(i);
        return out;
    }

    sim::Bus bus;
    // The link is given a plain pointer to this port, so the port has to outlive it. The
    // declaration order gives that too, since members are destroyed from the last to the first.
    std::unique_ptr<serial::TComPort> port;
    std::unique_ptr<link::TQVAdrIS> link;
    link::WindowHooks FPrevious;
    // Filled by the ShowDiag hook, one entry for each request to open the statistics window.
    std::vector<link::TQVAdrIS*> diagShown;
};

// Two exchanges give four lines. The head of a line carries two counters, the line number and the
// transaction number, and an answer shares the transaction number of its request.
TEST_F(DebugFormTest, ExchangeShowsARequestAndItsAnswerAsThePrintedLines)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(link->Debug_JestOkno());
    EXPECT_EQ(f->windowTitle(), QStringLiteral("QVAdrIS I/O (v41) [QVAdrIS1]"));
    // a second call brings the same window forward
    link->Debug_Pokaz();
    EXPECT_EQ(TQVAdrISDebugForm::LinkWindow(*link), f);

    ASSERT_EQ(Exchange(protocol::PodajPaczke_GetProgInfo(1)), protocol::TQVAdrISEventSt::aeAnswer);
    ASSERT_EQ(Exchange(protocol::PodajPaczke_GetProgInfo(1)), protocol::TQVAdrISEventSt::aeAnswer);
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 4; }));
    EXPECT_EQ(Kinds(*f), (std::vector<int>{0, 2, 0, 2}));
    EXPECT_EQ(ShownLines(*f), PrintedLines(*f));
    const QString tx = f->Model()->Tekst(0);
    EXPECT_TRUE(tx.startsWith(QStringLiteral(".....1  .....1  "))) << tx.toStdString();
    // Row 3 is the fourth line and belongs to the second exchange, hence 4 and 2.
    EXPECT_TRUE(f->Model()->Tekst(3).startsWith(QStringLiteral(".....4  .....2  ")));
    EXPECT_TRUE(f->Model()->Tekst(1).contains(QStringLiteral("Rx  OK    81 <")));

    // "Aktywny" unticked: nothing is taken in, nothing numbered
    Tick(f->cbAktywny);
    ASSERT_EQ(Exchange(protocol::PodajPaczke_GetProgInfo(1)), protocol::TQVAdrISEventSt::aeAnswer);
    EXPECT_EQ(f->Model()->Ile(), 4);
    // The third exchange took place while the window was inactive, so the transaction counter
    // stays at 2.
    EXPECT_EQ(f->NrTrans(), 2);

    // "Diagnostyka" opens the link's statistics window
    QTest::mouseClick(f->bbDiag, Qt::LeftButton);
    EXPECT_EQ(diagShown, std::vector<link::TQVAdrIS*>{link.get()});
}

// One request, two repeats and the closing timeout make four lines. They are a single exchange, so
// the four rows carry transaction number 1.
TEST_F(DebugFormTest, TimeoutAfterTwoRetransmissionsGivesKindsZeroOneOneThreeWithRawBytes)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    link->SetRetrans(2);
    link->SetTimeOut(30);
    // nobody at 0x12
    ASSERT_EQ(Exchange(protocol::PodajPaczke_GetProgInfo(0x12)), protocol::TQVAdrISEventSt::aeTimeOut);
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 4; }));
    EXPECT_EQ(Kinds(*f), (std::vector<int>{0, 1, 1, 3}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f->Model()->Row(i).NrTrans, 1) << i;
    EXPECT_TRUE(f->Model()->Tekst(1).endsWith(QStringLiteral("TxR       "))) << f->Model()->Tekst(1).toStdString();
    // The count after "ile Rx:" is the number of raw bytes received, here 0 because nothing
    // answered.
    EXPECT_TRUE(f->Model()->Tekst(3).endsWith(QStringLiteral("Rx  TO    (RAW)  ile Rx:     0   ")))
        << f->Model()->Tekst(3).toStdString();
    EXPECT_EQ(ShownLines(*f), PrintedLines(*f));

    // a garbled answer keeps the bytes that came
    bus.SetBadCrc(3);
    ASSERT_EQ(Exchange(protocol::PodajPaczke_GetProgInfo(1)), protocol::TQVAdrISEventSt::aeRxdError);
    // This exchange also uses up its repeats: the 4 rows from before plus a request, two repeats
    // and the failed answer make 8, so row 7 is the error line.
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 8; }));
    EXPECT_EQ(f->Model()->Rodzaj(7), 4);
    const QString last = f->Model()->Tekst(7);
    EXPECT_TRUE(last.contains(QStringLiteral("Rx  RxdE  (RAW)  ile Rx: "))) << last.toStdString();
    // An answer with a bad checksum did arrive, so its byte count must differ from the zero of a
    // plain timeout.
    EXPECT_FALSE(last.contains(QStringLiteral("ile Rx:     0"))) << last.toStdString();
    EXPECT_EQ(ShownLines(*f), PrintedLines(*f));
}

// The strip of a row as drawn: the pixel on its frame's left edge.
QColor FrameColour(TQVAdrISDebugForm& f, int row)
{
    // Draws the viewport into an image and reads one pixel. The height is measured up from the
    // row's bottom, by half a normal line, so that it falls in the text strip of a request row as
    // well, which is twice as high. With a normal height of 16, a request row at the top ends at y
    // 31 and the pixel is at 31 - 8 = 23.
    f.Log()->viewport()->update();
    const QImage img = f.Log()->viewport()->grab().toImage();
    const QRect r = f.Log()->visualRect(f.Model()->index(row));
    const int hn = f.Delegat()->ItemHeightNorm;
    // The image is in device pixels while the rectangle is in logical ones. At a ratio of 1.5 the
    // logical y 23 becomes 34.
    const qreal dpr = img.devicePixelRatio();
    return img.pixelColor(QPoint(int((r.left() + 0) * dpr), int((r.bottom() - hn / 2) * dpr)));
}

// Sets both flags at once to show which frame wins: red for the reset while its box is ticked,
// fuchsia for the error once the reset box is off, and none with both boxes off.
TEST_F(DebugFormTest, ResetAndErrorAnswersGetTheirFrames)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(bus.SetResetFlag(1, true));
    ASSERT_TRUE(bus.SetErrorFlag(1, true));
    const protocol::TPaczka req = protocol::PodajPaczke_GetProgInfo(1);
    Exchange(req);
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 2; }));
    const QString rx = f->Model()->Tekst(1);
    // Capital R and E mean that the answer carries both flags. If this fails, the colours below
    // would say nothing about precedence.
    ASSERT_TRUE(rx.contains(QStringLiteral("<03>nbw000RE"))) << rx.toStdString();
    ASSERT_EQ(f->Model()->Rodzaj(1), 2);
    const TWpisMonitora& w = f->Model()->Row(1).Wpis;
    EXPECT_EQ(monitor::RamkaLinii(w, true, true), monitor::TRamkaLinii::Reset);
    EXPECT_EQ(FrameColour(*f, 1), QColor(255, 0, 0));
    EXPECT_EQ(FrameColour(*f, 0), QColor(Qt::white)) << "a request line has no frame";
    Tick(f->cbOznaczReset);
    EXPECT_EQ(FrameColour(*f, 1), QColor(255, 0, 255));
    Tick(f->cbOznaczError);
    EXPECT_EQ(FrameColour(*f, 1), QColor(Qt::white));

    // A refusal sets bit 7 too: all letters show, but the link reports no answer, so the
    // line is of kind 4 and unframed.
    Tick(f->cbOznaczReset);
    // Both frame boxes are on again, so the missing frame on the refused answer comes from the
    // kind of the line and not from the boxes.
    Tick(f->cbOznaczError);
    ASSERT_TRUE(bus.Refuse(1, req.Komenda, 1));
    Exchange(req);
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 4; }));
    const QString refused = f->Model()->Tekst(3);
    // The command comes back with its top bit set: 0x03 + 0x80 = 0x83.
    EXPECT_TRUE(refused.contains(QStringLiteral("<83>Nbw000RE"))) << refused.toStdString();
    EXPECT_EQ(f->Model()->Rodzaj(3), 4);
    EXPECT_EQ(FrameColour(*f, 3), QColor(Qt::white));
}

// Goes through the filter one switch at a time. A ticked group without a condition hides its
// direction, and a condition lets matching lines through. The list of kinds grows across the
// steps, because rows already in the log stay when the filter changes.
TEST_F(DebugFormTest, FilterBoxesHideLines)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->PanelFiltr->isVisible());
    Tick(f->cbFiltr);
    EXPECT_TRUE(f->PanelFiltr->isVisible());
    EXPECT_FALSE(f->eFiltrTxAdres->isEnabled()) << "the group follows its switch";
    Tick(f->cbFiltrTx);
    EXPECT_TRUE(f->eFiltrTxAdres->isEnabled());

    // "Tx:" without a condition: requests hidden, answers shown
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 1; }));
    EXPECT_EQ(Kinds(*f), (std::vector<int>{2}));

    // typing a mask ticks its condition
    f->eFiltrTxAdres->setFocus();
    // Typed through the keyboard so that the edit's own handling runs and ticks the box. The mask
    // matches address 01, so requests to the module show from here on.
    QTest::keyClicks(f->eFiltrTxAdres, QStringLiteral("*01*"));
    EXPECT_TRUE(f->cbFiltrTxAdres->isChecked());
    // answers only when forced
    Tick(f->cbFiltrRx);
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    // The predicate is never true, so this waits the full 50 ms. That gives an answer which should
    // stay hidden time to turn up before the rows are compared.
    PumpEventsUntil([] { return false; }, 50ms);
    EXPECT_EQ(Kinds(*f), (std::vector<int>{2, 0}));
    // This box lets the answer through when its request passed the filter, although the Rx group
    // alone would hide it.
    Tick(f->cbFiltrTxWymAkc);
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 4; }));
    EXPECT_EQ(Kinds(*f), (std::vector<int>{2, 0, 0, 2}));
    // every request was counted, shown or not
    EXPECT_EQ(f->Model()->Row(3).NrTrans, 3);
    EXPECT_EQ(f->Model()->Row(3).NrLinii, 4);

    // "Filtr" off shows everything again
    Tick(f->cbFiltr);
    EXPECT_FALSE(f->PanelFiltr->isVisible());
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    // The 4 rows kept so far plus a request and its answer make 6. Lines hidden earlier do not
    // come back when the filter goes off.
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 6; }));
}

// Follows one log through inserting, finding, deleting and editing markers. Later steps rely on
// the row positions left by the earlier ones, so a step added in between shifts the indexes below
// it.
TEST_F(DebugFormTest, MarkersByKeysAndButtons)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 2; }));
    f->Log()->setFocus();

    QTest::keyClick(f->Log(), Qt::Key_F12);
    ASSERT_EQ(f->Model()->Ile(), 3);
    EXPECT_EQ(f->Model()->Rodzaj(2), 5);
    EXPECT_TRUE(f->Model()->Tekst(2).startsWith(QStringLiteral(".....3  .....1  ")));
    EXPECT_TRUE(f->Model()->Tekst(2).endsWith(QStringLiteral("  ######################## 1")));

    // F11 with the first line selected: before it, without a head
    f->Log()->SelectRow(0);
    QTest::keyClick(f->Log(), Qt::Key_F11);
    ASSERT_EQ(f->Model()->Ile(), 4);
    // The marker counter goes on to 2, while dots stand in place of the line number because the
    // marker was put in between lines already numbered.
    EXPECT_EQ(f->Model()->Tekst(0), QStringLiteral("...... ######################## 2"));

    // F5 types the defined marker even while a mask edit has the focus
    Tick(f->cbMarkeryDef);
    EXPECT_TRUE(f->PanelMark->isVisible());
    f->eMrk1->setText(QStringLiteral("Start pomiaru"));
    f->eMrk1->setFocus();
    // Row 2 is the answer at this point: marker 2, request, answer, marker 1. F5 puts the new
    // marker before it, which leaves markers in rows 0, 2 and 4.
    f->Log()->SelectRow(2);
    QTest::keyClick(f->eMrk1, Qt::Key_F5);
    ASSERT_EQ(f->Model()->Ile(), 5);
    EXPECT_EQ(f->Model()->Tekst(2), QStringLiteral("...... Start pomiaru"));
    // The text is unchanged, so the key went to the window's shortcut and typed nothing into the
    // edit that had the focus.
    EXPECT_EQ(f->eMrk1->text(), QStringLiteral("Start pomiaru"));

    // Del on a line that is no marker does nothing; on a marker deletes it
    f->Log()->setFocus();
    f->Log()->SelectRow(1);
    QTest::keyClick(f->Log(), Qt::Key_Delete);
    EXPECT_EQ(f->Model()->Ile(), 5);
    std::vector<int> markers;
    // With nothing selected the search for the next marker starts at the top. Otherwise row 1,
    // selected above, would make the first click land on row 2.
    f->Log()->SelectRow(-1);
    f->Log()->selectionModel()->clearSelection();
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(f->bbMrkNext, Qt::LeftButton);
        markers.push_back(f->Log()->SelectedRow());
    }
    // The fourth click finds no further marker and leaves the selection on row 4.
    EXPECT_EQ(markers, (std::vector<int>{0, 2, 4, 4}));
    QTest::mouseClick(f->bbMrkPrev, Qt::LeftButton);
    EXPECT_EQ(f->Log()->SelectedRow(), 2);
    QTest::keyClick(f->Log(), Qt::Key_Delete);
    EXPECT_EQ(f->Model()->Ile(), 4);
    EXPECT_EQ(Kinds(*f), (std::vector<int>{5, 0, 2, 5}));

    // double click edits the part after the first seven characters
    QStringList asked;
    // Stands in for the text dialog, which would block the test. It records the title, prompt and
    // starting value it was given and answers with a fixed text.
    f->AskForText = [&](const QString& title, const QString& prompt, const QString& value) {
        asked << title << prompt << value;
        return std::optional<QString>(QStringLiteral("Koniec"));
    };
    const QRect r = f->Log()->visualRect(f->Model()->index(0));
    QTest::mouseDClick(f->Log()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Edycja markera"), QStringLiteral("Opis:"),
                                  QStringLiteral("######################## 2")}));
    // The six dots and the space are the seven characters kept, and the answer replaces what
    // follows them.
    EXPECT_EQ(f->Model()->Tekst(0), QStringLiteral("...... Koniec"));
}

TEST_F(DebugFormTest, FollowingTheNewestLineAndAClickStopsIt)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    Tick(f->cbUstNewest);
    for (int i = 0; i < 40; ++i)
        Exchange(protocol::PodajPaczke_GetProgInfo(1));
    // 40 exchanges of two lines make 80 rows, so the newest has index 79. Waiting for the
    // selection rather than the row count proves that the window followed the log to its end.
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Log()->SelectedRow() == 79; }));
    const QRect last = f->Log()->visualRect(f->Model()->index(79));
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), f->Log()->viewport()->rect().bottom()) << "the newest line is in view";
    // A click in the log means the user wants to look at a line, so the box unticks itself and new
    // lines no longer move the selection.
    QTest::mouseClick(f->Log()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(f->cbUstNewest->isChecked());
    QTest::mouseClick(f->bbWyczysc, Qt::LeftButton);
    EXPECT_EQ(f->Model()->Ile(), 0);
    // Clearing the log resets the widest line as well as the rows, so old long lines do not keep
    // the log wide.
    EXPECT_EQ(f->MaxLogWidth(), 0);
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 2; }));
    EXPECT_TRUE(f->Model()->Tekst(0).startsWith(QStringLiteral(".....1  .....1  "))) << "numbering restarts";
}

// Saves one log in both formats and compares the files byte for byte with what the monitor
// functions give for the same rows. The file kind follows the filter that AskForFile returns along
// with the path.
TEST_F(DebugFormTest, SavingTheLogAsTextAndAsCapture)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    link->SetRetrans(1);
    link->SetTimeOut(30);
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    Exchange(protocol::PodajPaczke_GetProgInfo(0x12));
    // Two lines for the answered exchange and three for the unanswered one: request, one repeat,
    // timeout. The two markers added next bring the log to 7 rows.
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 5; }));
    f->AddNumberedMarker();
    f->eMrk1->setText(QStringLiteral("Zażółć"));
    f->WstawMarkerZdefiniowany(0);

    QTemporaryDir dir;
    const QString txt = dir.filePath(QStringLiteral("log.txt"));
    // Replaces the file dialog with a fixed choice, so the click on the save button runs through
    // to the writing without a window to operate.
    f->AskForFile = [&] { return std::optional(std::make_pair(txt, QStringLiteral("Pliki tekstowe (*.txt)"))); };
    QTest::mouseClick(f->bbZapisz, Qt::LeftButton);
    QFile in(txt);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QStringList expected{monitor::ColumnLine()};
    expected += ShownLines(*f);
    // The column heading comes first, then the rows, and the last line also ends with CR LF.
    EXPECT_EQ(bytes, xml::EncodeAnsi(expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    EXPECT_TRUE(bytes.startsWith("Numer   Trans   hh:mm:ss.ms   IO  Event Ad <Km>76543210 _N__   00 01"));
    EXPECT_FALSE(bytes.contains("|"));
    // The four accented letters take one byte each in this code page; in UTF-8 they would take
    // two.
    EXPECT_TRUE(bytes.contains("...... Za\xbf\xf3\xb3\xe6\r\n")) << "Windows-1250";

    // the capture holds the entries, markers left out
    const QString pcap = dir.filePath(QStringLiteral("log.pcap"));
    f->AskForFile = [&] { return std::optional(std::make_pair(pcap, QStringLiteral("Przechwycenie (*.pcap)"))); };
    QTest::mouseClick(f->bbZapisz, Qt::LeftButton);
    QFile cap(pcap);
    ASSERT_TRUE(cap.open(QIODevice::ReadOnly));
    const QByteArray got = cap.readAll();
    QByteArray want = monitor::PcapFileHeader();
    int records = 0;
    for (int i = 0; i < f->Model()->Ile(); ++i) {
        if (f->Model()->Rodzaj(i) != 5) {
            want += monitor::PcapRecord(f->Model()->Row(i).Wpis);
            ++records;
        }
    }
    // 7 rows less the 2 markers. The count guards the comparison below against passing on an empty
    // log.
    EXPECT_EQ(records, 5);
    EXPECT_EQ(got, want);

    // a file that cannot be written: an error, and the old file stays as it was
    const QString blocked = dir.filePath(QStringLiteral("no/such/dir/log.txt"));
    f->AskForFile = [&] { return std::optional(std::make_pair(blocked, QStringLiteral("Pliki tekstowe (*.txt)"))); };
    QString shown;
    // Has to be set up before the click, since the click returns only after the message box is
    // closed.
    test::WhenModalShows<QMessageBox>([&](QMessageBox& box) {
        shown = box.text();
        box.accept();
    });
    QTest::mouseClick(f->bbZapisz, Qt::LeftButton);
    EXPECT_TRUE(shown.contains(blocked)) << shown.toStdString();
    EXPECT_FALSE(QFile::exists(blocked));
    QString reason;
    // The path exists but is a folder, so this failure comes from opening the target and not from
    // a missing directory. WriteText gives its reason to the caller and shows no box itself.
    EXPECT_FALSE(f->WriteText(dir.path(), &reason)) << "a folder is no file";
    EXPECT_FALSE(reason.isEmpty());
    in.seek(0);
    EXPECT_EQ(in.readAll(), bytes);
}

// The capture of an exchange that got no answer: every record, its end too, names the
// address it went to, and carries the time the link saw it, to the microsecond.
TEST_F(DebugFormTest, CaptureOfATimeoutCarriesItsAddressAndTheLinksMicroseconds)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    link->SetRetrans(1);
    link->SetTimeOut(30);
    // Taken just before and just after the exchange, the two times enclose each stamp the link may
    // give its records.
    const qint64 before = monitor::NowUs();
    EXPECT_EQ(Exchange(protocol::PodajPaczke_GetProgInfo(0x12)), protocol::TQVAdrISEventSt::aeTimeOut);
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 3; }));
    const qint64 after = monitor::NowUs();
    const QByteArray capture = f->Przechwycenie();
    // The pcap file header takes 24 bytes, so the first record starts there. Each pass moves on by
    // the length of the record it has checked.
    qsizetype at = 24;
    std::set<qint64> subMs;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TWpisMonitora& w = f->Model()->Row(i).Wpis;
        EXPECT_EQ(w.Adres, 0x12);
        EXPECT_GE(w.TimeUs, before);
        EXPECT_LE(w.TimeUs, after);
        // Keeps the part of the stamp below one millisecond. Stamps made of whole milliseconds
        // would all leave 0 here and the set would hold a single value.
        subMs.insert(w.TimeUs % 1000);
        const QByteArray record = monitor::PcapRecord(w);
        ASSERT_EQ(capture.mid(at, record.size()), record);
        // A pcap record header takes 16 bytes, and the address is at offset 9 of the data after
        // it.
        EXPECT_EQ(uint8_t(record[16 + 9]), 0x12) << "the record's exchange address";
        // Bytes 4 to 7 of the record header hold the microseconds within the second: a stamp of
        // 5000123 gives 123.
        EXPECT_EQ(qFromLittleEndian<uint32_t>(record.constData() + 4), uint32_t(w.TimeUs % 1000000));
        at += record.size();
    }
    EXPECT_EQ(f->Model()->Row(2).Wpis.Zawartosc, monitor::TZawartosc::Surowe) << "no answer frame";
    EXPECT_GT(subMs.size(), 1u) << "three stamps all on a whole millisecond: milliseconds only";
}

// Changes settings of several kinds, closes the window and opens a new one on the same link. The
// settings travel through the text kept in the link, so the second window must show them although
// it is a different object. The log itself is not kept.
TEST_F(DebugFormTest, ClosingKeepsTheSettingsInTheLinkAndReopeningRestoresThem)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    Tick(f->cbFiltr);
    Tick(f->cbFiltrRx);
    f->eFiltrRxEv->setFocus();
    // Typing also ticks the event condition, which is why cbFiltrRxEvent is expected to be ticked
    // in the new window without a click here.
    QTest::keyClicks(f->eFiltrRxEv, QStringLiteral("to"));
    Tick(f->cbMarkeryDef);
    f->eMrk3->setText(QStringLiteral("trzeci"));
    Tick(f->cbOznaczError);
    Tick(f->cbStayOnTop);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
    MoveFrameTo(f, QPoint(123, 77));
    f->resize(700, 400);
    // The window deletes itself after closing, so the plain pointer cannot be used from then on;
    // the guard turns null and shows when that has happened.
    QPointer<TQVAdrISDebugForm> guard(f);
    f->close();
    ASSERT_TRUE(Gone(guard));
    EXPECT_FALSE(link->Debug_JestOkno());
    EXPECT_TRUE(link->FormDebugData().startsWith(QStringLiteral("<DebugForm><Left>")));
    // no record goes anywhere now
    Exchange(protocol::PodajPaczke_GetProgInfo(1));

    TQVAdrISDebugForm* g = Open();
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->cbFiltr->isChecked());
    EXPECT_TRUE(g->PanelFiltr->isVisible());
    EXPECT_TRUE(g->cbFiltrRx->isChecked());
    EXPECT_TRUE(g->cbFiltrRxEvent->isChecked());
    EXPECT_TRUE(g->eFiltrRxEv->isEnabled());
    EXPECT_EQ(g->eFiltrRxEv->text(), QStringLiteral("to"));
    EXPECT_TRUE(g->PanelMark->isVisible());
    EXPECT_EQ(g->eMrk3->text(), QStringLiteral("trzeci"));
    EXPECT_FALSE(g->cbOznaczError->isChecked());
    EXPECT_TRUE(g->cbOznaczReset->isChecked());
    EXPECT_TRUE(g->cbStayOnTop->isChecked());
    EXPECT_EQ(FramePosition(g), QPoint(123, 77));
    EXPECT_EQ(g->size(), QSize(700, 400));
    EXPECT_TRUE(g->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(g->Model()->Ile(), 0);
    // the restored filter works: only timeouts show
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    ASSERT_TRUE(PumpEventsUntil([&] { return g->Model()->Ile() == 1; }));
    // The module answered properly, so the Rx group hides the answer. The request has no group of
    // its own switched on and stays.
    EXPECT_EQ(Kinds(*g), (std::vector<int>{0}));
}

// Row heights and the font follow the global scale while the window is open, with rows already in
// the log: 16 becomes 24 and 32 becomes 48 at 150 %.
TEST_F(DebugFormTest, LineHeightsFollowTheWindowScale)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    Exchange(protocol::PodajPaczke_GetProgInfo(1));
    ASSERT_TRUE(PumpEventsUntil([&] { return f->Model()->Ile() == 4; }));
    EXPECT_EQ(f->Delegat()->ItemHeightNorm, 16);
    EXPECT_EQ(f->Delegat()->ItemHeightTx, 32);
    const qreal pt = f->Log()->font().pointSizeF();
    // The scale is shared by the whole process, so it goes back to 100 at the end, or later tests
    // would measure other heights.
    storage::GlobalnaSkalaFormy().SetSkala(150);
    EXPECT_EQ(f->Delegat()->ItemHeightNorm, 24);
    EXPECT_EQ(f->Delegat()->ItemHeightTx, 48);
    EXPECT_DOUBLE_EQ(f->Log()->font().pointSizeF(), pt * 1.5);
    // a request row is twice as high, and the rows follow each other without overlap
    EXPECT_EQ(f->Log()->visualRect(f->Model()->index(0)).height(), 48);
    EXPECT_EQ(f->Log()->visualRect(f->Model()->index(1)).height(), 24);
    // Rows 0 and 2 are requests and row 1 is an answer, so row 3 starts at 48 + 24 + 48 = 120.
    EXPECT_EQ(f->Log()->RowY(3), 48 + 24 + 48);
    // The point is 122 down the log, two pixels into row 3. The scroll position is taken off
    // because indexAt wants viewport coordinates.
    EXPECT_EQ(f->Log()->indexAt(QPoint(5, 48 + 24 + 50 - f->Log()->verticalScrollBar()->value())).row(), 3);
    storage::GlobalnaSkalaFormy().SetSkala(100);
    EXPECT_EQ(f->Delegat()->ItemHeightNorm, 16);
}

// Covers the two ways a window can lose its link: the link closes it on request, or the link is
// destroyed while the window is open. In both cases the window has to go by itself.
TEST_F(DebugFormTest, TheLinkClosingTheWindowOrGoingAwayLeavesNothingDangling)
{
    TQVAdrISDebugForm* f = Open();
    ASSERT_NE(f, nullptr);
    QPointer<TQVAdrISDebugForm> guard(f);
    link->Debug_Zamknij();
    ASSERT_TRUE(Gone(guard)) << "Debug_Zamknij closes the window";

    guard = Open();
    ASSERT_FALSE(guard.isNull());
    // Leaves the fixture without a link, which TearDown allows for.
    link.reset();
    ASSERT_TRUE(Gone(guard)) << "the link's end closes its window";
}


// ---- the window's keys, on a log fed by hand (no link: the keys are the window's own)

class MonitorKeysTest : public ::testing::Test
{
protected:
    // The form is made directly, so there is no bus, port or link here. It has to be the active
    // window, because keyboard focus and the shortcuts tested below depend on it.
    void SetUp() override
    {
        form = std::make_unique<TQVAdrISDebugForm>();
        f = form.get();
        // The unique_ptr owns the form. If closing deleted it as well, it would be destroyed
        // twice.
        f->setAttribute(Qt::WA_DeleteOnClose, false);
        f->show();
        f->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f));
        request = std::make_unique<protocol::TPaczka>(protocol::PodajPaczke_GetProgInfo(1));
    }

    // `n` exchanges: a request line and its answer line each.
    void Exchanges(int n)
    {
        // The record points at the fixture's request packet, which therefore has to live as long
        // as the record is in use. At the end, logs of 20 exchanges or more are given up to 200 ms
        // to gain a scroll range, while shorter ones may fit the view and are not waited for.
        link::TAdrISDebugRec rec;
        rec.Paczka = request.get();
        rec.NazwaUrz = QStringLiteral("KLV");
        for (int i = 0; i < n; ++i) {
            // Direction 1 makes a request line and 0 an answer line; the same packet serves for
            // both.
            rec.Kierunek = 1;
            f->PrzyjmijWpis(monitor::RecordEntry(rec, monitor::NowUs()));
            rec.Kierunek = 0;
            f->PrzyjmijWpis(monitor::RecordEntry(rec, monitor::NowUs()));
        }
        // The view places new rows a moment later.
        PumpEventsUntil([&] { return f->Log()->verticalScrollBar()->maximum() > 0 || n < 20; }, 200ms);
    }

    // visualRect is in viewport coordinates, so a row scrolled off the top has a negative top and
    // one below the view ends past the viewport's bottom. A row that is partly cut off counts as
    // out of view.
    bool RowInView(int row) const
    {
        const QRect r = f->Log()->visualRect(f->Model()->index(row));
        return r.top() >= 0 && r.bottom() <= f->Log()->viewport()->rect().bottom();
    }

    std::unique_ptr<TQVAdrISDebugForm> form;
    TQVAdrISDebugForm* f = nullptr;
    std::unique_ptr<protocol::TPaczka> request;
};

// The window sees each key once, whichever of its controls has the focus: a key a control
// leaves climbs through the control's parents up to the window.
TEST_F(MonitorKeysTest, OneDelDeletesOneMarkerWhereverTheFocusIs)
{
    // Both panels are opened first, because a hidden control cannot take the focus.
    Tick(f->cbFiltr); // the filter panel with its boxes and the help text
    Tick(f->cbMarkeryDef); // the defined markers' edits
    ASSERT_TRUE(f->PanelFiltr->isVisible());
    ASSERT_TRUE(f->PanelMark->isVisible());
    const struct
    {
        const char* name;
        QWidget* focus;
    } cases[] = {
        {"the log", f->Log()},
        {"a filter check box", f->cbFiltrTx},
        {"a switch of the top bar", f->cbAktywny},
        {"a marker button", f->bbMrkUsun},
        {"the help text", f->mInfo},
        {"a defined marker's edit", f->eMrk1},
        {"the window itself", f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from an empty log, so its row positions do not depend on the case
        // before.
        f->Wyczysc();
        Exchanges(1);
        for (int i = 0; i < 4; ++i)
            f->AddNumberedMarker();
        // Four markers make a key handled twice visible: from 6 rows one deletion leaves 5, a
        // second would leave 4.
        ASSERT_EQ(Kinds(*f), (std::vector<int>{0, 2, 5, 5, 5, 5}));
        f->Log()->SelectRow(2);
        c.focus->setFocus();
        // Confirms that the control really has the focus; otherwise the case would test some other
        // control.
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        // Sent to the focused control and not to the window, so the key takes the path it takes
        // for a user. The marker is deleted even when the focus is in an edit.
        QTest::keyClick(c.focus, Qt::Key_Delete);
        EXPECT_EQ(Kinds(*f), (std::vector<int>{0, 2, 5, 5, 5}));
    }
}

// Moving through the log by keys keeps the selected line in view, where F5-F8, F11 and Del
// then act on it.
TEST_F(MonitorKeysTest, MovingByKeysKeepsTheSelectedLineInView)
{
    // 150 exchanges give 300 rows, far more than the view holds, so the steps below have to
    // scroll.
    Exchanges(150);
    f->Log()->setFocus();
    f->Log()->SelectRow(0);
    // The steps run in sequence, each from where the last one ended, with single moves, pages and
    // jumps in both directions.
    const struct
    {
        Qt::Key key;
        int times;
        const char* name;
    } steps[] = {
        {Qt::Key_Down, 60, "Down"},     {Qt::Key_PageDown, 3, "PgDn"}, {Qt::Key_End, 1, "End"},
        {Qt::Key_Up, 40, "Up"},         {Qt::Key_PageUp, 4, "PgUp"},   {Qt::Key_Home, 1, "Home"},
        {Qt::Key_PageDown, 10, "PgDn"},
    };
    int before = f->Log()->SelectedRow();
    for (const auto& s : steps) {
        for (int i = 0; i < s.times; ++i)
            QTest::keyClick(f->Log(), s.key);
        const int row = f->Log()->SelectedRow();
        EXPECT_NE(row, before) << s.name << " moved the selection";
        // The view keeps the current row and the selected row separately. They must agree, since
        // the marker keys work on the selection.
        EXPECT_EQ(row, f->Log()->currentIndex().row()) << s.name << " selected the line it moved to";
        EXPECT_TRUE(RowInView(row)) << s.name << ": line " << row << " out of view";
        before = row;
    }
    // F11 puts its marker before the line the user sees selected.
    QTest::keyClick(f->Log(), Qt::Key_End);
    QTest::keyClick(f->Log(), Qt::Key_Up);
    // End goes to row 299 and Up to 298. F11 inserts there, so the marker takes index 298 and the
    // line that was selected moves down to 299.
    const int seen = f->Log()->SelectedRow();
    QTest::keyClick(f->Log(), Qt::Key_F11);
    EXPECT_EQ(f->Model()->Rodzaj(seen), 5);
    EXPECT_TRUE(RowInView(seen));
}


// The save dialog as the user has it: choosing the capture and typing a name without a
// suffix writes a capture named so; the text filter gives a text file.
TEST_F(MonitorKeysTest, TheSavedFileTakesTheSuffixOfTheChosenKind)
{
    Exchanges(2);
    QTemporaryDir dir;
    // Each case names the filter to choose, the suffix the file must get, the suffix it must not
    // get, and the bytes its contents begin with.
    const struct
    {
        QString filter;
        const char* suffix;
        const char* other;
        QByteArray starts;
    } cases[] = {
        {QStringLiteral("Przechwycenie (*.pcap)"), ".pcap", ".txt", monitor::PcapFileHeader()},
        {QStringLiteral("Pliki tekstowe (*.txt)"), ".txt", ".pcap", QByteArray("Numer   Trans")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        // Both cases type the same name without a suffix, so the ending of the saved file can come
        // only from the chosen filter.
        const QString typed = dir.filePath(QStringLiteral("pomiar"));
        bool chosen = false;
        test::WhenModalShows<QFileDialog>([&](QFileDialog& d) {
            auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Rejecting the dialog ends its modal loop; just returning would leave the test
            // waiting. chosen stays false, so the case fails at the check after the click.
            if (!types || !name) {
                d.reject();
                return;
            }
            // As the user picks it: the list walked with the keys.
            types->setFocus();
            QTest::keyClick(types, Qt::Key_Home);
            // Starts from the top of the list and moves down until the wanted filter shows. The
            // limit on the count ends the walk if the filter is not in the list.
            for (int i = 0; i < types->count() && types->currentText() != c.filter; ++i)
                QTest::keyClick(types, Qt::Key_Down);
            chosen = types->currentText() == c.filter;
            name->setFocus();
            name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        QTest::mouseClick(f->bbZapisz, Qt::LeftButton);
        // Checked after the dialog has closed, because an ASSERT inside the handler would leave
        // only the handler.
        ASSERT_TRUE(chosen);
        EXPECT_FALSE(QFile::exists(typed + QLatin1StringView(c.other)));
        QFile saved(typed + QLatin1StringView(c.suffix));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << saved.fileName().toStdString();
        EXPECT_TRUE(saved.readAll().startsWith(c.starts));
        // Removed so that the next case does not find it: its check that no file with the other
        // suffix exists would fail on the capture left by this one.
        saved.remove();
    }
}

} // namespace
} // namespace klv05::ui
