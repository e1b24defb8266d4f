/*
 * Shows the traffic of one link as a scrolling log with filters and markers, and saves it as text
 * or as a capture. Ustaw loads the settings text kept by the link into the controls and then hangs
 * a hook on the link; each record from the hook goes through Przyjmij to PrzyjmijWpis, which
 * numbers it, filters it and puts it in the model that the view draws. The controls are the
 * working copy of the settings: RefreshFilter reads them into FFiltr, and closeEvent hands them
 * back to the link as text. A token held by the hook tells the window when the link drops it.
 */
#include "ui/QVAdrISDebugForm.h"

#include "framework/file_io.h"
#include "link/adris_link.h"
#include "monitor/pcap_capture.h"
#include "storage/QVDataStorageXML.h"
#include "ui/link_window_rules.h"
#include "ui/message_boxes.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"
#include "ui/window_storage.h"
#include "xml/ansi_codepage.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace klv05::ui {

using monitor::TWpisMonitora;

namespace {

// "Markery" read from bottom to top beside the marker buttons.
class TVerticalLabel : public QWidget
{
public:
    // The text is turned a quarter to the left, so sizes and the drawing rectangle have width and
    // height exchanged.
    TVerticalLabel(const QString& text, QWidget* parent) : QWidget(parent), FText(text) {}
    QString Text() const { return FText; }
    QSize sizeHint() const override
    {
        // The font's height gives the widget's width and the length of the text gives its height,
        // the reverse of an ordinary label.
        const QFontMetrics fm(font());
        return {fm.height() + 4, fm.horizontalAdvance(FText) + 8};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The origin moves to the bottom left corner before the turn; afterwards x runs up and y
        // runs right. In a widget 20 wide and 80 high the text gets a rectangle of 80 by 20, whose
        // end at x = 80 lies on the top edge. Turning first would put the text outside the widget.
        p.translate(0, height());
        p.rotate(270);
        p.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter, FText);
    }

private:
    QString FText;
};

// The column header under the log, scrolled with it.
class TColumnHeader : public QWidget
{
public:
    explicit TColumnHeader(QWidget* parent) : QWidget(parent)
    {
        setFont(FixedPitchFont(true));
        // Ignored across: the long column line must not force a minimum width on the window, it is
        // scrolled instead.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        pal.setColor(QPalette::WindowText, Qt::blue);
        setPalette(pal);
    }
    QString Text() const { return monitor::ColumnLine(); }
    void SetOffset(int x)
    {
        // The value is the log's horizontal scroll position in pixels, so the captions stay above
        // or below the same characters of the rows.
        FX = x;
        update();
    }
    QSize sizeHint() const override { return {100, QFontMetrics(font()).height() + 4}; }
    QSize minimumSizeHint() const override { return {10, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        // The rectangle starts further left as the log scrolls, and its width grows by the same
        // amount, so its right edge stays put. With an offset of 300 in a widget 900 wide it runs
        // from -298 to 10902; the 10000 spare pixels keep the end of the line from being clipped.
        p.drawText(QRect(2 - FX, 0, width() + FX + 10000, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   Text());
    }

private:
    int FX = 0;
};

// Nothing is returned when the user cancels, which the caller can tell from an accepted empty
// text.
std::optional<QString> MonitorInputBox(QWidget* parent, const QString& title, const QString& prompt,
                                       const QString& value)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, value, &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

// One string serves both the dialog's list and the comparisons that recognise the capture format;
// the comparisons are by text, so a second spelling would break the choice of format.
const QString& FiltrPcap()
{
    static const QString f = QStringLiteral("Przechwycenie (*.pcap)");
    return f;
}

} // namespace

// ---------------------------------------------------------------- window

// Lives in the link's hook: when the link lets the hook go (Debug_Zamknij, its end), the
// window hears it and closes.
struct TQVAdrISDebugForm::THookToken
{
    QPointer<TQVAdrISDebugForm> Window;
    // Runs when the last copy of the hook is destroyed, which can be in the middle of a call of
    // the link. The call to the window is therefore queued, and the window closes later from the
    // event loop.
    ~THookToken()
    {
        if (Window)
            QMetaObject::invokeMethod(Window.data(), [o = Window] {
                // Checked a second time, because the window may go between the queuing and the
                // call.
                if (o)
                    o->HookPorzucony();
            }, Qt::QueuedConnection);
    }
};

TQVAdrISDebugForm::TQVAdrISDebugForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("QVAdrISDebugForm"));
    // close() also deletes the window, so nothing may rely on the object once control is back in
    // the event loop.
    setAttribute(Qt::WA_DeleteOnClose);
    // A diagnostic window does not keep the program running once its main window closed;
    // its link's end closes it.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(WindowFont());
    setMinimumSize(160, 100);
    resize(914, 531);
    // The controls, the model and the delegate must exist before the scale storage is set up,
    // since a change of scale calls SetItemHeights, which uses them.
    Zbuduj();

    // The place and size are the link's; the settings file keeps only the scale.
    QVDS = NewScaleOnlyStorage(this);
    QVDS->AfterZmianaSkali = [this](QObject*) { SetItemHeights(); };

    // Both questions are function objects, so the dialogs can be exchanged for another source of
    // answers. An empty optional means that the user gave none.
    AskForText = [this](const QString& title, const QString& prompt, const QString& value) {
        return MonitorInputBox(this, title, prompt, value);
    };
    AskForFile = [this]() -> std::optional<std::pair<QString, QString>> {
        QFileDialog d(this);
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix(QStringLiteral("txt"));
        d.setNameFilters({QStringLiteral("Pliki tekstowe (*.txt)"), QStringLiteral("Wszystkie pliki (*)"),
                          FiltrPcap()});
        // A name typed without a suffix gets the one of the kind of file chosen.
        connect(&d, &QFileDialog::filterSelected, &d, [&d](const QString& filtr) {
            d.setDefaultSuffix(filtr == FiltrPcap() ? QStringLiteral("pcap") : QStringLiteral("txt"));
        });
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
            return std::nullopt;
        // The chosen kind of file goes along with the name, because Zapisz decides the format by
        // it as well as by the suffix.
        return std::make_pair(d.selectedFiles().front(), d.selectedNameFilter());
    };

    // While following is on, the selection moves to the last row after new rows appear. The count
    // is checked because an empty log has no row to select.
    lbLog->AfterNewRows = [this] {
        if (cbUstNewest->isChecked() && FModel->Ile() > 0)
            lbLog->SelectRow(FModel->Ile() - 1);
    };

    // The signals are connected first, then the log is put in its empty state and heights, panels
    // and filter are brought in line with the controls' initial values. The key filter comes last
    // so that it reaches the controls built above.
    ConnectSignals();
    Wyczysc();
    SetItemHeights();
    ShowPanels();
    RefreshFilter();

    // The window sees its keys before its controls.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

