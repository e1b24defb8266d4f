// The update dialog's rules without a window: the size text, the log's lines and how each
// type is drawn, the listing of an update, the conversation's steps and buttons, and where
// the configurator takes its update server from.

#include "upd_pliki.h"

#include "ui/MainForm.h"
#include "ui/update_dialog_rules.h"
#include "xml/qvXML.h"

#include <gtest/gtest.h>

namespace klv05::ui {
namespace {

using update::TSprawdzResult;

// Pins down how a byte count becomes text: below 1024 it stays in bytes, kilobytes are whole
// numbers rounded down, and megabytes and gigabytes get two decimals unless the hundredths come to
// zero. The separator is passed in, so the result does not depend on the locale of the machine
// running the test.
TEST(UpdateDialogRules, SizeText)
{
    struct Case
    {
        int64_t bytes;
        const char* separator;
        const char* text;
    };
    // The rows sit on both sides of each change of unit. For 1572864 bytes, 1572864 / 1048576 =
    // 1.5, which gives "1,50 MB"; 52429 bytes over a megabyte are 5.0 hundredths, which must read
    // "05" and not "5". A fraction that rounds up to 100 hundredths is carried and keeps its zeros
    // ("2,00 MB"), unlike an exact megabyte ("1 MB").
    const Case cases[] = {
        {0, ",", "0 b"},
        {512, ",", "512 b"},
        {1023, ",", "1023 b"},
        {1024, ",", "1 KB"},
        {2048, ",", "2 KB"},
        {1048575, ",", "1023 KB"}, // kilobytes have no fraction
        {1048576, ",", "1 MB"},    // a zero hundredth is not shown
        {1048576 + 1024, ",", "1 MB"}, // 0.098 of a hundredth rounds to none
        {1572864, ",", "1,50 MB"},
        {1572864, ".", "1.50 MB"},
        {1048576 + 52429, ",", "1,05 MB"}, // one digit padded to two
        {1048576 + 1042285, ",", "1,99 MB"},      // 99.4 hundredths
        {1048576 + 1047552, ",", "2,00 MB"},      // 1023 KB over: 99.9 rounds to a whole megabyte, carried
        {2 * 1048576 - 1, ",", "2,00 MB"},
        {int64_t(1) << 30, ",", "1 GB"},
        {(int64_t(3) << 30) + (int64_t(256) << 20), ",", "3,25 GB"},
        {(int64_t(2) << 30) - 1, ",", "2,00 GB"},
    };
    // The byte count is streamed into the failure message, since the texts alone do not tell which
    // row failed.
    for (const Case& c : cases)
        EXPECT_EQ(SizeText(c.bytes, QString::fromLatin1(c.separator)), QString::fromLatin1(c.text)) << c.bytes;
}

// A log line is stored as one string, the type's number and the text with ";" between them.
// DecodeLine must accept any string: without a readable number it falls back to lNorm, so a badly
// formed line is still displayed.
TEST(UpdateDialogRules, LogItemsKeepTheirType)
{
    struct Case
    {
        QString item;
        int typ;
        QString text;
    };
    const Case cases[] = {
        {"1;Wystąpił błąd", lBlad, "Wystąpił błąd"},
        {"12;\"Anuluj\"     - anuluj", lInfoAfterAkt, "\"Anuluj\"     - anuluj"},
        {"5;a;b", aJestAkt_ChangeLog, "a;b"}, // only the first ";" parts
        {"x;tekst", lNorm, "tekst"},          // a type that is no number
        {"bez typu", lNorm, "bez typu"},      // no ";": all text
        {"2;", lJestAkt, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeLine(c.item), (TLogLinia{c.typ, c.text})) << c.item.toStdString();
    EXPECT_EQ(EncodeLine({lJestAkt_Ukr_Info, "UWAGA!"}), "6;UWAGA!");
    // A round trip with a ";" inside the text: encoding adds its own separator in front, and
    // decoding must cut at that one and leave the second in place.
    EXPECT_EQ(DecodeLine(EncodeLine({lBrakAkt, "Brak;aktualizacji."})), (TLogLinia{lBrakAkt, "Brak;aktualizacji."}));
}

// Covers three edits of a stored line, which work on the whole string and leave the type prefix as
// it is. ZDodanymOK appends without looking, WithErrorInsteadOfOK changes a line only if it ends
// in OK, and WithError makes the line end in the error word in either case.
TEST(UpdateDialogRules, OkAndErrorMarks)
{
    struct Case
    {
        QString item;
        QString withOK;
        QString okToError; // only a trailing OK is replaced
        QString error;     // a failed transfer's own line
    };
    // The second row tells the three apart: a line already ending in "OK" becomes "OKOK" with the
    // first, while the other two both drop the OK and end in "Błąd". In the third row the OK
    // stands at the start of the text, so it must survive all three.
    const Case cases[] = {
        {"0;Pobieram plik 1/2: a.dat...", "0;Pobieram plik 1/2: a.dat...OK", "0;Pobieram plik 1/2: a.dat...",
         "0;Pobieram plik 1/2: a.dat...Błąd"},
        {"0;Pobieram plik 1/2: a.dat...OK", "0;Pobieram plik 1/2: a.dat...OKOK", "0;Pobieram plik 1/2: a.dat...Błąd",
         "0;Pobieram plik 1/2: a.dat...Błąd"},
        {"0;OK w środku", "0;OK w środkuOK", "0;OK w środku", "0;OK w środkuBłąd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZDodanymOK(c.item), c.withOK);
        EXPECT_EQ(WithErrorInsteadOfOK(c.item), c.okToError);
        EXPECT_EQ(WithError(c.item), c.error);
    }
}

TEST(UpdateDialogRules, LineStyles)
{
    // `list` is a default-constructed, invalid QColor. It stands for a line without a colour of
    // its own, so StylLinii has to return an invalid colour there and not, say, black.
    const QColor red(255, 0, 0), blue(0, 0, 255), navy(0, 0, 128), maroon(128, 0, 0), white(255, 255, 255), list;
    struct Case
    {
        int typ;
        QColor text;
        QColor background;
        bool bold;
        bool centred;
    };
    // Headings and errors are bold and centred, file and size lines bold only, change lists plain.
    // The lJestAkt_Ukr types repeat the layout of their lJestAkt counterparts in maroon, and
    // lJestAkt_Ukr_Info alone has a background.
    const Case cases[] = {
        {lNorm, list, list, false, false},
        {lBlad, red, list, true, true},
        {lJestAkt, blue, list, true, true},
        {lJestAkt_Plik, blue, list, true, false},
        {lJestAkt_UpdSize, blue, list, true, false},
        {aJestAkt_ChangeLog, navy, list, false, false},
        {lJestAkt_Ukr_Info, white, red, true, true},
        {lJestAkt_Ukr, maroon, list, true, true},
        {lJestAkt_Ukr_Plik, maroon, list, true, false},
        {lJestAkt_Ukr_UpdSize, maroon, list, true, false},
        {aJestAkt_Ukr_ChangeLog, maroon, list, false, false},
        {lBrakAkt, list, list, true, true},
        {lInfoAfterAkt, list, list, true, false},
        {13, list, list, false, false}, // an unknown type draws as a plain line
    };
    for (const Case& c : cases) {
        const TLogStyl s = StylLinii(c.typ);
        EXPECT_EQ(s.Tekst, c.text) << c.typ;
        EXPECT_EQ(s.Tlo, c.background) << c.typ;
        EXPECT_EQ(s.Pogrubiony, c.bold) << c.typ;
        EXPECT_EQ(s.Wysrodkowany, c.centred) << c.typ;
    }
}

// Checks the whole listing of an update: a heading, one line per file with its change list
// directly below, and an empty closing line. The caller chooses the types for file lines and
// change lines, so the same function serves both kinds of offer.
TEST(UpdateDialogRules, ContentsListing)
{
    test::UpdPliki files;
    auto add = [&](const QString& sciezka, const QString& stara, const QString& nowa, const QStringList& changes) {
        test::DodajUpdPlik(files, sciezka, stara, nowa, changes);
    };
    // No old version is given here, which the listing shows as "brak_pliku"; the path is cut down
    // to the file name in capitals.
    add("/opt/klv05/dane/led.txt", "", "1.5", {});
    add("/opt/klv05/KLV05_Konfig", "1.0.0.0", "2.0.0.0", {"01.05.2024-2.0.0.0", "- nowy ekran"});
    // With ten files, the numbers below ten are padded by a space (" 1/10" beside "10/10") so that
    // the names line up.
    for (int i = 0; i < 8; ++i) // ten files: the number takes two places
        add(QStringLiteral("/p/f%1.bin").arg(i), "1", "2", {});

    const std::vector<TLogLinia> linie = UpdateContents(files, lJestAkt_Ukr_Plik, aJestAkt_Ukr_ChangeLog);
    // One heading, ten files, three lines for the only change list (its title and two entries) and
    // one empty line make 15. ASSERT stops the test on another size, because the checks below
    // index into the vector.
    ASSERT_EQ(linie.size(), 1u + 10u + 3u + 1u);
    EXPECT_EQ(linie[0], (TLogLinia{lNorm, "Zawartość aktualizacji:"}));
    EXPECT_EQ(linie[1], (TLogLinia{lJestAkt_Ukr_Plik, "  1/10: LED.TXT (brak_pliku -> 1.5)"}));
    EXPECT_EQ(linie[2], (TLogLinia{lJestAkt_Ukr_Plik, "  2/10: KLV05_KONFIG (1.0.0.0 -> 2.0.0.0)"}));
    EXPECT_EQ(linie[3], (TLogLinia{aJestAkt_Ukr_ChangeLog, "     Lista zmian:"}));
    EXPECT_EQ(linie[4], (TLogLinia{aJestAkt_Ukr_ChangeLog, "         01.05.2024-2.0.0.0"}));
    EXPECT_EQ(linie[5], (TLogLinia{aJestAkt_Ukr_ChangeLog, "         - nowy ekran"}));
    EXPECT_EQ(linie[6], (TLogLinia{lJestAkt_Ukr_Plik, "  3/10: F0.BIN (1 -> 2)"}));
    // Files three to ten follow the change list without a break, at indices 6 to 13, so the last
    // file, f7, is found at 13.
    EXPECT_EQ(linie[13], (TLogLinia{lJestAkt_Ukr_Plik, " 10/10: F7.BIN (1 -> 2)"}));
    EXPECT_EQ(linie.back(), (TLogLinia{lNorm, ""}));
}

// The overload that takes a text: with no reason it gives the general connection message,
// otherwise the reason is put behind the words for a refused update.
TEST(UpdateDialogRules, ConnectionErrorLine)
{
    EXPECT_EQ(ConnectionErrorLine(""), (TLogLinia{lBlad, "Wystąpił błąd połączenia. Spróbuj później."}));
    EXPECT_EQ(ConnectionErrorLine("podpis się nie zgadza."),
              (TLogLinia{lBlad, "Aktualizacja odrzucona: podpis się nie zgadza."}));
}

// From the check's error: only a refusal is said; a server not reached, or no error at
// all, gives the plain connection line.
TEST(UpdateDialogRules, ConnectionErrorLineFromTheKindOfTheError)
{
    using update::UpdateError;
    using update::UpdateErrorKind;
    const TLogLinia plain{lBlad, "Wystąpił błąd połączenia. Spróbuj później."};
    // The type is spelled out because a bare {} could also mean the overload that takes a text.
    EXPECT_EQ(ConnectionErrorLine(std::optional<UpdateError>{}), plain);
    // The address and "timeout" held in the error must not reach the log line.
    EXPECT_EQ(ConnectionErrorLine(UpdateError{UpdateErrorKind::DescriptorUnreachable, "http://x/a.upd", "timeout"}),
              plain);
    // For a refusal, the error's second member, the name of the update, is worked into the
    // sentence that follows the refusal prefix.
    EXPECT_EQ(ConnectionErrorLine(UpdateError{UpdateErrorKind::SignatureMismatch, "01-047-98-KLV05_Konfig", {}}),
              (TLogLinia{lBlad, "Aktualizacja odrzucona: Podpis opisu aktualizacji 01-047-98-KLV05_Konfig nie zgadza się "
                                "z kluczem producenta."}));
}

// ZawinLinie breaks text at spaces into lines of at most the given width and reduces runs of
// spaces to one. A word is split only if it is longer than a whole line.
TEST(UpdateDialogRules, LongReasonsAreWrappedToTheLog)
{
    struct Case
    {
        QString text;
        int width;
        QStringList lines;
    };
    // At width 10, "ala ma kota" would take 11 characters, so the break comes before "kota", while
    // "kota i psa" is exactly 10 and stays whole. The 26 letters are cut into 10, 10 and 6, and
    // "koniec" starts a new line because 6 + 1 + 6 = 13. An empty text still yields one empty
    // line.
    const Case cases[] = {
        {"krótko", 10, {"krótko"}},
        {"", 10, {""}},
        {"ala ma kota i psa", 10, {"ala ma", "kota i psa"}},
        {"  spacje   między  ", 10, {"spacje", "między"}},
        {"abcdefghijklmnopqrstuvwxyz koniec", 10, {"abcdefghij", "klmnopqrst", "uvwxyz", "koniec"}},
        {"dokładnie10 x", 11, {"dokładnie10", "x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZawinLinie(c.text, c.width), c.lines) << c.text.toStdString();
    // What the updater really says of a refused offer fits the window line by line.
    const QString refusal = ConnectionErrorLine(
        "Podpis opisu aktualizacji 01-047-98-KLV05_Konfig nie zgadza się z kluczem producenta.").Tekst;
    const QStringList linie = ZawinLinie(refusal);
    EXPECT_GT(linie.size(), 1);
    for (const QString& l : linie)
        EXPECT_LE(l.size(), kLogWidth);
    // Joining with single spaces restores the sentence only if no word was lost or split, so this
    // also shows that each of its words fits within kLogWidth.
    EXPECT_EQ(linie.join(u' '), refusal);
}

// The conversation is a set of functions that map the present outcome to the next TStep, so its
// whole course can be tested without opening a window.
TEST(UpdateDialogRules, StepsAfterTheCheckAndTheButtons)
{
    struct CheckCase
    {
        TSprawdzResult r;
        bool installable;
        TStep next;
    };
    // The installable flag matters only when an update was found: srOK without it leads to
    // WaitForClose, while an interrupted check ends the conversation even with the flag set.
    const CheckCase checks[] = {
        {update::srOK, true, TStep::AskToFetch},
        {update::srUkryta, true, TStep::AskToFetch},
        {update::srOK, false, TStep::WaitForClose}, // shown, not offered
        {update::srBladPol, true, TStep::WaitForClose},
        {update::srBrak, true, TStep::WaitForClose},
        {update::srPrzerwano, true, TStep::End},
    };
    for (const CheckCase& c : checks)
        EXPECT_EQ(StepAfterCheck(c.r, c.installable), c.next) << update::CheckResultName(c.r).toStdString();

    struct WaitCase
    {
        const char* what;
        TStep got;
        TStep next;
    };
    // The functions are called while the table is being built, so a row holds only the result, and
    // `what` is needed to name the case on failure. A failed wait (-1) counts as a refusal: it
    // ends the conversation before the download, but after it leads to Anuluj. Refusing the
    // download with the roll-back flag set leads to Wycofaj, whereas agreeing to it outweighs the
    // flag.
    const WaitCase waits[] = {
        {"download: yes", StepAfterFetchQuestion(evUpdate, false), TStep::Fetch},
        {"download: yes, roll-back also set", StepAfterFetchQuestion(evUpdate, true), TStep::Fetch},
        {"download: no", StepAfterFetchQuestion(evAnuluj, false), TStep::End},
        {"download: no, roll-back also set", StepAfterFetchQuestion(evAnuluj, true), TStep::Wycofaj},
        {"download: roll-back", StepAfterFetchQuestion(evCofnij, true), TStep::Wycofaj},
        {"download: failed wait", StepAfterFetchQuestion(-1, false), TStep::End},
        {"downloaded, asking", StepAfterDownload(true, false), TStep::AskToInstall},
        {"downloaded, on its own", StepAfterDownload(true, true), TStep::AutoZamkniecie},
        {"download failed", StepAfterDownload(false, true), TStep::WaitForClose},
        {"install: yes", StepAfterInstallQuestion(evUpdate), TStep::Sukces},
        {"install: cancel", StepAfterInstallQuestion(evAnuluj), TStep::Anuluj},
        {"install: roll-back", StepAfterInstallQuestion(evCofnij), TStep::AnulujIWycofaj},
        {"install: failed wait", StepAfterInstallQuestion(-1), TStep::Anuluj},
        {"close: close", StepAfterWaitingForClose(evAnuluj), TStep::End},
        {"close: roll-back", StepAfterWaitingForClose(evCofnij), TStep::Wycofaj},
        {"close: failed wait", StepAfterWaitingForClose(-1), TStep::End},
    };
    for (const WaitCase& c : waits)
        EXPECT_EQ(c.got, c.next) << c.what;
}

// Checks that the buttons a step enables agree with the events it waits for. The events are
// compared as vectors, so their order counts too: the two questions list evAnuluj and evUpdate in
// opposite order.
TEST(UpdateDialogRules, ButtonsAndEventsOfEachStep)
{
    struct Case
    {
        TStep step;
        bool rollBackPossible;
        TButtons buttons;
        std::vector<uint16_t> events;
    };
    // rollBackPossible changes only the third button; evCofnij stays in the list of events even
    // when that button is off. Check and Fetch wait for no events although their middle button is
    // on, and AutoZamkniecie has no buttons but still listens for evAnuluj.
    const Case cases[] = {
        {TStep::Check, true, {false, true, false}, {}},
        {TStep::Fetch, true, {false, true, false}, {}},
        {TStep::AskToFetch, false, {true, true, false}, {evAnuluj, evUpdate, evCofnij}},
        {TStep::AskToFetch, true, {true, true, true}, {evAnuluj, evUpdate, evCofnij}},
        {TStep::AskToInstall, true, {true, true, true}, {evUpdate, evAnuluj, evCofnij}},
        {TStep::WaitForClose, false, {false, true, false}, {evAnuluj, evCofnij}},
        {TStep::WaitForClose, true, {false, true, true}, {evAnuluj, evCofnij}},
        {TStep::AutoZamkniecie, true, {false, false, false}, {evAnuluj}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StepButtons(c.step, c.rollBackPossible), c.buttons) << int(c.step);
        EXPECT_EQ(StepEvents(c.step), c.events) << int(c.step);
    }
}

// Each setting is resolved by itself: a value from the environment comes first, then the
// section's, then the built-in default. The rows therefore also mix sources within one result.
TEST(UpdateDialogRules, UpdateServerSettings)
{
    const QString uri = QString::fromLatin1(update::kDefaultUpdateURI);
    const QString ftp = QString::fromLatin1(update::kDefaultUpdateHostFtp);
    xml::TqvXMLNode full(QStringLiteral("Aktualizacja"));
    full.Append(QStringLiteral("URI"), QStringLiteral("https://mirror.example.org/upd/"));
    full.Append(QStringLiteral("HostFtp"), QStringLiteral("ftp.mirror.example.org"));
    // The spaces around the key must be trimmed. It has no environment counterpart, so it still
    // comes from the section when both addresses are overridden.
    full.Append(QStringLiteral("KluczPubliczny"), QStringLiteral(" ab12 "));
    xml::TqvXMLNode blank(QStringLiteral("Aktualizacja"));
    // A value made only of spaces counts as not given. HostFtp is left out of this section
    // altogether and must end up the same way.
    blank.Append(QStringLiteral("URI"), QStringLiteral("  "));
    blank.Append(QStringLiteral("KluczPubliczny"), QString());
    struct Case
    {
        const char* what;
        const xml::TqvXMLNode* section;
        QString envUri, envFtp;
        TUpdateSettings want;
    };
    // The rows point to `full` and `blank`, so both have to stay alive until the loop below is
    // done.
    const Case cases[] = {
        {"no section: the defaults", nullptr, "", "", {uri, ftp, ""}},
        {"the section's values", &full, "", "", {"https://mirror.example.org/upd/", "ftp.mirror.example.org", "ab12"}},
        {"empty values: the defaults", &blank, "", "", {uri, ftp, ""}},
        {"the environment over the file", &full, "http://127.0.0.1:8000/u/", "127.0.0.1:2121",
         {"http://127.0.0.1:8000/u/", "127.0.0.1:2121", "ab12"}},
        {"the environment over the defaults, one of them", nullptr, "", "127.0.0.1:2121", {uri, "127.0.0.1:2121", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateSettings(c.section, c.envUri, c.envFtp), c.want) << c.what;
}

} // namespace
} // namespace klv05::ui
