/*
 * Shows the devices polled by one bus master in a live four-column grid. StatusRowAt takes a
 * snapshot of one address, the four cell builders turn it into coloured text fragments, and
 * TInfoGridDelegate paints them; the model keeps only the address list, so a repaint reads the
 * master afresh. Window finds or creates the master's window through a registry. Ustaw binds it
 * and starts two timers, a slow one for the address list and a fast one for repainting. Odwiaz
 * undoes the binding, may be called repeatedly, and has to run before close wherever the master
 * must not be called back.
 */
#include "ui/QVAdrISServerInfoForm.h"

#include "framework/datetime.h"
#include "framework/event_handler.h"
#include "storage/QVDataStorageXML.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"
#include "ui/window_storage.h"
#include "xml/qvXML.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace klv05::ui {

using busmaster::TQVAdrISServer;
using busmaster::TQVZentUrz;
using busmaster::TUrzSts;

namespace {

const QColor kInfoCzarny(0, 0, 0);
const QColor kInfoNiebieski(0, 0, 255);
const QColor kInfoCzerwony(255, 0, 0);
const QColor kInfoZielony(0, 128, 0);
const QColor kInfoMaroon(128, 0, 0);
const QColor kInfoSrebrny(192, 192, 192);
const QColor kInfoSzary(128, 128, 128);

// A label (black, normal) and its value (blue, bold unless given otherwise).
TLinia InfoLinia(const QString& label, const QString& value, const QColor& color = kInfoNiebieski,
                 bool bold = true)
{
    return TLinia{{label, kInfoCzarny, false}, {value, color, bold}};
}

// A cell without data: it is painted as a grey cross with this caption in the middle, and its
// lines are ignored.
TCell InfoPrzekreslona(const QString& napis)
{
    TCell k;
    k.Przekreslona = true;
    k.Napis = napis;
    return k;
}

// "Od ost RESET" / "Od ost ERROR": nothing to say about a device that is not OK; a time
// seen less than a minute ago in red.
TFragment SinceLast(TTimePoint when, bool deviceOK, TTimePoint now)
{
    if (!deviceOK)
        return {QStringLiteral("-"), kInfoNiebieski, true};
    // A default time point means the event never happened; without this test the whole span since
    // the clock's zero would be shown.
    if (when == TTimePoint{})
        return {QStringLiteral("---"), kInfoNiebieski, true};
    // At 59.999 s the time is still red, at 60.000 s black. A time later than now counts as fresh
    // too, and TimeSince shows it as zero.
    const bool swiezy = now - when < std::chrono::minutes(1);
    return {TimeSince(when, now), swiezy ? kInfoCzerwony : kInfoCzarny, true};
}

// The window the master belongs to, if any.
QWidget* InfoFormMasterWindow(const TQVAdrISServer& S)
{
    // The search starts at the parent and climbs through plain QObjects until it meets a widget,
    // then takes that widget's top-level window.
    for (QObject* o = S.parent(); o; o = o->parent())
        if (auto* w = qobject_cast<QWidget*>(o))
            return w->window();
    return nullptr;
}

// Each master's open window.
std::vector<std::pair<const TQVAdrISServer*, QPointer<TQVAdrISServerInfoForm>>>& InfoFormRegistry()
{
    // The master's pointer is a key for comparison and is not followed. The QPointer turns null
    // once its window is freed; ServerWindow skips such entries and Odwiaz removes them.
    static std::vector<std::pair<const TQVAdrISServer*, QPointer<TQVAdrISServerInfoForm>>> registry;
    return registry;
}

} // namespace

// ---- The rules ------------------------------------------------------------------------------

QString TCell::Tekst() const
{
    // Gives the text of the cell without colours: just the caption when crossed out, else one text
    // line per TLinia with the comment last.
    if (Przekreslona)
        return Napis;
    QStringList lines;
    for (const TLinia& l : Linie) {
        QString s;
        for (const TFragment& f : l)
            s += f.Tekst;
        lines << s;
    }
    if (!Komentarz.isEmpty())
        lines << Komentarz;
    return lines.join(QLatin1Char('\n'));
}

// Returns the fragment right after the first one equal to label, spaces included: "Adres: " finds
// "0x0A". A label that ends its line has no value and gives null. The pointer leads into this cell
// and is good only while the cell lives unchanged.
const TFragment* TCell::Value(const QString& label) const
{
    for (const TLinia& l : Linie)
        for (std::size_t i = 0; i + 1 < l.size(); ++i)
            if (l[i].Tekst == label)
                return &l[i + 1];
    return nullptr;
}