// For a window deleted without being closed; closeEvent has already cleared the owner otherwise.
// The hook must leave the link here too. The settings are handed back only in closeEvent, not on
// this path.
TQVAdrISDebugForm::~TQVAdrISDebugForm()
{
    if (FQVAdrISOwner && LinkWindow(*FQVAdrISOwner) == this) {
        FToken.reset();
        FQVAdrISOwner->Debug_Zamknij();
    }
}

// Creates the controls and their layout only; their signals are connected in ConnectSignals, so
// the initial check marks set here trigger nothing.
void TQVAdrISDebugForm::Zbuduj()
{
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(4, 4, 4, 4);
    main->setSpacing(4);

    // Top bar: switches and buttons on the left, the marker buttons on the right.
    auto* top = new QHBoxLayout;
    auto* lewa = new QGridLayout;
    lewa->setHorizontalSpacing(10);
    cbAktywny = new QCheckBox(QStringLiteral("Aktywny"), this);
    cbAktywny->setChecked(true);
    cbStayOnTop = new QCheckBox(QStringLiteral("Zawsze na wierzchu"), this);
    cbUstNewest = new QCheckBox(QStringLiteral("Podążaj za najnowszym"), this);
    cbFiltr = new QCheckBox(QStringLiteral("Filtr"), this);
    bbWyczysc = new QPushButton(QStringLiteral("Wyczyść"), this);
    bbZapisz = new QPushButton(QStringLiteral("Zapisz"), this);
    bbDiag = new QPushButton(QStringLiteral("Diagnostyka"), this);
    cbMarkeryDef = new QCheckBox(QStringLiteral("Markery zdefiniowane"), this);
    cbOznaczReset = new QCheckBox(QStringLiteral("Oznacz RESET"), this);
    cbOznaczReset->setChecked(true);
    cbOznaczError = new QCheckBox(QStringLiteral("Oznacz ERROR"), this);
    cbOznaczError->setChecked(true);
    // The switches keep their whole captions; the space left over goes to the right.
    for (QCheckBox* cb : {cbAktywny, cbStayOnTop, cbUstNewest, cbFiltr, cbMarkeryDef, cbOznaczReset, cbOznaczError})
        cb->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lewa->addWidget(cbAktywny, 0, 0);
    lewa->addWidget(cbStayOnTop, 0, 1);
    lewa->addWidget(cbUstNewest, 0, 2);
    lewa->addWidget(cbFiltr, 0, 3);
    lewa->addWidget(cbMarkeryDef, 1, 0);
    lewa->addWidget(cbOznaczReset, 1, 1);
    lewa->addWidget(cbOznaczError, 1, 2);
    // An empty third row takes the spare height, which keeps the two rows of switches together at
    // the top.
    lewa->setRowStretch(2, 1);
    top->addLayout(lewa);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(2);
    buttons->addWidget(bbWyczysc);
    buttons->addWidget(bbZapisz);
    buttons->addWidget(bbDiag);
    top->addLayout(buttons);
    top->addStretch(1);

    auto* markery = new QGroupBox(this);
    auto* mg = new QGridLayout(markery);
    mg->setContentsMargins(4, 2, 4, 2);
    mg->setVerticalSpacing(2);
    QVLabel1 = new TVerticalLabel(QStringLiteral("Markery"), markery);
    bbMrkDodaj = new QPushButton(QStringLiteral("Dodaj (F12)"), markery);
    bbMrkWstaw = new QPushButton(QStringLiteral("Wstaw (F11)"), markery);
    bbMrkPrev = new QPushButton(QStringLiteral("<<- Znajdź"), markery);
    bbMrkNext = new QPushButton(QStringLiteral("Znajdź ->>"), markery);
    bbMrkUsun = new QPushButton(QStringLiteral("Usuń (Del)"), markery);
    Label2 = new QLabel(QStringLiteral("Edycja markera: 2x klik"), markery);
    mg->addWidget(QVLabel1, 0, 0, 3, 1);
    mg->addWidget(bbMrkDodaj, 0, 1);
    mg->addWidget(bbMrkWstaw, 0, 2);
    mg->addWidget(bbMrkPrev, 1, 1);
    mg->addWidget(bbMrkNext, 1, 2);
    mg->addWidget(bbMrkUsun, 2, 1);
    mg->addWidget(Label2, 2, 2);
    // A click on these buttons leaves the focus where it was, so the keys keep going to the same
    // control; the Tab key still reaches them.
    for (QPushButton* b : {bbWyczysc, bbZapisz, bbDiag, bbMrkDodaj, bbMrkWstaw, bbMrkPrev, bbMrkNext, bbMrkUsun})
        b->setFocusPolicy(Qt::TabFocus);
    top->addWidget(markery);
    main->addLayout(top);

    // Filter panel: the request group, the answer group, the help.
    PanelFiltr = new QWidget(this);
    auto* pf = new QHBoxLayout(PanelFiltr);
    pf->setContentsMargins(0, 0, 0, 0);
    // The pointer is taken by reference, so the call fills in the window's own field. Row 0 of the
    // grid belongs to the master switch and the conditions follow from row 1; the second column,
    // with the masks, takes the spare width.
    const auto grupa = [this](QCheckBox*& master, const QString& caption) {
        auto* box = new QGroupBox(PanelFiltr);
        auto* g = new QGridLayout(box);
        g->setContentsMargins(4, 2, 4, 2);
        g->setVerticalSpacing(2);
        g->setColumnStretch(1, 1);
        master = new QCheckBox(caption, box);
        g->addWidget(master, 0, 0);
        return std::make_pair(box, g);
    };
    // Adds one condition, a switch with its mask beside it, and stores both in the fields passed
    // by reference.
    const auto warunek = [](QGridLayout* g, int row, QCheckBox*& cb, const QString& caption, QLineEdit*& e) {
        auto* box = g->parentWidget();
        cb = new QCheckBox(caption, box);
        e = new QLineEdit(box);
        e->setMinimumWidth(120);
        g->addWidget(cb, row, 0);
        g->addWidget(e, row, 1);
    };
    auto [txBox, txG] = grupa(cbFiltrTx, QStringLiteral("Tx:"));
    cbFiltrTxWymAkc = new QCheckBox(QStringLiteral("Wymuś akceptacje odpowiedzi"), txBox);
    txG->addWidget(cbFiltrTxWymAkc, 0, 1);
    warunek(txG, 1, cbFiltrTxIleD, QStringLiteral("Ile danych:"), eFiltrTxIleD);
    warunek(txG, 2, cbFiltrTxAdres, QStringLiteral("Adres:"), eFiltrTxAdres);
    warunek(txG, 3, cbFiltrTxKmd, QStringLiteral("Kmd:"), eFiltrTxKmd);
    warunek(txG, 4, cbFiltrTxD, QStringLiteral("Dane:"), eFiltrTxD);
    // The stretch goes to the first row below the conditions: the request group fills rows 0 to 4,
    // so it is row 5 here, and the answer group fills rows 0 to 5, so it is row 6 there.
    txG->setRowStretch(5, 1);
    auto [rxBox, rxG] = grupa(cbFiltrRx, QStringLiteral("Rx:"));
    rxG->setRowStretch(6, 1);
    warunek(rxG, 1, cbFiltrRxEvent, QStringLiteral("Event:"), eFiltrRxEv);
    warunek(rxG, 2, cbFiltrRxIleD, QStringLiteral("Ile danych:"), eFiltrRxIleD);
    warunek(rxG, 3, cbFiltrRxAdres, QStringLiteral("Adres:"), eFiltrRxAdres);
    warunek(rxG, 4, cbFiltrRxKmd, QStringLiteral("Sts:"), eFiltrRxKmd);
    warunek(rxG, 5, cbFiltrRxD, QStringLiteral("Dane:"), eFiltrRxD);
    pf->addWidget(txBox, 1);
    pf->addWidget(rxBox, 1);
    mInfo = new QPlainTextEdit(PanelFiltr);
    mInfo->setReadOnly(true);
    mInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    mInfo->setPlainText(QStringLiteral("Niezależne filtrowanie Tx i Rx!!!\n"
                                       "W oknach należy wpisać maski dla danych w formacie tekstowym (taki jak w logu).\n"
                                       "? - zastępuje jeden znak\n"
                                       "* - zastępuje dowolną ilość znaków\n"
                                       "! - na początku oznacza negacje maski\n"
                                       "Maski można rozdzielać przecinkami.\n"
                                       "Białe znaki nie mają znaczenia.\n"
                                       "Przykład: akceptacja tylko rozkazów na adres 0x12:\n"
                                       "  Adres: *12*"));
    {
        QPalette pal = mInfo->palette();
        pal.setColor(QPalette::Text, QColor(128, 0, 0));
        mInfo->setPalette(pal);
    }
    mInfo->setMinimumWidth(200);
    pf->addWidget(mInfo, 1);
    main->addWidget(PanelFiltr);

    // Defined markers.
    PanelMark = new QWidget(this);
    auto* pm = new QHBoxLayout(PanelMark);
    pm->setContentsMargins(0, 0, 0, 0);
    pm->addWidget(new QLabel(QStringLiteral("Zdefiniowane markery:"), PanelMark));
    // Addresses of the fields, so that the loop can create the edits and assign them. The order
    // matters: index 0 is labelled F5 and Klawisz turns F5 into index 0 again.
    QLineEdit** edits[] = {&eMrk1, &eMrk2, &eMrk3, &eMrk4};
    for (int i = 0; i < 4; ++i) {
        pm->addWidget(new QLabel(QStringLiteral("F%1:").arg(5 + i), PanelMark));
        *edits[i] = new QLineEdit(PanelMark);
        pm->addWidget(*edits[i], 1);
    }
    main->addWidget(PanelMark);

    // The log and the column header.
    FModel = new TModelLoguMonitora(this);
    // The delegate gets functions that read the switches when it needs them, not their values, so
    // a repaint is enough after a switch changes.
    FDelegat = new TDelegatLoguMonitora(this, [this] { return cbOznaczReset->isChecked(); },
                                        [this] { return cbOznaczError->isChecked(); });
    lbLog = new TWidokLoguMonitora(this);
    lbLog->SetModel(FModel, FDelegat);
    main->addWidget(lbLog, 1);
    auto* naglowek = new TColumnHeader(this);
    lLiniaInfo = naglowek;
    main->addWidget(lLiniaInfo);
    // The header is a separate widget outside the log's scroll area and has to be told each
    // horizontal move.
    connect(lbLog->horizontalScrollBar(), &QScrollBar::valueChanged, naglowek,
            [naglowek](int v) { naglowek->SetOffset(v); });
}

