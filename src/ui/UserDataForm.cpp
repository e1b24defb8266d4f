/*
 * Edits the serial number, production date, comment and, for user data, the bus address of a
 * device record. EditRecord drives it: Ustaw fills the controls, the dialog runs, and after "OK"
 * Podaj converts the controls back into the record. The conversions are free functions without
 * widgets, which keep values inside what the record can hold. The comment's limit is enforced
 * while editing: each change of the memo's document reaches CommentChanged, which cuts the surplus
 * and updates the remaining count, also when the program sets the text.
 */
#include "ui/UserDataForm.h"

#include "storage/QVDataStorageXML.h"
#include "ui/spin_edit.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace klv05::ui {

using protocol::TAdrISRec_AdrIS_MyData;
using protocol::TAdrISRec_UserData;

namespace {

// The largest 32-bit unsigned value; a double holds it, and each smaller serial number, exactly.
constexpr double kSerialMax = 4294967295.0;

// Characters of `text` as the record counts them: one per code point.
int UserDataCodePoints(QStringView text)
{
    // A high surrogate followed by a low one is skipped over as a pair and counts once, so a
    // letter and an emoji make 2 although they take three QChars. A surrogate without its partner
    // counts as one.
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

// The comment's memo asks for room for the whole comment (60 characters take two lines of
// about 32, a few line ends more), in its own font, so it follows the window scale.
class TKomentMemo : public QPlainTextEdit
{
public:
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        const int ramka = 2 * frameWidth() + 2 * int(document()->documentMargin());
        // The scroll bar's width is included from the start, so its appearance does not take room
        // from the 32 columns.
        return QSize(fm.horizontalAdvance(QString(32, u'x')) + ramka + verticalScrollBar()->sizeHint().width(),
                     fm.lineSpacing() * 4 + ramka);
    }
    QSize minimumSizeHint() const override
    {
        const QFontMetrics fm(font());
        const int ramka = 2 * frameWidth() + 2 * int(document()->documentMargin());
        return QSize(fm.horizontalAdvance(QString(16, u'x')) + ramka, fm.lineSpacing() * 2 + ramka);
    }
};

} // namespace

// ---- the dialogs' rules ----

QString AddressPositionText(int busAddress)
{
    return QString::asprintf("%-3d [0x%.2x]", busAddress, busAddress);
}

QDate DataProdMin()
{
    return QDate(2000, 1, 1);
}

QDate DataProdMax()
{
    // 2255 is 2000 + 255, the last year one byte can express, so any valid date built from the
    // record's bytes lies within the picker's range.
    return QDate(2255, 12, 31);
}

QDate DataProdDoDaty(uint8_t Y, uint8_t M, uint8_t D, const QDate& zamiast)
{
    // Validity is left to QDate: 24, 2, 30 names no day and gives `zamiast`, as do zero bytes,
    // since there is no month 0.
    const QDate d(2000 + Y, M, D);
    if (d.isValid())
        return d;
    // An invalid date has no sensible place in a comparison, so it is sorted out before the clamp.
    if (!zamiast.isValid())
        return DataProdMin();
    return std::clamp(zamiast, DataProdMin(), DataProdMax());
}

TDataProdPola DataDoDataProd(const QDate& data)
{
    // Clamping first keeps year - 2000 within 0..255, so the cast cannot wrap: 2024-03-05 gives
    // 24, 3, 5, and a date in 2300 gives 255, 12, 31.
    const QDate d = data.isValid() ? std::clamp(data, DataProdMin(), DataProdMax()) : DataProdMin();
    return {uint8_t(d.year() - 2000), uint8_t(d.month()), uint8_t(d.day())};
}

uint32_t SerialZeSpin(double value)
{
    // Written as a negated comparison because each comparison with NaN is false; `value <= 0`
    // would let NaN through to the rounding.
    if (!(value > 0)) // also NaN
        return 0;
    // Large values are caught before rounding, so the cast stays in range. Just below the limit,
    // 4294967294.6 rounds to 4294967295, which still fits.
    if (value >= kSerialMax)
        return 0xFFFFFFFFu;
    return uint32_t(std::llround(value));
}

QString CommentToRecord(const QString& memo)
{
    QString s = memo;
    // Expects bare LF line ends, as toPlainText gives them. A text that already has CR LF would
    // come out with CR CR LF.
    s.replace(u'\n', QStringLiteral("\r\n"));
    return s;
}

