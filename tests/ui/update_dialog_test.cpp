// The update dialog driven with clicks against real local HTTP and FTP servers and an
// installed program in a temporary folder: the check's outcomes, the download, installing
// through the configurator's main window and the real finaliser, cancelling, rolling back.

#include "pump_events.h"
#include "startup.h"
#include "ui_test_support.h"
#include "update_site.h"

#include "framework/program_info.h"
#include "serial/port_map.h"
#include "storage/QVDataStorageXML.h"
#include "ui/MainForm.h"
#include "ui/QVUpdateDialog.h"
#include "ui/UpdateDialogForm.h"
#include "update/QVUpdate.h"
#include "update/QVUpdateFinalEXE_Data.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

#include <unistd.h>

namespace klv05::ui {
namespace {

using klv05::test::Offer;
using klv05::test::PumpEventsUntil;
using klv05::test::ReadFile;
using klv05::test::Slack;
using klv05::test::WriteFile;
using namespace std::chrono_literals;

// The check's first log line. "OK" is appended to this same line once the check is through, so a
// successful check reads kCheckLine + "OK" and a connection error leaves it bare.
const QString kCheckLine = QStringLiteral("Sprawdzam dostępność aktualizacji...");

} // namespace

// gtest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace. That is why it stands in klv05::ui itself, between the two unnamed ones. A failed
// comparison of log lines then prints as type;text instead of raw bytes.
void PrintTo(const TLogLinia& l, std::ostream* os)
{
    *os << l.Typ << ";" << l.Tekst.toStdString();
}

namespace {

// Start() opens the dialog on the updater u, the Wait helpers pump events until the form reaches a
// state, and the tests then click. The dialog holds a pointer to u and works in the background, so
// nothing here may be checked right after a click without waiting first.
class UpdateDialogTest : public klv05::test::UpdateSite
{
protected:
    void SetUp() override
    {
        UpdateSite::SetUp();
        FOldLocale = QLocale();
        // The expected sizes carry the Polish decimal comma, as in "1,50 MB", so the locale is
        // fixed whatever the machine uses. It is a process-wide setting, hence the old one is kept
        // for TearDown.
        QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
        WriteFile(ProgramPath(), "stary program", klv05::test::kExecutable);
    }
    void TearDown() override
    {
        // The dialog goes first, while the updater it points to and the base fixture's servers and
        // folders are still there.
        dlg.reset();
        QLocale::setDefault(FOldLocale);
        UpdateSite::TearDown();
    }