// These connections also fire when SettingsToControls changes a control, not just when the user
// does; the handlers must cope with controls that are half restored.
void TQVAdrISDebugForm::ConnectSignals()
{
    connect(cbStayOnTop, &QCheckBox::toggled, this, [this] { SetStayOnTop(); });
    connect(cbFiltr, &QCheckBox::toggled, this, [this] { ShowPanels(); RefreshFilter(); });
    connect(cbMarkeryDef, &QCheckBox::toggled, this, [this] { ShowPanels(); });
    // Marking changes how rows look and not which rows exist, so the view is only repainted.
    for (QCheckBox* cb : {cbOznaczReset, cbOznaczError})
        connect(cb, &QCheckBox::toggled, lbLog->viewport(), qOverload<>(&QWidget::update));
    connect(bbWyczysc, &QPushButton::clicked, this, [this] { Wyczysc(); });
    connect(bbZapisz, &QPushButton::clicked, this, [this] { Zapisz(); });
    connect(bbDiag, &QPushButton::clicked, this, [this] {
        if (FQVAdrISOwner)
            FQVAdrISOwner->Diag_Pokaz();
    });
    connect(bbMrkDodaj, &QPushButton::clicked, this, [this] { AddNumberedMarker(); });
    connect(bbMrkWstaw, &QPushButton::clicked, this, [this] { InsertNumberedMarker(); });
    connect(bbMrkPrev, &QPushButton::clicked, this, [this] { PreviousMarker(); });
    connect(bbMrkNext, &QPushButton::clicked, this, [this] { NextMarker(); });
    connect(bbMrkUsun, &QPushButton::clicked, this, [this] { RemoveMarker(); });
    // A click on a row ends the following; otherwise the next record would take the selection away
    // from the row just picked.
    lbLog->OnKlik = [this] { cbUstNewest->setChecked(false); };
    lbLog->OnDwuklik = [this](int row) { EdytujMarker(row); };

    // The groups' switches, each condition's switch and mask.
    const std::pair<QCheckBox*, QLineEdit*> warunki[] = {
        {cbFiltrTxIleD, eFiltrTxIleD}, {cbFiltrTxAdres, eFiltrTxAdres}, {cbFiltrTxKmd, eFiltrTxKmd},
        {cbFiltrTxD, eFiltrTxD}, {cbFiltrRxEvent, eFiltrRxEv}, {cbFiltrRxIleD, eFiltrRxIleD},
        {cbFiltrRxAdres, eFiltrRxAdres}, {cbFiltrRxKmd, eFiltrRxKmd}, {cbFiltrRxD, eFiltrRxD}};
    for (const auto& [cb, e] : warunki) {
        connect(cb, &QCheckBox::toggled, this, [this] { RefreshFilter(); });
        // The focus tells typing from a text set by the program: restoring a stored mask in an
        // edit without focus leaves its condition switched off if it was stored so.
        connect(e, &QLineEdit::textChanged, this, [this, cb = cb, e = e] {
            // Typing a mask turns its condition on.
            if (e->hasFocus())
                cb->setChecked(true);
            RefreshFilter();
        });
    }
    for (QCheckBox* cb : {cbFiltrTx, cbFiltrTxWymAkc, cbFiltrRx})
        connect(cb, &QCheckBox::toggled, this, [this] { RefreshFilter(); });
}

