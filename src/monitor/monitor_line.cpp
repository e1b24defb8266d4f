/*
 * Turns a link record into a compact entry, and an entry into its text fields and its stored line.
 * RecordEntry copies what is needed out of the record, PolaWpisu splits the copied frame into
 * fields, and TNumbering joins a numbered head to the content built from those fields. The fixed
 * widths used here must agree with ColumnLine and with the length and saved-text code in
 * monitor_log.cpp.
 */
#include "monitor/monitor_line.h"

#include <QDateTime>

#include <array>

namespace klv05::monitor {
namespace {

// The number is formatted in lower case and then raised, so masks over these fields need
// upper-case hex digits.
QString ByteHex(unsigned v)
{
    return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// Pads but does not cut: 42 gives "....42", while 1234567 keeps its seven digits and moves the
// following columns by one.
QString KropkiDo6(int32_t n)
{
    return QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('.'));
}

bool MaRamke(const TWpisMonitora& w)
{
    return w.Zawartosc == TZawartosc::Ramka || w.Zawartosc == TZawartosc::Ramka2b;
}

// Whether the line shows the packet's fields: a request, or an end with an answer in it.
// A retransmission keeps its frame for the capture but its line shows none of it.
bool ShowsFields(const TWpisMonitora& w)
{
    if (!MaRamke(w) || w.Kierunek == 2)
        return false;
    // The head is address, command and a length of one or two bytes; the extra byte is the
    // checksum, so a frame without data still qualifies.
    const size_t glowa = w.Zawartosc == TZawartosc::Ramka2b ? 4 : 3;
    return size_t(w.Raw.size()) >= glowa + 1;
}

} // namespace

// The order is address, command, length, data, checksum. PolaWpisu and monitor_log.cpp read the
// bytes back by these positions, so a change here must be made there too.
QByteArray FrameBytes(const TPaczka& Paczka)
{
    const bool dwa = Paczka.typ == protocol::TTypPaczki::tp2b;
    // A one-byte length carries at most 255 data bytes; the frame on the wire is cut there.
    const uint16_t ile = dwa ? Paczka.IleDanych : std::min<uint16_t>(Paczka.IleDanych, 255);
    QByteArray b;
    b.reserve(ile + 5);
    b.append(char(Paczka.Adres));
    b.append(char(Paczka.Komenda));
    // Low byte first: 300 data bytes (0x012C) in a two-byte frame give 2C, then 01.
    b.append(char(ile & 0xFF));
    if (dwa)
        b.append(char(ile >> 8));
    b.append(reinterpret_cast<const char*>(Paczka.Dane.data()), ile);
    b.append(char(Paczka.crc));
    return b;
}

TWpisMonitora RecordEntry(const TAdrISDebugRec& Rec, qint64 TimeUs)
{
    TWpisMonitora w;
    w.Kierunek = Rec.Kierunek;
    // A request has no result yet, so it gets aeAnswer as a filler; Status means something only
    // when Kierunek is 0.
    w.Status = Rec.Kierunek == 0 ? Rec.Status : TQVAdrISEventSt::aeAnswer;
    w.NazwaUrz = Rec.NazwaUrz;
    w.TimeUs = Rec.TimeUs != 0 ? Rec.TimeUs : TimeUs;
    w.Adres = Rec.Adres;
    const bool surowe = Rec.Kierunek == 0
        && (Rec.Status == TQVAdrISEventSt::aeTimeOut || Rec.Status == TQVAdrISEventSt::aeRxdError);
    const bool noAnswer = Rec.Kierunek == 0
        && (Rec.Status == TQVAdrISEventSt::aePrzerwano || Rec.Status == TQVAdrISEventSt::aeBroadcastSent);
    if (surowe) {
        w.Zawartosc = TZawartosc::Surowe;
        // This constructor copies the bytes, so the entry does not depend on the record's buffer
        // after the call.
        if (Rec.Buf && Rec.BufCount > 0)
            w.Raw = QByteArray(reinterpret_cast<const char*>(Rec.Buf), Rec.BufCount);
    } else if (!noAnswer && Rec.Paczka) {
        w.Zawartosc = Rec.Paczka->typ == protocol::TTypPaczki::tp2b ? TZawartosc::Ramka2b
                                                                    : TZawartosc::Ramka;
        w.Raw = FrameBytes(*Rec.Paczka);
    }
    return w;
}

qint64 NowUs()
{
    return link::DebugTimeUs();
}

QString EventName(TQVAdrISEventSt Status)
{
    static const std::array<const char*, protocol::kEventStCount> names = {
        "OK   ", "TO   ", "RxdE ", "AdrE ", "KomNZ", "Przer", "Broad", "Error"};
    const auto i = static_cast<size_t>(Status);
    // The fallback is five characters wide as well, which keeps the columns in place for a value
    // outside the table.
    return i < names.size() ? QString::fromLatin1(names[i]) : QStringLiteral("?????");
}

QString LiteryStatusu(uint8_t Status)
{
    // Bit 7 first; a clear bit shows the second character.
    static const char litery[8][2] = {{'N', 'n'}, {'B', 'b'}, {'W', 'w'}, {'1', '0'},
                                      {'1', '0'}, {'1', '0'}, {'R', 'r'}, {'E', 'e'}};
    QString s(8, QLatin1Char(' '));
    // Index 0 tests bit 7 and index 7 tests bit 0. Status 0x82 gives "Nbw000Re".
    for (int i = 0; i < 8; ++i)
        s[i] = QLatin1Char(litery[i][(Status & (0x80 >> i)) ? 0 : 1]);
    return s;
}

QString CommandBits(uint8_t Komenda)
{
    QString s(8, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i) {
        if (Komenda & (0x80 >> i))
            s[i] = QLatin1Char('1');
    }
    return s;
}

QString RawText(const QByteArray& Raw)
{
    QString s = QStringLiteral("(RAW)  ile Rx: %1   ").arg(Raw.size(), 5);
    s.reserve(s.size() + Raw.size() * 3);
    for (const char c : Raw)
        s += ByteHex(uint8_t(c)) + QLatin1Char(' ');
    return s;
}

// The data count comes from the size of Raw, not from the length field. A one-byte-length request
// 05 41 02 0A 0B 7C has 6 - 3 - 1 = 2 data bytes and gives "05", "<41>01000001", " 02 " and "0A 0B
// [7C]".
TDebugFormPaczkaStr PolaWpisu(const TWpisMonitora& Wpis)
{
    TDebugFormPaczkaStr p;
    p.Event = EventName(Wpis.Status);
    if (!ShowsFields(Wpis))
        return p;
    const auto* b = reinterpret_cast<const uint8_t*>(Wpis.Raw.constData());
    const bool dwa = Wpis.Zawartosc == TZawartosc::Ramka2b;
    const int dataStart = dwa ? 4 : 3;
    const int ile = int(Wpis.Raw.size()) - dataStart - 1;
    p.Adres = ByteHex(b[0]);
    p.Komenda = QLatin1Char('<') + ByteHex(b[1]) + QLatin1Char('>')
        + (Wpis.Kierunek == 0 ? LiteryStatusu(b[1]) : CommandBits(b[1]));
    // Both forms take four characters: four hex digits here, two digits between spaces below, so
    // the data starts in the same column.
    if (dwa)
        p.IleD = QStringLiteral("%1").arg(b[2] | (b[3] << 8), 4, 16, QLatin1Char('0')).toUpper();
    else
        p.IleD = QLatin1Char(' ') + ByteHex(b[2]) + QLatin1Char(' ');
    QString data;
    data.reserve(ile * 3 + 5);
    for (int i = 0; i < ile; ++i) {
        if (i > 0)
            data += QLatin1Char(' ');
        data += ByteHex(b[dataStart + i]);
    }
    // The byte after the data is the checksum. With no data the field is just " [7C]", leading
    // space included.
    data += QStringLiteral(" [") + ByteHex(b[dataStart + ile]) + QLatin1Char(']');
    p.Dane = data;
    return p;
}

TRodzajLinii RodzajLinii(const TWpisMonitora& Wpis)
{
    switch (Wpis.Kierunek) {
    case 1:
        return rlTx;
    case 2:
        return rlTxR;
    default:
        return Wpis.Status == TQVAdrISEventSt::aeAnswer    ? rlRxOK
            : Wpis.Status == TQVAdrISEventSt::aeTimeOut ? rlRxTO
                                                         : rlRxOther;
    }
}

// The direction part is ten characters in all three cases, unless a device name is longer than
// five. Pola must come from the same entry, since ShowsFields looks at Wpis and the text is taken
// from Pola.
QString TrescLinii(const TWpisMonitora& Wpis, const TDebugFormPaczkaStr& Pola)
{
    QString s;
    switch (Wpis.Kierunek) {
    case 1:
        s = QStringLiteral("Tx  %1 ").arg(Wpis.NazwaUrz, 5);
        break;
    case 2:
        s = QStringLiteral("TxR       ");
        break;
    default:
        s = QStringLiteral("Rx  %1 ").arg(Pola.Event, 5);
        break;
    }
    if (ShowsFields(Wpis)) {
        s += Pola.Adres + QLatin1Char(' ') + Pola.Komenda + QLatin1Char(' ') + Pola.IleD
            + QStringLiteral("   ") + Pola.Dane;
    } else if (Wpis.Zawartosc == TZawartosc::Surowe) {
        s += RawText(Wpis.Raw);
    }
    return s;
}

QString GlowaLinii(int Rodzaj, int32_t NrLinii, int32_t NrTrans, const QTime& Time)
{
    return QString::number(Rodzaj) + QLatin1Char('|') + KropkiDo6(NrLinii)
        + QStringLiteral("  ") + KropkiDo6(NrTrans) + QStringLiteral("  ")
        + Time.toString(QStringLiteral("hh:mm:ss.zzz")) + QStringLiteral("  ");
}

QTime LocalTime(qint64 TimeUs)
{
    // The division drops the microseconds below a whole millisecond, the finest step the line
    // shows.
    return QDateTime::fromMSecsSinceEpoch(TimeUs / 1000).time();
}

// Built once, on the first call. The head takes 30 characters and the part up to the data 33 more,
// so the hex number of each data position stands right above its byte; any width changed in
// GlowaLinii or TrescLinii must be changed here too.
const QString& ColumnLine()
{
    static const QString linia = [] {
        QString s = QStringLiteral("Numer   Trans   hh:mm:ss.ms   IO  Event Ad <Km>76543210 _N__  ");
        for (unsigned v = 0; v < 256; ++v)
            s += QLatin1Char(' ') + ByteHex(v);
        return s;
    }();
    return linia;
}

int StoredLineKind(const QString& StoredLine)
{
    const qsizetype bar = StoredLine.indexOf(QLatin1Char('|'));
    // Covers both a missing bar and an empty kind. A number that does parse is returned as it is,
    // without a check against kRodzajeLinii.
    if (bar <= 0)
        return rlTxR;
    bool ok = false;
    const int kind = QStringView(StoredLine).left(bar).toInt(&ok);
    return ok ? kind : rlTxR;
}

QString StoredLineText(const QString& StoredLine)
{
    const qsizetype bar = StoredLine.indexOf(QLatin1Char('|'));
    // Cuts at the first bar, so bars inside a marker's own text survive.
    return bar < 0 ? StoredLine : StoredLine.mid(bar + 1);
}

QString TNumbering::Linia(const TWpisMonitora& Wpis, const TDebugFormPaczkaStr& Pola)
{
    // The request number is used as it stands, so Przyjmij has to see the entry first. A
    // retransmission or an end of exchange then shows the number of the latest request.
    const int32_t nr = CountLine();
    return GlowaLinii(RodzajLinii(Wpis), nr, FNrTrans, LocalTime(Wpis.TimeUs)) + TrescLinii(Wpis, Pola);
}

QString TNumbering::LiniaMarkera(const QString& Tekst, qint64 TimeUs)
{
    const int32_t nr = CountLine();
    return GlowaLinii(rlMarker, nr, FNrTrans, LocalTime(TimeUs)) + Tekst;
}

QString TNumbering::NextMarkerText()
{
    // Advances the marker counter alone; the line number is taken when LiniaMarkera makes the
    // line.
    return QStringLiteral("######################## %1").arg(++FNrMarkera);
}

} // namespace klv05::monitor
