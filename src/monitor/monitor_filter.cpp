/*
 * Decides whether a monitor record is shown. Akceptuj picks the request or the answer side of the
 * settings and joins its ticked conditions with AND, while the masks inside one condition are
 * joined with OR. One flag carries the acceptance of a request over to a later end of exchange, so
 * records must be passed in the order they arrived.
 */
#include "monitor/monitor_filter.h"


namespace klv05::monitor {
namespace {

QString WithoutWhitespace(const QString& s)
{
    QString r;
    r.reserve(s.size());
    for (const QChar c : s) {
        if (!c.isSpace())
            r += c;
    }
    return r;
}

bool WarunekPrzechodzi(const TWarunekFiltra& w, const QString& pole, bool ignoreCase = false)
{
    return MatchesMaskList(pole, w.Maska, ignoreCase);
}

// The ticked conditions in order; the first that fails rejects. False also when none is
// ticked (*zaden set then).
bool AllTickedMatch(std::initializer_list<std::pair<const TWarunekFiltra*, const QString*>> warunki,
                    bool firstIsEvent, bool& noneTicked)
{
    noneTicked = true;
    bool first = true;
    for (const auto& [w, pole] : warunki) {
        // Case folding belongs to the first position, not to the first ticked condition, so the
        // position advances before an unticked entry is skipped.
        const bool ignoreCase = first && firstIsEvent;
        first = false;
        if (!w->Enabled)
            continue;
        noneTicked = false;
        if (!WarunekPrzechodzi(*w, *pole, ignoreCase))
            return false;
    }
    return !noneTicked;
}

} // namespace

bool MatchesMask(QStringView Tekst, QStringView Maska)
{
    // Greedy with one back-track point: the last "*" seen and where its run ended so far.
    qsizetype t = 0, m = 0;
    // On a mismatch the last "*" swallows one more character and matching resumes after it. Mask
    // "*AB" on "AAB": "A" matches, "B" fails at index 1, odKad becomes 1, and "AB" then matches to
    // the end.
    qsizetype gwiazdka = -1, odKad = 0;
    while (t < Tekst.size()) {
        if (m < Maska.size() && Maska[m] == QLatin1Char('*')) {
            while (m < Maska.size() && Maska[m] == QLatin1Char('*'))
                ++m;
            gwiazdka = m;
            odKad = t;
        } else if (m < Maska.size() && (Maska[m] == QLatin1Char('?') || Maska[m] == Tekst[t])) {
            ++m;
            ++t;
        } else if (gwiazdka >= 0) {
            m = gwiazdka;
            t = ++odKad;
        } else {
            return false;
        }
    }
    while (m < Maska.size() && Maska[m] == QLatin1Char('*'))
        ++m;
    return m == Maska.size();
}

bool MatchesMaskList(const QString& Tekst, const QString& Maski, bool IgnoreCase)
{
    // Removing white space from both sides makes the column spacing irrelevant: data "0A 0B [7C]"
    // is matched as "0A0B[7C]", so one byte takes two "?".
    QString text = WithoutWhitespace(Tekst);
    QString maski = WithoutWhitespace(Maski);
    if (IgnoreCase) {
        text = text.toUpper();
        maski = maski.toUpper();
    }
    for (const QStringView maska : QStringView(maski).split(QLatin1Char(','))) {
        if (maska.isEmpty())
            continue;
        if (maska.front() == QLatin1Char('!')) {
            const QStringView reszta = maska.mid(1);
            if (reszta.isEmpty())
                continue;
            if (!MatchesMask(text, reszta))
                return true;
        } else if (MatchesMask(text, maska)) {
            return true;
        }
    }
    return false;
}

bool TStanFiltra::Akceptuj(const TFilterSettings& Ust, uint8_t Kierunek, const TDebugFormPaczkaStr& Pola)
{
    bool noneTicked = true;
    if (Kierunek != 0) {
        if (!Ust.Tx)
            return true;
        const bool ok = AllTickedMatch({{&Ust.TxAddress, &Pola.Adres},
                                        {&Ust.TxKmd, &Pola.Komenda},
                                        {&Ust.TxIleD, &Pola.IleD},
                                        {&Ust.TxD, &Pola.Dane}},
                                       false, noneTicked);
        // Set whether or not TxWymAkc is on; that option is looked at when the answer comes.
        if (ok)
            FAkceptujNextRx = true;
        return ok;
    }
    if (!Ust.Rx) {
        FAkceptujNextRx = false;
        return true;
    }
    // The pass is used up by one answer, which skips the Rx conditions altogether.
    if (Ust.TxWymAkc && FAkceptujNextRx) {
        FAkceptujNextRx = false;
        return true;
    }
    const bool ok = AllTickedMatch({{&Ust.RxEvent, &Pola.Event},
                                    {&Ust.RxAddress, &Pola.Adres},
                                    {&Ust.RxKmd, &Pola.Komenda},
                                    {&Ust.RxIleD, &Pola.IleD},
                                    {&Ust.RxD, &Pola.Dane}},
                                   true, noneTicked);
    if (ok)
        FAkceptujNextRx = false;
    return ok;
}

} // namespace klv05::monitor
