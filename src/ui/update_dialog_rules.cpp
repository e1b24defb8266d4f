/*
 * Turns the updater's results into log lines and moves the update dialog from step to step,
 * keeping no state of its own. A line is built as type and text, joined into one string by
 * EncodeLine and taken apart again by DecodeLine; StylLinii gives the look for its type. The OK
 * and error marks are changed at the end of a string, so a type in front of it stays as it was.
 * The step functions take a result, or the event that ended a wait, and return the next step;
 * StepButtons and StepEvents tell what that step shows and waits for.
 */
#include "ui/update_dialog_rules.h"

#include <cmath>

namespace klv05::ui {

namespace {

const QColor kDlgRed(255, 0, 0);
const QColor kDlgBlue(0, 0, 255);
const QColor kDlgNavy(0, 0, 128);
const QColor kDlgMaroon(128, 0, 0);
const QColor kDlgWhite(255, 255, 255);

// Whole units with the hundredth of the rest; a hundredth that rounds to a whole unit is
// carried into it and shown as ",00", so the text never has three digits after the point.
QString WholeAndHundredth(int64_t bytes, int64_t jednostka, const QString& separator, const char* name)
{
    int64_t cale = bytes / jednostka;
    // The rest is rounded, not cut: 1572864 bytes in MB leave 524288, which gives 50 and "1,50
    // MB"; 2097000 bytes leave 1048424, which gives 100 and is carried to "2,00 MB".
    const int64_t setne = std::llround(double(bytes % jednostka) / double(jednostka) * 100.0);
    QString ulamek;
    if (setne >= 100) {
        ++cale;
        ulamek = separator + QStringLiteral("00");
    } else if (setne > 0) {
        // Padded to two digits, so five hundredths read ",05" and not ",5"; at zero hundredths the
        // separator is left out too.
        ulamek = separator + QStringLiteral("%1").arg(setne, 2, 10, QChar(u'0'));
    }
    return QStringLiteral("%1%2 %3").arg(cale).arg(ulamek, QString::fromLatin1(name));
}

QString FileNamePart(const QString& sciezka)
{
    // Either kind of slash may come last; with neither, both searches give -1 and mid(0) returns
    // the whole text.
    const qsizetype i = std::max(sciezka.lastIndexOf(u'/'), sciezka.lastIndexOf(u'\\'));
    return sciezka.mid(i + 1);
}

} // namespace

TLogStyl StylLinii(int typ)
{
    switch (typ) {
    case lBlad:
        return {kDlgRed, {}, true, true};
    case lJestAkt:
        return {kDlgBlue, {}, true, true};
    case lJestAkt_Plik:
    case lJestAkt_UpdSize:
        return {kDlgBlue, {}, true, false};
    case aJestAkt_ChangeLog:
        return {kDlgNavy, {}, false, false};
    case lJestAkt_Ukr_Info:
        return {kDlgWhite, kDlgRed, true, true};
    case lJestAkt_Ukr:
        return {kDlgMaroon, {}, true, true};
    case lJestAkt_Ukr_Plik:
    case lJestAkt_Ukr_UpdSize:
        return {kDlgMaroon, {}, true, false};
    case aJestAkt_Ukr_ChangeLog:
        return {kDlgMaroon, {}, false, false};
    case lBrakAkt:
        return {{}, {}, true, true};
    case lInfoAfterAkt:
        return {{}, {}, true, false};
    // Also takes type numbers read from a stored item that match no line type, so they are drawn
    // as plain lines.
    default:
        return {};
    }
}

QString EncodeLine(const TLogLinia& linia)
{
    return QStringLiteral("%1;%2").arg(linia.Typ).arg(linia.Tekst);
}

TLogLinia DecodeLine(const QString& item)
{
    // Only the first ";" separates, so the text may hold more of them: "1;a;b" gives type 1 and
    // the text "a;b".
    const qsizetype i = item.indexOf(u';');
    if (i < 0)
        return {lNorm, item};
    bool ok = false;
    const int typ = item.left(i).toInt(&ok);
    // A prefix that is not a number is dropped, not put back into the text: "x;a" becomes a plain
    // line "a".
    return {ok ? typ : int(lNorm), item.mid(i + 1)};
}

QString ZDodanymOK(const QString& item)
{
    return item + QStringLiteral("OK");
}

QString WithErrorInsteadOfOK(const QString& item)
{
    if (!item.endsWith(QStringLiteral("OK")))
        return item;
    return item.chopped(2) + QStringLiteral("Błąd");
}

QString WithError(const QString& item)
{
    if (item.endsWith(QStringLiteral("OK")))
        return WithErrorInsteadOfOK(item);
    return item + QStringLiteral("Błąd");
}

QString SizeText(int64_t bytes, const QString& separator)
{
    constexpr int64_t kKB = 1024;
    constexpr int64_t kMB = kKB * 1024;
    constexpr int64_t kGB = kMB * 1024;
    // The largest unit that fits is used, limits included: 1048576 bytes are "1 MB", one byte less
    // is "1023 KB", as kilobytes are cut and not rounded.
    if (bytes >= kGB)
        return WholeAndHundredth(bytes, kGB, separator, "GB");
    if (bytes >= kMB)
        return WholeAndHundredth(bytes, kMB, separator, "MB");
    if (bytes >= kKB)
        return QStringLiteral("%1 KB").arg(bytes / kKB);
    return QStringLiteral("%1 b").arg(bytes);
}

std::vector<TLogLinia> UpdateContents(const std::vector<std::unique_ptr<update::TUpdPlik>>& files,
                                             TLogTyp file, TLogTyp changes)
{
    std::vector<TLogLinia> linie;
    linie.push_back({lNorm, QStringLiteral("Zawartość aktualizacji:")});
    const int ile = int(files.size());
    for (int i = 0; i < ile; ++i) {
        // The entries are used without a check, so the list must hold no null pointers.
        const update::TUpdPlik& p = *files[size_t(i)];
        // The name and both versions go in with one call, so a "%1" inside a file name is not
        // taken for a place to fill.
        linie.push_back({file, QStringLiteral(" %1/%2: %3 (%4 -> %5)")
                                   .arg(i + 1, 2)
                                   .arg(ile)
                                   .arg(FileNamePart(p.Sciezka).toUpper(),
                                        p.StaraWersja.isEmpty() ? QStringLiteral("brak_pliku") : p.StaraWersja,
                                        p.NowaWersja)});
        if (p.ListaZmian.isEmpty())
            continue;
        linie.push_back({changes, QStringLiteral("     Lista zmian:")});
        for (const QString& change : p.ListaZmian)
            linie.push_back({changes, QStringLiteral("         ") + change});
    }
    linie.push_back({lNorm, QString()});
    return linie;
}

std::vector<TLogLinia> NotesAfterCheck(const update::TQVUpdate& u, update::TSprawdzResult r)
{
    std::vector<TLogLinia> linie;
    if (r == update::srBladPol || r == update::srPrzerwano)
        return linie;
    // The signature matters only for results that carry an offer; the skipped entries below are
    // listed for srBrak as well.
    if ((r == update::srOK || r == update::srUkryta) && !u.OfertaPodpisana())
        linie.push_back({lBlad, QStringLiteral("Aktualizacja nie jest podpisana przez producenta.")});
    for (const update::UpdateError& skipped : u.SkippedEntries())
        linie.push_back({lBlad, update::UpdateErrorText(skipped)});
    if (u.NotInstallable())
        linie.push_back({lBlad, update::UpdateErrorText(*u.NotInstallable())});
    return linie;
}

TLogLinia ConnectionErrorLine(const QString& refusal)
{
    if (refusal.isEmpty())
        return {lBlad, QStringLiteral("Wystąpił błąd połączenia. Spróbuj później.")};
    return {lBlad, QStringLiteral("Aktualizacja odrzucona: ") + refusal};
}

TLogLinia ConnectionErrorLine(const std::optional<update::UpdateError>& error)
{
    // A missing error and one outside the Refused group both pass on an empty text, which selects
    // the general connection message.
    const bool refusal = error && update::GroupOf(error->kind) == update::UpdateErrorGroup::Refused;
    return ConnectionErrorLine(refusal ? update::UpdateErrorText(*error) : QString());
}

// Fills each line greedily; at width 10 "ab cdefghijklmn op" gives "ab", "cdefghijkl" and "mn op".
// Runs of spaces shrink to one. The width must be at least 1, because the cutting loop shortens a
// long word by that much on each pass.
QStringList ZawinLinie(const QString& text, int width)
{
    QStringList linie;
    QString linia;
    for (QString slowo : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!linia.isEmpty() && linia.size() + 1 + slowo.size() <= width) {
            linia += u' ' + slowo;
            continue;
        }
        if (!linia.isEmpty())
            linie << linia;
        while (slowo.size() > width) {
            linie << slowo.left(width);
            slowo.remove(0, width);
        }
        // The tail of a cut word stays open, so the next word can still join it.
        linia = slowo;
    }
    // An empty text still gives one empty line, so the result is never an empty list.
    if (!linia.isEmpty() || linie.isEmpty())
        linie << linia;
    return linie;
}

