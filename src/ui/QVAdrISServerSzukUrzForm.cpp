/*
 * Shows the progress of a device search on the bus: a strip with a moving shade and a growing list
 * of the addresses found. Utworz opens the window and gives its caller a wrapper, whose calls are
 * passed on to the window for as long as the window exists. DodajAdres records one address and
 * extends the text at once, while the strip changes only when Odswiez hands it the collected
 * state. The search is broken off through the master, from the button or from a close the program
 * asks for. SearchResult, which uses no window, turns the finished table into the closing text.
 */
#include "ui/QVAdrISServerSzukUrzForm.h"

#include "framework/datetime.h"
#include "ui/window_font.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>

namespace klv05::ui {

using busmaster::TQVAdrISServer;

namespace {

const QColor kSearchSilver(192, 192, 192);

// What the master holds: it closes the window through this, and drops it right after.
class DeviceSearchWindow : public busmaster::TSearchWindow
{
public:
    explicit DeviceSearchWindow(TQVAdrISServerSzukUrzForm* window) : F(window) {}
    // Dropping the wrapper closes the window too. After an explicit Zamknij this is harmless,
    // since the window either is gone, leaving F null, or returns early on FZamykam.
    ~DeviceSearchWindow() override
    {
        if (F)
            F->Zamknij();
    }
    void DodajAdres(uint8_t Adres, bool Jest) override
    {
        if (F)
            F->DodajAdres(Adres, Jest);
    }
    void Odswiez() override
    {
        if (F)
            F->Odswiez();
    }
    void Zamknij() override
    {
        if (F)
            F->Zamknij();
    }

private:
    // Guarded because the window deletes itself, possibly before the wrapper goes; F then reads
    // null and the calls above do nothing.
    QPointer<TQVAdrISServerSzukUrzForm> F;
};

} // namespace

// An absent device leaves the list as it was. With "05H" in the list, a present 0x1A gives "05H,
// 1AH"; the first entry gets no separator.
QString AppendAddress(const QString& lista, uint8_t busAddress, bool present)
{
    if (!present)
        return lista;
    return lista + (lista.isEmpty() ? QString() : QStringLiteral(", ")) + QString::asprintf("%.2XH", busAddress);
}

// The index in `lista` is the bus address. An aborted search still reports what was found so far;
// only the first line of Tekst differs. Devices at 5 and 26 give "Znalezione urządzenia (2): 05H,
// 1AH", and Szczegoly gets one line for each of them.
TSearchResult SearchResult(const busmaster::TSzukUrzList& lista, bool aborted)
{
    TSearchResult w;
    QString addresses;
    QStringList linie;
    int ile = 0;
    for (std::size_t a = 0; a < lista.size(); ++a) {
        if (!lista[a].Jest)
            continue;
        ++ile;
        addresses = AppendAddress(addresses, uint8_t(a), true);
        const protocol::TAdrISRec_Info& i = lista[a].Info;
        linie << QString::asprintf("%.2XH  ID: 0x%.4X  NUM: %d  VER: %d  DataProd: ", unsigned(a), unsigned(i.ID),
                                   int(i.NUM), int(i.VER))
                     + framework::FormatDate(i.DataProd);
    }
    w.Tekst = aborted ? QStringLiteral("Wyszukiwanie przerwane.") : QStringLiteral("Wyszukiwanie zakończone.");
    w.Tekst += u'\n';
    w.Tekst += ile ? QStringLiteral("Znalezione urządzenia (%1): %2").arg(ile).arg(addresses)
                   : QStringLiteral("Nie znaleziono żadnego urządzenia.");
    w.Szczegoly = linie.join(u'\n');
    return w;
}

std::optional<TRysunekPaska> RysunekPaska(QSize size, int MinAdres, int MaxAdres, int Addr,
                                          const std::array<bool, 256>& znalezione)
{
    // A range of one address has no width to divide, and the step below would divide by zero.
    if (MinAdres == MaxAdres)
        return std::nullopt;
    TRysunekPaska r;
    r.Ramka = QRect(QPoint(0, 0), size);
    const QRectF wnetrze = QRectF(r.Ramka).adjusted(2, 2, -2, -2);
    const double step = wnetrze.width() / (MaxAdres - MinAdres);
    // Maps an address to a whole pixel, MinAdres to the left inner edge and MaxAdres to the right
    // one. For a 360 x 22 strip and the range 0..255 the inside is 356 wide from x = 2, so address
    // 100 falls at 2 + 139.6, rounded to 142.
    const auto x = [&](int busAddress) { return double(std::lround(wnetrze.left() + (busAddress - MinAdres) * step)); };
    const double end = x(Addr);
    // The shade trails 50 pixels behind the current address. CienOd may lie left of the strip;
    // only Pasek is cut to the inside, so the gradient keeps its slope near the start.
    r.CienOd = end - 50;
    r.CienDo = end;
    const double height = 14;
    const double gora = std::round(wnetrze.top() + (wnetrze.height() - height) / 2);
    r.Pasek = QRectF(QPointF(std::max(r.CienOd, wnetrze.left()), gora), QPointF(end, gora + height));
    // Marks reach up to and including Addr. The checks against 0 and 256 keep the index within the
    // table whatever range the caller gives.
    for (int a = MinAdres; a <= Addr && a < 256; ++a)
        if (a >= 0 && znalezione[std::size_t(a)])
            r.Linie.push_back(int(x(a)));
    return r;
}

// ---- The strip ---------------------------------------------------------------------------

TSearchStrip::TSearchStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pb"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Until this is called the strip paints nothing. The found marks are not cleared here; the
// window's Ustaw replaces them through the Odswiez that follows.
void TSearchStrip::Ustaw(int MinAdres, int MaxAdres)
{
    FRangeSet = true;
    FMin = MinAdres;
    FMax = MaxAdres;
    FAddr = MinAdres;
    update();
}

// Only stores the state; the caller asks for the repaint with update().
void TSearchStrip::SetState(int Addr, const std::array<bool, 256>& znalezione)
{
    FAddr = Addr;
    FZnalezione = znalezione;
}

QSize TSearchStrip::sizeHint() const
{
    return QSize(360, 22);
}

void TSearchStrip::paintEvent(QPaintEvent*)
{
    if (!FRangeSet)
        return;
    const std::optional<TRysunekPaska> r = RysunekPaska(size(), FMin, FMax, FAddr, FZnalezione);
    if (!r)
        return;
    QPainter p(this);
    p.fillRect(r->Ramka, Qt::white);
    p.setPen(Qt::black);
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so without
    // the reduction the right and bottom edges would fall outside the widget.
    p.drawRect(r->Ramka.adjusted(0, 0, -1, -1));
    // At the first address the bar has no width yet, so there is no shade to draw.
    if (r->Pasek.width() > 0) {
        QLinearGradient cien(QPointF(r->CienOd, 0), QPointF(r->CienDo, 0));
        cien.setColorAt(0, Qt::white);
        cien.setColorAt(1, kSearchSilver);
        p.fillRect(r->Pasek, cien);
    }
    const QRectF wnetrze = QRectF(r->Ramka).adjusted(2, 2, -2, -2);
    // Drawn after the shade so that the marks stay visible on top of it.
    for (int x : r->Linie)
        p.fillRect(QRectF(x, wnetrze.top(), 2, wnetrze.height()), Qt::blue);
}

// ---- The window --------------------------------------------------------------------------

TQVAdrISServerSzukUrzForm::TQVAdrISServerSzukUrzForm(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("QVAdrISServerSzukUrzForm"));
    // A diagnostic window does not keep the program running once its main window closed;
    // its link's or master's end closes it.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Wyszukiwanie urządzeń..."));
    setFont(WindowFont());