    // A failed ASSERT returns from this method alone, not from the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. Servers and offers must be set up before the call, because the
    // check begins at once.
    void Start(bool autoClose = false, const std::function<void()>& adjust = {})
    {
        Configure(u);
        // Runs after Configure so that it can override those settings, and before the dialog is
        // given the updater.
        if (adjust)
            adjust();
        dlg = std::make_unique<TQVUpdateDialog>();
        dlg->SetQVUpdate(&u);
        dlg->SetAutoCloseAfterAkt(autoClose);
        // Counts the finished updates and roll-backs. The tests expect 0 after a refusal, an error
        // or a cancel, and 1 after an accepted roll-back.
        dlg->OnAktualizacjaEnd = [this](QObject*) { ++ends; };
        // Execute returns while the check goes on: Running() is already true, but the form appears
        // only once events are pumped.
        dlg->Execute();
        ASSERT_TRUE(dlg->Running());
        ASSERT_TRUE(PumpEventsUntil([&] { return dlg->Form() != nullptr; }));
        form = dlg->Form();
    }
    // Until the worker waits with these buttons enabled.
    bool WaitButtons(bool updateButton, bool anuluj, bool cofnij, std::chrono::milliseconds bound = 10s)
    {
        // All three states must match at the same moment. Between steps the buttons pass through
        // other combinations, and a form that has closed counts as no match, so the wait then runs
        // out its bound.
        return PumpEventsUntil([&] {
            return form && form->bbAktualizuj->isEnabled() == updateButton && form->bbAnuluj->isEnabled() == anuluj
                   && form->bbCofnij->isEnabled() == cofnij;
        }, bound);
    }
    bool WaitLine(const QString& text, std::chrono::milliseconds bound = 10s)
    {
        // Matches a whole line, not a part of one. "Pobieram plik 1/1: duzy.bin..." is therefore
        // found only while the transfer is running, before "OK" or "Błąd" is appended to it.
        return PumpEventsUntil([&] { return form && Texts().contains(text); }, bound);
    }
    bool WaitClosed(std::chrono::milliseconds bound = 10s)
    {
        // Needs dlg, so it serves tests that began with Start(). The tests on the main window
        // watch that window's own dialog instead.
        return PumpEventsUntil([&] { return !dlg->Running(); }, bound);
    }
    QStringList Texts() const
    {
        // Reads the form directly, so it must still be open; WaitLine checks that before it calls
        // this.
        QStringList t;
        for (const TLogLinia& l : form->Linie())
            t << l.Tekst;
        return t;
    }
    QStringList DownloadLines() const { return Texts().filter(QStringLiteral("Pobieram plik")); }
    // The pending update's files go to the program folder: a roll-back script and backup as
    // an update with backups leaves them.
    void LeaveRollBackScript()
    {
        // The script deletes the current program and then copies KLV05_Konfig.OLD to its name, in
        // that order. Having KLV05_Konfig.puu in the program folder is what makes the dialog
        // enable bbCofnij.
        WriteFile(ProgramPath() + ".OLD", "poprzedni program", klv05::test::kExecutable);
        update::TQVUpdateFinalEXE_Data back;
        back.Aktualizacja = false;
        back.Add(std::make_unique<update::TItem_DelFile>("KLV05_Konfig"));
        back.Add(std::make_unique<update::TItem_CopyFile>("KLV05_Konfig.OLD", "KLV05_Konfig", true));
        back.ZapiszDoPliku(ProgDir() + "/KLV05_Konfig.puu");
    }
    // Two files worth 1 572 864 bytes, the program with a change list.
    void PublishOffer()
    {
        // The last value of each entry is the size the descriptor declares, not that of the few
        // bytes published: 1048576 + 524288 = 1572864, which the dialog shows as "1,50 MB".
        Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "nowy program", false, "", "zmiany.txt", "", 1048576},
                 {"led.txt", "1.5", "dane/led.txt", "LED 1.5", false, "dane/led.txt", "", "", 524288}});
        WriteFile(UpdDir() + "/" + klv05::test::kProgramID + "/zmiany.txt",
                  "QVUpdate - ChangeLog\r\n2024.05.01-2.0.0.0\r\n- nowy ekran\r\n2024.01.01-1.0.0.0\r\n- stare\r\n");
    }

    QLocale FOldLocale;
    // Declared before dlg, so that it is destroyed after the dialog that points to it.
    update::TQVUpdate u;
    std::unique_ptr<TQVUpdateDialog> dlg;
    // The form belongs to the dialog, which deletes it on closing. The QPointer then turns null,
    // and that is how the tests tell a deleted form from a hidden one.
    QPointer<TUpdateDialogForm> form;
    int ends = 0;
};

TEST_F(UpdateDialogTest, NoUpdateLeavesOnlyPrzerwij)
{
    // The same version is offered in both passes, so the roll-back script alone decides whether
    // bbCofnij is enabled.
    for (const bool rollBackScript : {false, true}) {
        SCOPED_TRACE(rollBackScript ? "with a roll-back script" : "without one");
        StartHttp();
        Publish({{"KLV05_Konfig", "1.0.0.0", "KLV05_Konfig", "ten sam"}});
        if (rollBackScript)
            LeaveRollBackScript();
        ASSERT_NO_FATAL_FAILURE(Start());
        dlg->Execute(); // while one runs: nothing
        EXPECT_EQ(dlg->Form(), form);
        EXPECT_EQ(form->windowTitle(), "Aktualizacja programu");
        EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
        ASSERT_TRUE(WaitLine("Brak aktualizacji."));
        ASSERT_TRUE(WaitButtons(false, true, rollBackScript));
        // The whole log is compared, so an extra or a missing line fails as well as a wrong one.
        EXPECT_EQ(form->Linie(), (std::vector<TLogLinia>{{lNorm, kCheckLine + "OK"}, {lBrakAkt, "Brak aktualizacji."}}));
        EXPECT_EQ(form->lb->currentRow(), 1); // the newest line is selected
        QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
        ASSERT_TRUE(WaitClosed());
        EXPECT_EQ(dlg->Form(), nullptr);
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(ends, 0);
        EXPECT_FALSE(update::UpdatePending());
        // Its place, size and scale are kept in the window's own section.
        EXPECT_NE(storage::WspolnyXML().Xml().NodeByName("UpdateDialogForm", false), nullptr);
        // Takes the script away again, so that the program folder is left without a pending
        // roll-back.
        QFile::remove(ProgDir() + "/KLV05_Konfig.puu");
    }
}