// The last member is the picture number for RysujObrazekStanu: 0 a cross on red, 1 a tick on
// green, 2 dots on blue.
TStateDescription StateDescription(TUrzSts s)
{
    switch (s) {
    case TUrzSts::usBrak:
        return {QStringLiteral("Brak"), kInfoCzerwony, 0};
    case TUrzSts::usOK:
        return {QStringLiteral("OK"), kInfoZielony, 1};
    case TUrzSts::usBadID:
        return {QStringLiteral("Nieprawidłowe ID"), kInfoCzarny, 0};
    case TUrzSts::usReadSettings:
        return {QStringLiteral("Odczyt ustawień..."), kInfoNiebieski, 2};
    }
    // Reached only for a value outside the enumerators listed above; it gives an empty text and
    // the cross.
    return {QString(), kInfoCzarny, 0};
}

QString ComponentName(const QObject* o)
{
    if (!o)
        return QString();
    // Only the direct owner is named: an object "Urz1" owned by "Main" gives "Main.Urz1".
    if (const QObject* owner = o->parent())
        return owner->objectName() + QLatin1Char('.') + o->objectName();
    return o->objectName();
}

QString ClassName(const QObject* o)
{
    if (!o)
        return QString();
    const QString name = QString::fromLatin1(o->metaObject()->className());
    // Drops the namespaces: in "klv05::ui::TCell" the last "::" is at 9, so the name is taken from
    // 11. A name without "::" is returned whole.
    const qsizetype at = name.lastIndexOf(QLatin1String("::"));
    return at < 0 ? name : name.mid(at + 2);
}

QString TytulInfoForm(const TQVAdrISServer& S)
{
    return QStringLiteral("QVAdrISServer [%1]").arg(ComponentName(&S));
}

// Collects what the four cell builders need into one value, so they work without access to the
// master.
TStatusRow StatusRowAt(const TQVAdrISServer& S, uint8_t Adres)
{
    TStatusRow w;
    w.Adres = Adres;
    w.Rec = S.Sts_PodajStatusUrz(Adres);
    w.IleWKolejce = S.IleWKolejce(Adres);
    w.CoIleGetID_OK = S.CoIleGetID_OK();
    w.CoIleGetID_Lost = S.CoIleGetID_Lost();
    QObject* obj = S.Sts_PodajTransObj(Adres);
    w.ObjectPresent = obj != nullptr;
    w.ObjectName = ComponentName(obj);
    w.ObjectClass = ClassName(obj);
    // A TQVZentUrz reports its own state, including a bad ID or settings being read. For another
    // object, or none, only the master's yes or no is known, so the state is usOK or usBrak.
    if (auto* urz = qobject_cast<TQVZentUrz*>(obj)) {
        w.IsDevice = true;
        w.NazwaUrz = urz->NazwaUrzDebug5();
        // A device without a debug name is shown under its class name, so the Info line is not
        // left blank.
        if (w.NazwaUrz.isEmpty())
            w.NazwaUrz = w.ObjectClass;
        w.UrzSts = urz->UrzSts();
    } else {
        w.UrzSts = S.Sts_UrzOK(Adres) ? TUrzSts::usOK : TUrzSts::usBrak;
    }
    return w;
}

std::vector<uint8_t> DeviceList(const TQVAdrISServer& S)
{
    std::vector<uint8_t> lista;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    // The ascending order lets SetList compare two lists directly.
    for (int a = 0; a < 256; ++a)
        if (S.Sts_PodajStatusUrz(uint8_t(a)).FPytajCzyJest)
            lista.push_back(uint8_t(a));
    return lista;
}