TStep StepAfterCheck(update::TSprawdzResult r, bool moznaInstalowac)
{
    switch (r) {
    case update::srOK:
    case update::srUkryta:
        return moznaInstalowac ? TStep::AskToFetch : TStep::WaitForClose;
    case update::srBladPol:
    case update::srBrak:
        return TStep::WaitForClose;
    case update::srPrzerwano:
        break;
    }
    return TStep::End;
}

TStep StepAfterFetchQuestion(int ended, bool rollBackSet)
{
    // Fetching wins over rolling back. The roll-back flag is separate from the ended event because
    // StepEvents puts evAnuluj before evCofnij here: with both set, the wait reports evAnuluj.
    if (ended == evUpdate)
        return TStep::Fetch;
    return rollBackSet ? TStep::Wycofaj : TStep::End;
}

TStep StepAfterDownload(bool udane, bool autoZamkniecie)
{
    if (!udane)
        return TStep::WaitForClose;
    return autoZamkniecie ? TStep::AutoZamkniecie : TStep::AskToInstall;
}

TStep StepAfterInstallQuestion(int ended)
{
    if (ended == evUpdate)
        return TStep::Sukces;
    // An update is already prepared at this point, so both ways out drop it; any event but
    // evCofnij, a failed wait included, takes the plain cancel.
    return ended == evCofnij ? TStep::AnulujIWycofaj : TStep::Anuluj;
}