TEST_F(UpdateDialogTest, OfferIsListedWithItsFilesChangesAndSize)
{
    StartHttp();
    PublishOffer();
    // Taken before the dialog opens, to prove at the end that declining the offer changed nothing
    // in the program folder.
    const auto before = ProgramFiles();
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(form->size(), QSize(520, 308));
    ASSERT_TRUE(WaitButtons(true, true, false));
    EXPECT_EQ(form->bbAktualizuj->text(), "Pobierz");
    EXPECT_EQ(form->bbAnuluj->text(), "Przerwij");
    EXPECT_EQ(form->gPostep->value(), 0);
    const std::vector<TLogLinia> want = {
        {lNorm, kCheckLine + "OK"},
        {lJestAkt, ""},
        {lJestAkt, "Jest dostępna aktualizacja programu."},
        {lNorm, "Zawartość aktualizacji:"},
        // The check lists the descriptor's files last first.
        {lJestAkt_Plik, "  1/2: LED.TXT (brak_pliku -> 1.5)"},
        {lJestAkt_Plik, "  2/2: KLV05_KONFIG (1.0.0.0 -> 2.0.0.0)"},
        {aJestAkt_ChangeLog, "     Lista zmian:"},
        {aJestAkt_ChangeLog, "         2024.05.01-2.0.0.0"},
        {aJestAkt_ChangeLog, "         - nowy ekran"},
        {lNorm, ""},
        {lJestAkt_UpdSize, "Do pobrania: 1,50 MB"},
        {lBlad, "Aktualizacja nie jest podpisana przez producenta."},
        {lNorm, ""},
    };
    EXPECT_EQ(form->Linie(), want);
    // Declining downloads nothing.
    QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(ProgramFiles(), before);
    // The check itself makes requests too, so the log is searched for the offered file's name
    // rather than expected to be empty.
    EXPECT_TRUE(FHttp->Log().filter("led.txt").isEmpty());
}

// An offer no newer than what the last roll-back removed is shown with the warning, and the
// button keeps its caption.
TEST_F(UpdateDialogTest, HiddenUpdateIsListedWithTheWarning)
{
    StartHttp();
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "nowy program", false, "", "", "", 2048}});
    update::TPlikVer removed;
    removed.Add("KLV05_Konfig", "2.0.0.0");
    u.SetUkryjUpdData(removed.ZapiszDoString());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitButtons(true, true, false));
    EXPECT_EQ(form->bbAktualizuj->text(), "Aktualizuj");
    const std::vector<TLogLinia> want = {
        {lNorm, kCheckLine + "OK"},
        {lJestAkt_Ukr, ""},
        {lJestAkt_Ukr, "Jest dostępna aktualizacja programu (CZYTAJ UWAGĘ PONIŻEJ!)"},
        {lNorm, "Zawartość aktualizacji:"},
        {lJestAkt_Ukr_Plik, "  1/1: KLV05_KONFIG (1.0.0.0 -> 2.0.0.0)"},
        {lNorm, ""},
        {lJestAkt_Ukr_UpdSize, "Do pobrania: 2 KB"},
        {lBlad, "Aktualizacja nie jest podpisana przez producenta."},
        {lJestAkt_Ukr, ""},
        {lJestAkt_Ukr_Info, "UWAGA!"},
        {lJestAkt_Ukr_Info, "Upewnij się że aktualizacja nie spowoduje żadnych problemów"},
        {lJestAkt_Ukr_Info, "z działaniem programu! Komunikat jest widoczny ponieważ została"},
        {lJestAkt_Ukr_Info, "wcześniej wykonana operacja cofnięcia aktualizacji z tej wersji!"},
        {lNorm, ""},
    };
    EXPECT_EQ(form->Linie(), want);
    QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
    ASSERT_TRUE(WaitClosed());
}

