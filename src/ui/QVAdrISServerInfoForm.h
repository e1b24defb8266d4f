#ifndef KLV05_UI_QVADRISSERVERINFOFORM_H
#define KLV05_UI_QVADRISSERVERINFOFORM_H

// TQVAdrISServerInfoForm: the bus status window of one master, "QVAdrISServer [owner.name]".
// On top the master's queue length and polling periods and the link's windows; below, one
// row per watched address with what the master knows about it and the device object bound
// there, repainted every 50 ms, the list of rows rebuilt every 2 s. A right click on a row
// offers the row's commands.
//
// What a cell says is decided by the plain functions below (DeviceCell and the
// others) over a snapshot of one row (TStatusRow) and the time now; the grid's model hands
// the cells out and its delegate only draws them.
//
// One window per master (Pokaz): the window follows the master's life; when the master
// goes, the window unbinds and closes, and closing the window tells the master
// (Info_Zamknij). Main thread only.

#include "busmaster/QVAdrISServer.h"
#include "busmaster/device_base.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>
#include <QFont>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QTableView;
class QTimer;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

using busmaster::TTimePoint;

// One piece of a line of a cell: text in a colour, bold or not.
struct TFragment
{
    QString Tekst;
    QColor Color;
    bool Bold = false;
    friend bool operator==(const TFragment&, const TFragment&) = default;
};
using TLinia = std::vector<TFragment>;

// What one cell of the grid shows: lines from the top-left corner, or a cell crossed by both
// diagonals with a text in the middle; a status picture at the bottom-left and a comment
// wrapped into the space under the lines, where given.
struct TCell
{
    std::vector<TLinia> Linie;
    bool Przekreslona = false;
    QString Napis; // of a crossed cell
    int Obrazek = -1; // status picture, -1 none
    QString Komentarz;

    // The cell as plain text: the lines (their pieces joined) one per line, then the
    // comment; a crossed cell gives its Napis.
    QString Tekst() const;
    // The piece that starts with `etykieta`'s value: the fragment right after the first
    // fragment equal in text to `etykieta` (nullptr when there is none).
    const TFragment* Value(const QString& label) const;
};

// A device state as the window shows it.
struct TStateDescription
{
    QString Tekst;
    QColor Color;
    int Obrazek = 0;
};
TStateDescription StateDescription(busmaster::TUrzSts s);

// One row: a copy of what the window shows about one address.
struct TStatusRow
{
    uint8_t Adres = 0;
    busmaster::TStatusUrzadzenia Rec;
    int32_t IleWKolejce = 0; // queued commands for the address
    uint16_t CoIleGetID_OK = 1000;
    uint16_t CoIleGetID_Lost = 2000;
    bool ObjectPresent = false;  // an object is bound to the address
    QString ObjectName;      // "owner.name", or the name alone
    QString ObjectClass;
    bool IsDevice = false;     // the object is a device of the family
    QString NazwaUrz;         // its NazwaUrzDebug5, or its class name when that is empty
    // The device's state; without a device of the family: usOK while the master finds the
    // address OK, usBrak otherwise.
    busmaster::TUrzSts UrzSts = busmaster::TUrzSts::usBrak;

    bool UrzOK() const { return UrzSts == busmaster::TUrzSts::usOK; }
};
// The row of `Adres` as the master has it now. Main thread (reads the bound object).
TStatusRow StatusRowAt(const busmaster::TQVAdrISServer& S, uint8_t Adres);
// The addresses 0..255 watched by the polling thread, in order.
std::vector<uint8_t> DeviceList(const busmaster::TQVAdrISServer& S);
// "owner.name", or the name alone without an owner.
QString ComponentName(const QObject* o);
// A class name without its namespaces.
QString ClassName(const QObject* o);

// The time from `since` to `now` as hours:minutes:seconds.milliseconds, "00:00:30.000".
QString TimeSince(TTimePoint since, TTimePoint now);

// The four cells of a row.
TCell DeviceCell(const TStatusRow& w);
TCell StatusCell(const TStatusRow& w, TTimePoint now);
TCell InfoCell(const TStatusRow& w);
TCell DataCell(const TStatusRow& w);