QString KomentDoMemo(const QString& record)
{
    QString s = record;
    // The pairs go first; replacing single CRs first would turn each CR LF into two line ends.
    // With this order "a", CR LF, "b", CR, "c" becomes three lines.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

int CommentLength(const QString& memo)
{
    // The line end is already one of the code points, so adding the number of LFs counts it twice:
    // "ab", LF, "cd" is 5 + 1 = 6, the length after CommentToRecord.
    return UserDataCodePoints(memo) + int(memo.count(u'\n'));
}

int KomentPozostalo(const QString& memo)
{
    return kKomentMax - CommentLength(memo);
}

QString CommentRemainingText(const QString& memo)
{
    // A negative remainder, possible for a text that is too long, is shown as 0.
    return QStringLiteral("Pozostało znaków: %1").arg(std::max(0, KomentPozostalo(memo)));
}

int KomentIleZostaje(const QString& memo, int position, int ile)
{
    // The position is clamped first because the limit for `ile` is computed from it; together they
    // keep every index below inside the memo.
    position = std::clamp(position, 0, int(memo.size()));
    ile = std::clamp(ile, 0, int(memo.size()) - position);
    // What is left for the insertion once the text around it is counted; taken from its start
    // (a paste of any length is walked once).
    int wolne = kKomentMax - CommentLength(memo.left(position)) - CommentLength(memo.mid(position + ile));
    int zostaje = 0;
    // Walks the insertion from its start and stops at the first character that no longer fits.
    // With 58 characters around it 2 are free: of "a", LF, "b" the "a" takes one, the LF needs
    // two, so the result is 1. If the surrounding text already fills the limit, the result is 0.
    while (zostaje < ile) {
        const QChar c = memo[position + zostaje];
        // Two lengths are kept apart: a surrogate pair moves the index by two units but uses up
        // one character. The test against `ile` keeps the look-ahead inside the insertion.
        const int jednostki =
            c.isHighSurrogate() && zostaje + 1 < ile && memo[position + zostaje + 1].isLowSurrogate() ? 2 : 1;
        const int chars = c == u'\n' ? 2 : 1;
        if (chars > wolne)
            break;
        wolne -= chars;
        zostaje += jednostki;
    }
    return zostaje;
}

// ---- the dialog ----

TUserDataForm::TUserDataForm(TRodzaj rodzaj, QWidget* parent) : QDialog(parent), FRodzaj(rodzaj)
{
    // The kind is fixed here: cbAdres and lUwaga are made for user data, lBaner for internal data,
    // and the others stay null. Code that touches them later has to test the pointer.
    const bool uzytkownika = rodzaj == TRodzaj::UserData;
    setObjectName(uzytkownika ? QStringLiteral("UserDataForm") : QStringLiteral("MyDataForm"));
    setWindowTitle(uzytkownika ? QStringLiteral("Dane urządzenia") : QStringLiteral("Dane urządzenia - wewnętrzne!"));
    setFont(WindowFont());

    // The widgets below are mostly created without a parent; they become the dialog's children
    // when they, or the layout holding them, join this one.
    auto* v = new QVBoxLayout(this);
    if (!uzytkownika) {
        lBaner = new QLabel(QStringLiteral("Dane wewnętrzne!!!"));
        lBaner->setObjectName(QStringLiteral("lBaner"));
        QFont f = WindowFont();
        f.setPointSize(14);
        f.setBold(true);
        lBaner->setFont(f);
        lBaner->setAlignment(Qt::AlignCenter);
        lBaner->setAutoFillBackground(true);
        lBaner->setFrameShape(QFrame::Box);
        lBaner->setMargin(4);
        QPalette p = lBaner->palette();
        p.setColor(QPalette::WindowText, Qt::red);
        p.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xC0));
        lBaner->setPalette(p);
        v->addWidget(lBaner);
    }

    auto* g = new QGridLayout;
    g->setColumnStretch(1, 1);
    int row = 0;
    // Adds one row and moves `row` on. The label's name is built from the buddy's, so the control
    // must have its object name before this is called.
    const auto label = [&](const QString& text, QWidget* buddy, Qt::Alignment align = Qt::AlignVCenter) {
        auto* l = new QLabel(text);
        l->setObjectName(QStringLiteral("l_") + buddy->objectName());
        l->setBuddy(buddy);
        g->addWidget(l, row, 0, align | Qt::AlignLeft);
        g->addWidget(buddy, row, 1);
        ++row;
    };
    if (uzytkownika) {
        cbAdres = new QComboBox;
        cbAdres->setObjectName(QStringLiteral("cbAdres"));
        cbAdres->setFont(FixedPitchFont());
        // Entries are added in order from 0, which makes the list index equal to the address;
        // Ustaw and Podaj rely on that.
        for (int a = 0; a < kAddressPositionCount; ++a)
            cbAdres->addItem(AddressPositionText(a));
        cbAdres->setMaxVisibleItems(16);
        label(QStringLiteral("Adres:"), cbAdres);
    }
    seSerial = new TSpinEdit;
    seSerial->setObjectName(QStringLiteral("seSerial"));
    seSerial->SetRange(0, kSerialMax);
    seSerial->SetDecimals(0);
    seSerial->SetStep(1);
    label(QStringLiteral("Numer seryjny:"), seSerial);

    dtDataProd = new QDateEdit;
    dtDataProd->setObjectName(QStringLiteral("dtDataProd"));
    dtDataProd->setDisplayFormat(QStringLiteral("yyyy.MM.dd"));
    dtDataProd->setDateRange(DataProdMin(), DataProdMax());
    dtDataProd->setCalendarPopup(true);
    label(QStringLiteral("Data produkcji:"), dtDataProd);

    mKoment = new TKomentMemo;
    mKoment->setObjectName(QStringLiteral("mKoment"));
    // Tab leaves the memo for the next control instead of being typed into the comment.
    mKoment->setTabChangesFocus(true);
    mKoment->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    label(QStringLiteral("Komentarz:"), mKoment, Qt::AlignTop);
    lPozostalo = new QLabel;
    lPozostalo->setObjectName(QStringLiteral("lPozostalo"));
    lPozostalo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    g->addWidget(lPozostalo, row++, 1);
    v->addLayout(g, 1);

    if (uzytkownika) {
        lUwaga = new QLabel(
            QStringLiteral("Ewentualne zmiany zostaną zastosowane po ponownym uruchomieniu urządzenia."));
        lUwaga->setObjectName(QStringLiteral("lUwaga"));
        lUwaga->setWordWrap(true);
        v->addWidget(lUwaga);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bOK = new QPushButton(QStringLiteral("OK"));
    bOK->setObjectName(QStringLiteral("bOK"));
    bAnuluj = new QPushButton(QStringLiteral("Anuluj"));
    bAnuluj->setObjectName(QStringLiteral("bAnuluj"));
    // Enter presses "OK" wherever the focus is (the comment keeps its own Enter); a
    // focused "Anuluj" still answers the space bar.
    bOK->setDefault(true);
    bOK->setAutoDefault(false);
    bAnuluj->setAutoDefault(false);
    buttons->addWidget(bOK);
    buttons->addWidget(bAnuluj);
    v->addLayout(buttons);
    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bAnuluj, &QPushButton::clicked, this, &QDialog::reject);

    // Connected once both the memo and the count label exist, as the slot uses both. No change has
    // been reported by then, so the next line sets the label for an empty comment.
    connect(mKoment->document(), &QTextDocument::contentsChange, this, &TUserDataForm::CommentChanged);
    lPozostalo->setText(CommentRemainingText(QString()));

    QVDS = new storage::TQVDataStorageXml(this);
    // The dialog keeps its place; its size follows its contents and the window scale.
    QVDS->SetZachowajSizeFormy(false);

}

