#ifndef KLV05_UI_USERDATAFORM_H
#define KLV05_UI_USERDATAFORM_H

// TUserDataForm: the dialog that edits a device's data, in two kinds that share one layout:
//   - the user's data (TAdrISRec_UserData), caption "Dane urządzenia": bus address, serial
//     number, production date and comment;
//   - the maker's own data (TAdrISRec_AdrIS_MyData), caption "Dane urządzenia -
//     wewnętrzne!" under the banner "Dane wewnętrzne!!!": the same without the address.
// Enter presses "OK" anywhere but in the comment (where it starts a new line), Escape
// presses "Anuluj".
//
// Edytuj is what the device's UserData_Edytuj / MyData_Edytuj show through the bus master's
// window hooks (busmaster/window_hooks.h): the record fills the dialog, and only "OK" writes
// the dialog's values back into it.
//
// The rules that turn controls into record fields (address entries, the date, the serial
// number, the comment and its limit) are the plain functions below.

#include "protocol/records.h"

#include <QDate>
#include <QDialog>
#include <QString>

#include <cstdint>

class QComboBox;
class QDateEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

class TSpinEdit;

// ---- the dialogs' rules ----

// The address list's entry: the address in decimal, left-aligned in 3 characters, and in
// hexadecimal ("1   [0x01]", "200 [0xc8]").
QString AddressPositionText(int busAddress);
inline constexpr int kAddressPositionCount = 256;

// The dates the record can hold: its year is kept as year - 2000 in one byte.
QDate DataProdMin();
QDate DataProdMax();
// The picker's date for the record's fields; a record without a valid date (never set,
// erased) shows `zamiast` (the caller passes today), kept within the range above.
QDate DataProdDoDaty(uint8_t Y, uint8_t M, uint8_t D, const QDate& zamiast);
struct TDataProdPola
{
    uint8_t Y = 0; // year - 2000
    uint8_t M = 0;
    uint8_t D = 0;
};
// The record's fields from the picker's date (a date outside the range is clamped into it).
TDataProdPola DataDoDataProd(const QDate& data);

// The serial number the spin edit holds, rounded and kept within 0..0xFFFFFFFF.
uint32_t SerialZeSpin(double value);

// The comment. The record keeps at most 60 single-byte characters; the memo's line ends are
// kept as CR LF there (two characters each), as the device's data have always carried them.
inline constexpr int kKomentMax = 60;
QString CommentToRecord(const QString& memo);
QString KomentDoMemo(const QString& record);
// Characters the memo's text takes in the record (a character outside the basic plane
// counts once, a line end twice).
int CommentLength(const QString& memo);
// How many characters may still be typed (negative when the text is too long).
int KomentPozostalo(const QString& memo);
// The remaining-count label's text.
QString CommentRemainingText(const QString& memo);
// After `ile` characters were put in at `pozycja` of `memo` (the memo's text afterwards), how
// many of them stay so that the comment fits: the rest is cut from the end of what was put
// in, never between the two halves of a surrogate pair. A comment that fits keeps them all.
int KomentIleZostaje(const QString& memo, int position, int ile);

class TUserDataForm : public QDialog
{
    Q_OBJECT
public:
    enum class TRodzaj { UserData, InternalData };

    explicit TUserDataForm(TRodzaj rodzaj, QWidget* parent = nullptr);
    ~TUserDataForm() override;

    // Fills the controls from a record and writes their values back into one; Podaj leaves
    // the fields the dialog does not show (MagicByte) as they are.
    void Ustaw(const protocol::TAdrISRec_UserData& rec);
    void Podaj(protocol::TAdrISRec_UserData& rec) const;
    void Ustaw(const protocol::TAdrISRec_AdrIS_MyData& rec);
    void Podaj(protocol::TAdrISRec_AdrIS_MyData& rec) const;

    // Shows the dialog modally on the record, centred over `owner` (the active window when
    // none is given); on "OK" the record takes the dialog's values and the result is true,
    // otherwise the record is left as it was.
    static bool Edytuj(protocol::TAdrISRec_UserData& rec, QWidget* owner = nullptr);
    static bool Edytuj(protocol::TAdrISRec_AdrIS_MyData& rec, QWidget* owner = nullptr);

    TRodzaj Rodzaj() const { return FRodzaj; }

    // The controls, for the dialog's own tests. cbAdres and lBaner exist only in the kind
    // that shows them.
    QLabel* lBaner = nullptr;
    QComboBox* cbAdres = nullptr;
    TSpinEdit* seSerial = nullptr;
    QDateEdit* dtDataProd = nullptr;
    QPlainTextEdit* mKoment = nullptr;
    QLabel* lPozostalo = nullptr;
    QLabel* lUwaga = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bAnuluj = nullptr;
    storage::TQVDataStorageXml* QVDS = nullptr;

private:
    void SetSharedFields(uint32_t serial, uint8_t Y, uint8_t M, uint8_t D, const QString& koment);
    void CommentChanged(int position, int removed, int dodane);

    TRodzaj FRodzaj;
    bool FPrzycinam = false;
};

// The records' edit operation as the window layer gives it (the hooks UserDataEditor and
// MyDataEditor of busmaster/window_hooks.h call these).
bool Edytuj(protocol::TAdrISRec_UserData& rec, QWidget* owner = nullptr);
bool Edytuj(protocol::TAdrISRec_AdrIS_MyData& rec, QWidget* owner = nullptr);

} // namespace klv05::ui

#endif
