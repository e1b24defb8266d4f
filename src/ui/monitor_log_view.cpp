/*
 * Shows a growing log as rows of two heights without laying them out one by one. The model keeps a
 * line as a raw entry plus a running count of request rows; from that count the view computes
 * where a row starts, and finds the row at a pixel by binary search. Painting hands the rows that
 * show to the delegate, which asks the model for their text at that moment. Appended rows are
 * gathered and placed by a timer, while insertions higher up take effect at once. SetModel has to
 * supply model and delegate before rows can show.
 */
#include "ui/monitor_log_view.h"

#include "ui/window_font.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace klv05::ui {

using monitor::TWpisMonitora;

// ---------------------------------------------------------------- model

int TModelLoguMonitora::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Ile();
}

QVariant TModelLoguMonitora::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Ile())
        return {};
    if (role == Qt::DisplayRole)
        return Tekst(index.row());
    if (role == RodzajRole)
        return Rodzaj(index.row());
    return {};
}

int TModelLoguMonitora::Rodzaj(int i) const
{
    // Direction 5 stands for a marker and is sorted out here, so monitor::RodzajLinii is asked
    // about real entries.
    const TWpisMonitora& w = FRows[size_t(i)].Wpis;
    return w.Kierunek == kKierunekMarkera ? monitor::rlMarker : monitor::RodzajLinii(w);
}

QString TModelLoguMonitora::Tekst(int i) const
{
    const TRow& r = FRows[size_t(i)];
    if (r.Wpis.Kierunek == kKierunekMarkera)
        return QString::fromUtf8(r.Wpis.Raw);
    // The head is built with kind 0 for every line, so the prefix to cut is the two characters
    // "0|" whatever the real kind is.
    QString s = monitor::GlowaLinii(0, r.NrLinii, r.NrTrans, Time(r.Wpis.TimeUs));
    s.remove(0, 2); // "0|"
    s += monitor::TrescLinii(r.Wpis, monitor::PolaWpisu(r.Wpis));
    return s;
}

QTime TModelLoguMonitora::Time(qint64 TimeUs) const
{
    const qint64 ms = TimeUs / 1000;
    // Rounds down for times before zero too: ms = -1 gives second -1, and the remainder below is
    // -1 + 1000 = 999. Plain division would give second 0 and a negative remainder.
    const qint64 second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (second != FSecond) {
        FSecond = second;
        FSecondTime = monitor::LocalTime(second * 1000 * 1000);
    }
    return FSecondTime.addMSecs(int(ms - second * 1000));
}

void TModelLoguMonitora::Dodaj(TWpisMonitora Wpis, int32_t NrLinii, int32_t NrTrans)
{
    const int n = Ile();
    beginInsertRows({}, n, n);
    const bool tx = Wpis.Kierunek == 1;
    FRows.push_back({std::move(Wpis), NrLinii, NrTrans});
    // Before the push FIleTxPrzed still holds n counts, so IleTxPrzed(n) is the last of them:
    // after {1, 1, 2} a request row adds 3 and another row adds 2.
    FIleTxPrzed.push_back(uint32_t(IleTxPrzed(n) + (tx ? 1 : 0)));
    endInsertRows();
}

void TModelLoguMonitora::AddMarker(int Row, const QString& Tekst, int32_t NrLinii)
{
    const int at = Row < 0 || Row > Ile() ? Ile() : Row;
    TRow r;
    r.Wpis.Kierunek = kKierunekMarkera;
    r.Wpis.Raw = Tekst.toUtf8();
    r.NrLinii = NrLinii;
    beginInsertRows({}, at, at);
    FRows.insert(FRows.begin() + at, std::move(r));
    // The 0 just keeps both deques the same length; PrzeliczOd then writes the right counts from
    // this row down, before endInsertRows lets the view read them.
    FIleTxPrzed.insert(FIleTxPrzed.begin() + at, 0);
    PrzeliczOd(at);
    endInsertRows();
}

void TModelLoguMonitora::SetMarkerText(int Row, const QString& Tekst)
{
    if (Row < 0 || Row >= Ile() || Rodzaj(Row) != monitor::rlMarker)
        return;
    FRows[size_t(Row)].Wpis.Raw = Tekst.toUtf8();
    const QModelIndex i = index(Row);
    Q_EMIT dataChanged(i, i);
}

void TModelLoguMonitora::Usun(int Row)
{
    if (Row < 0 || Row >= Ile())
        return;
    beginRemoveRows({}, Row, Row);
    FRows.erase(FRows.begin() + Row);
    FIleTxPrzed.erase(FIleTxPrzed.begin() + Row);
    PrzeliczOd(Row);
    endRemoveRows();
}