// Copies the filter from the controls into FFiltr, so that taking in a record need not read them.
// The new filter counts for later records only: rows already in the log stay, and records rejected
// earlier were not kept and do not come back.
void TQVAdrISDebugForm::RefreshFilter()
{
    FFiltr = SettingsFromControls().Filtry;
    // Each group's controls follow its master switch.
    for (QWidget* w : {static_cast<QWidget*>(cbFiltrTxWymAkc), static_cast<QWidget*>(cbFiltrTxIleD),
                       static_cast<QWidget*>(eFiltrTxIleD), static_cast<QWidget*>(cbFiltrTxAdres),
                       static_cast<QWidget*>(eFiltrTxAdres), static_cast<QWidget*>(cbFiltrTxKmd),
                       static_cast<QWidget*>(eFiltrTxKmd), static_cast<QWidget*>(cbFiltrTxD),
                       static_cast<QWidget*>(eFiltrTxD)})
        w->setEnabled(FFiltr.Tx);
    for (QWidget* w : {static_cast<QWidget*>(cbFiltrRxEvent), static_cast<QWidget*>(eFiltrRxEv),
                       static_cast<QWidget*>(cbFiltrRxIleD), static_cast<QWidget*>(eFiltrRxIleD),
                       static_cast<QWidget*>(cbFiltrRxAdres), static_cast<QWidget*>(eFiltrRxAdres),
                       static_cast<QWidget*>(cbFiltrRxKmd), static_cast<QWidget*>(eFiltrRxKmd),
                       static_cast<QWidget*>(cbFiltrRxD), static_cast<QWidget*>(eFiltrRxD)})
        w->setEnabled(FFiltr.Rx);
}

// Changes visibility only. Hiding the filter panel keeps its masks; whether the filter is applied
// is read from cbFiltr in PrzyjmijWpis.
void TQVAdrISDebugForm::ShowPanels()
{
    // The layout keeps the filter panel above the marker panel.
    PanelFiltr->setVisible(cbFiltr->isChecked());
    PanelMark->setVisible(cbMarkeryDef->isChecked());
}

void TQVAdrISDebugForm::SetItemHeights()
{
    // The base height of 16 follows the window's scale and is held to at least 1, so a small scale
    // cannot give rows without height. Rows of the Tx kind are twice as high: 24 after scaling
    // gives 24 and 48.
    FItemHeight_Norm = std::max(1, QVDS->SkalaFormy_Skaluj(16, false));
    FItemHeight_Tx = 2 * FItemHeight_Norm;
    FDelegat->ItemHeightNorm = FItemHeight_Norm;
    FDelegat->ItemHeightTx = FItemHeight_Tx;
    const QFontMetrics zwykly(lbLog->font());
    QFont gruby = lbLog->font();
    gruby.setBold(true);
    const QFontMetrics pogrubiony(gruby);
    // The wider of the normal and the bold digit is taken, so the width reckoned in PoDodaniu is
    // enough for a line in either weight.
    FCharWidth = std::max(zwykly.horizontalAdvance(QLatin1Char('0')), pogrubiony.horizontalAdvance(QLatin1Char('0')));
    // Comes after the delegate has its new heights, since the view is to be laid out by them.
    lbLog->Przelicz();
}