// What the check refused and why the update cannot be installed here are shown in red; such
// an offer is not offered for download.
TEST_F(UpdateDialogTest, OfferThatCannotBeInstalledIsNotOffered)
{
    StartHttp();
    // Two separate obstacles: the second entry's target climbs out of the program folder with
    // "../../" and is refused by the check, and the program itself is then placed where this user
    // cannot write.
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "nowy program"},
             {"poza", "1.0", "poza.txt", "X", false, "../../poza.txt"}});
    // Empty when this user can write everywhere, as root can. The refusal cannot be provoked then,
    // so the test is skipped rather than failed.
    const QString program = UnwritableProgramPath();
    if (program.isEmpty())
        GTEST_SKIP() << "no folder here that this user cannot write to";
    // Start() has just configured the ordinary program folder, so the path and the file list are
    // both replaced here. The list is cleared first, or the old entry for the writable folder
    // would stay beside the new one.
    ASSERT_NO_FATAL_FAILURE(Start(false, [&] {
        u.SetProgramPath(program);
        u.Pliki.Clear();
        u.Pliki.Add(update::TPlikInfo("KLV05_Konfig", "1.0.0.0", program));
    }));
    ASSERT_TRUE(WaitLine("Jest dostępna aktualizacja programu."));
    // The notes, then the closing empty line; then the buttons of the wait.
    ASSERT_TRUE(PumpEventsUntil([&] {
        // A note may be wrapped in the middle of the phrase, so the lines are joined with spaces
        // before the search. The empty last line shows that the notes are complete and not still
        // being added.
        return Texts().join(' ').contains("brak prawa zapisu") && form->Linie().back() == TLogLinia{lNorm, ""};
    }));
    ASSERT_TRUE(WaitButtons(false, true, false));
    QStringList red;
    for (const TLogLinia& l : form->Linie()) {
        if (l.Typ == lBlad)
            red << l.Tekst;
    }
    // The notes in order, each wrapped to the log's width.
    ASSERT_FALSE(red.isEmpty());
    EXPECT_EQ(red[0], "Aktualizacja nie jest podpisana przez producenta.");
    const QString notes = red.mid(1).join(' ');
    EXPECT_TRUE(notes.startsWith("Plik POZA pominięty")) << notes.toStdString(); // the refused entry
    // A missing phrase gives -1 and fails here too, because the refused entry's note was found at
    // position 0.
    EXPECT_GT(notes.indexOf("brak prawa zapisu"), notes.indexOf("Plik POZA")) << notes.toStdString();
    for (const QString& l : red)
        EXPECT_LE(l.size(), kLogWidth) << l.toStdString();
    QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
    ASSERT_TRUE(WaitClosed());
    EXPECT_FALSE(update::UpdatePending());
    // Gives the owner full access to the program folder again, which is needed to remove the files
    // in it during clean-up.
    QFile(ProgDir()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Every pixel of a log line's rectangle, as drawn.
bool LineHasColour(QListWidget* lb, int row, const QColor& colour)
{
    // The viewport is grabbed, not the whole list, because visualItemRect counts in viewport
    // coordinates. The two agree pixel for pixel at a device pixel ratio of 1. The row must exist,
    // and the colour has to match exactly, so blended edges of the letters do not count.
    const QImage img = lb->viewport()->grab().toImage();
    const QRect r = lb->visualItemRect(lb->item(row));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) == colour)
                return true;
    return false;
}

TEST_F(UpdateDialogTest, PackagedProgramSaysThePackageManagerUpdatesIt)
{
    // No server either: a packaged program asks none, so no connection error comes.
    WriteFile(ProgramPath(), "installed");
    // A dpkg .list file names the paths a package owns, one per line. The program's path in it is
    // what makes the program count as installed from klv05-konfig, the name taken from the file.
    WriteFile(Path("dpkg/klv05-konfig.list"), "/.\n" + ProgramPath().toUtf8() + "\n");
    // Points the search at the test's own folder, so the packages really installed on the machine
    // play no part.
    qputenv("KLV05_DPKG_INFO_DIR", Path("dpkg").toLocal8Bit());
    ASSERT_NO_FATAL_FAILURE(Start());
    const QString said = "Program zainstalowano z pakietu klv05-konfig: aktualizacje przychodzą przez menedżer "
                         "pakietów (sudo apt-get update && sudo apt-get install --only-upgrade klv05-konfig).";
    // The sentence comes wrapped, one line after the other.
    const auto rest = [&] {
        QStringList t;
        const std::vector<TLogLinia> lines = form ? form->Linie() : std::vector<TLogLinia>{};
        for (size_t i = 1; i < lines.size(); ++i)
            t << lines[i].Tekst;
        return t.join(' ');
    };
    const bool ended = PumpEventsUntil([&] { return rest().endsWith("klv05-konfig)."); }, 10s);
    // Unset before the ASSERT below, which may leave the test: the variable would otherwise reach
    // the tests that follow in this process.
    qunsetenv("KLV05_DPKG_INFO_DIR");
    ASSERT_TRUE(ended) << rest().toStdString();
    ASSERT_TRUE(WaitButtons(false, true, false));
    const std::vector<TLogLinia> lines = form->Linie();
    // The check line ends in "OK" although no server is running, which shows that none was asked.
    EXPECT_EQ(lines.front(), (TLogLinia{lNorm, kCheckLine + "OK"}));
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].Typ, lBlad) << lines[i].Tekst.toStdString();
    EXPECT_EQ(rest(), said);
    QTest::keyClick(form, Qt::Key_Escape);
    ASSERT_TRUE(WaitClosed());
    EXPECT_FALSE(update::UpdatePending());
}

TEST_F(UpdateDialogTest, ConnectionErrorIsShownInRedWithoutOk)
{
    ASSERT_NO_FATAL_FAILURE(Start()); // no server
    ASSERT_TRUE(WaitLine("Wystąpił błąd połączenia. Spróbuj później."));
    ASSERT_TRUE(WaitButtons(false, true, false));
    EXPECT_EQ(form->Linie(),
              (std::vector<TLogLinia>{{lNorm, kCheckLine}, {lBlad, "Wystąpił błąd połączenia. Spróbuj później."}}));
    // The colour is looked for in the drawn image, as the line's type alone would not show that it
    // reaches the screen. Row 0 is the counter-check: the ordinary line has no such pixel.
    EXPECT_TRUE(LineHasColour(form->lb, 1, QColor(255, 0, 0)));
    EXPECT_FALSE(LineHasColour(form->lb, 0, QColor(255, 0, 0)));
    EXPECT_EQ(form->lb->visualItemRect(form->lb->item(1)).height(), form->ItemHeight());
    // Escape stands for the enabled "Przerwij".
    QTest::keyClick(form, Qt::Key_Escape);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(ends, 0);
}