void TModelLoguMonitora::Wyczysc()
{
    beginResetModel();
    FRows.clear();
    FRows.shrink_to_fit();
    FIleTxPrzed.clear();
    FIleTxPrzed.shrink_to_fit();
    endResetModel();
}

void TModelLoguMonitora::PrzeliczOd(int i)
{
    // Starts from the count before row i, which must already be right, and rewrites the rest. With
    // directions 1, 5, 1 and i = 1 it starts at 1 and writes 1, 2.
    uint32_t n = uint32_t(IleTxPrzed(i));
    for (size_t k = size_t(i); k < FRows.size(); ++k) {
        // This counts direction 1, whereas visualRect takes the height from kind 0. The two have
        // to mean the same rows, or rows would overlap or leave gaps.
        if (FRows[k].Wpis.Kierunek == 1)
            ++n;
        FIleTxPrzed[k] = n;
    }
}

// ---------------------------------------------------------------- delegate

QColor TDelegatLoguMonitora::KindColor(int Rodzaj)
{
    switch (Rodzaj) {
    case 0:
        return QColor(0, 0, 0);
    case 1:
        return QColor(96, 96, 96);
    case 2:
        return QColor(0, 128, 0);
    case 3:
        return QColor(255, 0, 0);
    case 4:
        return QColor(128, 128, 0);
    default:
        return QColor(0, 0, 255);
    }
}

bool TDelegatLoguMonitora::PogrubionyRodzaj(int Rodzaj)
{
    return Rodzaj == 0 || Rodzaj == 1 || Rodzaj == 5;
}

QSize TDelegatLoguMonitora::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    return {0, index.data(TModelLoguMonitora::RodzajRole).toInt() == 0 ? ItemHeightTx : ItemHeightNorm};
}

void TDelegatLoguMonitora::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    // The cast needs an index of the log model itself; an index of a proxy model would be misread
    // here.
    const auto* model = static_cast<const TModelLoguMonitora*>(index.model());
    const int row = index.row();
    const int rodzaj = model->Rodzaj(row);
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(r, selected ? QColor(192, 192, 192) : option.palette.color(QPalette::Base));
    QFont f = option.font;
    f.setBold(PogrubionyRodzaj(rodzaj));
    painter->setFont(f);
    painter->setPen(KindColor(rodzaj));
    // The text band is the lowest ItemHeightNorm pixels of the row. In a request row from 0 to 31,
    // bottom() is 31 and the band starts at 31 + 1 - 16 = 16, which leaves the upper half blank.
    const QRect pas(r.left(), r.bottom() + 1 - ItemHeightNorm, r.width(), ItemHeightNorm);
    painter->save();
    painter->setClipRect(pas);
    painter->drawText(pas.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      model->Tekst(row));
    painter->restore();
    if (rodzaj == monitor::rlRxOK) {
        const monitor::TRamkaLinii ramka = monitor::RamkaLinii(model->Row(row).Wpis,
                                                               FOznaczReset && FOznaczReset(),
                                                               FOznaczError && FOznaczError());
        if (ramka != monitor::TRamkaLinii::None) {
            painter->setPen(QPen(ramka == monitor::TRamkaLinii::Reset ? QColor(255, 0, 0) : QColor(255, 0, 255), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(pas.adjusted(0, 0, -1, -1));
        }
    }
}

// ---------------------------------------------------------------- view

TWidokLoguMonitora::TWidokLoguMonitora(QWidget* parent) : QAbstractItemView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAutoScroll(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    setFont(FixedPitchFont());
    FNewRowsTimer = new QTimer(this);
    FNewRowsTimer->setSingleShot(true);
    FNewRowsTimer->setInterval(50);
    connect(FNewRowsTimer, &QTimer::timeout, this, [this] { NewRows(); });
}

void TWidokLoguMonitora::SetModel(TModelLoguMonitora* model, TDelegatLoguMonitora* delegat)
{
    // Both pointers are set before setModel, because that call resets the view and the overrides
    // it reaches, such as updateGeometries, read them.
    FModel = model;
    FDelegat = delegat;
    setItemDelegate(delegat);
    setModel(model);
    // A deleted marker moves the rows under it.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { Przelicz(); });
}

void TWidokLoguMonitora::SetContentWidth(int px)
{
    FContentWidth = px;
    updateGeometries();
}

int64_t TWidokLoguMonitora::RowY(int row) const
{
    // Each row counts as normal, then the extra height of the request rows above is added. With
    // heights 16 and 32, row 3 with one request above it starts at 3 * 16 + 1 * 16 = 64. For row =
    // Ile() the result is the height of the whole log.
    const int hn = FDelegat->ItemHeightNorm, ht = FDelegat->ItemHeightTx;
    return int64_t(row) * hn + FModel->IleTxPrzed(row) * (ht - hn);
}

int64_t TWidokLoguMonitora::ContentHeight() const
{
    return FModel ? RowY(FModel->Ile()) : 0;
}

int TWidokLoguMonitora::RowAtY(int64_t y) const
{
    const int n = FModel ? FModel->Ile() : 0;
    if (n == 0 || y < 0 || y >= ContentHeight())
        return -1;
    // The last row that starts at or above y.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        // The middle is rounded up. With lo = 3 and hi = 4 it is 4, so either branch shrinks the
        // range; rounded down it would stay 3 and lo = mid would loop for ever.
        const int mid = lo + (hi - lo + 1) / 2;
        if (RowY(mid) <= y)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

int TWidokLoguMonitora::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int TWidokLoguMonitora::verticalOffset() const
{
    return int(std::min<int64_t>(int64_t(verticalScrollBar()->value()) * FScrollScale, INT_MAX));
}

QRect TWidokLoguMonitora::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || !FModel || index.row() >= FModel->Ile())
        return {};
    const int row = index.row();
    const int64_t y = RowY(row) - int64_t(verticalScrollBar()->value()) * FScrollScale;
    const int h = FModel->Rodzaj(row) == 0 ? FDelegat->ItemHeightTx : FDelegat->ItemHeightNorm;
    // The rectangle starts left of the viewport by the scroll offset, so the offset is added to
    // keep the right edge covered: viewport 400, content 600, offset 200 gives -200 to 600.
    const int w = std::max(FContentWidth, viewport()->width()) + horizontalOffset();
    // Rows far outside are pinned just above the viewport or far below it, since their real y may
    // not fit an int. Pinned at -h - 1 a row still ends above pixel 0.
    if (y < -h - 1 || y > INT_MAX / 2)
        return QRect(-horizontalOffset(), y < 0 ? -h - 1 : INT_MAX / 2, w, h);
    return QRect(-horizontalOffset(), int(y), w, h);
}

