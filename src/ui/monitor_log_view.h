#ifndef KLV05_UI_MONITOR_LOG_VIEW_H
#define KLV05_UI_MONITOR_LOG_VIEW_H

// The protocol monitor's log: the lines as a model of compact entries, a delegate that draws
// a line in its kind's colour and frame, and a view of its own that places rows by
// arithmetic (request rows are twice as high), so a log of millions of lines scrolls and
// grows without relayout. The text of a line is made only when it is drawn or saved.

#include "monitor/monitor_line.h"
#include "monitor/monitor_log.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <climits>
#include <deque>
#include <functional>
#include <vector>

class QTimer;

namespace klv05::ui {

// The lines of one log. A row is an entry with its line and request numbers; a marker row
// keeps its displayed text (UTF-8) in place of a frame.
class TModelLoguMonitora : public QAbstractListModel
{
public:
    static constexpr uint8_t kKierunekMarkera = 5; // never sent by the link
    static constexpr int RodzajRole = Qt::UserRole;

    struct TRow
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
    void AddMarker(int Row, const QString& Tekst, int32_t NrLinii);
    void SetMarkerText(int Row, const QString& Tekst);
    void Usun(int Row);
    void Wyczysc();

    int Ile() const { return int(FRows.size()); }
    const TRow& Row(int i) const { return FRows[size_t(i)]; }
    int Rodzaj(int i) const;
    // The displayed text (without "<kind>|").
    QString Tekst(int i) const;
    // The local time of day of row i.
    QTime RowTime(int i) const { return Time(FRows[size_t(i)].Wpis.TimeUs); }
    // Rows of kind 0 before row i (for the rows' places: those rows are taller).
    int64_t IleTxPrzed(int i) const { return i <= 0 ? 0 : FIleTxPrzed[size_t(i) - 1]; }

private:
    void PrzeliczOd(int i);
    QTime Time(qint64 TimeUs) const;

    std::deque<TRow> FRows;
    std::deque<uint32_t> FIleTxPrzed; // kind 0 rows up to and including row i
    // The local time of the last second asked for: turning a time into local time is the
    // dearest part of a line's text, and a log holds many lines per second.
    mutable qint64 FSecond = INT64_MIN;
    mutable QTime FSecondTime;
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

    int ItemHeightNorm = 16;
    int ItemHeightTx = 32;

    static QColor KindColor(int Rodzaj);
    static bool PogrubionyRodzaj(int Rodzaj);

private:
    std::function<bool()> FOznaczReset, FOznaczError;
};

// The log's view: rows placed by arithmetic (kind 0 rows ItemHeightTx high, the others
// ItemHeightNorm), drawn by the delegate.
class TWidokLoguMonitora : public QAbstractItemView
{
public:
    explicit TWidokLoguMonitora(QWidget* parent);

    void SetModel(TModelLoguMonitora* model, TDelegatLoguMonitora* delegat);
    void SetContentWidth(int px); // the horizontal scroll extent
    int ContentWidth() const { return FContentWidth; }
    void Przelicz() { updateGeometries(); viewport()->update(); }
    int SelectedRow() const;
    void SelectRow(int row);
    // Called on every mouse press in the log.
    std::function<void()> OnKlik;
    // After new rows were placed (a few times a second while lines arrive).
    std::function<void()> AfterNewRows;
    std::function<void(int row)> OnDwuklik;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void keyboardSearch(const QString& search) override;
    int RowAtY(int64_t y) const;
    int64_t RowY(int row) const;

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
    int64_t ContentHeight() const;
    void NewRows();
    TModelLoguMonitora* FModel = nullptr;
    // New rows are placed and drawn a few times a second, not once per row: at full bus
    // speed a repaint per line would cost more than the exchange.
    QTimer* FNewRowsTimer = nullptr;
    int FFirstNew = -1;
    TDelegatLoguMonitora* FDelegat = nullptr;
    int FContentWidth = 0;
    // Scroll bars count in pixels, up to INT_MAX; a taller log scrolls in coarser steps.
    int64_t FScrollScale = 1;
};

} // namespace klv05::ui

#endif
