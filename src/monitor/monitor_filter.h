#ifndef KLV05_MONITOR_MONITOR_FILTER_H
#define KLV05_MONITOR_MONITOR_FILTER_H

// What the monitor window decides without showing anything: which records its filter lets
// through (wildcard masks over the text fields of a record), where the next marker is, how
// long a line is, and the window's settings string that travels with the link.

#include "monitor/monitor_line.h"

#include <QByteArray>
#include <QRect>
#include <QTime>
#include <QString>
#include <QStringView>

#include <array>
#include <functional>

namespace klv05::monitor {

// One mask against a whole text: "?" one character, "*" any run (also none), anything else
// itself, letter case included.
bool PasujeMaska(QStringView Tekst, QStringView Maska);

// A comma-separated list of masks against a text, both with every white-space character
// removed (for the event field also upper-cased). "!" in front negates a mask; empty masks
// are skipped; the text passes when any mask passes, and nothing passes a list without a
// usable mask.
bool PasujeListaMasek(const QString& Tekst, const QString& Maski, bool WielkieLitery = false);

// One condition of the filter: its check box and its mask edit.
struct TWarunekFiltra
{
    bool Wlaczony = false;
    QString Maska;
};

// The filter panel as the user set it.
struct TUstawieniaFiltra
{
    bool Tx = false;       // "Tx:"
    bool TxWymAkc = false; // "Wymuś akceptacje odpowiedzi"
    TWarunekFiltra TxAdres, TxKmd, TxIleD, TxD;
    bool Rx = false;       // "Rx:"
    TWarunekFiltra RxEvent, RxAdres, RxKmd, RxIleD, RxD;
};

// The filter's memory between a request and its answer.
class TStanFiltra
{
public:
    // Whether the record of this direction (1, 2 requests; 0 the end of an exchange) with
    // these fields is shown. An accepted request lets its answer through when asked to.
    bool Akceptuj(const TUstawieniaFiltra& Ust, uint8_t Kierunek, const TDebugFormPaczkaStr& Pola);
    bool AkceptujNextRx() const { return FAkceptujNextRx; }

private:
    bool FAkceptujNextRx = false;
};

// The row of the next marker after Zaznaczony (from the first row when none, -1), or the
// previous one before it (from the last row when none); -1 when there is none.
int ZnajdzMarker(int IleWierszy, int Zaznaczony, bool Naprzod, const std::function<bool(int)>& JestMarkerem);

// The frame around a kind 2 line: the answer's status reports a reset (red, wins) or an
// error (fuchsia), each only when its marking is on.
enum class TRamkaLinii { Brak, Reset, Error };
TRamkaLinii RamkaLinii(const TWpisMonitora& Wpis, bool OznaczReset, bool OznaczError);

// The number of characters of TrescLinii for an entry, without building it.
int DlugoscTresci(const TWpisMonitora& Wpis);
// The number of characters of GlowaLinii without its "<kind>|".
int DlugoscGlowy(int32_t NrLinii, int32_t NrTrans);

// The displayed text of an entry's line (GlowaLinii without "<kind>|", then TrescLinii),
// appended to Out in Windows-1250, as a saved log holds it; built without a QString, for
// saving logs of millions of lines.
void DopiszLinieAnsi(QByteArray& Out, const TWpisMonitora& Wpis, int32_t NrLinii, int32_t NrTrans,
                     const QTime& Czas);

// The monitor window's settings, as the link keeps them between windows.
struct TUstawieniaMonitora
{
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool UstNewest = false, StayOnTop = false, Filtr = false;
    TUstawieniaFiltra Filtry;
    bool MarkeryDef = false;
    std::array<QString, 4> Markery;
    bool OznaczReset = true, OznaczError = true;
};

// The compact XML document <DebugForm>...</DebugForm>.
QString ZapiszUstawieniaMonitora(const TUstawieniaMonitora& Ust);
// Reads what the string holds over Ust: a missing or unreadable number or Boolean leaves
// the value, a missing text empties it (an empty or broken string empties all texts).
void CzytajUstawieniaMonitora(const QString& Tekst, TUstawieniaMonitora& Ust);
// A window lying wholly above or below the desktop goes to top 0, one wholly left or right
// of it to left 0.
QRect PoprawPolozenieMonitora(QRect Okno, const QRect& Pulpit);

} // namespace klv05::monitor

#endif