void TWidokLoguMonitora::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || !FModel)
        return;
    // Until then the bar's range ends at the older rows and setValue would clamp to it.
    if (FFirstNew >= 0)
        updateGeometries(); // rows placed later are scrolled to now
    const int row = index.row();
    const int64_t y = RowY(row);
    const int h = FModel->Rodzaj(row) == 0 ? FDelegat->ItemHeightTx : FDelegat->ItemHeightNorm;
    const int64_t top = int64_t(verticalScrollBar()->value()) * FScrollScale;
    const int64_t vh = viewport()->height();
    int64_t newValue = top;
    if (hint == PositionAtTop || (hint == EnsureVisible && y < top))
        newValue = y;
    else if (hint == PositionAtBottom || (hint == EnsureVisible && y + h > top + vh))
        newValue = y + h - vh;
    else if (hint == PositionAtCenter)
        newValue = y + h / 2 - vh / 2;
    // Pixels become bar steps rounded up, so that a row brought in at the bottom shows whole: with
    // a scale of 4, 10 pixels become step 3, not 2.
    verticalScrollBar()->setValue(int(std::max<int64_t>(0, newValue) / FScrollScale
                                      + (newValue > 0 && newValue % FScrollScale ? 1 : 0)));
}

QModelIndex TWidokLoguMonitora::indexAt(const QPoint& point) const
{
    const int row = RowAtY(int64_t(verticalScrollBar()->value()) * FScrollScale + point.y());
    return row < 0 ? QModelIndex() : FModel->index(row);
}

QModelIndex TWidokLoguMonitora::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    if (!FModel || FModel->Ile() == 0)
        return {};
    const int n = FModel->Ile();
    const int cur = currentIndex().isValid() ? currentIndex().row() : -1;
    // One row less than fits, so a page keeps a line of context, and at least 1: a height of 400
    // with rows of 16 gives 24.
    const int page = std::max(1, viewport()->height() / std::max(1, FDelegat->ItemHeightNorm) - 1);
    int row = cur;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        row = cur < 0 ? 0 : cur - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = cur + 1;
        break;
    case MovePageUp:
        row = cur - page;
        break;
    case MovePageDown:
        row = cur < 0 ? page : cur + page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = n - 1;
        break;
    default:
        break;
    }
    // The view scrolls by itself only where asked (auto-scroll is off, so that arriving lines
    // and clicks leave the log where it is): a line chosen by the keys is brought into view
    // now, before the view selects it by its place, and the keys that follow act on it.
    const QModelIndex i = FModel->index(std::clamp(row, 0, n - 1));
    scrollTo(i);
    return i;
}

void TWidokLoguMonitora::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const QModelIndex a = indexAt(rect.topLeft());
    const QModelIndex b = indexAt(rect.bottomRight());
    if (!a.isValid() && !b.isValid()) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    const QModelIndex from = a.isValid() ? a : b;
    const QModelIndex to = b.isValid() ? b : a;
    selectionModel()->select(QItemSelection(from, to), command);
}