QString TimeSince(TTimePoint since, TTimePoint now)
{
    // A start later than now is shown as zero, not as a negative time.
    const long long ms = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
    const auto dwie = [](long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // 3723004 ms gives 01:02:03.004. Hours are not reduced to days, and the two digits are a
    // minimum, so 100 hours show as "100".
    return QStringLiteral("%1:%2:%3.%4")
        .arg(dwie(ms / 3600000), dwie(ms / 60000 % 60), dwie(ms / 1000 % 60),
             QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0')));
}

TCell DeviceCell(const TStatusRow& w)
{
    TCell k;
    k.Linie.push_back(InfoLinia(QStringLiteral("Adres: "), QString::asprintf("0x%.2X", w.Adres)));
    if (w.IsDevice)
        k.Linie.push_back(InfoLinia(QStringLiteral("Info:  "), w.NazwaUrz));
    else
        k.Linie.push_back(TLinia{{QStringLiteral("Info:  "), kInfoCzarny, false}});
    k.Linie.push_back(TLinia{});
    if (w.ObjectPresent) {
        k.Linie.push_back(InfoLinia(QStringLiteral("   obj:"), w.ObjectName));
        k.Linie.push_back(InfoLinia(QStringLiteral("    cl:"), w.ObjectClass));
    }
    // The number picks the state picture that the delegate draws in the bottom left corner of the
    // cell.
    k.Obrazek = StateDescription(w.UrzSts).Obrazek;
    return k;
}

TCell StatusCell(const TStatusRow& w, TTimePoint now)
{
    TCell k;
    k.Linie.push_back(InfoLinia(QStringLiteral("Rozk w kolejce: "), QString::number(w.IleWKolejce), kInfoCzarny));

    // Never addressed, or (a clock behind the record) not yet: "-".
    TLinia trans{{QStringLiteral("Od ost trans: "), kInfoCzarny, false}};
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - w.Rec.FCzasLastTrans).count();
    if (w.Rec.FCzasLastTrans == TTimePoint{} || ms < 0) {
        trans.push_back({QStringLiteral("-"), kInfoNiebieski, true});
    } else {
        // The limit is the polling interval that fits the device's state. With an interval of 500,
        // a gap of 500 ms is still green and 501 ms is red.
        const int okres = w.UrzOK() ? w.CoIleGetID_OK : w.CoIleGetID_Lost;
        // Capped because the format takes an int, while the millisecond count is 64 bits wide and
        // passes INT_MAX after about 24.8 days.
        trans.push_back({QString::asprintf("%5dms", int(std::min<long long>(ms, INT_MAX))),
                         ms > okres ? kInfoCzerwony : kInfoZielony, true});
    }
    // The bracketed time is the gap before the last transmission, as the master recorded it; it is
    // left out for a device that is not OK.
    if (w.UrzOK())
        trans.push_back({QString::asprintf(" [%5dms]", w.Rec.FCzasOdPrevTrans), kInfoMaroon, true});
    k.Linie.push_back(trans);

    k.Linie.push_back(TLinia{{QStringLiteral("Od ost RESET: "), kInfoCzarny, false},
                             SinceLast(w.Rec.FCzasLastReset, w.UrzOK(), now)});
    k.Linie.push_back(TLinia{{QStringLiteral("Od ost ERROR: "), kInfoCzarny, false},
                             SinceLast(w.Rec.FCzasLastError, w.UrzOK(), now)});
    const TStateDescription stan = StateDescription(w.UrzSts);
    k.Linie.push_back(InfoLinia(QStringLiteral("Status: "), stan.Tekst, stan.Color));
    return k;
}

// FPytajOProgID chooses which of two record sets applies. The other set is ignored even if its OK
// flag is on, and when the chosen one is not ready the cell is crossed out.
TCell InfoCell(const TStatusRow& w)
{
    const busmaster::TStatusUrzadzenia& r = w.Rec;
    TCell k;
    if (r.FPytajOProgID && r.ProgInfoOK) {
        k.Linie.push_back(InfoLinia(QStringLiteral("ID:      "), r.ProgInfo.IDToString()));
        k.Linie.push_back(InfoLinia(QStringLiteral("Nazwa:   "), r.ProgInfo.PodajNazwa()));
        k.Linie.push_back(InfoLinia(QStringLiteral("Wersja:  "), QString::number(r.ProgInfo.Wersja)));
        k.Linie.push_back(InfoLinia(QStringLiteral("DataASM: "), r.ProgInfo.DataAsmToString()));
        // The serial number has a flag of its own, so the program data can already be shown while
        // this line still says "-".
        k.Linie.push_back(InfoLinia(QStringLiteral("NrSer:   "),
                                    r.MyDataOK ? r.MyData.PodajSerialStr() : QStringLiteral("-")));
        return k;
    }
    if (!r.FPytajOProgID && r.InfoOK) {
        k.Linie.push_back(InfoLinia(QStringLiteral("ID:       "), QString::asprintf("0x%.4X", r.Info.ID)));
        k.Linie.push_back(TLinia{{QStringLiteral("NUM: "), kInfoCzarny, false},
                                 {QString::asprintf("%3d", r.Info.NUM), kInfoNiebieski, true},
                                 {QStringLiteral(", VER: "), kInfoCzarny, false},
                                 {QString::asprintf("%3d", r.Info.VER), kInfoNiebieski, true}});
        k.Linie.push_back(InfoLinia(QStringLiteral("DataProd: "), framework::FormatDate(r.Info.DataProd)));
        k.Linie.push_back(
            InfoLinia(QStringLiteral("DataASM:  "), framework::FormatDateTimeSeconds(r.Info2.DataAsm)));
        return k;
    }
    return InfoPrzekreslona(QStringLiteral("brak danych"));
}

// Two different reasons cross this cell out: the device is not of the kind asked for program data,
// or its user data has not been read.
TCell DataCell(const TStatusRow& w)
{
    const busmaster::TStatusUrzadzenia& r = w.Rec;
    if (!r.FPytajOProgID)
        return InfoPrzekreslona(QStringLiteral("opcja niedostępna"));
    if (!r.UserDataOK)
        return InfoPrzekreslona(QStringLiteral("brak danych"));
    TCell k;
    k.Linie.push_back(InfoLinia(QStringLiteral("Serial:  "), QString::number(r.UserData.Serial)));
    k.Linie.push_back(InfoLinia(QStringLiteral("DataProd:"), r.UserData.DataProdToString()));
    // Kept apart from the lines because its length is free: the delegate wraps it to the column's
    // width, while the lines are drawn unwrapped.
    k.Komentarz = r.UserData.PodajKoment();
    return k;
}

// ---- The grid ----------------------------------------------------------------------------

TInfoGridModel::TInfoGridModel(QObject* parent)
    : QAbstractTableModel(parent), Zegar([] { return std::chrono::steady_clock::now(); })
{
}

// Null empties the grid, after which Cell has no master left to read.
void TInfoGridModel::SetSerwer(TQVAdrISServer* S)
{
    FS = S;
    SetList(S ? DeviceList(*S) : std::vector<uint8_t>{});
}

void TInfoGridModel::RefreshList()
{
    SetList(FS ? DeviceList(*FS) : std::vector<uint8_t>{});
}

void TInfoGridModel::SetList(std::vector<uint8_t> lista)
{
    // The list is rebuilt on a timer and mostly comes back the same; stopping here leaves the view
    // alone.
    if (lista == FListaUrz)
        return;
    // Rows out and in rather than a reset, which would also reset the columns' widths.
    if (!FListaUrz.empty()) {
        // Row ranges are inclusive, hence the -1 and the tests for empty lists, which would give 0
        // to -1. Going from 3 devices to 5 removes rows 0 to 2 and inserts rows 0 to 4.
        beginRemoveRows({}, 0, int(FListaUrz.size()) - 1);
        FListaUrz.clear();
        endRemoveRows();
    }
    if (!lista.empty()) {
        beginInsertRows({}, 0, int(lista.size()) - 1);
        FListaUrz = std::move(lista);
        endInsertRows();
    }
}

TCell TInfoGridModel::Cell(const QModelIndex& index) const
{
    // Covers an unbound model and an index kept from a longer list; both give an empty cell.
    if (!FS || !index.isValid() || index.row() >= rowCount())
        return {};
    const TStatusRow w = StatusRowAt(*FS, Adres(index.row()));
    switch (index.column()) {
    case kDevice:
        return DeviceCell(w);
    case kStatus:
        // The clock is read at each call, so the elapsed times move on with the repaints and need
        // no stored text.
        return StatusCell(w, Zegar());
    case kInfo:
        return InfoCell(w);
    case kData:
        return DataCell(w);
    default:
        return {};
    }
}

int TInfoGridModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, and Qt expects 0 for a valid parent.
    return parent.isValid() ? 0 : int(FListaUrz.size());
}

int TInfoGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant TInfoGridModel::data(const QModelIndex& index, int role) const
{
    // Text only. The delegate does not come this way; it takes the coloured fragments from Cell.
    if (role == Qt::DisplayRole)
        return Cell(index).Tekst();
    return {};
}

QVariant TInfoGridModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        static const char* const naglowki[kColumns] = {"Urządzenie", "Status", "Info", "Dane urządzenia"};
        return section >= 0 && section < kColumns ? QString::fromUtf8(naglowki[section]) : QString();
    }
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

QStringList LinieKomentarza(const QString& komentarz, const QFont& font, int width)
{
    QStringList linie;
    QTextOption options;
    options.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The device keeps its line ends as CR LF; a lone CR or LF ends a line too.
    static const QRegularExpression lineEnds(QStringLiteral("\\r\\n|\\r|\\n"));
    // The pattern tries CR LF first, so the pair counts as one break: "A", CR, LF, "B" gives two
    // paragraphs.
    for (const QString& akapit : komentarz.split(lineEnds)) {
        QTextLayout uklad(akapit, font);
        uklad.setTextOption(options);
        uklad.beginLayout();
        for (QTextLine l = uklad.createLine(); l.isValid(); l = uklad.createLine()) {
            // The width decides how much text the line takes, so it is set before textStart and
            // textLength are read. At least 1 is passed for a column narrower than its margins.
            l.setLineWidth(std::max(1, width));
            // The spaces a line was broken after are not drawn.
            linie << akapit.mid(l.textStart(), l.textLength()).trimmed();
        }
        uklad.endLayout();
        if (akapit.isEmpty())
            linie << QString();
    }
    return linie;
}