void TQVAdrISDebugForm::SetStayOnTop()
{
    const bool on = cbStayOnTop->isChecked();
    // Changing the flag hides the window, so nothing is done when it already has the wanted state.
    // SettingsFromText relies on this: it calls here again after the switch's own signal may have
    // done the work.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == on)
        return;
    // Qt hides a window whose flags change. The earlier state is noted first, so a visible window
    // is shown again and one not yet opened stays hidden.
    const bool visibility = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visibility)
        show();
}

// Gathers what is stored with the link. "Aktywny" is not part of it, so a new window starts with
// taking records on, as Zbuduj sets it.
monitor::TMonitorSettings TQVAdrISDebugForm::SettingsFromControls() const
{
    monitor::TMonitorSettings u;
    // The position is that of the frame but the size is that of the content; SettingsToControls
    // restores them in the same way, with MoveFrameTo and resize. Mixing the two would shift the
    // window at each opening.
    const QRect g(FramePosition(this), size());
    u.Left = g.left();
    u.Top = g.top();
    u.Width = g.width();
    u.Height = g.height();
    u.UstNewest = cbUstNewest->isChecked();
    u.StayOnTop = cbStayOnTop->isChecked();
    u.Filtr = cbFiltr->isChecked();
    monitor::TFilterSettings& f = u.Filtry;
    f.Tx = cbFiltrTx->isChecked();
    f.TxWymAkc = cbFiltrTxWymAkc->isChecked();
    f.TxAddress = {cbFiltrTxAdres->isChecked(), eFiltrTxAdres->text()};
    f.TxKmd = {cbFiltrTxKmd->isChecked(), eFiltrTxKmd->text()};
    f.TxIleD = {cbFiltrTxIleD->isChecked(), eFiltrTxIleD->text()};
    f.TxD = {cbFiltrTxD->isChecked(), eFiltrTxD->text()};
    f.Rx = cbFiltrRx->isChecked();
    f.RxEvent = {cbFiltrRxEvent->isChecked(), eFiltrRxEv->text()};
    f.RxAddress = {cbFiltrRxAdres->isChecked(), eFiltrRxAdres->text()};
    f.RxKmd = {cbFiltrRxKmd->isChecked(), eFiltrRxKmd->text()};
    f.RxIleD = {cbFiltrRxIleD->isChecked(), eFiltrRxIleD->text()};
    f.RxD = {cbFiltrRxD->isChecked(), eFiltrRxD->text()};
    u.MarkeryDef = cbMarkeryDef->isChecked();
    u.Markery = {eMrk1->text(), eMrk2->text(), eMrk3->text(), eMrk4->text()};
    u.OznaczReset = cbOznaczReset->isChecked();
    u.OznaczError = cbOznaczError->isChecked();
    return u;
}

void TQVAdrISDebugForm::SettingsToControls(const monitor::TMonitorSettings& u)
{
    const QRect old(FramePosition(this), size());
    QRect g(u.Left, u.Top, u.Width, u.Height);
    // If either side is below the minimum, both stored sizes are dropped. With a minimum of 160 by
    // 100, a stored 500 by 80 leaves the window at its present size, such as 914 by 531, instead
    // of giving 500 by 531.
    if (g.width() < minimumWidth() || g.height() < minimumHeight())
        g.setSize(old.size());
    // The size is settled first, because the corrected position is worked out from the whole
    // rectangle.
    g.moveTopLeft(storage::KeptOnDesktop(g, DesktopRect()));
    if (g != old) {
        resize(g.size());
        MoveFrameTo(this, g.topLeft());
    }
    cbUstNewest->setChecked(u.UstNewest);
    cbStayOnTop->setChecked(u.StayOnTop);
    cbFiltr->setChecked(u.Filtr);
    const monitor::TFilterSettings& f = u.Filtry;
    cbFiltrTx->setChecked(f.Tx);
    cbFiltrTxWymAkc->setChecked(f.TxWymAkc);
    const std::tuple<QCheckBox*, QLineEdit*, const monitor::TWarunekFiltra*> warunki[] = {
        {cbFiltrTxAdres, eFiltrTxAdres, &f.TxAddress}, {cbFiltrTxKmd, eFiltrTxKmd, &f.TxKmd},
        {cbFiltrTxIleD, eFiltrTxIleD, &f.TxIleD},    {cbFiltrTxD, eFiltrTxD, &f.TxD},
        {cbFiltrRxEvent, eFiltrRxEv, &f.RxEvent},    {cbFiltrRxAdres, eFiltrRxAdres, &f.RxAddress},
        {cbFiltrRxKmd, eFiltrRxKmd, &f.RxKmd},       {cbFiltrRxIleD, eFiltrRxIleD, &f.RxIleD},
        {cbFiltrRxD, eFiltrRxD, &f.RxD}};
    for (const auto& [cb, e, w] : warunki) {
        // The mask goes in before the switch. In an edit that has the focus, a changed text turns
        // its condition on, and the stored state set afterwards then has the last word.
        e->setText(w->Maska);
        cb->setChecked(w->Enabled);
    }
    cbFiltrRx->setChecked(f.Rx);
    cbMarkeryDef->setChecked(u.MarkeryDef);
    eMrk1->setText(u.Markery[0]);
    eMrk2->setText(u.Markery[1]);
    eMrk3->setText(u.Markery[2]);
    eMrk4->setText(u.Markery[3]);
    cbOznaczReset->setChecked(u.OznaczReset);
    cbOznaczError->setChecked(u.OznaczError);
}

QString TQVAdrISDebugForm::SettingsText() const
{
    return monitor::WriteMonitorSettings(SettingsFromControls());
}

void TQVAdrISDebugForm::SettingsFromText(const QString& Tekst)
{
    // The record starts from the present controls, so a value that the reader leaves untouched
    // keeps its current setting.
    monitor::TMonitorSettings u = SettingsFromControls();
    monitor::ReadMonitorSettings(Tekst, u);
    SettingsToControls(u);
    // A switch signals only when its state changes, and on the way the handlers saw partly
    // restored controls. These three calls bring the window flag, the panels and the filter in
    // line with the final state.
    SetStayOnTop();
    ShowPanels();
    RefreshFilter();
}