// The log's line height is 16 pixels scaled with the program's windows.
TEST_F(UpdateDialogTest, LogLinesFollowTheWindowScale)
{
    ASSERT_NO_FATAL_FAILURE(Start()); // no server
    ASSERT_TRUE(WaitLine("Wystąpił błąd połączenia. Spróbuj później."));
    // 150 gives 150 * 16 / 100 = 24 pixels and 100 gives 16. The scale is shared by the whole
    // process, so the loop ends at 100 to leave later tests the usual size.
    for (const int scale : {150, 100}) {
        storage::GlobalnaSkalaFormy().SetSkala(scale);
        const int want = scale * 16 / 100;
        EXPECT_EQ(form->ItemHeight(), want) << scale;
        // ItemHeight() follows the scale at once, while the list lays its rows out again through
        // the event loop, so the drawn height is waited for.
        EXPECT_TRUE(PumpEventsUntil([&] { return form->lb->visualItemRect(form->lb->item(1)).height() == want; }))
            << scale;
    }
    QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
    ASSERT_TRUE(WaitClosed());
}

TEST_F(UpdateDialogTest, FailedDownloadSaysWhy)
{
    StartHttp();
    PublishOffer();
    // Removed after Publish, so the descriptor still offers the file: the check succeeds and the
    // failure comes with the download.
    QFile::remove(UpdDir() + "/" + klv05::test::kProgramID + "/KLV05_Konfig"); // gone from the server
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitButtons(true, true, false));
    QTest::mouseClick(form->bbAktualizuj, Qt::LeftButton);
    ASSERT_TRUE(WaitLine("Aktualizacja nie powiodła się.", 20s));
    // The reason follows on lines of its own (the updater has said it before the failed line).
    const QString why = u.ErrorDescription();
    // The reason arrives line by line after the failed line, so the wait is for its last words,
    // not for its first line.
    ASSERT_TRUE(PumpEventsUntil([&] { return Texts().join(' ').endsWith(why); }));
    ASSERT_TRUE(WaitButtons(false, true, false));
    // The reason, wrapped to the log's width, is all that follows.
    const std::vector<TLogLinia> lines = form->Linie();
    // Everything after the failed line is collected, so an unrelated line added at the end would
    // break the comparison with the reason.
    const auto failed = std::find(lines.begin(), lines.end(), TLogLinia{lBlad, "Aktualizacja nie powiodła się."});
    ASSERT_NE(failed, lines.end());
    QStringList reason;
    for (auto it = failed + 1; it != lines.end(); ++it) {
        EXPECT_EQ(it->Typ, lNorm);
        EXPECT_LE(it->Tekst.size(), kLogWidth) << it->Tekst.toStdString();
        reason << it->Tekst;
    }
    // Holds only if the wrapping breaks the text at single spaces and neither drops nor adds a
    // word.
    EXPECT_EQ(reason.join(' '), why);
    EXPECT_TRUE(why.contains("KLV05_Konfig")) << why.toStdString();
    QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
    ASSERT_TRUE(WaitClosed());
    EXPECT_FALSE(update::UpdatePending());
}

TEST_F(UpdateDialogTest, TransferErrorMarksItsOwnFileLine)
{
    StartHttp();
    // The FTP server fails the first transfer of b.dat and serves the next one, so the download as
    // a whole still succeeds.
    StartFtp({"--fail-once", "b.dat"});
    Publish({{"a.dat", "1.0", "a.dat", "AAAA", false, "a.dat"},
             {"b.dat", "1.0", "b.dat", "BBBB", false, "b.dat"},
             {"c.dat", "1.0", "c.dat", "CCCC", false, "c.dat"}});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitButtons(true, true, false));
    QTest::mouseClick(form->bbAktualizuj, Qt::LeftButton);
    ASSERT_TRUE(WaitLine("Zakończono pobieranie plików.", 20s));
    // The files go last first, so b.dat is second. Its failed attempt keeps "Błąd" on its own
    // line, and the retry opens a new line with the same number 2/3 instead of overwriting the
    // first.
    EXPECT_EQ(DownloadLines(), (QStringList{"Pobieram plik 1/3: c.dat...OK", "Pobieram plik 2/3: b.dat...Błąd",
                                            "Pobieram plik 2/3: b.dat...OK", "Pobieram plik 3/3: a.dat...OK"}));
    EXPECT_EQ(form->gPostep->value(), form->gPostep->maximum());
    ASSERT_TRUE(WaitButtons(true, true, false));
    QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
    ASSERT_TRUE(WaitClosed());
}

