// The device data dialogs: their rules, the dialogs keyed like a user, and the edit through
// the device's UserData_Edytuj / MyData_Edytuj on the module's chain against the demo
// module (the simulated KLV05 in this process on a pty).

#include "demo_module.h"
#include "pump_events.h"
#include "ui_test_support.h"

#include "busmaster/window_hooks.h"
#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "protocol/builders.h"
#include "protocol/frame_codec.h"
#include "sim/bus.h"
#include "sim/klv05_device.h"
#include "ui/UserDataForm.h"
#include "ui/spin_edit.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace klv05::ui {
namespace {

using protocol::TAdrISRec_AdrIS_MyData;
using protocol::TAdrISRec_UserData;
using klv05::test::PumpEventsFor;
using klv05::test::PumpEventsUntil;
using namespace std::chrono_literals;

// ---- rules ----

TEST(UserDataRules, AddressEntries)
{
    // The decimal number is padded to three places so that the brackets line up in the list, and
    // the hexadecimal one has two lower-case digits: 42 gives "42  [0x2a]".
    const struct
    {
        int busAddress;
        const char* text;
    } cases[] = {{0, "0   [0x00]"}, {1, "1   [0x01]"}, {42, "42  [0x2a]"}, {127, "127 [0x7f]"}, {255, "255 [0xff]"}};
    for (const auto& c : cases)
        EXPECT_EQ(AddressPositionText(c.busAddress), QString::fromLatin1(c.text));
}

TEST(UserDataRules, ProductionDate)
{
    // A fixed date stands for today, so that the results do not depend on the day the test runs.
    const QDate dzis(2026, 12, 17);
    const struct
    {
        // Y counts from 2000, so 24 is 2024 and 255 is 2255. Fields that form no real date, such
        // as 23, 2, 29, give zamiast instead. That date is held in range too: 1999-05-01 or an
        // invalid date becomes 2000-01-01.
        uint8_t Y, M, D;
        QDate zamiast, data;
    } doDaty[] = {
        {24, 3, 15, dzis, QDate(2024, 3, 15)},
        {0, 1, 1, dzis, QDate(2000, 1, 1)},
        {255, 12, 31, dzis, QDate(2255, 12, 31)},
        {255, 255, 255, dzis, dzis},           // erased
        {0, 0, 0, dzis, dzis},                 // never set
        {23, 2, 29, dzis, dzis},               // no such day
        {0, 0, 0, QDate(1999, 5, 1), QDate(2000, 1, 1)}, // the stand-in is kept in range
        {0, 0, 0, QDate(), QDate(2000, 1, 1)},
    };
    for (const auto& c : doDaty) {
        // The casts matter: a uint8_t would be printed as a character, not as a number.
        SCOPED_TRACE(testing::Message() << int(c.Y) << "." << int(c.M) << "." << int(c.D));
        EXPECT_EQ(DataProdDoDaty(c.Y, c.M, c.D, c.zamiast), c.data);
    }
    const struct
    {
        // The way back clamps the whole date, not just the year: 2300-06-01 becomes 255, 12, 31
        // and 1998-06-01 becomes 0, 1, 1, so month and day change with it.
        QDate data;
        uint8_t Y, M, D;
    } doPol[] = {
        {QDate(2024, 3, 15), 24, 3, 15},
        {QDate(2000, 1, 1), 0, 1, 1},
        {QDate(2255, 12, 31), 255, 12, 31},
        {QDate(2300, 6, 1), 255, 12, 31}, // beyond what one byte holds
        {QDate(1998, 6, 1), 0, 1, 1},
    };
    for (const auto& c : doPol) {
        SCOPED_TRACE(c.data.toString(Qt::ISODate).toStdString());
        const TDataProdPola p = DataDoDataProd(c.data);
        EXPECT_EQ(p.Y, c.Y);
        EXPECT_EQ(p.M, c.M);
        EXPECT_EQ(p.D, c.D);
    }
}

TEST(UserDataRules, SerialNumberIsRoundedIntoRange)
{
    const struct
    {
        // The spin edit gives a double, which holds every 32-bit number exactly. Halves round up,
        // so 0.5 gives 1. Values below zero give 0 and those beyond the range give 0xFFFFFFFF,
        // because converting them directly would not be defined.
        double v;
        uint32_t serial;
    } cases[] = {{0, 0}, {0.4, 0}, {0.5, 1}, {123456.6, 123457}, {-3, 0},
                 {4294967294.4, 4294967294u}, {4294967295.0, 0xFFFFFFFFu}, {5e9, 0xFFFFFFFFu}};
    for (const auto& c : cases)
        EXPECT_EQ(SerialZeSpin(c.v), c.serial) << c.v;
}

TEST(UserDataRules, CommentCountsWhatTheRecordHolds)
{
    EXPECT_EQ(CommentLength(QString()), 0);
    EXPECT_EQ(CommentLength(QStringLiteral("abc")), 3);
    // Three rules meet in these lines: a line end counts as two, so "ab\ncd" has 6; a Polish
    // letter counts as one whatever its UTF-8 length; a surrogate pair is one character, not two.
    EXPECT_EQ(CommentLength(QStringLiteral("ab\ncd")), 6) << "a line end is CR LF in the record";
    EXPECT_EQ(CommentLength(QStringLiteral("zażółć")), 6);
    EXPECT_EQ(CommentLength(QString::fromUtf8("\xF0\x9F\x98\x80")), 1) << "one character outside the basic plane";
    EXPECT_EQ(KomentPozostalo(QString(58, u'x')), 2);
    EXPECT_EQ(CommentRemainingText(QString(58, u'x')), QStringLiteral("Pozostało znaków: 2"));
    // With 61 characters the remainder stays at 0 and does not become -1.
    EXPECT_EQ(CommentRemainingText(QString(61, u'x')), QStringLiteral("Pozostało znaków: 0"));

    EXPECT_EQ(CommentToRecord(QStringLiteral("ab\ncd\n")), QStringLiteral("ab\r\ncd\r\n"));
    // A lone CR is taken as a line end too, so a record written in another style still shows its
    // lines.
    EXPECT_EQ(KomentDoMemo(QStringLiteral("ab\r\ncd\re")), QStringLiteral("ab\ncd\ne"));
    // What the memo shows comes back unchanged through the record's comment.
    TAdrISRec_UserData rec;
    rec.UstawKoment(CommentToRecord(QStringLiteral("Linia 1\nLinia 2")));
    EXPECT_EQ(KomentDoMemo(rec.PodajKoment()), QStringLiteral("Linia 1\nLinia 2"));
}

TEST(UserDataRules, WhatDoesNotFitIsCutFromTheEndOfTheInsertion)
{
    // Two UTF-16 units that count as one character. It shows the difference between positions in
    // the text, which count units, and the limit of 60, which counts characters.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct
    {
        // zostaje is how many units of the insertion may stay. In "paste in the middle" the text
        // around it has 2 + 55 = 57 characters, so 3 of the 10 stay. A line end needs two places:
        // with 59 taken it goes, with 58 it stays. One free place takes the whole emoji, so 2
        // units stay.
        const char* opis;
        QString memo; // the text after the insertion
        int position, ile, zostaje;
    } cases[] = {
        {"fits", QString(60, u'x'), 57, 3, 3},
        {"typed beyond the end", QString(61, u'x'), 60, 1, 0},
        {"paste at the end", QString(57, u'x') + QStringLiteral("abcde"), 57, 5, 3},
        {"paste in the middle", QStringLiteral("ab") + QString(10, u'y') + QString(55, u'x'), 2, 10, 3},
        {"line end on the last free place", QString(59, u'x') + u'\n', 59, 1, 0},
        {"line end with two free places", QString(58, u'x') + u'\n', 58, 1, 1},
        {"a pair is kept whole", QString(59, u'x') + emoji + u'y', 59, 3, 2},
        {"or left out whole", QString(59, u'x') + u'y' + emoji, 59, 3, 1},
        {"out-of-range numbers are clamped", QString(62, u'x'), 60, 9, 0},
        {"a long paste", QString(10, u'x') + QString(200000, u'y'), 10, 200000, 50},
        {"text around it already too long", QString(70, u'x'), 0, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opis);
        const int zostaje = KomentIleZostaje(c.memo, c.position, c.ile);
        EXPECT_EQ(zostaje, c.zostaje);
        QString result = c.memo;
        // Does with the answer what an editor would: cuts the rest from the end of the insertion.
        // The min keeps to what exists: for position 60, ile 9 and 62 characters it removes 2, not
        // 9.
        result.remove(c.position + zostaje, std::min(c.ile, int(c.memo.size()) - c.position) - zostaje);
        // Never longer than the limit, or than the text around the insertion where that alone
        // is already longer.
        EXPECT_LE(CommentLength(result), std::max(kKomentMax, CommentLength(c.memo) - c.ile));
    }
}

// ---- the dialogs, keyed ----

TAdrISRec_UserData SampleUserData()
{
    // The comment takes 6 + 2 + 7 = 15 places with its CR LF, which is where the expected
    // remainder of 45 comes from. The tests also compare against a fresh copy to prove that a
    // record was left alone.
    TAdrISRec_UserData r;
    r.Adres = 5;
    r.Serial = 123456;
    r.DataProd_Y = 24;
    r.DataProd_M = 3;
    r.DataProd_D = 15;
    r.UstawKoment(QStringLiteral("Hala 2\r\nszafa A"));
    return r;
}

TAdrISRec_AdrIS_MyData SampleMyData()
{
    TAdrISRec_AdrIS_MyData r;
    // The largest serial number there is, to show that the dialog displays the full unsigned range
    // and not a negative or cut value.
    r.Serial = 0xFFFFFFFFu;
    r.DataProd_Y = 23;
    r.DataProd_M = 11;
    r.DataProd_D = 30;
    r.UstawKoment(QStringLiteral("partia 7"));
    return r;
}

// Types text key by key; a character beyond ASCII comes as a key that carries it (as from a
// Polish keyboard layout).
void TypeText(QWidget* w, const QString& text)
{
    // Goes one UTF-16 unit at a time, which is enough for Polish letters. Those are sent as a
    // press and release of an unknown key whose text carries the letter, since the keyClick call
    // takes a plain char.
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(w, char(c.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Replaces the spin edit's text as a user does: select everything, type.
void TypeInto(TSpinEdit* s, const QString& text)
{
    // The selection makes the first digit replace the old number; without it the digits would be
    // added to what is already there.
    QTest::keyClick(s, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(s, text);
}

// Types a date into the picker as a user does: Tab into it (its year is selected), then the
// digits; each full section moves on to the next.
void TypeDate(QDateEdit* d, const QDate& date)
{
    // The focus reason matters: coming in by Tab selects the first section, so the digits start
    // with the year. 2031-07-09 is keyed as "20310709", without separators, as a full section
    // passes the cursor on.
    d->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(d, date.toString(QStringLiteral("yyyyMMdd")));
}

void Enter(QWidget* w)
{
    QTest::keyClick(w, Qt::Key_Return);
}

// Keys the next device data dialog once it shows; a dialog that `act` leaves open is a
// failure and is closed with Anuluj. The flag tells that it showed.
std::shared_ptr<bool> Drive(std::function<void(TUserDataForm&)> act)
{
    // Shared between the caller and the handler, because Drive returns before the dialog has shown
    // and the handler sets the flag later.
    auto acted = std::make_shared<bool>(false);
    // This only registers the handler, so Drive has to be called before the call that opens the
    // dialog: that one blocks in the dialog's own event loop until the handler ends it.
    test::WhenModalShows<TUserDataForm>([act, acted](TUserDataForm& f) {
        *acted = true;
        // Focus moves only in the active window.
        EXPECT_TRUE(PumpEventsUntil([&f] { return f.isActiveWindow(); }, 2000ms));
        act(f);
        // An ASSERT that fails inside act returns from act alone and leaves the dialog open.
        // Rejecting it here ends the modal loop, so the test fails instead of hanging.
        if (f.isVisible()) {
            ADD_FAILURE() << "the dialog is still open";
            f.reject();
        }
    });
    return acted;
}

// Runs the dialog's edit while `act` keys the dialog.
template <class Rec>
bool EditWith(Rec& rec, std::function<void(TUserDataForm&)> act)
{
    // The handler has to be in place before Edytuj, which returns only when the dialog is closed.
    // The result is true after OK and false after a cancel, and the type of rec picks the kind of
    // dialog.
    const auto acted = Drive(std::move(act));
    const bool ok = Edytuj(rec);
    EXPECT_TRUE(*acted) << "the dialog showed";
    return ok;
}

TEST(UserDataForm, ShowsTheRecordAndOkTakesTheKeyedValues)
{
    TAdrISRec_UserData rec = SampleUserData();
    // A field the dialog does not show. It is set to a value of its own, so that a record rebuilt
    // from the controls alone would be noticed.
    rec.MagicByte = 0x5A; // not the dialog's: kept
    const bool ok = EditWith(rec, [](TUserDataForm& f) {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Dane urządzenia"));
        EXPECT_EQ(f.lBaner, nullptr);
        ASSERT_NE(f.cbAdres, nullptr);
        // One entry for each bus address from 0 to 255, so the index in the list is the address
        // itself.
        EXPECT_EQ(f.cbAdres->count(), 256);
        EXPECT_EQ(f.cbAdres->currentIndex(), 5);
        EXPECT_EQ(f.cbAdres->currentText(), QStringLiteral("5   [0x05]"));
        EXPECT_EQ(f.seSerial->text(), QStringLiteral("123456"));
        EXPECT_EQ(f.dtDataProd->date(), QDate(2024, 3, 15));
        EXPECT_EQ(f.dtDataProd->text(), QStringLiteral("2024.03.15"));
        EXPECT_EQ(f.mKoment->toPlainText(), QStringLiteral("Hala 2\nszafa A"));
        EXPECT_EQ(f.lPozostalo->text(), QStringLiteral("Pozostało znaków: 45"));
        ASSERT_NE(f.lUwaga, nullptr);
        EXPECT_EQ(f.lUwaga->text(),
                  QStringLiteral("Ewentualne zmiany zostaną zastosowane po ponownym uruchomieniu urządzenia."));
        EXPECT_EQ(f.bOK->text(), QStringLiteral("OK"));
        EXPECT_EQ(f.bAnuluj->text(), QStringLiteral("Anuluj"));

        // Two steps down from index 5 give address 7.
        QTest::keyClick(f.cbAdres, Qt::Key_Down);
        QTest::keyClick(f.cbAdres, Qt::Key_Down);
        TypeInto(f.seSerial, QStringLiteral("987654"));
        TypeDate(f.dtDataProd, QDate(2031, 7, 9));
        EXPECT_EQ(f.dtDataProd->date(), QDate(2031, 7, 9)) << f.dtDataProd->text().toStdString();
        // Moves to the end of the text without selecting it, so the typed letters are added to the
        // comment and do not replace it.
        QTest::keyClick(f.mKoment, Qt::Key_End, Qt::ControlModifier);
        TypeText(f.mKoment, QStringLiteral(" ł"));
        EXPECT_TRUE(f.isVisible());
        Enter(f.dtDataProd);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(rec.Adres, 7);
    EXPECT_EQ(rec.Serial, 987654u);
    EXPECT_EQ(rec.DataProd_Y, 31);
    EXPECT_EQ(rec.DataProd_M, 7);
    EXPECT_EQ(rec.DataProd_D, 9);
    EXPECT_EQ(rec.PodajKoment(), QStringLiteral("Hala 2\r\nszafa A ł"));
    EXPECT_EQ(rec.MagicByte, 0x5A);
}

TEST(UserDataForm, EnterPressesOkOutsideTheComment)
{
    // Enter in each control but the comment ends the dialog with OK.
    for (const char* where : {"cbAdres", "seSerial", "dtDataProd", "bAnuluj"}) {
        SCOPED_TRACE(where);
        TAdrISRec_UserData rec = SampleUserData();
        const bool ok = EditWith(rec, [where](TUserDataForm& f) {
            // The change tells the endings apart: the record holds 42 only if the dialog ended
            // with OK. This matters most for "bAnuluj", where Enter is expected to accept although
            // the cancel button has the focus.
            TypeInto(f.seSerial, QStringLiteral("42"));
            // Finds the control by its Qt object name, so the names in the loop must match those
            // the form gives its widgets.
            QWidget* w = f.findChild<QWidget*>(QString::fromLatin1(where));
            ASSERT_NE(w, nullptr);
            w->setFocus();
            Enter(w);
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(rec.Serial, 42u);
    }
}

TEST(UserDataForm, AnulujAndEscapeLeaveTheRecord)
{
    const struct
    {
        // Each way of ending is tried after the address, the serial number and the comment have
        // all been changed, so a value written to the record too early would show up in the
        // comparison.
        const char* how;
        std::function<void(TUserDataForm&)> finish;
    } cases[] = {
        {"Anuluj clicked", [](TUserDataForm& f) { QTest::mouseClick(f.bAnuluj, Qt::LeftButton); }},
        {"Escape in the serial number", [](TUserDataForm& f) { QTest::keyClick(f.seSerial, Qt::Key_Escape); }},
        {"Escape in the comment", [](TUserDataForm& f) { QTest::keyClick(f.mKoment, Qt::Key_Escape); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TAdrISRec_UserData rec = SampleUserData();
        const bool ok = EditWith(rec, [&c](TUserDataForm& f) {
            QTest::keyClick(f.cbAdres, Qt::Key_Down);
            TypeInto(f.seSerial, QStringLiteral("777"));
            QTest::keyClicks(f.mKoment, QStringLiteral("xyz"));
            c.finish(f);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(rec, SampleUserData());
    }
}

TEST(UserDataForm, EnterInTheCommentStartsALine)
{
    TAdrISRec_UserData rec = SampleUserData();
    // Notes the state while the dialog is still open; after EditWith the form can no longer be
    // asked.
    auto stillOpen = std::make_shared<bool>(false);
    const bool ok = EditWith(rec, [stillOpen](TUserDataForm& f) {
        f.mKoment->clear();
        QTest::keyClicks(f.mKoment, QStringLiteral("ab"));
        Enter(f.mKoment);
        QTest::keyClicks(f.mKoment, QStringLiteral("cd"));
        *stillOpen = f.isVisible() && f.result() == 0;
        EXPECT_EQ(f.mKoment->toPlainText(), QStringLiteral("ab\ncd"));
        // "ab", a line end of two places and "cd" make 6, so 54 of 60 are left.
        EXPECT_EQ(f.lPozostalo->text(), QStringLiteral("Pozostało znaków: 54"));
        Enter(f.seSerial);
    });
    EXPECT_TRUE(*stillOpen) << "Enter in the comment does not end the dialog";
    ASSERT_TRUE(ok);
    EXPECT_EQ(rec.PodajKoment(), QStringLiteral("ab\r\ncd"));
}

TEST(UserDataForm, TheCommentStopsAtSixtyCharacters)
{
    TAdrISRec_UserData rec = SampleUserData();
    // Three parts of 20 characters with no repeated run next to another, so a lost or doubled
    // character would change the text.
    const QString full = QStringLiteral("0123456789abcdefghij") + QStringLiteral("ABCDEFGHIJ0123456789") +
                         QStringLiteral("klmnopqrstKLMNOPQRST");
    const bool ok = EditWith(rec, [full](TUserDataForm& f) {
        f.mKoment->clear();
        EXPECT_EQ(f.lPozostalo->text(), QStringLiteral("Pozostało znaków: 60"));
        QTest::keyClicks(f.mKoment, full + QStringLiteral("uvwxyz"));
        EXPECT_EQ(f.mKoment->toPlainText(), full) << "typing stops at 60";
        EXPECT_EQ(f.lPozostalo->text(), QStringLiteral("Pozostało znaków: 0"));

        // Enter in a full comment adds no line and does not end the dialog.
        Enter(f.mKoment);
        EXPECT_EQ(f.mKoment->toPlainText(), full);
        EXPECT_TRUE(f.isVisible());

        // Two free places take a line end (CR LF); a paste is cut to what still fits.
        QTest::keyClick(f.mKoment, Qt::Key_Backspace);
        QTest::keyClick(f.mKoment, Qt::Key_Backspace);
        EXPECT_EQ(f.lPozostalo->text(), QStringLiteral("Pozostało znaków: 2"));
        QTest::keyClick(f.mKoment, Qt::Key_Home, Qt::ControlModifier);
        // Inserts without any key press, so the limit has to work on the text itself and not just
        // on typing. Of "PASTE" two characters fit, and the cut takes the end of the insertion,
        // not the old text behind it: "PA" + 58 = 60.
        f.mKoment->insertPlainText(QStringLiteral("PASTE"));
        EXPECT_EQ(f.mKoment->toPlainText(), QStringLiteral("PA") + full.left(58));
        EXPECT_EQ(CommentLength(f.mKoment->toPlainText()), 60);
        EXPECT_EQ(f.lPozostalo->text(), QStringLiteral("Pozostało znaków: 0"));
        Enter(f.seSerial);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(CommentLength(KomentDoMemo(rec.PodajKoment())), 60);
}

TEST(UserDataForm, MakerDataHasTheBannerAndNoAddress)
{
    TAdrISRec_AdrIS_MyData rec = SampleMyData();
    const bool ok = EditWith(rec, [](TUserDataForm& f) {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Dane urządzenia - wewnętrzne!"));
        ASSERT_NE(f.lBaner, nullptr);
        EXPECT_EQ(f.lBaner->text(), QStringLiteral("Dane wewnętrzne!!!"));
        // The maker's data have no address to edit, so the control is not created at all, as
        // against being hidden. Code that handles both kinds has to check for null.
        EXPECT_EQ(f.cbAdres, nullptr);
        EXPECT_EQ(f.findChildren<QComboBox*>().size(), 0);
        EXPECT_EQ(f.seSerial->text(), QStringLiteral("4294967295"));
        EXPECT_EQ(f.dtDataProd->date(), QDate(2023, 11, 30));
        EXPECT_EQ(f.mKoment->toPlainText(), QStringLiteral("partia 7"));
        TypeInto(f.seSerial, QStringLiteral("5005"));
        TypeDate(f.dtDataProd, QDate(2025, 1, 2));
        QTest::keyClick(f.mKoment, Qt::Key_End, Qt::ControlModifier);
        Enter(f.mKoment);
        QTest::keyClicks(f.mKoment, QStringLiteral("QC"));
        Enter(f.seSerial);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(rec.Serial, 5005u);
    EXPECT_EQ(rec.DataProd_Y, 25);
    EXPECT_EQ(rec.DataProd_M, 1);
    EXPECT_EQ(rec.DataProd_D, 2);
    EXPECT_EQ(rec.PodajKoment(), QStringLiteral("partia 7\r\nQC"));
    EXPECT_EQ(rec.MagicByte, TAdrISRec_AdrIS_MyData::kMagicByte);

    // A second record goes through a cancelled edit, with Escape pressed in the date field, and
    // has to come out equal to a fresh sample.
    TAdrISRec_AdrIS_MyData kept = SampleMyData();
    EXPECT_FALSE(EditWith(kept, [](TUserDataForm& f) {
        TypeInto(f.seSerial, QStringLiteral("1"));
        QTest::keyClick(f.dtDataProd, Qt::Key_Escape);
    }));
    EXPECT_EQ(kept, SampleMyData());
}

// ---- through the device, on the bus ----

class DeviceDataOnTheBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousHooks = busmaster::WindowHooks::Installed();
        // Starts from the installed hooks and replaces two of them, so the others keep working.
        // Through these two the device's UserData_Edytuj and MyData_Edytuj open the real dialogs
        // without knowing about them.
        busmaster::WindowHooks hooks = previousHooks;
        hooks.UserDataEditor = [](TAdrISRec_UserData& r) { return Edytuj(r); };
        hooks.MyDataEditor = [](TAdrISRec_AdrIS_MyData& r) { return Edytuj(r); };
        busmaster::WindowHooks::Install(hooks);

        // The demo module starts first because the session needs its port. A test may begin only
        // when both records have been read, since it compares against them and edits what the
        // device holds.
        demo = std::make_unique<konfig::TDemoModule>();
        QString error;
        ASSERT_TRUE(demo->Start(&error, 0)) << error.toStdString();
        ledmodule::Klv05SessionSettings s;
        s.port.PortData = demo->PortData();
        session = std::make_unique<ledmodule::Klv05Session>(s);
        ASSERT_TRUE(session->Open()) << session->Port().LastErrTekst().toStdString();
        ASSERT_TRUE(PumpEventsUntil([&] {
            const busmaster::TUrzProgInfo pi = Urz().UrzProgInfo();
            return Urz().UrzOK() && pi.UserDataOK && pi.MyDataOK;
        }, 10000ms)) << "the module is connected with its data read";
    }
    void TearDown() override
    {
        // The session closes before the module whose port it uses. The hooks go back last, once no
        // device is left that could call them.
        session.reset();
        demo.reset();
        busmaster::WindowHooks::Install(previousHooks);
    }

    ledmodule::TQVZentUrz_01_047_02_KLV05& Urz() { return session->Device(); }
    sim::Klv05Config ModuleConfig()
    {
        sim::Klv05Config c;
        // Copies the configuration out inside the callback, so that the tests work on a value and
        // not on the simulated device's own data. The module answers at address 1.
        demo->Bus().With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) { c = d.Config(); });
        return c;
    }
    // The frames of one command carrying `dataCount` bytes, from frame `from` of the log on.
    std::vector<QByteArray> Frames(std::size_t from, uint8_t command, int dataCount)
    {
        std::vector<QByteArray> out;
        // The log runs on from the start of the module, so a test notes its length first and
        // passes it as from: the traffic of connecting is left out.
        const std::vector<QByteArray> log = demo->Bus().FrameLog();
        for (std::size_t i = from; i < log.size(); ++i) {
            const QByteArray& f = log[i];
            // The command is the second byte of a frame and the number of data bytes the third.
            // The size is checked first, so that a short frame is not read beyond its end.
            if (f.size() > 3 && uint8_t(f[1]) == command && uint8_t(f[2]) == dataCount)
                out.push_back(f);
        }
        return out;
    }
    static QString Line(protocol::TPaczka p)
    {
        // The checksum has to be filled in before the packet is encoded. Expected and sent frames
        // are both turned into log lines, so a difference shows as readable text.
        p.UstawCrc();
        const std::vector<uint8_t> frame = protocol::EncodeFrame(p, false);
        return sim::Bus::FrameLogLine(QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())));
    }

    busmaster::WindowHooks previousHooks;
    std::unique_ptr<konfig::TDemoModule> demo;
    std::unique_ptr<ledmodule::Klv05Session> session;
};

TEST_F(DeviceDataOnTheBus, OkSendsTheUserDataAndTheModuleKeepsThem)
{
    const TAdrISRec_UserData before = Urz().UrzProgInfo().UserData;
    ASSERT_EQ(before.Adres, 1);
    ASSERT_EQ(before.Serial, 1001u) << "the demo module's own data";
    // Frames before this point belong to connecting and to earlier reading, and must not be taken
    // for the result of the edit.
    const std::size_t mark = demo->Bus().FrameLog().size();

    const auto acted = Drive([](TUserDataForm& f) {
        EXPECT_EQ(f.seSerial->text(), QStringLiteral("1001"));
        EXPECT_EQ(f.mKoment->toPlainText(), QStringLiteral("KLV05 sim"));
        TypeInto(f.seSerial, QStringLiteral("70123"));
        TypeDate(f.dtDataProd, QDate(2026, 12, 1));
        f.mKoment->selectAll();
        QTest::keyClicks(f.mKoment, QStringLiteral("Szafa 3"));
        Enter(f.mKoment);
        TypeText(f.mKoment, QStringLiteral("wejście B"));
        Enter(f.seSerial);
    });
    // Opens the dialog and blocks until the handler set by Drive has ended it, so the handler had
    // to be registered above.
    ASSERT_TRUE(Urz().UserData_Edytuj(true));
    ASSERT_TRUE(*acted);

    // Built from the earlier record with just the keyed fields changed, so the comparison also
    // covers the fields the dialog must leave alone, such as the address.
    TAdrISRec_UserData expected = before;
    expected.Serial = 70123;
    expected.DataProd_Y = 26;
    expected.DataProd_M = 12;
    expected.DataProd_D = 1;
    expected.UstawKoment(QStringLiteral("Szafa 3\r\nwejście B"));
    EXPECT_EQ(Urz().UrzProgInfo().UserData, expected) << "the device's record took the dialog's values";

    // The request on the line: 128 data bytes, the record and 0xFF after it.
    ASSERT_TRUE(PumpEventsUntil([&] { return !Frames(mark, 0xA2, 128).empty(); }, 5000ms));
    const std::vector<QByteArray> sent = Frames(mark, 0xA2, 128);
    // Exactly one, so a record sent twice fails as well.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sim::Bus::FrameLogLine(sent[0]), Line(protocol::PodajPaczke_SetUserData(1, expected)));

    // The master reads the record back; the module and the device both hold it.
    ASSERT_TRUE(PumpEventsUntil([&] {
        // The flag alone could still stand from before the edit, so a 0xA2 frame without data is
        // required after the mark as well: sending the record carries 128 bytes, so it does not
        // match.
        const busmaster::TUrzProgInfo pi = Urz().UrzProgInfo();
        return pi.UserDataOK && !Frames(mark, 0xA2, 0).empty();
    }, 5000ms)) << "the record was read back";
    EXPECT_EQ(Urz().UrzProgInfo().UserData, expected);
    // Asks the simulated module itself, because the device's copy took the dialog's values before
    // anything was sent and proves nothing about the other end.
    EXPECT_EQ(ModuleConfig().UserData, expected);
}

TEST_F(DeviceDataOnTheBus, AnulujSendsNothing)
{
    const TAdrISRec_UserData before = Urz().UrzProgInfo().UserData;
    const std::size_t mark = demo->Bus().FrameLog().size();
    const auto acted = Drive([](TUserDataForm& f) {
        TypeInto(f.seSerial, QStringLiteral("5"));
        QTest::keyClicks(f.mKoment, QStringLiteral("zmiana"));
        QTest::mouseClick(f.bAnuluj, Qt::LeftButton);
    });
    EXPECT_FALSE(Urz().UserData_Edytuj(true));
    EXPECT_TRUE(*acted);
    // The absence of a frame cannot be waited for, so half a second is allowed in which a wrongly
    // sent record would reach the log.
    PumpEventsFor(500ms);
    EXPECT_TRUE(Frames(mark, 0xA2, 128).empty()) << "no user data went out";
    EXPECT_EQ(Urz().UrzProgInfo().UserData, before);
    EXPECT_EQ(ModuleConfig().UserData, before);
}

TEST_F(DeviceDataOnTheBus, OkSendsTheMakerData)
{
    const TAdrISRec_AdrIS_MyData before = Urz().UrzProgInfo().MyData;
    const std::size_t mark = demo->Bus().FrameLog().size();
    const auto acted = Drive([](TUserDataForm& f) {
        EXPECT_EQ(f.Rodzaj(), TUserDataForm::TRodzaj::InternalData);
        // Above the largest signed 32-bit number, 2147483647, so a signed conversion anywhere
        // between the dialog and the module would spoil it.
        TypeInto(f.seSerial, QStringLiteral("4000000000"));
        TypeDate(f.dtDataProd, QDate(2025, 6, 30));
        f.mKoment->selectAll();
        TypeText(f.mKoment, QStringLiteral("seria próbna"));
        Enter(f.dtDataProd);
    });
    ASSERT_TRUE(Urz().MyData_Edytuj(true));
    EXPECT_TRUE(*acted);

    TAdrISRec_AdrIS_MyData expected = before;
    expected.Serial = 4000000000u;
    expected.DataProd_Y = 25;
    expected.DataProd_M = 6;
    expected.DataProd_D = 30;
    expected.UstawKoment(QStringLiteral("seria próbna"));
    ASSERT_TRUE(PumpEventsUntil([&] { return !Frames(mark, 0xA3, 128).empty(); }, 5000ms));
    // Works as for the user data, but under command 0xA3, so mixing up the two records would leave
    // this list empty.
    const std::vector<QByteArray> sent = Frames(mark, 0xA3, 128);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sim::Bus::FrameLogLine(sent[0]), Line(protocol::PodajPaczke_SetAdrISmyData(1, expected)));
    // Flag and contents are read one after the other while the session is running, so both are
    // asked for again in each round until the record read back equals the one expected.
    ASSERT_TRUE(PumpEventsUntil([&] { return Urz().UrzProgInfo().MyDataOK && Urz().UrzProgInfo().MyData == expected; },
                                5000ms))
        << "the record was read back";
    EXPECT_EQ(ModuleConfig().MyData, expected);
}

} // namespace
} // namespace klv05::ui