// The shapes are placed as fractions of r, so the picture scales with the row. A number other than
// 1 or 2 draws the cross on red.
void RysujObrazekStanu(QPainter& p, const QRectF& r, int n)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tlo = n == 1 ? kInfoZielony : n == 2 ? kInfoNiebieski : kInfoCzerwony;
    p.setPen(QPen(tlo.darker(150), 1));
    p.setBrush(tlo);
    // Half a pixel inwards on each side keeps the one pixel outline inside r.
    const QRectF kolo = r.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawEllipse(kolo);
    // An eighth of the width, but at least 1.5: a 20 pixel picture gets a 2.5 pixel stroke.
    p.setPen(QPen(Qt::white, std::max(1.5, r.width() / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double w = r.width(), h = r.height();
    const QPointF o = r.topLeft();
    if (n == 1) {
        QPainterPath ptaszek;
        ptaszek.moveTo(o + QPointF(w * 0.27, h * 0.52));
        ptaszek.lineTo(o + QPointF(w * 0.44, h * 0.70));
        ptaszek.lineTo(o + QPointF(w * 0.74, h * 0.32));
        p.drawPath(ptaszek);
    } else if (n == 2) {
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        const double d = w * 0.14;
        for (double x : {0.28, 0.5, 0.72})
            p.drawEllipse(o + QPointF(w * x, h * 0.5), d / 2 + 0.5, d / 2 + 0.5);
    } else {
        p.drawLine(o + QPointF(w * 0.32, h * 0.32), o + QPointF(w * 0.68, h * 0.68));
        p.drawLine(o + QPointF(w * 0.68, h * 0.32), o + QPointF(w * 0.32, h * 0.68));
    }
    p.restore();
}

void TInfoGridDelegate::paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const TInfoGridModel*>(index.model());
    // Only a view set directly on TInfoGridModel is painted; a proxy model in between would leave
    // the cells undrawn.
    if (!model)
        return;
    const TCell k = model->Cell(index);
    const QRect r = o.rect;
    p->save();
    // The fragments are not shortened to fit, so without the clip a long name would run into the
    // next column.
    p->setClipRect(r);
    p->fillRect(r, Qt::white);
    QFont zwykla = o.font;
    zwykla.setBold(false);
    QFont gruba = o.font;
    gruba.setBold(true);
    const QFontMetrics fm(zwykla);
    const int height = fm.height(); // a line is as high as "Wj"

    if (k.Przekreslona) {
        p->setPen(kInfoSzary);
        p->drawLine(r.topLeft(), r.bottomRight());
        p->drawLine(r.topRight(), r.bottomLeft());
        p->setFont(zwykla);
        // The caption's box is filled white after the cross is drawn, which interrupts the lines
        // behind the text.
        QRect napis = fm.boundingRect(k.Napis).adjusted(-2, 0, 2, 0);
        napis.moveCenter(r.center());
        p->fillRect(napis, Qt::white);
        p->setPen(kInfoCzarny);
        p->drawText(napis, Qt::AlignCenter, k.Napis);
        p->restore();
        return;
    }

    // y is the top of a line and x moves on by the width of each fragment in its own font, so bold
    // and normal parts follow each other without overlap. drawText takes the baseline, hence the
    // added ascent.
    int y = r.top() + 2;
    for (const TLinia& linia : k.Linie) {
        int x = r.left() + 2;
        for (const TFragment& f : linia) {
            const QFont& font = f.Bold ? gruba : zwykla;
            p->setFont(font);
            p->setPen(f.Color);
            p->drawText(QPoint(x, y + QFontMetrics(font).ascent()), f.Tekst);
            x += QFontMetrics(font).horizontalAdvance(f.Tekst);
        }
        // Bold and mixed lines advance by the normal font's height as well, which keeps one pitch
        // through the cell.
        y += height;
    }
    if (!k.Komentarz.isEmpty()) {
        p->setFont(gruba);
        p->setPen(kInfoNiebieski);
        const QFontMetrics fg(gruba);
        // Measured with the same bold font that draws it and 4 pixels narrower than the cell,
        // which leaves 2 on each side.
        for (const QString& linia : LinieKomentarza(k.Komentarz, gruba, r.width() - 4)) {
            // Stops at the first line that begins below the cell; one that only partly fits is
            // still drawn and clipped.
            if (y > r.bottom())
                break;
            p->drawText(QPoint(r.left() + 2, y + fg.ascent()), linia);
            y += height;
        }
    }
    if (k.Obrazek >= 0) {
        // One and a half line heights: a height of 14 gives a picture of 21 pixels.
        const int s = int(std::lround(height * 1.5));
        RysujObrazekStanu(*p, QRectF(r.left() + 2, r.bottom() - 2 - s, s, s), k.Obrazek);
    }
    p->restore();
}

// ---- The window --------------------------------------------------------------------------

TQVAdrISServerInfoForm::TQVAdrISServerInfoForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("QVAdrISServerInfoForm"));
    // A diagnostic window does not keep the program running once its main window closed;
    // its link's or master's end closes it.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("QVAdrISServer"));
    setFont(WindowFont());

    auto* pasek = new QFrame(this);
    pasek->setAutoFillBackground(true);
    QPalette pal = pasek->palette();
    pal.setColor(QPalette::Window, kInfoSzary);
    pasek->setPalette(pal);
    auto* gora = new QHBoxLayout(pasek);
    gora->setContentsMargins(6, 4, 6, 4);
    const auto value = [pasek](const QColor& color) {
        auto* l = new QLabel(pasek);
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, color);
        l->setPalette(lp);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    const QColor kZolty(255, 255, 0), kLime(0, 255, 0);
    gora->addWidget(new QLabel(QStringLiteral("Rozkazy w kolejce:"), pasek));
    lKolejka = value(kZolty);
    lKolejka->setText(QStringLiteral("0"));
    gora->addWidget(lKolejka);
    gora->addSpacing(16);
    gora->addWidget(new QLabel(QStringLiteral("Co ile GetID (OK):"), pasek));
    lGetIdOK = value(kLime);
    gora->addWidget(lGetIdOK);
    gora->addSpacing(16);
    gora->addWidget(new QLabel(QStringLiteral("Co ile GetID (brak):"), pasek));
    lGetIdLost = value(kLime);
    gora->addWidget(lGetIdLost);
    gora->addStretch(1);
    bConfiguration = new QPushButton(QStringLiteral("AdrIS Konfiguracja"), pasek);
    bDebug = new QPushButton(QStringLiteral("AdrIS I/O"), pasek);
    bDiag = new QPushButton(QStringLiteral("AdrIS diag"), pasek);
    for (QPushButton* b : {bConfiguration, bDebug, bDiag}) {
        b->setAutoDefault(false);
        gora->addWidget(b);
    }
    // These two stay off until Ustaw binds a master, and Odwiaz turns them off again. The
    // configuration button stays enabled, and its handler checks for a master.
    bDebug->setEnabled(false);
    bDiag->setEnabled(false);
    connect(bConfiguration, &QPushButton::clicked, this, [this] {
        if (FS)
            if (link::TQVAdrIS* link = FS->AdrIS())
                link->Konfiguruj();
    });
    connect(bDebug, &QPushButton::clicked, this, [this] {
        if (FS)
            if (link::TQVAdrIS* link = FS->AdrIS())
                link->Debug_Pokaz();
    });
    connect(bDiag, &QPushButton::clicked, this, [this] {
        if (FS)
            if (link::TQVAdrIS* link = FS->AdrIS())
                link->Diag_Pokaz();
    });

    auto* naglowek = new QLabel(QStringLiteral("Lista urządzeń"), this);
    QFont nf = naglowek->font();
    nf.setBold(true);
    naglowek->setFont(nf);
    naglowek->setContentsMargins(6, 3, 6, 3);

    FModel = new TInfoGridModel(this);
    dgSts = new QTableView(this);
    dgSts->setObjectName(QStringLiteral("dgSts"));
    dgSts->setModel(FModel);
    dgSts->setItemDelegate(new TInfoGridDelegate(dgSts));
    dgSts->verticalHeader()->hide();
    dgSts->setSelectionMode(QAbstractItemView::NoSelection);
    dgSts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dgSts->setFocusPolicy(Qt::NoFocus);
    dgSts->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    dgSts->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The labels in the cells are padded with spaces, so their values line up only in a fixed
    // pitch font.
    dgSts->setFont(FixedPitchFont());
    QHeaderView* h = dgSts->horizontalHeader();
    h->setHighlightSections(false);
    h->setSectionsClickable(false);
    h->setStretchLastSection(true);
    h->setStyleSheet(QStringLiteral(
        "QHeaderView::section { background-color: rgb(192,192,192); font-weight: bold; padding: 0px;"
        " border: 0px; border-right: 1px solid rgb(128,128,128); border-bottom: 1px solid rgb(128,128,128); }"));
    SetColumnWidths({236, 220, 216, 200});
    dgSts->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dgSts, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ShowMenu(pos); });

    auto* uklad = new QVBoxLayout(this);
    uklad->setContentsMargins(0, 0, 0, 0);
    uklad->setSpacing(0);
    uklad->addWidget(pasek);
    uklad->addWidget(naglowek);
    uklad->addWidget(dgSts, 1);
    resize(878, 546);
    FitRowHeights();

    // The actions work on FMenuAddress, noted when the menu opened, and not on a row, because the
    // list can change while the menu is up.
    pmUrz = new QMenu(this);
    aKasujReset = pmUrz->addAction(QStringLiteral("Kasuj czas \"Od ost RESET\""), this, [this] {
        if (FS)
            FS->Sts_ClearLastResetTime(FMenuAddress);
    });
    aKasujError = pmUrz->addAction(QStringLiteral("Kasuj czas \"Od ost ERROR\""), this, [this] {
        if (FS)
            FS->Sts_ClearLastErrorTime(FMenuAddress);
    });
    pmUrz->addSeparator();
    aReset = pmUrz->addAction(QStringLiteral("Reset urządzenia"), this, [this] {
        if (TQVZentUrz* urz = MenuDevice())
            urz->Wyslij_Reset();
    });
    pmUrz->addSeparator();
    aEdytuj = pmUrz->addAction(QStringLiteral("Edytuj dane urządzenia"), this, [this] {
        if (TQVZentUrz* urz = MenuDevice())
            urz->UserData_Edytuj(true);
    });
    pmUrz->addSeparator();
    aInfo = pmUrz->addAction(QStringLiteral("Pokaż pełne informacje o urządzeniu"), this, [this] {
        if (TQVZentUrz* urz = MenuDevice())
            urz->UrzInfo_Pokaz();
    });

    // The address list costs 256 queries, so it is rebuilt every 2 s, while counters and times are
    // refreshed every 50 ms. Both timers stand still until Ustaw starts them.
    FTimerLista = new QTimer(this);
    FTimerLista->setInterval(2000);
    connect(FTimerLista, &QTimer::timeout, this, &TQVAdrISServerInfoForm::RefreshList);
    FTimerRefresh = new QTimer(this);
    FTimerRefresh->setInterval(50);
    connect(FTimerRefresh, &QTimer::timeout, this, &TQVAdrISServerInfoForm::Odswiez);

    QVDS = NewPlacedStorage(this);
    QVDS->OnZapiszZmienne = framework::Handler([this](xml::TqvXMLNode& node) {
        storage::SaveColumnWidths(node.ByName(QStringLiteral("dgSts")), ColumnWidths());
    });
    QVDS->OnCzytajZmienne = framework::Handler([this](xml::TqvXMLNode& node) {
        // Reading starts from the present widths, and SetColumnWidths then ignores values that are
        // not positive.
        std::vector<int> w = ColumnWidths();
        storage::ReadColumnWidths(node.ByName(QStringLiteral("dgSts")), w);
        SetColumnWidths(w);
    });
}