// After the download, "Przerwij" (or Escape) drops the prepared update: the program folder
// stays as it was and nothing waits for the program's end.
TEST_F(UpdateDialogTest, CancelAfterTheDownloadLeavesTheProgramAsItWas)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Przerwij");
        StartHttp();
        StartFtp();
        PublishOffer();
        const auto before = ProgramFiles();
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitButtons(true, true, false));
        QTest::mouseClick(form->bbAktualizuj, Qt::LeftButton);
        ASSERT_TRUE(WaitLine("\"Anuluj\"     - anuluj aktualizację.", 20s));
        ASSERT_TRUE(WaitButtons(true, true, false));
        EXPECT_EQ(form->bbAktualizuj->text(), "Aktualizuj");
        const std::vector<TLogLinia> lines = form->Linie();
        // Guards the end() - 3 below, which would be out of range in a shorter log.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<TLogLinia>(lines.end() - 3, lines.end()),
                  (std::vector<TLogLinia>{{lNorm, "Zakończono pobieranie plików."},
                                          {lInfoAfterAkt, "\"Aktualizuj\" - zaktualizuj program teraz,"},
                                          {lInfoAfterAkt, "\"Anuluj\"     - anuluj aktualizację."}}));
        EXPECT_TRUE(Texts().contains("Łączenie..."));
        // The downloaded update is already waiting for the program's end at this point. Cancelling
        // therefore has to take it back, not just close the window.
        EXPECT_TRUE(update::UpdatePending());
        if (escape)
            QTest::keyClick(form->lb, Qt::Key_Escape); // from the log, where the focus is
        else
            QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
        ASSERT_TRUE(WaitClosed());
        EXPECT_EQ(ends, 0);
        EXPECT_FALSE(update::UpdatePending());
        EXPECT_EQ(ProgramFiles(), before);
        EXPECT_TRUE(PrivateFolders().isEmpty());
        // The servers are stopped so that the next pass starts new ones and repeats the whole
        // course from the beginning.
        FHttp.reset();
        FFtp.reset();
    }
}

TEST_F(UpdateDialogTest, RollBackOnlyAfterYes)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        StartHttp();
        Publish({{"KLV05_Konfig", "1.0.0.0", "KLV05_Konfig", "ten sam"}});
        LeaveRollBackScript();
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitLine("Brak aktualizacji."));
        ASSERT_TRUE(WaitButtons(false, true, true));
        auto asked = std::make_shared<QString>();
        // Starts as true, so that the EXPECT_FALSE below also fails when the message box never
        // showed and the handler never ran.
        auto topmostMeanwhile = std::make_shared<bool>(true);
        QPointer<TUpdateDialogForm> f = form;
        // Must be set before the click, because the click returns only after the box has been
        // answered. The handler captures copies, so its findings come back through the shared
        // pointers.
        test::WhenModalShows<QMessageBox>([=](QMessageBox& box) {
            *asked = box.text();
            *topmostMeanwhile = f && (f->windowFlags() & Qt::WindowStaysOnTopHint);
            box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QTest::mouseClick(form->bbCofnij, Qt::LeftButton);
        EXPECT_EQ(*asked, "Czy chcesz cofnąć zmiany wywołane ostatnią aktualizacją?");
        // The dialog gives up staying on top while the question is open; otherwise it could cover
        // the box that waits for the answer.
        EXPECT_FALSE(*topmostMeanwhile);
        if (yes) {
            ASSERT_TRUE(WaitClosed());
            EXPECT_EQ(ends, 1);
            EXPECT_TRUE(update::UpdatePending());
            EXPECT_FALSE(u.UkryjUpdData().isEmpty()); // what the roll-back removes
            // Drops the roll-back just prepared, so that it does not stay pending for the tests
            // that follow.
            u.AnulujAktualizacje();
        } else {
            ASSERT_TRUE(WaitButtons(false, true, true)); // still waiting, on top again
            EXPECT_TRUE(dlg->Running());
            EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_TRUE(form->isVisible());
            QTest::mouseClick(form->bbAnuluj, Qt::LeftButton);
            ASSERT_TRUE(WaitClosed());
            EXPECT_EQ(ends, 0);
            EXPECT_FALSE(update::UpdatePending());
        }
        // The "yes" pass leaves 1 in the counter, which is cleared so that each pass counts from
        // zero whatever their order.
        ends = 0;
    }
}