TUserDataForm::~TUserDataForm() = default;

// Text beyond the limit is cut from the end of what was just put in (typed, pasted or
// dropped), so the comment never grows past what the record holds.
void TUserDataForm::CommentChanged(int position, int /*usuniete*/, int dodane)
{
    // removeSelectedText below changes the document and so calls this slot again before it
    // returns. The flag makes that inner call do nothing; the outer one updates the label at the
    // end.
    if (FPrzycinam)
        return;
    const QString text = mKoment->toPlainText();
    if (KomentPozostalo(text) < 0) {
        // The document's count may take in its closing paragraph mark, which the text lacks.
        dodane = std::min(dodane, int(text.size()) - position);
        // With 59 characters in the memo and "abc" pasted at position 10, one character is free,
        // so `zostaje` is 1. The cursor then selects 11 to 13, "bc" goes, and the text behind the
        // paste is untouched.
        const int zostaje = KomentIleZostaje(text, position, dodane);
        if (zostaje < dodane) {
            FPrzycinam = true;
            QTextCursor c(mKoment->document());
            c.setPosition(position + zostaje);
            c.setPosition(position + dodane, QTextCursor::KeepAnchor);
            c.removeSelectedText();
            FPrzycinam = false;
            // The caret goes behind the last character that stayed, where typing continues.
            QTextCursor at = mKoment->textCursor();
            at.setPosition(position + zostaje);
            mKoment->setTextCursor(at);
        }
    }
    // The text is read again, since it may just have been cut.
    lPozostalo->setText(CommentRemainingText(mKoment->toPlainText()));
}