// Ties the window to a link, letting go of a different one first. Null only detaches and leaves
// the window open without a source of records.
void TQVAdrISDebugForm::Ustaw(link::TQVAdrIS* AQVAdrIS)
{
    if (FQVAdrISOwner && FQVAdrISOwner != AQVAdrIS) {
        disconnect(FQVAdrISOwner, nullptr, this, nullptr);
        // The old token is forgotten before the old link drops its hook. The call queued by its
        // end then finds either a live new token or no owner, and HookPorzucony ignores it.
        FToken.reset();
        FQVAdrISOwner->Debug_Zamknij();
    }
    FQVAdrISOwner = AQVAdrIS;
    if (!AQVAdrIS)
        return;
    // The settings are restored before the hook is attached, so the first record already meets the
    // stored filter.
    SettingsFromText(AQVAdrIS->FormDebugData());
    // The title names the link together with its parent when that has a name: "MainForm" and
    // "AdrIS" give "MainForm.AdrIS".
    const QString name = AQVAdrIS->parent() && !AQVAdrIS->parent()->objectName().isEmpty()
        ? AQVAdrIS->parent()->objectName() + QLatin1Char('.') + AQVAdrIS->objectName()
        : AQVAdrIS->objectName();
    setWindowTitle(QStringLiteral("QVAdrIS I/O (v%1) [%2]").arg(AQVAdrIS->Wersja()).arg(name));

    // Once this method returns, the hook holds the only strong references; FToken is a weak one.
    // The token therefore ends exactly when the link lets go of the hook. A strong reference kept
    // in the window would stop that from being noticed.
    auto token = std::make_shared<THookToken>();
    token->Window = this;
    FToken = token;
    // The hook can outlive the window, so it holds a guarded pointer and drops records when the
    // window is gone.
    QPointer<TQVAdrISDebugForm> self(this);
    AQVAdrIS->Debug_Attach([self, token](const link::TAdrISDebugRec& rec) {
        if (self)
            self->Przyjmij(rec);
    });
    // Clears earlier connections first, so calling this again for the same link does not leave
    // LinkZniknal connected twice.
    disconnect(AQVAdrIS, nullptr, this, nullptr);
    connect(AQVAdrIS, &QObject::destroyed, this, [this] { LinkZniknal(); });
}

// Called while the link is being destroyed, when it can no longer be used. The owner is cleared
// before close(), which makes closeEvent skip its calls into the link; the settings cannot be
// handed back then.
void TQVAdrISDebugForm::LinkZniknal()
{
    FQVAdrISOwner.clear();
    FToken.reset();
    close();
}

// Runs queued, some time after a token ended, so it checks that the news still applies. A live
// FToken means that a new hook was attached meanwhile, and no owner means that the window detached
// itself.
void TQVAdrISDebugForm::HookPorzucony()
{
    // The link let this window's hook go without the window closing (Debug_Zamknij).
    if (FToken.expired() && FQVAdrISOwner) {
        disconnect(FQVAdrISOwner, nullptr, this, nullptr);
        // Without an owner closeEvent does not call Debug_Zamknij again for a hook that the link
        // has already released.
        FQVAdrISOwner.clear();
        close();
    }
}

// There is no list of windows: the program's top-level widgets are searched for one tied to this
// link. A window that has cleared its owner is not found, even if it has not been deleted yet.
TQVAdrISDebugForm* TQVAdrISDebugForm::LinkWindow(const link::TQVAdrIS& Link)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* f = dynamic_cast<TQVAdrISDebugForm*>(w);
        if (f && f->FQVAdrISOwner == &Link)
            return f;
    }
    return nullptr;
}

// Keeps one window per link: a second call brings the existing one to the front. A new one has no
// parent and deletes itself on closing.
void TQVAdrISDebugForm::Pokaz(link::TQVAdrIS& Link)
{
    TQVAdrISDebugForm* f = LinkWindow(Link);
    if (!f) {
        f = new TQVAdrISDebugForm;
        f->FOtwartyZ = OpenerWindow(LinkOwnerWindow(Link));
        // Over the window it was opened from until the link keeps a place of its own.
        if (Link.FormDebugData().isEmpty())
            CentreOver(f, f->FOtwartyZ);
        // Attached before the first show(), so the stored place, size and switches are in force
        // when the window appears.
        f->Ustaw(&Link);
    }
    f->show();
    f->raise();
    f->activateWindow();
}

void TQVAdrISDebugForm::closeEvent(QCloseEvent* event)
{
    if (FQVAdrISOwner) {
        // Must come while the owner is still set and the controls exist; this is where the
        // settings get back to the link.
        FQVAdrISOwner->SetFormDebugData(SettingsText());
        disconnect(FQVAdrISOwner, nullptr, this, nullptr);
        // The link is kept in a local variable so that the owner can be cleared before
        // Debug_Zamknij. The hook's end then queues a call to HookPorzucony, which finds no owner
        // and does nothing.
        link::TQVAdrIS* l = FQVAdrISOwner;
        FQVAdrISOwner.clear();
        FToken.reset();
        l->Debug_Zamknij();
    }
    event->accept();
    // Focus returns to the opener only if this window had it; closing in the background must not
    // pull the user away from another window.
    if (isActiveWindow())
        GiveFocusBack(FOtwartyZ);
}

// ---- taking records in

void TQVAdrISDebugForm::Przyjmij(const link::TAdrISDebugRec& Rec)
{
    // With "Aktywny" off a record is dropped before it is numbered, so it leaves no trace in the
    // log or its numbers.
    if (!cbAktywny->isChecked())
        return;
    PrzyjmijWpis(monitor::RecordEntry(Rec, monitor::NowUs()));
}