    pb = new TSearchStrip(this);
    lAdresy = new QLabel(this);
    lAdresy->setObjectName(QStringLiteral("lAdresy"));
    lAdresy->setWordWrap(true);
    lAdresy->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette lp = lAdresy->palette();
    lp.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lAdresy->setPalette(lp);
    // The window keeps its size; a bus full of devices scrolls instead of being cut.
    sbAddresses = new QScrollArea(this);
    sbAddresses->setObjectName(QStringLiteral("sbAddresses"));
    sbAddresses->setWidget(lAdresy);
    sbAddresses->setWidgetResizable(true);
    sbAddresses->setFrameShape(QFrame::NoFrame);
    sbAddresses->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbAddresses->setMinimumHeight(lAdresy->fontMetrics().height() * 3);
    // The newest address in view: the list grows at its bottom.
    connect(sbAddresses->verticalScrollBar(), &QScrollBar::rangeChanged, sbAddresses,
            [this](int, int max) { sbAddresses->verticalScrollBar()->setValue(max); });

    bPrzerwij = new QPushButton(QStringLiteral("Przerwij"), this);
    bPrzerwij->setFlat(true);
    QFont bf = bPrzerwij->font();
    bf.setBold(true);
    bPrzerwij->setFont(bf);
    QPalette bp = bPrzerwij->palette();
    bp.setColor(QPalette::ButtonText, QColor(255, 0, 0));
    bPrzerwij->setPalette(bp);
    bPrzerwij->setAutoDefault(false);
    connect(bPrzerwij, &QPushButton::clicked, this, [this] {
        // The click only asks the master to stop; the window itself stays until it is closed
        // through the wrapper or by a close event.
        if (srv && !srv->PermKoniec())
            srv->Szukanie_Przerwij();
    });

