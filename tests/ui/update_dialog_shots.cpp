// Pictures of the update dialog, for looking at (not a test):
//   xvfb-run -a build/dev/tests/ui/klv05_update_dialog_shots /tmp/shots
// writes update_oferta.png (an update offered, with its files and change list),
// update_pobrana.png (after the download, asking to install), update_ukryta.png (an update
// no newer than what the last roll-back removed), update_blad.png (no connection) and
// update_oferta_150.png (the offer at window scale 150 %). With QT_SCALE_FACTOR=1.5 set,
// the same on a larger screen scale. The window is filled through its own methods, with the
// lines the dialog's rules give.

#include "startup.h"
#include "upd_pliki.h"

#include "storage/QVStorage.h"
#include "ui/UpdateDialogForm.h"
#include "ui/update_dialog_rules.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

using namespace klv05;
using namespace klv05::ui;

// Builds the two files that Offer lists: one with no old version and no changes, and one whose
// change list alternates a date-and-version line with a description, so the picture contains both
// forms of entry.
std::vector<std::unique_ptr<update::TUpdPlik>> ShotFiles()
{
    test::UpdPliki files;
    auto add = [&](const QString& sciezka, const QString& stara, const QString& nowa, const QStringList& changes) {
        test::DodajUpdPlik(files, sciezka, stara, nowa, changes);
    };
    add("/opt/klv05/dane/led.txt", "", "1.5", {});
    add("/opt/klv05/KLV05_Konfig", "1.0.3.12", "1.0.3.14",
        {"2024.03.01-1.0.3.14", "- nowe okno aktualizacji", "2024.02.01-1.0.3.13", "- poprawki portu"});
    return files;
}

// Passes lines made by the rules to the window one by one, in order, each with its type, since the
// type decides how the line is drawn.
void LogAll(TUpdateDialogForm& f, const std::vector<TLogLinia>& linie)
{
    for (const TLogLinia& l : linie)
        f.log(l.Tekst, l.Typ);
}

// Fills the log in the order of a finished check: the check's own line, heading, contents, size,
// then the warning if `ukryta` is set. That flag also switches the offer's lines to the
// lJestAkt_Ukr types, so no line of the ordinary kind is mixed in.
void Offer(TUpdateDialogForm& f, bool ukryta)
{
    f.log(QStringLiteral("Sprawdzam dostępność aktualizacji..."), lNorm);
    // Acts on the last line in the log, so it has to come before anything else is logged.
    f.log_DodajOKDoLast();
    const TLogTyp naglowek = ukryta ? lJestAkt_Ukr : lJestAkt;
    f.log(QString(), naglowek);
    f.log(ukryta ? QStringLiteral("Jest dostępna aktualizacja programu (CZYTAJ UWAGĘ PONIŻEJ!)")
                 : QStringLiteral("Jest dostępna aktualizacja programu."),
          naglowek);
    LogAll(f, UpdateContents(ShotFiles(), ukryta ? lJestAkt_Ukr_Plik : lJestAkt_Plik,
                                    ukryta ? aJestAkt_Ukr_ChangeLog : aJestAkt_ChangeLog));
    // 1572864 bytes are 1.5 MB; with the Polish default locale set in main the decimal point is a
    // comma and the line reads "1,50 MB".
    f.log(QStringLiteral("Do pobrania: %1").arg(SizeText(1572864, QLocale().decimalPoint())),
          ukryta ? lJestAkt_Ukr_UpdSize : lJestAkt_UpdSize);
    if (ukryta) {
        f.log(QString(), lJestAkt_Ukr);
        for (const char* s : {"UWAGA!", "Upewnij się że aktualizacja nie spowoduje żadnych problemów",
                              "z działaniem programu! Komunikat jest widoczny ponieważ została",
                              "wcześniej wykonana operacja cofnięcia aktualizacji z tej wersji!"})
            f.log(QString::fromUtf8(s), lJestAkt_Ukr_Info);
    } else {
        f.UstawBtnAktText(QStringLiteral("Pobierz"));
    }
    f.log(QString(), lNorm);
    f.UstawBtn(true, true, true);
}

