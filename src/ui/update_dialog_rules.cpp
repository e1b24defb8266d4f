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
QString WholeAndHundredth(int64_t bajty, int64_t jednostka, const QString& separator, const char* nazwa)
{
    int64_t cale = bajty / jednostka;
    const int64_t setne = std::llround(double(bajty % jednostka) / double(jednostka) * 100.0);
    QString ulamek;
    if (setne >= 100) {
        ++cale;
        ulamek = separator + QStringLiteral("00");
    } else if (setne > 0) {
        ulamek = separator + QStringLiteral("%1").arg(setne, 2, 10, QChar(u'0'));
    }
    return QStringLiteral("%1%2 %3").arg(cale).arg(ulamek, QString::fromLatin1(nazwa));
}

QString FileNamePart(const QString& sciezka)
{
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
    default:
        return {};
    }
}

QString ZapisLinii(const TLogLinia& linia)
{
    return QStringLiteral("%1;%2").arg(linia.Typ).arg(linia.Tekst);
}

TLogLinia OdczytLinii(const QString& item)
{
    const qsizetype i = item.indexOf(u';');
    if (i < 0)
        return {lNorm, item};
    bool ok = false;
    const int typ = item.left(i).toInt(&ok);
    return {ok ? typ : int(lNorm), item.mid(i + 1)};
}

QString ZDodanymOK(const QString& item)
{
    return item + QStringLiteral("OK");
}

QString ZBledemZamiastOK(const QString& item)
{
    if (!item.endsWith(QStringLiteral("OK")))
        return item;
    return item.chopped(2) + QStringLiteral("Błąd");
}

QString ZBledem(const QString& item)
{
    if (item.endsWith(QStringLiteral("OK")))
        return ZBledemZamiastOK(item);
    return item + QStringLiteral("Błąd");
}

QString TekstRozmiaru(int64_t bajty, const QString& separator)
{
    constexpr int64_t kKB = 1024;
    constexpr int64_t kMB = kKB * 1024;
    constexpr int64_t kGB = kMB * 1024;
    if (bajty >= kGB)
        return WholeAndHundredth(bajty, kGB, separator, "GB");
    if (bajty >= kMB)
        return WholeAndHundredth(bajty, kMB, separator, "MB");
    if (bajty >= kKB)
        return QStringLiteral("%1 KB").arg(bajty / kKB);
    return QStringLiteral("%1 b").arg(bajty);
}

std::vector<TLogLinia> ZawartoscAktualizacji(const std::vector<std::unique_ptr<update::TUpdPlik>>& pliki,
                                             TLogTyp plik, TLogTyp zmiany)
{
    std::vector<TLogLinia> linie;
    linie.push_back({lNorm, QStringLiteral("Zawartość aktualizacji:")});
    const int ile = int(pliki.size());
    for (int i = 0; i < ile; ++i) {
        const update::TUpdPlik& p = *pliki[size_t(i)];
        linie.push_back({plik, QStringLiteral(" %1/%2: %3 (%4 -> %5)")
                                   .arg(i + 1, 2)
                                   .arg(ile)
                                   .arg(FileNamePart(p.Sciezka).toUpper(),
                                        p.StaraWersja.isEmpty() ? QStringLiteral("brak_pliku") : p.StaraWersja,
                                        p.NowaWersja)});
        if (p.ListaZmian.isEmpty())
            continue;
        linie.push_back({zmiany, QStringLiteral("     Lista zmian:")});
        for (const QString& zmiana : p.ListaZmian)
            linie.push_back({zmiany, QStringLiteral("         ") + zmiana});
    }
    linie.push_back({lNorm, QString()});
    return linie;
}

std::vector<TLogLinia> UwagiPoSprawdzeniu(const update::TQVUpdate& u, update::TSprawdzResult r)
{
    std::vector<TLogLinia> linie;
    if (r == update::srBladPol || r == update::srPrzerwano)
        return linie;
    if ((r == update::srOK || r == update::srUkryta) && !u.OfertaPodpisana())
        linie.push_back({lBlad, QStringLiteral("Aktualizacja nie jest podpisana przez producenta.")});
    for (const update::UpdateError& skipped : u.SkippedEntries())
        linie.push_back({lBlad, update::UpdateErrorText(skipped)});
    if (u.NotInstallable())
        linie.push_back({lBlad, update::UpdateErrorText(*u.NotInstallable())});
    return linie;
}