TQVAdrISServerInfoForm::~TQVAdrISServerInfoForm()
{
    // The child widgets and timers that Odwiaz touches still exist here; the base class frees them
    // after this body.
    Odwiaz();
}

void TQVAdrISServerInfoForm::Window(TQVAdrISServer& S, bool Pokaz)
{
    TQVAdrISServerInfoForm* w = ServerWindow(S);
    if (!Pokaz) {
        if (w) {
            // Unbinding first leaves closeEvent without a master, so it does not call Info_Zamknij
            // back on the one that asked for the closing.
            w->Odwiaz();
            w->close();
        }
        return;
    }
    if (!w) {
        // Without a parent the window does not depend on the one it was opened from; the attribute
        // set next frees it on closing.
        w = new TQVAdrISServerInfoForm();
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->Ustaw(&S);
        // The first time over the window it was opened from; its stored place after that.
        w->FOtwartyZ = OpenerWindow(InfoFormMasterWindow(S));
        CentreOver(w, w->FOtwartyZ);
    }
    w->show();
    w->raise();
    w->activateWindow();
}

TQVAdrISServerInfoForm* TQVAdrISServerInfoForm::ServerWindow(const TQVAdrISServer& S)
{
    // Entries whose window is already freed count as none, so Window then creates a new one.
    for (const auto& [serwer, window] : InfoFormRegistry())
        if (serwer == &S && window)
            return window.data();
    return nullptr;
}