// Waits for the window to repaint, then writes it. The path goes to standard output on success and
// a message to standard error on failure, and main turns the result into the exit code.
bool Save(QWidget& w, const QString& path)
{
    QTest::qWait(200);
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "klv05_update_dialog_shots: cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
    return true;
}

} // namespace

// Each block below builds a window of its own, so no log lines or button states carry over from
// one picture to the next; only the first window is pictured twice.
int main(int argc, char** argv)
{
    konfig::IdentifyProgram();
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots");
    QDir().mkpath(out);
    konfig::PrepareApplication(app);
    QTemporaryDir dir;
    konfig::UseThrowawaySettings(dir);
    // Must come before the first Offer, which takes the decimal point from the default locale.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    bool ok = true;

    {
        TUpdateDialogForm f;
        f.show();
        // The call stands to the left of `&& ok` so that it runs even after an earlier failure;
        // the other way round, one failed picture would skip the rest.
        ok = QTest::qWaitForWindowExposed(&f) && ok;
        Offer(f, false);
        ok = Save(f, out + QStringLiteral("/update_oferta.png")) && ok;
        // Changes the scale while the window is open, so the second picture shows the same log at
        // 150 %. The setting is global and is put back to 100 for the windows built later.
        storage::GlobalnaSkalaFormy().SetSkala(150);
        ok = Save(f, out + QStringLiteral("/update_oferta_150.png")) && ok;
        storage::GlobalnaSkalaFormy().SetSkala(100);
    }
    {
        TUpdateDialogForm f;
        f.show();
        ok = QTest::qWaitForWindowExposed(&f) && ok;
        Offer(f, false);
        // The same buttons the rules give for the Fetch step; all three are switched on again once
        // the download is done and the question is asked.
        f.UstawBtn(false, true, false);
        f.log(QStringLiteral("Łączenie..."), lNorm);
        f.log(QStringLiteral("Pobieram plik 1/2: led.txt..."), lNorm);
        f.log_DodajOKDoLast();
        // The second file is logged twice, first marked as failed and then as done, so the picture
        // shows a failed attempt followed by a successful one.
        f.log(QStringLiteral("Pobieram plik 2/2: KLV05_Konfig.pack..."), lNorm);
        f.log_MarkError();
        f.log(QStringLiteral("Pobieram plik 2/2: KLV05_Konfig.pack..."), lNorm);
        f.log_DodajOKDoLast();
        f.gPostep->setRange(0, 100);
        f.gPostep->setValue(100);
        f.log(QStringLiteral("Zakończono pobieranie plików."), lNorm);
        f.UstawBtnAktText(QStringLiteral("Aktualizuj"));
        f.log(QStringLiteral("\"Aktualizuj\" - zaktualizuj program teraz,"), lInfoAfterAkt);
        f.log(QStringLiteral("\"Anuluj\"     - anuluj aktualizację."), lInfoAfterAkt);
        f.UstawBtn(true, true, true);
        ok = Save(f, out + QStringLiteral("/update_pobrana.png")) && ok;
    }
    {
        TUpdateDialogForm f;
        f.show();
        ok = QTest::qWaitForWindowExposed(&f) && ok;
        Offer(f, true);
        ok = Save(f, out + QStringLiteral("/update_ukryta.png")) && ok;
    }
    {
        TUpdateDialogForm f;
        f.show();
        ok = QTest::qWaitForWindowExposed(&f) && ok;
        f.log(QStringLiteral("Sprawdzam dostępność aktualizacji..."), lNorm);
        // A QString selects the overload that takes a reason; an empty one gives the general
        // connection message.
        const TLogLinia error = ConnectionErrorLine(QString());
        f.log(error.Tekst, error.Typ);
        f.log(QStringLiteral("Brak aktualizacji."), lBrakAkt);
        f.UstawBtn(false, true, false);
        ok = Save(f, out + QStringLiteral("/update_blad.png")) && ok;
    }
    return ok ? 0 : 1;
}