TLogLinia LiniaBleduPolaczenia(const QString& odmowa)
{
    if (odmowa.isEmpty())
        return {lBlad, QStringLiteral("Wystąpił błąd połączenia. Spróbuj później.")};
    return {lBlad, QStringLiteral("Aktualizacja odrzucona: ") + odmowa};
}

TLogLinia LiniaBleduPolaczenia(const std::optional<update::UpdateError>& blad)
{
    const bool odmowa = blad && update::GroupOf(blad->kind) == update::UpdateErrorGroup::Refused;
    return LiniaBleduPolaczenia(odmowa ? update::UpdateErrorText(*blad) : QString());
}

QStringList ZawinLinie(const QString& tekst, int szerokosc)
{
    QStringList linie;
    QString linia;
    for (QString slowo : tekst.split(u' ', Qt::SkipEmptyParts)) {
        if (!linia.isEmpty() && linia.size() + 1 + slowo.size() <= szerokosc) {
            linia += u' ' + slowo;
            continue;
        }
        if (!linia.isEmpty())
            linie << linia;
        while (slowo.size() > szerokosc) {
            linie << slowo.left(szerokosc);
            slowo.remove(0, szerokosc);
        }
        linia = slowo;
    }
    if (!linia.isEmpty() || linie.isEmpty())
        linie << linia;
    return linie;
}

TKrok KrokPoSprawdzeniu(update::TSprawdzResult r, bool moznaInstalowac)
{
    switch (r) {
    case update::srOK:
    case update::srUkryta:
        return moznaInstalowac ? TKrok::PytajOPobranie : TKrok::CzekajNaZamkniecie;
    case update::srBladPol:
    case update::srBrak:
        return TKrok::CzekajNaZamkniecie;
    case update::srPrzerwano:
        break;
    }
    return TKrok::Koniec;
}

TKrok KrokPoPytaniuOPobranie(int zakonczone, bool cofnijUstawione)
{
    if (zakonczone == evAktualizuj)
        return TKrok::Pobierz;
    return cofnijUstawione ? TKrok::Wycofaj : TKrok::Koniec;
}

TKrok KrokPoPobraniu(bool udane, bool autoZamkniecie)
{
    if (!udane)
        return TKrok::CzekajNaZamkniecie;
    return autoZamkniecie ? TKrok::AutoZamkniecie : TKrok::PytajOInstalacje;
}

TKrok KrokPoPytaniuOInstalacje(int zakonczone)
{
    if (zakonczone == evAktualizuj)
        return TKrok::Sukces;
    return zakonczone == evCofnij ? TKrok::AnulujIWycofaj : TKrok::Anuluj;
}

TKrok KrokPoCzekaniuNaZamkniecie(int zakonczone)
{
    // Only the roll-back button rolls back: a wait that failed closes.
    return zakonczone == evCofnij ? TKrok::Wycofaj : TKrok::Koniec;
}

TPrzyciski PrzyciskiKroku(TKrok k, bool cofniecieMozliwe)
{
    switch (k) {
    case TKrok::Sprawdz:
    case TKrok::Pobierz:
        return {false, true, false};
    case TKrok::PytajOPobranie:
    case TKrok::PytajOInstalacje:
        return {true, true, cofniecieMozliwe};
    case TKrok::CzekajNaZamkniecie:
        return {false, true, cofniecieMozliwe};
    default:
        return {};
    }
}

std::vector<uint16_t> ZdarzeniaKroku(TKrok k)
{
    switch (k) {
    case TKrok::PytajOPobranie:
        return {evAnuluj, evAktualizuj, evCofnij};
    case TKrok::PytajOInstalacje:
        return {evAktualizuj, evAnuluj, evCofnij};
    case TKrok::CzekajNaZamkniecie:
        return {evAnuluj, evCofnij};
    case TKrok::AutoZamkniecie:
        return {evAnuluj};
    default:
        return {};
    }
}

} // namespace klv05::ui