void TQVAdrISDebugForm::PrzyjmijWpis(TWpisMonitora Wpis)
{
    // The numbering takes in the entry before the filter decides, so rejected entries pass through
    // it as well. The line number is drawn by CountLine only for an entry that is kept.
    FNumbering.Przyjmij(Wpis);
    if (cbFiltr->isChecked() && !FStanFiltra.Akceptuj(FFiltr, Wpis.Kierunek, monitor::PolaWpisu(Wpis)))
        return;
    // The row keeps the entry and its numbers; its text is made when it is drawn or saved.
    const int32_t nr = FNumbering.CountLine();
    // The width comes from lengths alone, without building the text, and must be worked out before
    // the entry is moved into the model on the next line.
    const int chars = monitor::HeadLength(nr, FNumbering.NrTrans()) + monitor::ContentLength(Wpis);
    FModel->Dodaj(std::move(Wpis), nr, FNumbering.NrTrans());
    PoDodaniu(chars);
}

// Widens the scroll range when a longer line arrives: 80 characters of 7 pixels make 80 * 7 + 4 =
// 564, which replaces a maximum of 500 but not one of 600. The range only grows; Wyczysc sets it
// back.
void TQVAdrISDebugForm::PoDodaniu(int chars)
{
    const int px = chars * FCharWidth + 4;
    if (px > FMaxLogWidth) {
        FMaxLogWidth = px;
        lbLog->SetContentWidth(px);
    }
}

// ---- log actions

void TQVAdrISDebugForm::Wyczysc()
{
    // Numbers, rows and width are reset together, so the next record starts a new count and the
    // scroll range is found afresh from the new rows.
    FNumbering.Zeruj();
    FModel->Wyczysc();
    FMaxLogWidth = 0;
    lbLog->SetContentWidth(0);
}

// Adds a marker with a line number and a time of its own, regardless of the selection, unlike
// InsertNumberedMarker, which uses the selected row.
void TQVAdrISDebugForm::AddNumberedMarker()
{
    const QString marker = FNumbering.NextMarkerText();
    // LiniaMarkera comes before NrLinii is read, so the number stored with the row is the one
    // current after the marker's line was made.
    const QString s = monitor::StoredLineText(FNumbering.LiniaMarkera(marker, monitor::NowUs()));
    FModel->AddMarker(-1, s, FNumbering.NrLinii());
    PoDodaniu(int(s.size()));
}

void TQVAdrISDebugForm::InsertNumberedMarker()
{
    InsertText(FNumbering.NextMarkerText());
}

// The index runs from 0 to 3 and anything else is ignored; F7 arrives as 2 and inserts the text of
// eMrk3.
void TQVAdrISDebugForm::WstawMarkerZdefiniowany(int n)
{
    QLineEdit* edits[] = {eMrk1, eMrk2, eMrk3, eMrk4};
    if (n >= 0 && n < 4)
        InsertText(edits[n]->text());
}

void TQVAdrISDebugForm::InsertText(const QString& Tekst)
{
    // Six dots and a space make a prefix of 7 characters. EdytujMarker cuts at that same length,
    // so the two must change together.
    const QString s = QStringLiteral("...... ") + Tekst;
    const int zazn = lbLog->SelectedRow();
    // The marker goes in at the selected row, and a negative row means that none is selected. Such
    // a marker takes no number from the numbering; it is stored with 0.
    FModel->AddMarker(zazn, s, 0);
    const int px = int(s.size()) * FCharWidth + 4;
    if (zazn < 0) {
        PoDodaniu(int(s.size()));
    } else if (px > FMaxLogWidth) {
        FMaxLogWidth = px;
        lbLog->SetContentWidth(px);
    }
}

// Only markers can be removed; with a traffic row or nothing selected this does nothing.
void TQVAdrISDebugForm::RemoveMarker()
{
    const int zazn = lbLog->SelectedRow();
    if (zazn >= 0 && FModel->Rodzaj(zazn) == monitor::rlMarker)
        FModel->Usun(zazn);
}

void TQVAdrISDebugForm::NextMarker()
{
    // Searches forward from the selected row. When no marker is found, neither the selection nor
    // the following of new rows changes.
    const int row = monitor::FindMarker(FModel->Ile(), lbLog->SelectedRow(), true,
                                          [this](int i) { return FModel->Rodzaj(i) == monitor::rlMarker; });
    if (row >= 0) {
        lbLog->SelectRow(row);
        // Following is switched off, or the next record would move the selection away from the
        // marker found.
        cbUstNewest->setChecked(false);
    }
}

void TQVAdrISDebugForm::PreviousMarker()
{
    // The same search backwards, with the same effect on the following.
    const int row = monitor::FindMarker(FModel->Ile(), lbLog->SelectedRow(), false,
                                          [this](int i) { return FModel->Rodzaj(i) == monitor::rlMarker; });
    if (row >= 0) {
        lbLog->SelectRow(row);
        cbUstNewest->setChecked(false);
    }
}

// A double click arrives here for rows of all kinds, so rows that are not markers are turned away
// first.
void TQVAdrISDebugForm::EdytujMarker(int row)
{
    if (row < 0 || row >= FModel->Ile() || FModel->Rodzaj(row) != monitor::rlMarker)
        return;
    // The first 7 characters are kept out of the edit box and put back afterwards: "...... Start"
    // is offered as "Start", and the answer "Stop" gives "...... Stop". An empty answer leaves the
    // prefix alone, while cancelling changes nothing.
    const QString text = FModel->Tekst(row);
    const std::optional<QString> newValue =
        AskForText(QStringLiteral("Edycja markera"), QStringLiteral("Opis:"), text.mid(7));
    if (newValue)
        FModel->SetMarkerText(row, text.left(7) + *newValue);
}

// ---- saving

