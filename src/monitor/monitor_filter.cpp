#include "monitor/monitor_filter.h"

#include "xml/ansi_codepage.h"
#include "xml/qvXML.h"

namespace klv05::monitor {
namespace {

QString BezBialychZnakow(const QString& s)
{
    QString r;
    r.reserve(s.size());
    for (const QChar c : s) {
        if (!c.isSpace())
            r += c;
    }
    return r;
}

bool WarunekPrzechodzi(const TWarunekFiltra& w, const QString& pole, bool wielkie = false)
{
    return PasujeListaMasek(pole, w.Maska, wielkie);
}

// The ticked conditions in order; the first that fails rejects. False also when none is
// ticked (*zaden set then).
bool WszystkieTakie(std::initializer_list<std::pair<const TWarunekFiltra*, const QString*>> warunki,
                    bool pierwszyEvent, bool& zaden)
{
    zaden = true;
    bool pierwszy = true;
    for (const auto& [w, pole] : warunki) {
        const bool wielkie = pierwszy && pierwszyEvent;
        pierwszy = false;
        if (!w->Wlaczony)
            continue;
        zaden = false;
        if (!WarunekPrzechodzi(*w, *pole, wielkie))
            return false;
    }
    return !zaden;
}

// Characters of n in decimal (a sign included), at least min; without building the text,
// since it runs for every line taken in.
int CyfrMin(qint64 n, int min)
{
    int cyfry = n < 0 ? 2 : 1;
    for (quint64 v = n < 0 ? quint64(0) - quint64(n) : quint64(n); v >= 10; v /= 10)
        ++cyfry;
    return std::max(min, cyfry);
}

} // namespace

bool PasujeMaska(QStringView Tekst, QStringView Maska)
{
    // Greedy with one back-track point: the last "*" seen and where its run ended so far.
    qsizetype t = 0, m = 0;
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

bool PasujeListaMasek(const QString& Tekst, const QString& Maski, bool WielkieLitery)
{
    QString tekst = BezBialychZnakow(Tekst);
    QString maski = BezBialychZnakow(Maski);
    if (WielkieLitery) {
        tekst = tekst.toUpper();
        maski = maski.toUpper();
    }
    for (const QStringView maska : QStringView(maski).split(QLatin1Char(','))) {
        if (maska.isEmpty())
            continue;
        if (maska.front() == QLatin1Char('!')) {
            const QStringView reszta = maska.mid(1);
            if (reszta.isEmpty())
                continue;
            if (!PasujeMaska(tekst, reszta))
                return true;
        } else if (PasujeMaska(tekst, maska)) {
            return true;
        }
    }
    return false;
}

bool TStanFiltra::Akceptuj(const TUstawieniaFiltra& Ust, uint8_t Kierunek, const TDebugFormPaczkaStr& Pola)
{
    bool zaden = true;
    if (Kierunek != 0) {
        if (!Ust.Tx)
            return true;
        const bool ok = WszystkieTakie({{&Ust.TxAdres, &Pola.Adres},
                                        {&Ust.TxKmd, &Pola.Komenda},
                                        {&Ust.TxIleD, &Pola.IleD},
                                        {&Ust.TxD, &Pola.Dane}},
                                       false, zaden);
        if (ok)
            FAkceptujNextRx = true;
        return ok;
    }
    if (!Ust.Rx) {
        FAkceptujNextRx = false;
        return true;
    }
    if (Ust.TxWymAkc && FAkceptujNextRx) {
        FAkceptujNextRx = false;
        return true;
    }
    const bool ok = WszystkieTakie({{&Ust.RxEvent, &Pola.Event},
                                    {&Ust.RxAdres, &Pola.Adres},
                                    {&Ust.RxKmd, &Pola.Komenda},
                                    {&Ust.RxIleD, &Pola.IleD},
                                    {&Ust.RxD, &Pola.Dane}},
                                   true, zaden);
    if (ok)
        FAkceptujNextRx = false;
    return ok;
}

int ZnajdzMarker(int IleWierszy, int Zaznaczony, bool Naprzod, const std::function<bool(int)>& JestMarkerem)
{
    if (IleWierszy <= 0)
        return -1;
    const bool brak = Zaznaczony < 0 || Zaznaczony >= IleWierszy;
    if (Naprzod) {
        for (int i = brak ? 0 : Zaznaczony + 1; i < IleWierszy; ++i) {
            if (JestMarkerem(i))
                return i;
        }
    } else {
        for (int i = brak ? IleWierszy - 1 : Zaznaczony - 1; i >= 0; --i) {
            if (JestMarkerem(i))
                return i;
        }
    }
    return -1;
}

TRamkaLinii RamkaLinii(const TWpisMonitora& Wpis, bool OznaczReset, bool OznaczError)
{
    const bool ramka = Wpis.Zawartosc == TZawartosc::Ramka || Wpis.Zawartosc == TZawartosc::Ramka2b;
    // Only a line that shows the status letters (a whole frame) gets a frame.
    const qsizetype minimum = Wpis.Zawartosc == TZawartosc::Ramka2b ? 5 : 4;
    if (Wpis.Kierunek != 0 || Wpis.Status != TQVAdrISEventSt::aeAnswer || !ramka || Wpis.Bajty.size() < minimum)
        return TRamkaLinii::Brak;
    const auto status = uint8_t(Wpis.Bajty[1]);
    if (OznaczReset && (status & 0x02))
        return TRamkaLinii::Reset;
    if (OznaczError && (status & 0x01))
        return TRamkaLinii::Error;
    return TRamkaLinii::Brak;
}

int DlugoscTresci(const TWpisMonitora& Wpis)
{
    const int kierunek = Wpis.Kierunek == 1 ? 5 + std::max<int>(5, int(Wpis.NazwaUrz.size())) : 10;
    const bool ramka = Wpis.Zawartosc == TZawartosc::Ramka || Wpis.Zawartosc == TZawartosc::Ramka2b;
    const int glowa = Wpis.Zawartosc == TZawartosc::Ramka2b ? 4 : 3;
    if (ramka && Wpis.Kierunek != 2 && Wpis.Bajty.size() >= glowa + 1) {
        const int ile = int(Wpis.Bajty.size()) - glowa - 1;
        // address, command with its bits, length, three spaces, data and [checksum]
        return kierunek + 2 + 1 + 12 + 1 + 4 + 3 + (ile > 0 ? 3 * ile + 4 : 5);
    }
    if (Wpis.Zawartosc == TZawartosc::Surowe)
        return kierunek + 18 + CyfrMin(Wpis.Bajty.size(), 5) + 3 * int(Wpis.Bajty.size());
    return kierunek;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void DopiszHex(QByteArray& out, uint8_t b)
{
    out.append(kHex[b >> 4]);
    out.append(kHex[b & 0x0F]);
}

// n in decimal, right-aligned in `width` characters filled with `fill`.
void DopiszLiczbe(QByteArray& out, qint64 n, int width, char fill)
{
    char buf[24];
    int len = 0;
    quint64 v = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    do {
        buf[len++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (n < 0)
        buf[len++] = '-';
    for (int i = len; i < width; ++i)
        out.append(fill);
    while (len > 0)
        out.append(buf[--len]);
}

void Dopisz2(QByteArray& out, int v)
{
    out.append(char('0' + v / 10));
    out.append(char('0' + v % 10));
}

} // namespace

void DopiszLinieAnsi(QByteArray& Out, const TWpisMonitora& Wpis, int32_t NrLinii, int32_t NrTrans,
                     const QTime& Czas)
{
    DopiszLiczbe(Out, NrLinii, 6, '.');
    Out.append("  ", 2);
    DopiszLiczbe(Out, NrTrans, 6, '.');
    Out.append("  ", 2);
    Dopisz2(Out, Czas.hour());
    Out.append(':');
    Dopisz2(Out, Czas.minute());
    Out.append(':');
    Dopisz2(Out, Czas.second());
    Out.append('.');
    DopiszLiczbe(Out, Czas.msec(), 3, '0');
    Out.append("  ", 2);

    switch (Wpis.Kierunek) {
    case 1: {
        Out.append("Tx  ", 4);
        for (qsizetype i = Wpis.NazwaUrz.size(); i < 5; ++i)
            Out.append(' ');
        Out.append(xml::EncodeAnsi(Wpis.NazwaUrz));
        Out.append(' ');
        break;
    }
    case 2:
        Out.append("TxR       ", 10);
        break;
    default:
        Out.append("Rx  ", 4);
        Out.append(NazwaEventu(Wpis.Status).toLatin1());
        Out.append(' ');
        break;
    }

    const auto* b = reinterpret_cast<const uint8_t*>(Wpis.Bajty.constData());
    const bool ramka = Wpis.Zawartosc == TZawartosc::Ramka || Wpis.Zawartosc == TZawartosc::Ramka2b;
    const bool dwa = Wpis.Zawartosc == TZawartosc::Ramka2b;
    const int glowa = dwa ? 4 : 3;
    if (ramka && Wpis.Kierunek != 2 && Wpis.Bajty.size() >= glowa + 1) {
        const int ile = int(Wpis.Bajty.size()) - glowa - 1;
        DopiszHex(Out, b[0]);
        Out.append(" <", 2);
        DopiszHex(Out, b[1]);
        Out.append('>');
        if (Wpis.Kierunek == 0)
            Out.append(LiteryStatusu(b[1]).toLatin1());
        else
            Out.append(BityKomendy(b[1]).toLatin1());
        Out.append(' ');
        if (dwa) {
            DopiszHex(Out, b[3]);
            DopiszHex(Out, b[2]);
        } else {
            Out.append(' ');
            DopiszHex(Out, b[2]);
            Out.append(' ');
        }
        Out.append("   ", 3);
        for (int i = 0; i < ile; ++i) {
            if (i > 0)
                Out.append(' ');
            DopiszHex(Out, b[glowa + i]);
        }
        Out.append(" [", 2);
        DopiszHex(Out, b[glowa + ile]);
        Out.append(']');
    } else if (Wpis.Zawartosc == TZawartosc::Surowe) {
        Out.append("(RAW)  ile Rx: ", 15);
        DopiszLiczbe(Out, Wpis.Bajty.size(), 5, ' ');
        Out.append("   ", 3);
        for (qsizetype i = 0; i < Wpis.Bajty.size(); ++i) {
            DopiszHex(Out, b[i]);
            Out.append(' ');
        }
    }
}

int DlugoscGlowy(int32_t NrLinii, int32_t NrTrans)
{
    return CyfrMin(NrLinii, 6) + 2 + CyfrMin(NrTrans, 6) + 2 + 12 + 2;
}

// ---- settings string ----

namespace {

void ZapiszBool(xml::TqvXMLNode& n, const char* nazwa, bool v)
{
    n.Append(QString::fromLatin1(nazwa), v);
}

void ZapiszTekst(xml::TqvXMLNode& n, const char* nazwa, const QString& v)
{
    n.Append(QString::fromLatin1(nazwa), v);
}

void CzytajBool(const xml::TqvXMLNode& n, const char* nazwa, bool& v)
{
    v = n.NodeValueDf(QString::fromLatin1(nazwa), v);
}

void CzytajInt(const xml::TqvXMLNode& n, const char* nazwa, int& v)
{
    const int64_t r = n.NodeValueDf(QString::fromLatin1(nazwa), int64_t(v));
    if (r >= INT32_MIN && r <= INT32_MAX)
        v = int(r);
}

void CzytajTekst(const xml::TqvXMLNode* n, const char* nazwa, QString& v)
{
    v = n ? n->NodeValueDf(QString::fromLatin1(nazwa), QString()) : QString();
}

} // namespace

QString ZapiszUstawieniaMonitora(const TUstawieniaMonitora& u)
{
    xml::TqvXML doc(true);
    doc.SetSaveEmptyNode(true);
    xml::TqvXMLNode& n = *doc.Append(QStringLiteral("DebugForm"));
    n.Append(QStringLiteral("Left"), u.Left);
    n.Append(QStringLiteral("Top"), u.Top);
    n.Append(QStringLiteral("Width"), u.Width);
    n.Append(QStringLiteral("Height"), u.Height);
    ZapiszBool(n, "cbUstNewest", u.UstNewest);
    ZapiszBool(n, "cbStayOnTop", u.StayOnTop);
    ZapiszBool(n, "cbFiltr", u.Filtr);
    const TUstawieniaFiltra& f = u.Filtry;
    ZapiszBool(n, "cbFiltrTx", f.Tx);
    ZapiszBool(n, "cbFiltrTxWymAkc", f.TxWymAkc);
    ZapiszBool(n, "cbFiltrTxAdres", f.TxAdres.Wlaczony);
    ZapiszBool(n, "cbFiltrTxKmd", f.TxKmd.Wlaczony);
    ZapiszBool(n, "cbFiltrTxIleD", f.TxIleD.Wlaczony);
    ZapiszBool(n, "cbFiltrTxD", f.TxD.Wlaczony);
    ZapiszTekst(n, "eFiltrTxAdres", f.TxAdres.Maska);
    ZapiszTekst(n, "eFiltrTxKmd", f.TxKmd.Maska);
    ZapiszTekst(n, "eFiltrTxIleD", f.TxIleD.Maska);
    ZapiszTekst(n, "eFiltrTxD", f.TxD.Maska);
    ZapiszBool(n, "cbFiltrRx", f.Rx);
    ZapiszBool(n, "cbFiltrRxEvent", f.RxEvent.Wlaczony);
    ZapiszBool(n, "cbFiltrRxAdres", f.RxAdres.Wlaczony);
    ZapiszBool(n, "cbFiltrRxKmd", f.RxKmd.Wlaczony);
    ZapiszBool(n, "cbFiltrRxIleD", f.RxIleD.Wlaczony);
    ZapiszBool(n, "cbFiltrRxD", f.RxD.Wlaczony);
    ZapiszTekst(n, "eFiltrRxEv", f.RxEvent.Maska);
    ZapiszTekst(n, "eFiltrRxAdres", f.RxAdres.Maska);
    ZapiszTekst(n, "eFiltrRxKmd", f.RxKmd.Maska);
    ZapiszTekst(n, "eFiltrRxIleD", f.RxIleD.Maska);
    ZapiszTekst(n, "eFiltrRxD", f.RxD.Maska);
    ZapiszBool(n, "cbMarkeryDef", u.MarkeryDef);
    xml::TqvXMLNode& m = *n.Append(QStringLiteral("MarkeryDef"));
    for (int i = 0; i < 4; ++i)
        m.Append(QStringLiteral("m%1").arg(i + 1), u.Markery[size_t(i)]);
    ZapiszBool(n, "cbOznaczReset", u.OznaczReset);
    ZapiszBool(n, "cbOznaczError", u.OznaczError);
    return doc.SaveToString();
}

void CzytajUstawieniaMonitora(const QString& Tekst, TUstawieniaMonitora& u)
{
    xml::TqvXML doc(true);
    const xml::TqvXMLNode* n = nullptr;
    if (!Tekst.isEmpty() && doc.LoadFromString(Tekst))
        n = doc.MainNode().NodeByName(QStringLiteral("DebugForm"));
    TUstawieniaFiltra& f = u.Filtry;
    if (n) {
        CzytajInt(*n, "Left", u.Left);
        CzytajInt(*n, "Top", u.Top);
        CzytajInt(*n, "Width", u.Width);
        CzytajInt(*n, "Height", u.Height);
        CzytajBool(*n, "cbUstNewest", u.UstNewest);
        CzytajBool(*n, "cbStayOnTop", u.StayOnTop);
        CzytajBool(*n, "cbFiltr", u.Filtr);
        CzytajBool(*n, "cbFiltrTx", f.Tx);
        CzytajBool(*n, "cbFiltrTxWymAkc", f.TxWymAkc);
        CzytajBool(*n, "cbFiltrTxAdres", f.TxAdres.Wlaczony);
        CzytajBool(*n, "cbFiltrTxKmd", f.TxKmd.Wlaczony);
        CzytajBool(*n, "cbFiltrTxIleD", f.TxIleD.Wlaczony);
        CzytajBool(*n, "cbFiltrTxD", f.TxD.Wlaczony);
        CzytajBool(*n, "cbFiltrRx", f.Rx);
        CzytajBool(*n, "cbFiltrRxEvent", f.RxEvent.Wlaczony);
        CzytajBool(*n, "cbFiltrRxAdres", f.RxAdres.Wlaczony);
        CzytajBool(*n, "cbFiltrRxKmd", f.RxKmd.Wlaczony);
        CzytajBool(*n, "cbFiltrRxIleD", f.RxIleD.Wlaczony);
        CzytajBool(*n, "cbFiltrRxD", f.RxD.Wlaczony);
        CzytajBool(*n, "cbMarkeryDef", u.MarkeryDef);
        CzytajBool(*n, "cbOznaczReset", u.OznaczReset);
        CzytajBool(*n, "cbOznaczError", u.OznaczError);
    }
    CzytajTekst(n, "eFiltrTxAdres", f.TxAdres.Maska);
    CzytajTekst(n, "eFiltrTxKmd", f.TxKmd.Maska);
    CzytajTekst(n, "eFiltrTxIleD", f.TxIleD.Maska);
    CzytajTekst(n, "eFiltrTxD", f.TxD.Maska);
    CzytajTekst(n, "eFiltrRxEv", f.RxEvent.Maska);
    CzytajTekst(n, "eFiltrRxAdres", f.RxAdres.Maska);
    CzytajTekst(n, "eFiltrRxKmd", f.RxKmd.Maska);
    CzytajTekst(n, "eFiltrRxIleD", f.RxIleD.Maska);
    CzytajTekst(n, "eFiltrRxD", f.RxD.Maska);
    const xml::TqvXMLNode* m = n ? n->NodeByName(QStringLiteral("MarkeryDef")) : nullptr;
    for (int i = 0; i < 4; ++i)
        CzytajTekst(m, QStringLiteral("m%1").arg(i + 1).toLatin1().constData(), u.Markery[size_t(i)]);
}

QRect PoprawPolozenieMonitora(QRect Okno, const QRect& Pulpit)
{
    if (Okno.bottom() < Pulpit.top() || Okno.top() > Pulpit.bottom())
        Okno.moveTop(0);
    if (Okno.right() < Pulpit.left() || Okno.left() > Pulpit.right())
        Okno.moveLeft(0);
    return Okno;
}

} // namespace klv05::monitor