TStep StepAfterWaitingForClose(int ended)
{
    // Only the roll-back button rolls back: a wait that failed closes.
    return ended == evCofnij ? TStep::Wycofaj : TStep::End;
}

TButtons StepButtons(TStep k, bool cofniecieMozliwe)
{
    switch (k) {
    case TStep::Check:
    case TStep::Fetch:
        return {false, true, false};
    case TStep::AskToFetch:
    case TStep::AskToInstall:
        return {true, true, cofniecieMozliwe};
    case TStep::WaitForClose:
        return {false, true, cofniecieMozliwe};
    // AutoZamkniecie lands here and shows no buttons, although StepEvents still lets evAnuluj end
    // its wait.
    default:
        return {};
    }
}

std::vector<uint16_t> StepEvents(TStep k)
{
    switch (k) {
    case TStep::AskToFetch:
        // Cancel comes first here, so it beats a download chosen at the same moment; in
        // AskToInstall the order is reversed and the update wins.
        return {evAnuluj, evUpdate, evCofnij};
    case TStep::AskToInstall:
        return {evUpdate, evAnuluj, evCofnij};
    case TStep::WaitForClose:
        return {evAnuluj, evCofnij};
    case TStep::AutoZamkniecie:
        return {evAnuluj};
    default:
        return {};
    }
}

} // namespace klv05::ui