// The configurator's main window: its updater and dialog as the program sets them up.
class MainWindowUpdate : public UpdateDialogTest
{
protected:
    void SetUp() override
    {
        UpdateDialogTest::SetUp();
        // The settings are one object for the whole process. They are dropped here and in
        // TearDown, which also removes the file, so that one test's window places and server names
        // do not reach the next.
        storage::WspolnyXML().Porzuc();
        konfig::IdentifyProgram();
        // A port with nothing behind it: the window stays without a module.
        serial::TComPortMap::Global().SetOverrides(QStringLiteral("250=%1").arg(Path("none")));
        record = Path("restart.txt");
        // Replaces the plain text the base fixture wrote with a program that can be started: it
        // writes its own name to the record file, which shows which version ran.
        WriteFile(ProgramPath(), klv05::test::StandInProgram("stary", record), klv05::test::kExecutable);
    }
    void TearDown() override
    {
        // The window owns the updater and dialog these tests use, so it goes before the base
        // fixture removes the servers and folders.
        w.reset();
        storage::WspolnyXML().Porzuc();
        QFile::remove(storage::WspolnyXML().NazwaPliku());
        UpdateDialogTest::TearDown();
    }
    void OpenWindow()
    {
        // Port 250 is the one mapped to a path that does not exist, so the window opens without
        // finding a module.
        w = std::make_unique<TMainForm>(QStringLiteral("COM;250"));
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    // The check from the menu, against this test's server and program.
    void CheckFromTheMenu()
    {
        // The window has set up its updater for the real program and server by now, so the test's
        // settings have to come after its construction and before the menu action starts the
        // check.
        Configure(*w->QVUpdate1);
        w->aUpdate->trigger();
        ASSERT_TRUE(PumpEventsUntil([&] { return w->QVUpdateDialog1->Form() != nullptr; }));
        // Makes WaitButtons, WaitLine and Texts work on the window's dialog. dlg stays null in
        // these tests.
        form = w->QVUpdateDialog1->Form();
        ASSERT_TRUE(WaitButtons(true, true, false));
    }
    QString record;
    std::unique_ptr<TMainForm> w;
};

TEST_F(MainWindowUpdate, WiredAsTheProgramRuns)
{
    // The server from the settings file's section, where the environment says nothing.
    const QByteArray envUri = qgetenv("KLV05_UPDATE_URI"), envFtp = qgetenv("KLV05_UPDATE_FTP");
    qunsetenv("KLV05_UPDATE_URI");
    qunsetenv("KLV05_UPDATE_FTP");
    // A destructor puts the variables back, so they return even when an ASSERT below leaves the
    // test early. A variable that was empty or not set stays unset.
    struct RestoreEnv
    {
        QByteArray uri, ftp;
        ~RestoreEnv()
        {
            if (!uri.isEmpty())
                qputenv("KLV05_UPDATE_URI", uri);
            if (!ftp.isEmpty())
                qputenv("KLV05_UPDATE_FTP", ftp);
        }
    } restore{envUri, envFtp};
    // Written before the window is built, because the window takes the server from the settings as
    // it sets up its updater. No URI is given, so that one is expected to keep the built-in
    // default.
    storage::WspolnyXML().Xml().NodeByName("Aktualizacja", true)->Append("HostFtp", "ftp.mirror.example.org");
    OpenWindow();
    update::TQVUpdate& q = *w->QVUpdate1;
    EXPECT_EQ(q.ProgramID(), "01-047-98-KLV05_Konfig");
    EXPECT_TRUE(q.ProgramID_Auto());
    EXPECT_EQ(q.TimeOut(), 5000);
    EXPECT_EQ(q.HostFtp(), "ftp.mirror.example.org");
    EXPECT_EQ(q.URI(), QString::fromLatin1(update::kDefaultUpdateURI));
    ASSERT_EQ(q.Pliki.Count(), 1);
    // The updater follows the running executable, which is the test binary here, so name and path
    // are taken from the process rather than written out.
    const QString self = QCoreApplication::applicationFilePath();
    EXPECT_EQ(q.Pliki[0].PlikID, QFileInfo(self).fileName());
    EXPECT_EQ(q.Pliki[0].Wersja, framework::GlobalProgramInfo().Wersja());
    EXPECT_EQ(q.Pliki[0].Sciezka, self);
    EXPECT_EQ(w->QVUpdateDialog1->QVUpdate(), &q);
    EXPECT_TRUE(w->QVUpdateDialog1->AutoCloseAfterAkt());
    QMenu* pomoc = nullptr;
    for (QAction* a : w->menuBar()->actions()) {
        if (a->text() == "Pomoc")
            pomoc = a->menu();
    }
    ASSERT_NE(pomoc, nullptr);
    QStringList items;
    for (QAction* a : pomoc->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{"Sprawdź dostępność aktualizacji", "-", "O programie"}));
}