// The window's caption for a master: "QVAdrISServer [owner.name]".
QString TytulInfoForm(const busmaster::TQVAdrISServer& S);

// The grid's rows: one per watched address of the bound master.
class TInfoGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { kDevice = 0, kStatus = 1, kInfo = 2, kData = 3, kColumns = 4 };

    explicit TInfoGridModel(QObject* parent = nullptr);

    // The master whose table is shown (nullptr: none, no rows).
    void SetSerwer(busmaster::TQVAdrISServer* S);
    // Rebuilds the row list when the watched addresses changed.
    void RefreshList();
    const std::vector<uint8_t>& Lista() const { return FListaUrz; }
    uint8_t Adres(int row) const { return FListaUrz.at(std::size_t(row)); }
    TCell Cell(const QModelIndex& index) const;

    // Where "now" comes from (the steady clock unless a test sets its own).
    std::function<TTimePoint()> Zegar;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display: the cell's plain text (TCell::Tekst).
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    void SetList(std::vector<uint8_t> lista);

    QPointer<busmaster::TQVAdrISServer> FS;
    std::vector<uint8_t> FListaUrz;
};

// Draws a cell of the grid from its TCell.
class TInfoGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override;
};

// The comment of the "Dane urządzenia" cell as the lines it is drawn in, each no wider than
// `szerokosc` pixels in `font`: broken between words, a word wider than the cell within it,
// and at the comment's own line ends.
QStringList LinieKomentarza(const QString& komentarz, const QFont& font, int width);

// Draws status picture `n` (0 no device, 1 OK, 2 reading) into `r`.
void RysujObrazekStanu(QPainter& p, const QRectF& r, int n);

class TQVAdrISServerInfoForm : public QWidget
{
    Q_OBJECT
public:
    explicit TQVAdrISServerInfoForm(QWidget* parent = nullptr);
    ~TQVAdrISServerInfoForm() override;

    // The window hooks' InfoWindow: Pokaz brings the master's window up (made once per
    // master), otherwise closes it.
    static void Window(busmaster::TQVAdrISServer& S, bool Pokaz);
    // The open window of a master, or nullptr.
    static TQVAdrISServerInfoForm* ServerWindow(const busmaster::TQVAdrISServer& S);

    // Binds the window to a master: periods, rows, timers, caption.
    void Ustaw(busmaster::TQVAdrISServer* ASrv);
    busmaster::TQVAdrISServer* Serwer() const { return FS; }

    // What the timers do: the row list, and the repaint with the queue length.
    void RefreshList();
    void Odswiez();

    // Opens the row's popup menu at `pos` (the grid's viewport); false outside the rows.
    bool ShowMenu(const QPoint& pos);
    uint8_t MenuAddress() const { return FMenuAddress; }

    TInfoGridModel* Model() const { return FModel; }
    QTableView* dgSts = nullptr;
    QLabel* lKolejka = nullptr;
    QLabel* lGetIdOK = nullptr;
    QLabel* lGetIdLost = nullptr;
    QPushButton* bConfiguration = nullptr;
    QPushButton* bDebug = nullptr;
    QPushButton* bDiag = nullptr;
    QMenu* pmUrz = nullptr;
    QAction* aKasujReset = nullptr;
    QAction* aKasujError = nullptr;
    QAction* aReset = nullptr;
    QAction* aEdytuj = nullptr;
    QAction* aInfo = nullptr;
    storage::TQVDataStorageXml* QVDS = nullptr;

    static constexpr int kRowHeight = 72;
    static constexpr int kHeaderHeight = 21;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Odwiaz();
    void FitRowHeights();
    // The device object bound to the menu's address, or nullptr.
    busmaster::TQVZentUrz* MenuDevice() const;
    std::vector<int> ColumnWidths() const;
    void SetColumnWidths(const std::vector<int>& w);

    QPointer<busmaster::TQVAdrISServer> FS;
    TInfoGridModel* FModel = nullptr;
    QTimer* FTimerLista = nullptr;
    QTimer* FTimerRefresh = nullptr;
    uint8_t FMenuAddress = 0;
    QMetaObject::Connection FSerwerZniknal;
    // The window it was opened from, which has the focus back when it closes.
    QPointer<QWidget> FOtwartyZ;
};

} // namespace klv05::ui

#endif
