#ifndef KLV05_MONITOR_MONITOR_FILTER_H
#define KLV05_MONITOR_MONITOR_FILTER_H

// Which records the monitor's filter lets through: wildcard masks over the text fields of a
// record, and the filter's memory between a request and its answer.

#include "monitor/monitor_line.h"

#include <QString>
#include <QStringView>

namespace klv05::monitor {

// One mask against a whole text: "?" one character, "*" any run (also none), anything else
// itself, letter case included.
bool MatchesMask(QStringView Tekst, QStringView Maska);

// A comma-separated list of masks against a text, both with every white-space character
// removed (for the event field also upper-cased). "!" in front negates a mask; empty masks
// are skipped; the text passes when any mask passes, and nothing passes a list without a
// usable mask.
bool MatchesMaskList(const QString& Tekst, const QString& Maski, bool IgnoreCase = false);

// One condition of the filter: its check box and its mask edit.
struct TWarunekFiltra
{
    bool Enabled = false;
    QString Maska;
};

// The filter panel as the user set it.
struct TFilterSettings
{
    bool Tx = false;       // "Tx:"
    bool TxWymAkc = false; // "Wymuś akceptacje odpowiedzi"
    TWarunekFiltra TxAddress, TxKmd, TxIleD, TxD;
    bool Rx = false;       // "Rx:"
    TWarunekFiltra RxEvent, RxAddress, RxKmd, RxIleD, RxD;
};

// The filter's memory between a request and its answer.
class TStanFiltra
{
public:
    // Whether the record of this direction (1, 2 requests; 0 the end of an exchange) with
    // these fields is shown. An accepted request lets its answer through when asked to.
    bool Akceptuj(const TFilterSettings& Ust, uint8_t Kierunek, const TDebugFormPaczkaStr& Pola);
    bool AkceptujNextRx() const { return FAkceptujNextRx; }

private:
    bool FAkceptujNextRx = false;
};

} // namespace klv05::monitor

#endif