// "Aktualizuj" closes the main window; at program end the real finaliser replaces the
// program and starts it again.
TEST_F(MainWindowUpdate, AktualizujClosesTheWindowAndTheFinaliserInstalls)
{
    StartHttp();
    StartFtp();
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", klv05::test::StandInProgram("nowy", record), true}});
    OpenWindow();
    // The program normally closes the dialog by itself after a download; this is switched off so
    // that the second click can be made by hand.
    w->QVUpdateDialog1->SetAutoCloseAfterAkt(false);
    ASSERT_NO_FATAL_FAILURE(CheckFromTheMenu());
    // Without a stored place the dialog opens over the middle of the main window.
    EXPECT_LE((form->frameGeometry().center() - w->frameGeometry().center()).manhattanLength(), 4);
    QTest::mouseClick(form->bbAktualizuj, Qt::LeftButton);
    ASSERT_TRUE(WaitLine("Zakończono pobieranie plików.", 20s));
    ASSERT_TRUE(WaitButtons(true, true, false));
    EXPECT_TRUE(w->isVisible());
    // The same button has a second role now: the first click downloaded, this one accepts the
    // installation and closes the main window.
    QTest::mouseClick(form->bbAktualizuj, Qt::LeftButton);
    ASSERT_TRUE(PumpEventsUntil([&] { return !w->isVisible(); }));
    EXPECT_FALSE(w->QVUpdateDialog1->Running());
    EXPECT_TRUE(form.isNull());
    // The test process does not end, so the step the program takes at its end is called by hand.
    // The finaliser then works outside this process, and its results have to be waited for.
    ASSERT_TRUE(update::StartFinaliserAtEnd());
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, 30s));
    // The record shows that the new program was really started, not merely copied. The two checks
    // after it show that the old one was kept beside it as .OLD.
    EXPECT_EQ(ReadFile(record), "nowy\n");
    EXPECT_EQ(ReadFile(ProgramPath()), klv05::test::StandInProgram("nowy", record));
    EXPECT_EQ(ReadFile(ProgramPath() + ".OLD"), klv05::test::StandInProgram("stary", record));
    // The private folders may be removed after the restart, so their absence is waited for rather
    // than checked at once.
    ASSERT_TRUE(PumpEventsUntil([&] { return PrivateFolders().isEmpty(); }, 10s));
}

// As the configurator has it: after the download the dialog finishes on its own; Escape
// meanwhile, with every button disabled, changes nothing.
TEST_F(MainWindowUpdate, AutomaticUpdateClosesTheWindowAndEscapeWaits)
{
    StartHttp();
    StartFtp();
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "nowy"}});
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(CheckFromTheMenu());
    QTest::mouseClick(form->bbAktualizuj, Qt::LeftButton);
    ASSERT_TRUE(WaitLine("Proszę czekać...", 20s));
    ASSERT_TRUE(WaitButtons(false, false, false));
    // Counted before Escape, to show that the key adds no line. The same number gives the last
    // three lines further down.
    const int lines = form->lb->count();
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(w->QVUpdateDialog1->Running());
    EXPECT_EQ(form->lb->count(), lines);
    EXPECT_EQ(Texts().mid(lines - 3), (QStringList{"Zakończono pobieranie plików.", "Aktualizacja automatyczna.",
                                                   "Proszę czekać..."}));
    ASSERT_TRUE(PumpEventsUntil([&] { return !w->isVisible(); }, 10s));
    // The update is left pending: closing the window only hands it over, and installing is the
    // work of the finaliser, which this test does not start.
    EXPECT_TRUE(update::UpdatePending());
}

// Closing the main window in the middle of a slow download breaks it off at once.
TEST_F(MainWindowUpdate, ClosingTheWindowDuringTheDownloadBreaksItOff)
{
    StartHttp({"--slow", "duzy.bin"});
    Publish({{"duzy.bin", "1.0", "duzy.bin", QByteArray(200000, 'd'), false, "duzy.bin"}});
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(CheckFromTheMenu()); // FTP down: the slow HTTP transfer
    QTest::mouseClick(form->bbAktualizuj, Qt::LeftButton);
    // The line without "OK" means that the transfer has begun and not finished, which is the
    // moment this test needs.
    ASSERT_TRUE(WaitLine("Pobieram plik 1/1: duzy.bin...", 20s));
    const auto closing = std::chrono::steady_clock::now();
    // close() itself has to stop the running download: the checks after it pump no events, so the
    // dialog must be finished and its form deleted by the time it returns.
    EXPECT_TRUE(w->close());
    EXPECT_LT(std::chrono::steady_clock::now() - closing, Slack(3s)); // not the whole slow file
    EXPECT_FALSE(w->QVUpdateDialog1->Running());
    EXPECT_TRUE(form.isNull());
    EXPECT_FALSE(update::UpdatePending());
    EXPECT_FALSE(QFileInfo::exists(ProgDir() + "/duzy.bin"));
}

} // namespace
} // namespace klv05::ui