void TQVAdrISServerInfoForm::Ustaw(TQVAdrISServer* ASrv)
{
    // Drops an earlier binding first, so that a second call leaves neither two registry entries
    // nor a connection to the old master.
    Odwiaz();
    if (!ASrv)
        return;
    FS = ASrv;
    InfoFormRegistry().emplace_back(ASrv, this);
    // The window never outlives its master bound: it goes with it.
    FSerwerZniknal = connect(ASrv, &QObject::destroyed, this, [this] {
        // The master is already being destroyed, so its methods must not be called; Odwiaz clears
        // FS and closeEvent then skips Info_Zamknij.
        Odwiaz();
        close();
    });
    // The two intervals are read at binding only; Odswiez does not renew these labels.
    lGetIdOK->setText(QString::asprintf("%5dms", int(ASrv->CoIleGetID_OK())));
    lGetIdLost->setText(QString::asprintf("%5dms", int(ASrv->CoIleGetID_Lost())));
    FModel->SetSerwer(ASrv);
    FitRowHeights();
    bDebug->setEnabled(true);
    bDiag->setEnabled(true);
    setWindowTitle(TytulInfoForm(*ASrv));
    Odswiez();
    FTimerLista->start();
    FTimerRefresh->start();
}

void TQVAdrISServerInfoForm::Odwiaz()
{
    auto& registry = InfoFormRegistry();
    // Removes this window's entry and, along the way, those of windows that no longer exist.
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [this](const auto& e) { return e.second == this || !e.second; }),
                   registry.end());
    if (FSerwerZniknal)
        disconnect(FSerwerZniknal);
    FSerwerZniknal = {};
    // FS and the model's pointer are cleared together, so neither a timer nor a repaint can reach
    // the old master.
    FS = nullptr;
    if (FTimerLista) {
        FTimerLista->stop();
        FTimerRefresh->stop();
    }
    if (FModel)
        FModel->SetSerwer(nullptr);
    if (bDebug) {
        bDebug->setEnabled(false);
        bDiag->setEnabled(false);
    }
}