    auto* uklad = new QVBoxLayout(this);
    uklad->setContentsMargins(8, 8, 8, 8);
    uklad->addWidget(pb);
    uklad->addWidget(sbAddresses, 1);
    auto* dol = new QHBoxLayout();
    dol->addStretch(1);
    dol->addWidget(bPrzerwij);
    dol->addStretch(1);
    uklad->addLayout(dol);
    // The size is fixed while the address list is still empty, so later addresses cannot stretch
    // the window.
    setFixedSize(sizeHint().expandedTo(QSize(380, 110)));
}

std::unique_ptr<busmaster::TSearchWindow> TQVAdrISServerSzukUrzForm::Utworz(TQVAdrISServer& Serwer,
                                                                             uint8_t MinAdres,
                                                                             uint8_t MaxAdres)
{
    auto* window = new TQVAdrISServerSzukUrzForm();
    // The window has no parent and the wrapper does not own it: an accepted close deletes it
    // through this attribute, while Zamknij uses deleteLater.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->Ustaw(&Serwer, MinAdres, MaxAdres);
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(), window->size());
        r.moveCenter(s->availableGeometry().center());
        window->move(r.topLeft());
    }
    window->show();
    return std::make_unique<DeviceSearchWindow>(window);
}

// The strip gets its range first, then Odswiez passes it the emptied table and the starting
// address.
void TQVAdrISServerSzukUrzForm::Ustaw(TQVAdrISServer* Serwer, uint8_t AMinAddress, uint8_t AMaxAddress)
{
    srv = Serwer;
    MinAdres = AMinAddress;
    MaxAdres = AMaxAddress;
    FAddr = AMinAddress;
    FZnalezione = {};
    lAdresy->clear();
    pb->Ustaw(AMinAddress, AMaxAddress);
    Odswiez();
}

void TQVAdrISServerSzukUrzForm::DodajAdres(uint8_t Adres, bool Jest)
{
    FZnalezione[Adres] = Jest;
    lAdresy->setText(AppendAddress(lAdresy->text(), Adres, Jest));
    // The strip points at the next address to be asked, held at MaxAdres. The sum is an int, so
    // after address 255 it is 256 and gets capped instead of wrapping to 0.
    FAddr = std::min<int>(Adres + 1, MaxAdres);
}

void TQVAdrISServerSzukUrzForm::Odswiez()
{
    pb->SetState(FAddr, FZnalezione);
    pb->update();
}

void TQVAdrISServerSzukUrzForm::Zamknij()
{
    if (FZamykam)
        return;
    // Set first, so that a repeated call, such as the wrapper's destructor after its Zamknij,
    // returns at once.
    FZamykam = true;
    srv = nullptr;
    hide();
    // Deletion waits for the event loop, so this may run while one of the window's own handlers is
    // still on the stack.
    deleteLater();
}

void TQVAdrISServerSzukUrzForm::closeEvent(QCloseEvent* event)
{
    // No caption buttons: the user ends the search with "Przerwij", and a close from the
    // window manager is refused. A close the program asks for (at its end it closes every
    // window left, and one refusal would cancel the end) breaks the search off; the master
    // then finds the window gone.
    if (!FZamykam && event->spontaneous()) {
        event->ignore();
        return;
    }
    if (!FZamykam) {
        // Must precede the call to the master: if that call drops the wrapper, the resulting
        // Zamknij finds the flag set and leaves the closing to this event.
        FZamykam = true;
        if (TQVAdrISServer* s = srv; s && !s->PermKoniec())
            s->Szukanie_Przerwij();
        srv = nullptr;
    }
    QWidget::closeEvent(event);
}

} // namespace klv05::ui
