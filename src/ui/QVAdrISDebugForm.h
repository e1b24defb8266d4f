#ifndef KLV05_UI_QVADRISDEBUGFORM_H
#define KLV05_UI_QVADRISDEBUGFORM_H

// The protocol monitor ("I/O" window) of one link: every transmission and every end of an
// exchange as a line of fixed-width text, with filters, markers, framing of answers that
// report a reset or an error, and saving as text or as a capture.
//
// The link calls the window's hook on the main thread while its worker waits, so taking a
// record in must be cheap: only a compact entry (the frame's bytes and a few fields) is kept
// per line, and the text of a line is made when the line is drawn or saved. The log is a
// model (TModelLoguMonitora) shown by a view of its own (TWidokLoguMonitora) that places
// rows by arithmetic, so a log of millions of lines scrolls and grows without relayout.

#include "monitor/monitor_filter.h"
#include "monitor/monitor_log.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_line.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTime>
#include <QWidget>

#include <climits>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace klv05::link {
class TQVAdrIS;
}
namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

// The lines of one log. A row is an entry with its line and request numbers; a marker row
// keeps its displayed text (UTF-8) in place of a frame.
class TModelLoguMonitora : public QAbstractListModel
{
public:
    static constexpr uint8_t kKierunekMarkera = 5; // never sent by the link
    static constexpr int RodzajRole = Qt::UserRole;

    struct TWiersz
    {
        monitor::TWpisMonitora Wpis;
        int32_t NrLinii = 0;
        int32_t NrTrans = 0;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Appends a line of an entry.
    void Dodaj(monitor::TWpisMonitora Wpis, int32_t NrLinii, int32_t NrTrans);
    // A marker with this displayed text before Wiersz (at the end when -1).
    void DodajMarker(int Wiersz, const QString& Tekst, int32_t NrLinii);
    void UstawTekstMarkera(int Wiersz, const QString& Tekst);
    void Usun(int Wiersz);
    void Wyczysc();

    int Ile() const { return int(FWiersze.size()); }
    const TWiersz& Wiersz(int i) const { return FWiersze[size_t(i)]; }
    int Rodzaj(int i) const;
    // The displayed text (without "<kind>|").
    QString Tekst(int i) const;
    // The local time of day of row i.
    QTime CzasWiersza(int i) const { return Czas(FWiersze[size_t(i)].Wpis.CzasUs); }
    // Rows of kind 0 before row i (for the rows' places: those rows are taller).
    int64_t IleTxPrzed(int i) const { return i <= 0 ? 0 : FIleTxPrzed[size_t(i) - 1]; }

private:
    void PrzeliczOd(int i);
    QTime Czas(qint64 CzasUs) const;

    std::deque<TWiersz> FWiersze;
    std::deque<uint32_t> FIleTxPrzed; // kind 0 rows up to and including row i
    // The local time of the last second asked for: turning a time into local time is the
    // dearest part of a line's text, and a log holds many lines per second.
    mutable qint64 FSekunda = INT64_MIN;
    mutable QTime FCzasSekundy;
};

// How a log line is drawn: its colour and weight, the frame of an answer.
class TDelegatLoguMonitora : public QStyledItemDelegate
{
public:
    TDelegatLoguMonitora(QObject* parent, const std::function<bool()>& OznaczReset,
                         const std::function<bool()>& OznaczError)
        : QStyledItemDelegate(parent), FOznaczReset(OznaczReset), FOznaczError(OznaczError) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    int WysokoscNorm = 16;
    int WysokoscTx = 32;

    static QColor KolorRodzaju(int Rodzaj);
    static bool PogrubionyRodzaj(int Rodzaj);

private:
    std::function<bool()> FOznaczReset, FOznaczError;
};

// The log's view: rows placed by arithmetic (kind 0 rows WysokoscTx high, the others
// WysokoscNorm), drawn by the delegate.
class TWidokLoguMonitora : public QAbstractItemView
{
public:
    explicit TWidokLoguMonitora(QWidget* parent);

    void UstawModel(TModelLoguMonitora* model, TDelegatLoguMonitora* delegat);
    void UstawSzerokosc(int px); // the horizontal scroll extent
    int Szerokosc() const { return FSzerokosc; }
    void Przelicz() { updateGeometries(); viewport()->update(); }
    int ZaznaczonyWiersz() const;
    void ZaznaczWiersz(int row);
    // Called on every mouse press in the log.
    std::function<void()> OnKlik;
    // After new rows were placed (a few times a second while lines arrive).
    std::function<void()> PoNowychWierszach;
    std::function<void(int row)> OnDwuklik;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void keyboardSearch(const QString& search) override;
    int WierszNaY(int64_t y) const;
    int64_t YWiersza(int row) const;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int64_t Wysokosc() const;
    void NoweWiersze();
    TModelLoguMonitora* FModel = nullptr;
    // New rows are placed and drawn a few times a second, not once per row: at full bus
    // speed a repaint per line would cost more than the exchange.
    QTimer* FNoweWiersze = nullptr;
    int FPierwszyNowy = -1;
    TDelegatLoguMonitora* FDelegat = nullptr;
    int FSzerokosc = 0;
    // Scroll bars count in pixels, up to INT_MAX; a taller log scrolls in coarser steps.
    int64_t FSkalaPrzewijania = 1;
};

class TQVAdrISDebugForm : public QWidget
{
public:
    explicit TQVAdrISDebugForm(QWidget* parent = nullptr);
    ~TQVAdrISDebugForm() override;

