#ifndef KLV05_UI_UPDATE_DIALOG_RULES_H
#define KLV05_UI_UPDATE_DIALOG_RULES_H

// The update dialog's rules without a window: the log's line types and how each is drawn,
// the size text, the lines listing an update, and where the conversation goes after each
// check result and each button (TUpdateThread walks these steps).

#include "update/QVUpdate.h"

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace klv05::ui {

// The log's line types (TUpdateDialogForm::TLogTyp).
enum TLogTyp {
    lNorm,
    lBlad,
    lJestAkt,
    lJestAkt_Plik,
    lJestAkt_UpdSize,
    aJestAkt_ChangeLog,
    lJestAkt_Ukr_Info,
    lJestAkt_Ukr,
    lJestAkt_Ukr_Plik,
    lJestAkt_Ukr_UpdSize,
    aJestAkt_Ukr_ChangeLog,
    lBrakAkt,
    lInfoAfterAkt
};

// How a line type is drawn; an invalid colour means the list's own.
struct TLogStyl
{
    QColor Tekst;
    QColor Tlo;
    bool Pogrubiony = false;
    bool Wysrodkowany = false;
};
TLogStyl StylLinii(int typ);

// One line of the log: its type and text. The list keeps it as "typ;tekst".
struct TLogLinia
{
    int Typ = lNorm;
    QString Tekst;
    bool operator==(const TLogLinia&) const = default;
};
QString EncodeLine(const TLogLinia& linia);
// The text before the first ";" is the type (0 when it is not a number); an item without
// ";" is all text, of type 0.
TLogLinia DecodeLine(const QString& item);

// "OK" appended to a line, and a trailing "OK" turned into "Błąd" (other lines unchanged).
QString ZDodanymOK(const QString& item);
QString WithErrorInsteadOfOK(const QString& item);
// A failed transfer's mark on its own line: a trailing "OK" becomes "Błąd", a line without
// one gets "Błąd" appended.
QString WithError(const QString& item);

// The download size: whole gigabytes / megabytes with the hundredth of the rest after the
// given decimal separator when it is not zero (a hundredth that rounds up to a whole unit
// is carried: "2,00 MB"), whole kilobytes, or bytes.
QString SizeText(int64_t bytes, const QString& separator);

// The contents of an update: the heading, one line per file (type `plik`) with its change
// list (type `zmiany`), and an empty line.
std::vector<TLogLinia> UpdateContents(const std::vector<std::unique_ptr<update::TUpdPlik>>& files,
                                             TLogTyp file, TLogTyp changes);

// What the engine adds after a check: the refused entries and why the update cannot be
// installed here; after an offer also whether it is unsigned.
std::vector<TLogLinia> NotesAfterCheck(const update::TQVUpdate& u, update::TSprawdzResult r);
// The line after a check that reached no offer because of a connection error, or because
// what the server sent was refused.
TLogLinia ConnectionErrorLine(const QString& refusal);
// The same from the check's error: a refusal is said, a server not reached is not.
TLogLinia ConnectionErrorLine(const std::optional<update::UpdateError>& error);

// Characters of the log's fixed-width font that fit its width at any window scale (the
// font scales with the window).
inline constexpr int kLogWidth = 68;
// A sentence of the updater split at spaces into lines of at most `szerokosc` characters;
// a word longer than that is cut. The dialog's own lines are short; the updater's reasons
// (a refused offer, a failed download) are not.
QStringList ZawinLinie(const QString& text, int width = kLogWidth);

// ---- the conversation ----

enum class TStep {
    Check,            // ask the server
    AskToFetch,     // an offer is shown: "Pobierz"?
    Fetch,            // download
    AskToInstall,   // downloaded: "Aktualizuj" or "Anuluj"
    AutoZamkniecie,     // downloaded: finish on our own
    WaitForClose, // nothing more to do but close (or roll back)
    Wycofaj,            // prepare a roll-back of the last update
    AnulujIWycofaj,     // drop the prepared update, then roll back
    Anuluj,             // drop the prepared update and close
    Sukces,             // prepared: the owner ends the program
    End              // close without anything prepared
};

// The dialog's events: the buttons, and the owner's close.
enum TZdarzenie : uint16_t { evUpdate = 1, evAnuluj = 2, evCofnij = 3 };

// An offer that cannot be installed here is shown but not offered for download.
TStep StepAfterCheck(update::TSprawdzResult r, bool moznaInstalowac);
// `zakonczone`: the event that ended the wait; `rollBackSet`: event 3 is set as well.
TStep StepAfterFetchQuestion(int ended, bool rollBackSet);
TStep StepAfterDownload(bool udane, bool autoZamkniecie);
TStep StepAfterInstallQuestion(int ended);
TStep StepAfterWaitingForClose(int ended);

// The buttons while waiting in a step (and while checking or downloading: "Przerwij" only).
struct TButtons
{
    bool Aktualizuj = false;
    bool Anuluj = false;
    bool Cofnij = false;
    bool operator==(const TButtons&) const = default;
};
TButtons StepButtons(TStep k, bool cofniecieMozliwe);
// The events a step waits for, in the order that decides which ended the wait.
std::vector<uint16_t> StepEvents(TStep k);

} // namespace klv05::ui

#endif