QRegion TWidokLoguMonitora::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const QRect vp = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QRect r = visualRect(FModel->index(row));
            if (r.intersects(vp))
                region += r;
            if (r.top() > vp.bottom())
                break;
        }
    }
    return region;
}

void TWidokLoguMonitora::paintEvent(QPaintEvent* event)
{
    if (!FModel)
        return;
    QPainter p(viewport());
    const QRect area = event->rect();
    p.fillRect(area, palette().color(QPalette::Base));
    const int64_t top = int64_t(verticalScrollBar()->value()) * FScrollScale;
    // The first row to draw is found by search and the loop stops under the area, so the cost
    // depends on what shows, not on the log's length.
    int row = RowAtY(top + area.top());
    if (row < 0)
        return;
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.font = font();
    const int n = FModel->Ile();
    const QItemSelectionModel* sel = selectionModel();
    for (; row < n; ++row) {
        const QModelIndex idx = FModel->index(row);
        opt.rect = visualRect(idx);
        if (opt.rect.top() > area.bottom())
            break;
        opt.state = QStyle::State_Enabled;
        if (sel && sel->isSelected(idx))
            opt.state |= QStyle::State_Selected;
        FDelegat->paint(&p, opt, idx);
    }
}

void TWidokLoguMonitora::updateGeometries()
{
    const int64_t total = ContentHeight();
    const int vh = viewport()->height();
    const int64_t range = std::max<int64_t>(0, total - vh);
    // Pixels per bar step, chosen so that the step count fits: a range of 3000000000 pixels
    // divided by 1073741823 gives 2, plus 1 makes 3, and the bar runs to 1000000000. Shorter logs
    // get 1.
    FScrollScale = range / (INT_MAX / 2) + 1;
    // A partial last step counts as a whole one, otherwise the last pixels could not be reached.
    verticalScrollBar()->setRange(0, int(range / FScrollScale + (range % FScrollScale ? 1 : 0)));
    verticalScrollBar()->setPageStep(std::max(1, int(vh / FScrollScale)));
    verticalScrollBar()->setSingleStep(std::max<int>(1, int(FDelegat ? FDelegat->ItemHeightNorm / FScrollScale : 1)));
    horizontalScrollBar()->setRange(0, std::max(0, FContentWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
    horizontalScrollBar()->setSingleStep(8);
    QAbstractItemView::updateGeometries();
}

void TWidokLoguMonitora::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // An insertion before the end (a marker) moves rows that show: place them now.
    if (end + 1 < FModel->Ile()) {
        updateGeometries();
        viewport()->update();
        return;
    }
    if (FFirstNew < 0 || start < FFirstNew)
        FFirstNew = start;
    // A running timer is left alone. Restarting it for each line would put the update off for as
    // long as lines come faster than its 50 ms.
    if (!FNewRowsTimer->isActive())
        FNewRowsTimer->start();
}

void TWidokLoguMonitora::NewRows()
{
    const int first = FFirstNew;
    // Cleared before the callback, so that a scrollTo from there does not place the rows a second
    // time.
    FFirstNew = -1;
    updateGeometries();
    // Only rows that show need drawing.
    if (first >= 0 && first < FModel->Ile() && visualRect(FModel->index(first)).top() <= viewport()->height())
        viewport()->update();
    if (AfterNewRows)
        AfterNewRows();
}

void TWidokLoguMonitora::keyboardSearch(const QString&)
{
    // Typing in the log searches nothing: a search by text would build the text of every
    // line of a log that may hold millions.
}

void TWidokLoguMonitora::mousePressEvent(QMouseEvent* event)
{
    // The callback runs before the base class moves the selection, so it still sees the old one.
    if (OnKlik)
        OnKlik();
    QAbstractItemView::mousePressEvent(event);
}

void TWidokLoguMonitora::mouseDoubleClickEvent(QMouseEvent* event)
{
    QAbstractItemView::mouseDoubleClickEvent(event);
    const QModelIndex i = indexAt(event->position().toPoint());
    if (i.isValid() && OnDwuklik)
        OnDwuklik(i.row());
}

void TWidokLoguMonitora::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
}

void TWidokLoguMonitora::scrollContentsBy(int, int)
{
    // The two arguments count bar steps, which are several pixels each when FScrollScale is above
    // 1, so everything is redrawn rather than shifted by them.
    viewport()->update();
}

int TWidokLoguMonitora::SelectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TWidokLoguMonitora::SelectRow(int row)
{
    if (!FModel || row < 0 || row >= FModel->Ile())
        return;
    const QModelIndex i = FModel->index(row);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    scrollTo(i);
}

} // namespace klv05::ui
