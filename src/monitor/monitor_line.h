#ifndef KLV05_MONITOR_MONITOR_LINE_H
#define KLV05_MONITOR_MONITOR_LINE_H

// The protocol monitor's lines: the text of one link record (a first transmission, a
// retransmission, the end of an exchange) in fixed-width columns, as the monitor window
// shows it and klv05ctl monitor prints it. Plain functions and one small counter; no window.
//
// A stored line is "<kind>|<text>"; the kind picks the colour and the weight. The columns
// line up under ColumnHeaderLine().

#include "link/adris_link.h"

#include <QByteArray>
#include <QString>
#include <QTime>

namespace klv05::monitor {

using klv05::link::TAdrISDebugRec;
using protocol::TPaczka;
using protocol::TQVAdrISEventSt;

// Kinds of line.
enum TRodzajLinii : int {
    rlTx = 0,      // first transmission of a request
    rlTxR = 1,     // retransmission
    rlRxOK = 2,    // end of exchange with an answer
    rlRxTO = 3,    // end of exchange by timeout
    rlRxOther = 4,  // end of exchange with any other result
    rlMarker = 5,
};
inline constexpr int kRodzajeLinii = 6;

// The text form of one record, used for display and filtering.
struct TDebugFormPaczkaStr
{
    QString Event;
    QString Adres;
    QString Komenda;
    QString IleD;
    QString Dane;
};

// What the monitor keeps of one record: enough for its line and its capture record, a few
// dozen bytes, where the record itself (with its 64 KiB packet) lives only during the call.
enum class TZawartosc : uint8_t {
    None = 0,    // no bytes: an end without an answer (broadcast, interrupted)
    Ramka = 1,   // a frame as on the wire, one-byte length
    Ramka2b = 2, // a frame as on the wire, two-byte length (low byte first)
    Surowe = 3,  // the raw bytes received in the last transmission (timeout, receive error)
};
struct TWpisMonitora
{
    uint8_t Kierunek = 0; // 1 first transmission, 2 retransmission, 0 end of exchange
    TQVAdrISEventSt Status = TQVAdrISEventSt::aeAnswer;
    TZawartosc Zawartosc = TZawartosc::None;
    QString NazwaUrz;     // the sender's device name (shared with the sender's copy)
    qint64 TimeUs = 0;    // when the link saw it: microseconds since the epoch, UTC
    uint8_t Adres = 0;    // the address the exchange went to
    QByteArray Raw;     // the frame or the raw bytes, as Zawartosc says
};

// The entry for a record, at the time the link stamped it (at TimeUs, taken in now, when
// it carries none).
TWpisMonitora RecordEntry(const TAdrISDebugRec& Rec, qint64 TimeUs);
// A packet as its frame on the wire (without the link's byte inversion).
QByteArray FrameBytes(const TPaczka& Paczka);
// The current time for TimeUs.
qint64 NowUs();

// Five characters for each result ("OK   ", "TO   ", ...).
QString EventName(TQVAdrISEventSt Status);
// The bits of an answer's status byte from bit 7 down: N B W 1 1 1 R E, upper case when set,
// lower case (or 0) when clear.
QString LiteryStatusu(uint8_t Status);
// The bits of a request's command byte from bit 7 down as "0"/"1".
QString CommandBits(uint8_t Komenda);
// "(RAW)  ile Rx: %5d   " and the bytes, each as two hex digits and a space.
QString RawText(const QByteArray& Raw);

// The text form of an entry as the filter sees it: Event is always the result's name;
// address, command (or status letters), length and data only for a request and for an end
// of exchange that carries an answer.
TDebugFormPaczkaStr PolaWpisu(const TWpisMonitora& Wpis);

// The kind of the line an entry gives.
TRodzajLinii RodzajLinii(const TWpisMonitora& Wpis);
// The line after its head: direction, device name or result, and the fields (or the raw
// bytes after a timeout or a receive error).
QString TrescLinii(const TWpisMonitora& Wpis, const TDebugFormPaczkaStr& Pola);
// "<kind>|<line number>  <request number>  <hh:mm:ss.zzz>  ", numbers padded with "." to 6.
QString GlowaLinii(int Rodzaj, int32_t NrLinii, int32_t NrTrans, const QTime& Time);
// Local time of day of TimeUs.
QTime LocalTime(qint64 TimeUs);

// Header line of the columns (the window's bottom label, the first line of a saved log).
const QString& ColumnLine();

// A stored line's parts: its kind (1 when it has none) and the displayed text.
int StoredLineKind(const QString& StoredLine);
QString StoredLineText(const QString& StoredLine);

// Numbering of one log: lines, requests and numbered markers since the last clearing.
class TNumbering
{
public:
    // Counts a first transmission; call for every entry taken in, before any filter.
    void Przyjmij(const TWpisMonitora& Wpis)
    {
        if (Wpis.Kierunek == 1)
            ++FNrTrans;
    }
    // The next stored line ("<kind>|...") for an entry, numbering it.
    QString Linia(const TWpisMonitora& Wpis, const TDebugFormPaczkaStr& Pola);
    QString Linia(const TWpisMonitora& Wpis) { return Linia(Wpis, PolaWpisu(Wpis)); }
    // The next stored line of a numbered marker, numbering it.
    QString LiniaMarkera(const QString& Tekst, qint64 TimeUs);
    // Numbers a line whose text is made later (the window keeps the entry and its numbers).
    int32_t CountLine() { return ++FNrLinii; }
    // The text of the next numbered marker, numbering it: "######################## <n>".
    QString NextMarkerText();
    void Zeruj() { FNrLinii = FNrTrans = FNrMarkera = 0; }
    int32_t NrLinii() const { return FNrLinii; }
    int32_t NrTrans() const { return FNrTrans; }

private:
    int32_t FNrLinii = 0;
    int32_t FNrTrans = 0;
    int32_t FNrMarkera = 0;
};

} // namespace klv05::monitor

#endif