void TQVAdrISServerInfoForm::RefreshList()
{
    // Both timer handlers make this check, so whichever fires first lets a finishing master go.
    // Unbinding comes before close so that closeEvent does not call the master.
    if (FS && FS->PermKoniec()) {
        // The master is going: let it go.
        Odwiaz();
        close();
        return;
    }
    FModel->RefreshList();
}

void TQVAdrISServerInfoForm::Odswiez()
{
    if (!FS)
        return;
    if (FS->PermKoniec()) {
        Odwiaz();
        close();
        return;
    }
    lKolejka->setText(QString::number(FS->IleWKolejce()));
    // Run at each tick because a change of the window's scale reaches the grid only as a new font.
    FitRowHeights();
    // A repaint is enough to show new values, as the delegate builds the cells while drawing; the
    // model need not report changes.
    dgSts->viewport()->update();
}

// A grid font of 8 points is scale 1; 10 points give 1.25, so the row and header heights grow by a
// quarter.
void TQVAdrISServerInfoForm::FitRowHeights()
{
    // Rows and the header follow the grid's font, which the window scale scales.
    const double scale = dgSts->font().pointSizeF() / 8.0;
    const int row = int(std::lround(kRowHeight * scale));
    const int naglowek = int(std::lround(kHeaderHeight * scale));
    // Sizes are set only when they differ, or the table would be laid out again at every 50 ms
    // tick.
    if (dgSts->verticalHeader()->defaultSectionSize() != row) {
        // The minimum is 10 at most and not above row, so it cannot hold back the low rows of a
        // small scale.
        dgSts->verticalHeader()->setMinimumSectionSize(std::min(row, 10));
        dgSts->verticalHeader()->setDefaultSectionSize(row);
        dgSts->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    }
    if (dgSts->horizontalHeader()->height() != naglowek)
        dgSts->horizontalHeader()->setFixedHeight(naglowek);
}

// Returns false without opening the menu when no master is bound or the click is below the last
// row. pos is in viewport coordinates, as indexAt expects.
bool TQVAdrISServerInfoForm::ShowMenu(const QPoint& pos)
{
    const QModelIndex index = dgSts->indexAt(pos);
    if (!FS || !index.isValid())
        return false;
    FMenuAddress = FModel->Adres(index.row());
    // User data exists only for devices asked for program data, the same condition under which
    // DataCell shows it.
    aEdytuj->setEnabled(FS->Sts_PodajStatusUrz(FMenuAddress).FPytajOProgID);
    pmUrz->popup(dgSts->viewport()->mapToGlobal(pos));
    return true;
}

// The object is looked up again when an action runs, since it may have gone after the menu opened.
// Null means no object at that address or one that is not a TQVZentUrz, and the action then does
// nothing.
TQVZentUrz* TQVAdrISServerInfoForm::MenuDevice() const
{
    return FS ? qobject_cast<TQVZentUrz*>(FS->Sts_PodajTransObj(FMenuAddress)) : nullptr;
}

std::vector<int> TQVAdrISServerInfoForm::ColumnWidths() const
{
    std::vector<int> w;
    for (int i = 0; i < TInfoGridModel::kColumns; ++i)
        w.push_back(dgSts->horizontalHeader()->sectionSize(i));
    return w;
}

void TQVAdrISServerInfoForm::SetColumnWidths(const std::vector<int>& w)
{
    // A list shorter or longer than the grid is accepted, and a width of 0 or less leaves that
    // column as it is.
    for (int i = 0; i < int(w.size()) && i < TInfoGridModel::kColumns; ++i)
        if (w[std::size_t(i)] > 0)
            dgSts->horizontalHeader()->resizeSection(i, w[std::size_t(i)]);
}

void TQVAdrISServerInfoForm::closeEvent(QCloseEvent* event)
{
    // The pointer is copied because Odwiaz clears FS. Unbinding comes before Info_Zamknij, so a
    // call back into Window finds no entry for this window and does not close it a second time.
    if (TQVAdrISServer* s = FS) {
        Odwiaz();
        s->Info_Zamknij();
    }
    QWidget::closeEvent(event);
    // Focus goes back only if this window had it; when a timer closes it in the background, the
    // user's current window keeps the focus.
    if (event->isAccepted() && isActiveWindow())
        GiveFocusBack(FOtwartyZ);
}

} // namespace klv05::ui
