/*
 * Works on monitor entries without building their display strings: it searches for markers, picks
 * the frame of a line, computes line lengths and writes the saved text. ContentLength, HeadLength
 * and DopiszLinieAnsi repeat the layout of GlowaLinii and TrescLinii in monitor_line.cpp, so a
 * change of format there has to be carried into all three.
 */
#include "monitor/monitor_log.h"

#include "xml/ansi_codepage.h"

namespace klv05::monitor {
namespace {

// Characters of n in decimal (a sign included), at least min; without building the text,
// since it runs for every line taken in.
int CyfrMin(qint64 n, int min)
{
    int cyfry = n < 0 ? 2 : 1;
    // Negating in unsigned arithmetic also works for the smallest qint64, whose positive value
    // does not fit the signed type.
    for (quint64 v = n < 0 ? quint64(0) - quint64(n) : quint64(n); v >= 10; v /= 10)
        ++cyfry;
    return std::max(min, cyfry);
}

} // namespace

// The search starts beside the selected row, never on it, and does not wrap round at the ends. A
// selection at or beyond RowCount counts as none.
int FindMarker(int RowCount, int Zaznaczony, bool Naprzod, const std::function<bool(int)>& IsMarker)
{
    if (RowCount <= 0)
        return -1;
    const bool noSelection = Zaznaczony < 0 || Zaznaczony >= RowCount;
    if (Naprzod) {
        for (int i = noSelection ? 0 : Zaznaczony + 1; i < RowCount; ++i) {
            if (IsMarker(i))
                return i;
        }
    } else {
        for (int i = noSelection ? RowCount - 1 : Zaznaczony - 1; i >= 0; --i) {
            if (IsMarker(i))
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
    if (Wpis.Kierunek != 0 || Wpis.Status != TQVAdrISEventSt::aeAnswer || !ramka || Wpis.Raw.size() < minimum)
        return TRamkaLinii::None;
    // Byte 0 is the address and byte 1 the status. Bits 0x02 and 0x01 are the ones LiteryStatusu
    // shows as R and E.
    const auto status = uint8_t(Wpis.Raw[1]);
    if (OznaczReset && (status & 0x02))
        return TRamkaLinii::Reset;
    if (OznaczError && (status & 0x01))
        return TRamkaLinii::Error;
    return TRamkaLinii::None;
}

int ContentLength(const TWpisMonitora& Wpis)
{
    // "Tx  " and the closing space make 5, and the name is padded to at least 5; the other two
    // directions are always 10.
    const int kierunek = Wpis.Kierunek == 1 ? 5 + std::max<int>(5, int(Wpis.NazwaUrz.size())) : 10;
    const bool ramka = Wpis.Zawartosc == TZawartosc::Ramka || Wpis.Zawartosc == TZawartosc::Ramka2b;
    const int glowa = Wpis.Zawartosc == TZawartosc::Ramka2b ? 4 : 3;
    if (ramka && Wpis.Kierunek != 2 && Wpis.Raw.size() >= glowa + 1) {
        const int ile = int(Wpis.Raw.size()) - glowa - 1;
        // address, command with its bits, length, three spaces, data and [checksum]
        return kierunek + 2 + 1 + 12 + 1 + 4 + 3 + (ile > 0 ? 3 * ile + 4 : 5);
    }
    // An answer with two data bytes: 10 + 2 + 1 + 12 + 1 + 4 + 3 + (3 * 2 + 4) = 43. Data and
    // checksum take 3 * n - 1 plus 5 characters, but without data there is no separator to save,
    // hence the separate 5.
    if (Wpis.Zawartosc == TZawartosc::Surowe)
        return kierunek + 18 + CyfrMin(Wpis.Raw.size(), 5) + 3 * int(Wpis.Raw.size());
    // The 18 is the 15 characters of "(RAW)  ile Rx: " plus the three spaces after the count; each
    // byte then takes two digits and a space.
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
void AppendNumber(QByteArray& out, qint64 n, int width, char fill)
{
    char buf[24];
    int len = 0;
    quint64 v = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    // Digits come out lowest first and are appended in reverse below. The loop runs at least once,
    // so zero gives "0".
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

// Expects 0 to 99; a larger value would give a character that is not a digit.
void Dopisz2(QByteArray& out, int v)
{
    out.append(char('0' + v / 10));
    out.append(char('0' + v % 10));
}

} // namespace

// Adds to whatever Out already holds and writes no line break, so the caller separates the lines.
void DopiszLinieAnsi(QByteArray& Out, const TWpisMonitora& Wpis, int32_t NrLinii, int32_t NrTrans,
                     const QTime& Time)
{
    AppendNumber(Out, NrLinii, 6, '.');
    Out.append("  ", 2);
    AppendNumber(Out, NrTrans, 6, '.');
    Out.append("  ", 2);
    Dopisz2(Out, Time.hour());
    Out.append(':');
    Dopisz2(Out, Time.minute());
    Out.append(':');
    Dopisz2(Out, Time.second());
    Out.append('.');
    AppendNumber(Out, Time.msec(), 3, '0');
    Out.append("  ", 2);

    switch (Wpis.Kierunek) {
    case 1: {
        Out.append("Tx  ", 4);
        for (qsizetype i = Wpis.NazwaUrz.size(); i < 5; ++i)
            Out.append(' ');
        // The name is the one part that may hold characters beyond ASCII, so it alone goes through
        // the code page conversion. The padding before it counts characters of the QString.
        Out.append(xml::EncodeAnsi(Wpis.NazwaUrz));
        Out.append(' ');
        break;
    }
    case 2:
        Out.append("TxR       ", 10);
        break;
    default:
        Out.append("Rx  ", 4);
        Out.append(EventName(Wpis.Status).toLatin1());
        Out.append(' ');
        break;
    }

    const auto* b = reinterpret_cast<const uint8_t*>(Wpis.Raw.constData());
    const bool ramka = Wpis.Zawartosc == TZawartosc::Ramka || Wpis.Zawartosc == TZawartosc::Ramka2b;
    const bool dwa = Wpis.Zawartosc == TZawartosc::Ramka2b;
    const int glowa = dwa ? 4 : 3;
    if (ramka && Wpis.Kierunek != 2 && Wpis.Raw.size() >= glowa + 1) {
        const int ile = int(Wpis.Raw.size()) - glowa - 1;
        DopiszHex(Out, b[0]);
        Out.append(" <", 2);
        DopiszHex(Out, b[1]);
        Out.append('>');
        if (Wpis.Kierunek == 0)
            Out.append(LiteryStatusu(b[1]).toLatin1());
        else
            Out.append(CommandBits(b[1]).toLatin1());
        Out.append(' ');
        if (dwa) {
            // The frame holds the low byte first but the text shows the high one first: bytes 2C
            // 01 are written as "012C".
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
        AppendNumber(Out, Wpis.Raw.size(), 5, ' ');
        Out.append("   ", 3);
        for (qsizetype i = 0; i < Wpis.Raw.size(); ++i) {
            DopiszHex(Out, b[i]);
            Out.append(' ');
        }
    }
}

int HeadLength(int32_t NrLinii, int32_t NrTrans)
{
    // Two numbers with two spaces after each, 12 characters of time and two more spaces: 30 as
    // long as both numbers fit in six characters.
    return CyfrMin(NrLinii, 6) + 2 + CyfrMin(NrTrans, 6) + 2 + 12 + 2;
}

} // namespace klv05::monitor