void TUserDataForm::SetSharedFields(uint32_t serial, uint8_t Y, uint8_t M, uint8_t D, const QString& koment)
{
    seSerial->SetValue(double(serial));
    // Today's date stands in for a record without a valid one, and pressing "OK" then stores it.
    dtDataProd->setDate(DataProdDoDaty(Y, M, D, QDate::currentDate()));
    // A text that does not fit (a lone CR of the device's comment becomes a line end of
    // two characters) is cut at its end like a paste.
    mKoment->setPlainText(KomentDoMemo(koment));
    mKoment->moveCursor(QTextCursor::End);
}

void TUserDataForm::Ustaw(const TAdrISRec_UserData& rec)
{
    if (cbAdres)
        cbAdres->setCurrentIndex(rec.Adres);
    SetSharedFields(rec.Serial, rec.DataProd_Y, rec.DataProd_M, rec.DataProd_D, rec.PodajKoment());
}

void TUserDataForm::Podaj(TAdrISRec_UserData& rec) const
{
    // A combo box without a selection reports -1, which the cast would turn into address 255; it
    // becomes 0 instead.
    if (cbAdres)
        rec.Adres = uint8_t(std::max(0, cbAdres->currentIndex()));
    rec.Serial = SerialZeSpin(seSerial->Value());
    // The memo's line ends are expanded to CR LF here, the length that the limit of 60 was checked
    // against while typing.
    rec.UstawKoment(CommentToRecord(mKoment->toPlainText()));
    const TDataProdPola d = DataDoDataProd(dtDataProd->date());
    rec.DataProd_Y = d.Y;
    rec.DataProd_M = d.M;
    rec.DataProd_D = d.D;
}

// The internal record has no address, so this overload fills just the shared fields.
void TUserDataForm::Ustaw(const TAdrISRec_AdrIS_MyData& rec)
{
    SetSharedFields(rec.Serial, rec.DataProd_Y, rec.DataProd_M, rec.DataProd_D, rec.PodajKoment());
}

void TUserDataForm::Podaj(TAdrISRec_AdrIS_MyData& rec) const
{
    rec.Serial = SerialZeSpin(seSerial->Value());
    rec.UstawKoment(CommentToRecord(mKoment->toPlainText()));
    const TDataProdPola d = DataDoDataProd(dtDataProd->date());
    rec.DataProd_Y = d.Y;
    rec.DataProd_M = d.M;
    rec.DataProd_D = d.D;
}

namespace {

// The record's type selects the Ustaw and Podaj overloads, while `rodzaj` selects the controls, so
// the two must belong together. A user record with the InternalData kind would have no address
// list and keep its old address.
template <class Rec>
bool EditRecord(Rec& rec, TUserDataForm::TRodzaj rodzaj, QWidget* owner)
{
    if (!owner)
        owner = OpenerWindow(nullptr);
    TUserDataForm dialog(rodzaj, owner);
    dialog.Ustaw(rec);
    // Placed over its owner; a place kept from before wins when the dialog shows.
    CentreOver(&dialog, owner);
    const bool ok = dialog.exec() == QDialog::Accepted;
    // The focus goes back to the owner after "Anuluj" as well, so this comes before the result is
    // tested.
    GiveFocusBack(owner);
    if (!ok)
        return false;
    // Starting from a copy of the record keeps the fields the dialog does not show. The caller's
    // record is then replaced in one assignment, after every value has been converted.
    Rec result = rec;
    dialog.Podaj(result);
    rec = result;
    return true;
}

} // namespace

bool TUserDataForm::Edytuj(TAdrISRec_UserData& rec, QWidget* owner)
{
    return EditRecord(rec, TRodzaj::UserData, owner);
}

bool TUserDataForm::Edytuj(TAdrISRec_AdrIS_MyData& rec, QWidget* owner)
{
    return EditRecord(rec, TRodzaj::InternalData, owner);
}

// The class name in the call matters: a plain Edytuj(rec, owner) would find this function again
// and recurse without end.
bool Edytuj(TAdrISRec_UserData& rec, QWidget* owner)
{
    return TUserDataForm::Edytuj(rec, owner);
}

bool Edytuj(TAdrISRec_AdrIS_MyData& rec, QWidget* owner)
{
    return TUserDataForm::Edytuj(rec, owner);
}

} // namespace klv05::ui