bool TQVAdrISDebugForm::WriteText(const QString& Plik, QString* Error) const
{
    framework::OutputFile out(Plik);
    if (!out.Open()) {
        if (Error)
            *Error = out.ErrorString();
        return false;
    }
    QIODevice& f = out.Device();
    // The text is collected in a buffer that starts with the column line, so a log without rows
    // still gives a file with its heading.
    QByteArray kawalek = xml::EncodeAnsi(monitor::ColumnLine());
    kawalek.append("\r\n", 2);
    bool ok = true;
    const int n = FModel->Ile();
    // Runs one step past the last row, to write what is left in the buffer. Before that the buffer
    // is written whenever it has grown beyond 262144 bytes, which keeps memory use low for a long
    // log. With three short rows there is a single write, at i = 3.
    for (int i = 0; i <= n && ok; ++i) {
        if (i == n || kawalek.size() > 256 * 1024) {
            // A short write counts as a failure and ends the loop.
            ok = f.write(kawalek) == kawalek.size();
            kawalek.clear();
            if (i == n)
                break;
        }
        const TModelLoguMonitora::TRow& r = FModel->Row(i);
        // A marker has its text stored, but a traffic row holds only its entry and numbers, so its
        // line is made here.
        if (r.Wpis.Kierunek == TModelLoguMonitora::kKierunekMarkera)
            kawalek.append(xml::EncodeAnsi(FModel->Tekst(i)));
        else
            monitor::DopiszLinieAnsi(kawalek, r.Wpis, r.NrLinii, r.NrTrans, FModel->RowTime(i));
        kawalek.append("\r\n", 2);
    }
    // Commit is reached only if the writes succeeded. Afterwards ok tells which step failed and so
    // where the message comes from: the device for a write, the output file for the commit.
    if (!ok || !out.Commit()) {
        if (Error)
            *Error = ok ? out.ErrorString() : f.errorString();
        return false;
    }
    return true;
}

// Writes the traffic rows as a capture, whose header must come first. Markers are left out because
// they carry no traffic, so the file can hold fewer records than the log has rows.
bool TQVAdrISDebugForm::WritePcap(const QString& Plik, QString* Error) const
{
    framework::OutputFile out(Plik);
    if (!out.Open()) {
        if (Error)
            *Error = out.ErrorString();
        return false;
    }
    QIODevice& f = out.Device();
    bool ok = monitor::WritePcapHeader(f);
    const int n = FModel->Ile();
    for (int i = 0; i < n && ok; ++i) {
        const TWpisMonitora& w = FModel->Row(i).Wpis;
        if (w.Kierunek != TModelLoguMonitora::kKierunekMarkera)
            ok = monitor::WritePcapRecord(f, w);
    }
    if (!ok || !out.Commit()) {
        if (Error)
            *Error = ok ? out.ErrorString() : f.errorString();
        return false;
    }
    return true;
}

// Builds the same capture as WritePcap, but in memory.
QByteArray TQVAdrISDebugForm::Przechwycenie() const
{
    QByteArray bytes;
    QBuffer bufor(&bytes);
    bufor.open(QIODevice::WriteOnly);
    bool sa = false;
    monitor::WritePcapHeader(bufor);
    const int n = FModel->Ile();
    for (int i = 0; i < n; ++i) {
        const TWpisMonitora& w = FModel->Row(i).Wpis;
        if (w.Kierunek != TModelLoguMonitora::kKierunekMarkera) {
            monitor::WritePcapRecord(bufor, w);
            sa = true;
        }
    }
    // With no traffic rows the result is empty instead of a lone header, so a caller can test it
    // with isEmpty().
    return sa ? bytes : QByteArray();
}

void TQVAdrISDebugForm::Zapisz()
{
    const auto wybor = AskForFile ? AskForFile() : std::nullopt;
    if (!wybor)
        return;
    const auto& [file, filtr] = *wybor;
    // Either sign is enough: "bus.PCAP" saved under the text filter becomes a capture, and so does
    // "log.txt" under the capture filter.
    const bool pcap = filtr == FiltrPcap() || file.endsWith(QStringLiteral(".pcap"), Qt::CaseInsensitive);
    QString error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = pcap ? WritePcap(file, &error) : WriteText(file, &error);
    // The normal cursor is back before the error box opens.
    QApplication::restoreOverrideCursor();
    if (!ok)
        ShowError(this, QStringLiteral("Nie można zapisać pliku \"%1\".\n%2").arg(file, error));
}

// ---- keys

bool TQVAdrISDebugForm::Klawisz(int key)
{
    // Returns true when the key is used up and must not travel on to the control.
    switch (key) {
    case Qt::Key_Delete:
        RemoveMarker();
        return false; // the control keeps its Del
    case Qt::Key_F5:
    case Qt::Key_F6:
    case Qt::Key_F7:
    case Qt::Key_F8:
        // The key codes of F5 to F8 follow one another, so the difference is the marker's index:
        // F5 gives 0 and F8 gives 3.
        WstawMarkerZdefiniowany(key - Qt::Key_F5);
        return true;
    case Qt::Key_F11:
        InsertNumberedMarker();
        return true;
    case Qt::Key_F12:
        AddNumberedMarker();
        return true;
    default:
        return false;
    }
}

bool TQVAdrISDebugForm::eventFilter(QObject* watched, QEvent* event)
{
    // A key goes to the focused control first and, when the control leaves it, climbs
    // through the control's parents, each of which is watched too: only the first sees it.
    if (event->type() == QEvent::KeyPress && watched != this && watched == QApplication::focusWidget()) {
        auto* k = static_cast<QKeyEvent*>(event);
        // The keypad flag is let through so that the Del of the numeric keypad works too.
        // Combinations with Shift, Ctrl or Alt stay with the control.
        if (k->modifiers() == Qt::NoModifier || k->modifiers() == Qt::KeypadModifier)
            return Klawisz(k->key());
    }
    return QWidget::eventFilter(watched, event);
}

void TQVAdrISDebugForm::keyPressEvent(QKeyEvent* event)
{
    // A key that climbed up from a focused control was handled there.
    const QWidget* fokus = QApplication::focusWidget();
    // Del needs this check: Klawisz leaves it to the control, so a control that ignores it lets it
    // climb up to here, and a second marker could be removed by one key press. Only keys that did
    // not start in a child control are handled below.
    const bool fromControl = fokus && fokus != this && isAncestorOf(fokus);
    if (!fromControl && event->modifiers() == Qt::NoModifier && Klawisz(event->key()))
        return;
    QWidget::keyPressEvent(event);
}

} // namespace klv05::ui