    // The link's DebugPokaz hook: brings the link's monitor to the front, or creates one,
    // binds it and shows it.
    static void Pokaz(link::TQVAdrIS& Link);
    // The open monitor of a link, if any.
    static TQVAdrISDebugForm* OknoLinku(const link::TQVAdrIS& Link);

    // Binds to a link (restoring the settings kept in it) or unbinds (nullptr).
    void Ustaw(link::TQVAdrIS* AQVAdrIS);
    link::TQVAdrIS* Link() const { return FQVAdrISOwner; }

    // Takes one record in (the link's hook).
    void Przyjmij(const link::TAdrISDebugRec& Rec);
    // Takes one entry in, as a record gives it: numbering, filter, line.
    void PrzyjmijWpis(monitor::TWpisMonitora Wpis);

    // The settings string kept in the link, as the controls stand.
    QString UstawieniaTekst() const;
    void UstawieniaZTekstu(const QString& Tekst);

    // Log actions (buttons and keys).
    void Wyczysc();
    void DodajMarkerNumerowany();  // F12
    void WstawMarkerNumerowany();  // F11
    void WstawMarkerZdefiniowany(int n); // F5..F8: n = 0..3
    void UsunMarker();             // Del
    void NastepnyMarker();
    void PoprzedniMarker();
    void EdytujMarker(int row);
    void Zapisz();
    // Writes the log; false with the reason when the file could not be written.
    bool ZapiszTekst(const QString& Plik, QString* Blad = nullptr) const;
    bool ZapiszPcap(const QString& Plik, QString* Blad = nullptr) const;

    // Replaceable by tests: the save dialog (path and chosen filter, or nothing) and the
    // marker's text box.
    std::function<std::optional<std::pair<QString, QString>>()> PytajPlik;
    std::function<std::optional<QString>(const QString&, const QString&, const QString&)> PytajTekst;

    TModelLoguMonitora* Model() const { return FModel; }
    TWidokLoguMonitora* Log() const { return lbLog; }
    TDelegatLoguMonitora* Delegat() const { return FDelegat; }
    int32_t NrLinii() const { return FNrLinii; }
    int32_t NrTrans() const { return FNrTrans; }
    int MaxLogWidth() const { return FMaxLogWidth; }

    // The controls.
    QCheckBox *cbAktywny, *cbStayOnTop, *cbUstNewest, *cbFiltr;
    QPushButton *bbWyczysc, *bbZapisz, *bbDiag;
    QWidget* QVLabel1;
    QPushButton *bbMrkDodaj, *bbMrkWstaw, *bbMrkPrev, *bbMrkNext, *bbMrkUsun;
    QLabel* Label2;
    QCheckBox *cbMarkeryDef, *cbOznaczReset, *cbOznaczError;
    QWidget* PanelFiltr;
    QCheckBox *cbFiltrTx, *cbFiltrTxWymAkc, *cbFiltrTxIleD, *cbFiltrTxAdres, *cbFiltrTxKmd, *cbFiltrTxD;
    QLineEdit *eFiltrTxIleD, *eFiltrTxAdres, *eFiltrTxKmd, *eFiltrTxD;
    QCheckBox *cbFiltrRx, *cbFiltrRxEvent, *cbFiltrRxIleD, *cbFiltrRxAdres, *cbFiltrRxKmd, *cbFiltrRxD;
    QLineEdit *eFiltrRxEv, *eFiltrRxIleD, *eFiltrRxAdres, *eFiltrRxKmd, *eFiltrRxD;
    QPlainTextEdit* mInfo;
    QWidget* PanelMark;
    QLineEdit *eMrk1, *eMrk2, *eMrk3, *eMrk4;
    TWidokLoguMonitora* lbLog;
    QWidget* lLiniaInfo;
    storage::TQVDataStorageXml* QVDS;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct THookToken;
    void Zbuduj();
    void Polacz();
    bool Klawisz(int key);
    void OdswiezFiltr();
    void PokazPanele();
    void UstawWysokosci();
    void UstawStayOnTop();
    void WstawTekst(const QString& Tekst);
    void PoDodaniu(int znaki);
    void LinkZniknal();
    void HookPorzucony();
    monitor::TUstawieniaMonitora UstawieniaZKontrolek() const;
    void NaKontrolki(const monitor::TUstawieniaMonitora& u);

    QPointer<link::TQVAdrIS> FQVAdrISOwner;
    std::weak_ptr<THookToken> FToken;
    int32_t FNrLinii = 0;
    int32_t FNrTrans = 0;
    int FMaxLogWidth = 0;
    int32_t FNrMarkera = 0;
    int FItemHeight_Norm = 16;
    int FItemHeight_Tx = 32;
    int FSzerokoscZnaku = 7;
    monitor::TUstawieniaFiltra FFiltr;
    monitor::TStanFiltra FStanFiltra;
    TModelLoguMonitora* FModel;
    TDelegatLoguMonitora* FDelegat;
    const QEvent* FKlawiszWidziany = nullptr;
};

} // namespace klv05::ui

#endif
