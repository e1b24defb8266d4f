/*
 * Shows the running counters of one link in a small non-modal dialog: requests sent, answers
 * sorted by outcome, and retransmissions. Pokaz finds or makes the window of a link, Ustaw binds
 * it and restores its place, and Attach hands the link a callback that runs Odswiez, which reads
 * the counters afresh into the labels. Unbind is the way back: it stores the layout text in the
 * link and detaches the window. Closing, rebinding and destruction go through it, so it has to
 * bear being called again with no link bound.
 */
#include "ui/QVAdrISDiagForm.h"

#include "storage/QVDataStorageXML.h"
#include "ui/link_window_rules.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"
#include "ui/window_storage.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace klv05::ui {
namespace {

using link::TQVAdrISEventSt;

// Text colours of the counters: navy for what was sent, green for good answers, red for timeouts
// and other errors, olive for answers that came but were rejected, maroon for the retransmission
// difference.
const QColor kDiagNavy(0, 0, 128);
const QColor kDiagGreen(0, 128, 0);
const QColor kDiagRed(255, 0, 0);
const QColor kDiagOlive(128, 128, 0);
const QColor kDiagMaroon(128, 0, 0);

QLabel* DiagCounterLabel(QWidget* parent, const QColor& colour, const char* name)
{
    auto* label = new QLabel(QStringLiteral("0"), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for a counter of seven digits, so the window keeps its width as counts grow.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// The enumerator's numeric value is the index, so the order of TQVAdrISEventSt and the layout of
// the statistics must agree.
uint32_t RxCount(const link::TQVAdrISRxStat& rx, TQVAdrISEventSt ev)
{
    return rx[std::size_t(ev)];
}

} // namespace

TQVAdrISDiagForm::TQVAdrISDiagForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("QVAdrISDiagForm"));
    // A diagnostic window does not keep the program running once its main window closed;
    // its link's or master's end closes it.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Diagnostyka AdrISa"));
    // Set before Build, because Build measures the counters' minimum width and the indent with the
    // font in force at that moment.
    setFont(WindowFont());
    setModal(false);
    Build();

    // The place is the link's; the settings file keeps only the scale.
    QVDS = NewScaleOnlyStorage(this);
}

// Covers a window deleted without done(), for instance by its parent. The child controls still
// exist here, which LayoutText needs to read the check box.
TQVAdrISDiagForm::~TQVAdrISDiagForm()
{
    Unbind();
}

void TQVAdrISDiagForm::Build()
{
    auto* groupPackets = new QGroupBox(QStringLiteral("Paczki"), this);
    auto* grid = new QGridLayout(groupPackets);
    grid->setColumnStretch(1, 1);
    // Caption goes to column 0 and value to column 2; the stretching column 1 between them pushes
    // the numbers to the right edge.
    const auto addRow = [](QGridLayout* g, int row, const QString& caption, QLabel* value, int indent) {
        auto* label = new QLabel(caption, g->parentWidget());
        label->setIndent(indent);
        g->addWidget(label, row, 0);
        g->addWidget(value, row, 2);
    };
    lIleTx = DiagCounterLabel(groupPackets, kDiagNavy, "lIleTx");
    lIleRx_OK = DiagCounterLabel(groupPackets, kDiagGreen, "lIleRx_OK");
    lIleRx_TimeOut = DiagCounterLabel(groupPackets, kDiagRed, "lIleRx_TimeOut");
    lIleRx_Crc = DiagCounterLabel(groupPackets, kDiagOlive, "lIleRx_Crc");
    lIleRx_AdrErr = DiagCounterLabel(groupPackets, kDiagOlive, "lIleRx_AdrErr");
    lIleRx_NieZnam = DiagCounterLabel(groupPackets, kDiagOlive, "lIleRx_NieZnam");
    lIleRx_InneErr = DiagCounterLabel(groupPackets, kDiagRed, "lIleRx_InneErr");
    addRow(grid, 0, QStringLiteral("Wysłane:"), lIleTx, 0);
    grid->addWidget(new QLabel(QStringLiteral("Odebrane:"), groupPackets), 1, 0, 1, 3);
    // The received counters stand under their heading, indented.
    const int indent = fontMetrics().horizontalAdvance(QStringLiteral("MM"));
    const std::pair<const char*, QLabel*> received[] = {
        {"Poprawna transmisja:", lIleRx_OK}, {"Brak odpowiedzi:", lIleRx_TimeOut},
        {"Błąd CRC:", lIleRx_Crc},           {"Zły adres:", lIleRx_AdrErr},
        {"Komenda nieznana:", lIleRx_NieZnam}, {"Inne błędy:", lIleRx_InneErr},
    };
    // Rows 0 and 1 hold the sent counter and the heading, so the six received counters take rows 2
    // to 7.
    int row = 2;
    for (const auto& [caption, value] : received)
        addRow(grid, row++, QString::fromUtf8(caption), value, indent);

    auto* transmisje = new QGroupBox(QStringLiteral("Transmisje:"), this);
    auto* tgrid = new QGridLayout(transmisje);
    tgrid->setColumnStretch(1, 1);
    lIleTxTr = DiagCounterLabel(transmisje, kDiagNavy, "lIleTxTr");
    lIleTxTrRozn = DiagCounterLabel(transmisje, kDiagMaroon, "lIleTxTrRozn");
    // Replaces the helper's right alignment, so the difference in column 3 starts right beside the
    // count in column 2.
    lIleTxTrRozn->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lIleTx_TrRet = DiagCounterLabel(transmisje, kDiagNavy, "lIleTx_TrRet");
    addRow(tgrid, 0, QStringLiteral("Tx:"), lIleTxTr, 0);
    tgrid->addWidget(lIleTxTrRozn, 0, 3);
    addRow(tgrid, 1, QStringLiteral("Retransmisje:"), lIleTx_TrRet, 0);

    cbStayOnTop = new QCheckBox(QStringLiteral("Zawsze na wierzchu"), this);
    bReset = new QPushButton(QStringLiteral("Reset"), this);
    // Buttons in a QDialog are auto-default, so Enter would press Reset while it has the focus;
    // with this off Enter goes to the default button, Zamknij.
    bReset->setAutoDefault(false);
    bZamknij = new QPushButton(QStringLiteral("Zamknij"), this);
    bZamknij->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bReset);
    buttons->addStretch(1);
    buttons->addWidget(bZamknij);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(groupPackets);
    layout->addWidget(transmisje);
    layout->addWidget(cbStayOnTop);
    layout->addLayout(buttons);
    // A fixed border: the window is as large as its contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(bReset, &QPushButton::clicked, this, [this] {
        if (FQVAdrISOwner)
            FQVAdrISOwner->Diag_Reset();
    });
    // reject() ends in the overridden done(), as Esc and the title bar's close button do, so the
    // layout is saved whichever way is used.
    connect(bZamknij, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbStayOnTop, &QCheckBox::toggled, this, &TQVAdrISDiagForm::StayOnTop);
}

// A window that has been unbound no longer matches, so one that is closed but still waiting for
// deleteLater is not found again.
TQVAdrISDiagForm* TQVAdrISDiagForm::LinkWindow(const link::TQVAdrIS& link)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<TQVAdrISDiagForm*>(w);
        if (form && form->FQVAdrISOwner == &link)
            return form;
    }
    return nullptr;
}

void TQVAdrISDiagForm::Pokaz(link::TQVAdrIS& link)
{
    TQVAdrISDiagForm* form = LinkWindow(link);
    if (!form) {
        form = new TQVAdrISDiagForm(LinkOwnerWindow(link));
        // Over the window it was opened from until the link keeps a place of its own.
        form->FOtwartyZ = OpenerWindow(form->parentWidget());
        if (link.FormDiagData().isEmpty())
            CentreOver(form, form->FOtwartyZ);
        form->Ustaw(&link);
    } else if (!link.Diag_JestOkno()) {
        // The link forgot its window (Diag_Zamknij) while the window stayed open.
        form->Attach();
    }
    form->show();
    if (form->isMinimized())
        form->showNormal();
    form->raise();
    form->activateWindow();
}

void TQVAdrISDiagForm::Ustaw(link::TQVAdrIS* AQVAdrIS)
{
    // Stores the layout in the previous link and detaches from it before the new one takes its
    // place.
    if (FQVAdrISOwner != AQVAdrIS)
        Unbind();
    FQVAdrISOwner = AQVAdrIS;
    if (!AQVAdrIS) {
        setWindowTitle(QStringLiteral("Diagnostyka AdrISa"));
        return;
    }
    // A link that goes away first has already detached the window (its destructor calls
    // Diag_Zamknij); the window has nothing left to show and closes.
    FOwnerGone = connect(AQVAdrIS, &QObject::destroyed, this, [this] {
        // Leaves Unbind, called from done(), with no link to write a layout to.
        FQVAdrISOwner = nullptr;
        done(QDialog::Rejected);
    });

    const DiagLayout layout = ReadDiagLayout(AQVAdrIS->FormDiagData());
    // Tests whether a coordinate was kept, not whether it is nonzero: a kept Left of 0 counts.
    // With Left 100 and no Top the window moves to x = 100 and keeps its present y.
    if (layout.Left || layout.Top) {
        // Gives the window its final size first, since the frame's size decides how the place is
        // fitted to the desktop.
        adjustSize();
        const QPoint now = FramePosition(this);
        const QPoint at(layout.Left.value_or(now.x()), layout.Top.value_or(now.y()));
        MoveFrameTo(this, storage::KeptOnDesktop(QRect(at, frameGeometry().size()), DesktopRect()));
    }
    if (layout.StayOnTop)
        cbStayOnTop->setChecked(*layout.StayOnTop);
    // setChecked emits toggled only on a change, so the flag is applied here as well; StayOnTop
    // returns at once when it already stands.
    StayOnTop(cbStayOnTop->isChecked());

    setWindowTitle(LinkCaption(*AQVAdrIS));
    Attach();
}

void TQVAdrISDiagForm::Attach()
{
    if (!FQVAdrISOwner)
        return;
    // The callback holds a QPointer, so a call arriving after the window's deletion does nothing.
    FQVAdrISOwner->Diag_Attach([form = QPointer<TQVAdrISDiagForm>(this)] {
        if (form)
            form->Odswiez();
    });
    // Fills the labels now instead of waiting for the link's first call.
    Odswiez();
}

void TQVAdrISDiagForm::Odswiez()
{
    if (!FQVAdrISOwner)
        return;
    const link::TQVAdrIS& l = *FQVAdrISOwner;
    // Both counts are read once, so the difference and the percentage below agree with the numbers
    // shown beside them.
    const uint32_t tx = l.IleTx();
    const uint32_t txTr = l.IleTxTr();
    const link::TQVAdrISRxStat rx = l.IleRx();
    lIleTx->setText(QString::number(tx));
    lIleRx_OK->setText(QString::number(RxCount(rx, TQVAdrISEventSt::aeAnswer)));
    lIleRx_TimeOut->setText(QString::number(RxCount(rx, TQVAdrISEventSt::aeTimeOut)));
    lIleRx_Crc->setText(QString::number(RxCount(rx, TQVAdrISEventSt::aeRxdError)));
    lIleRx_AdrErr->setText(QString::number(RxCount(rx, TQVAdrISEventSt::aeZlyAddr)));
    lIleRx_NieZnam->setText(QString::number(RxCount(rx, TQVAdrISEventSt::aeNieZnam)));
    lIleRx_InneErr->setText(QString::number(RxCount(rx, TQVAdrISEventSt::aePrzerwano)));
    lIleTxTr->setText(QString::number(txTr));
    lIleTxTrRozn->setText(RetransmissionDifferenceText(tx, txTr));
    lIleTx_TrRet->setText(RetransmissionPercentText(tx, txTr));
}

QString TQVAdrISDiagForm::LayoutText() const
{
    // The frame's position, matching MoveFrameTo in Ustaw; the client area's would shift the
    // window by its border at every reopening.
    const QPoint at = FramePosition(this);
    return DiagLayoutText({at.x(), at.y(), cbStayOnTop->isChecked()});
}

void TQVAdrISDiagForm::StayOnTop(bool on)
{
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == on)
        return;
    // Changing a shown window's flags hides it; it comes back where it was.
    const bool shown = isVisible();
    const QPoint at = FramePosition(this);
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown) {
        MoveFrameTo(this, at);
        show();
    }
}

void TQVAdrISDiagForm::Unbind()
{
    // Comes first, so the end of a link that was let go cannot close a window that may by then
    // show another.
    disconnect(FOwnerGone);
    link::TQVAdrIS* owner = FQVAdrISOwner;
    // Cleared before the link is called, so anything that leads back into the window finds it
    // unbound, and a second Unbind stops at the check below.
    FQVAdrISOwner = nullptr;
    if (!owner)
        return;
    owner->SetFormDiagData(LayoutText());
    owner->Diag_Zamknij();
}

void TQVAdrISDiagForm::done(int r)
{
    Unbind();
    // Read before QDialog::done hides the window, after which it would no longer be active; focus
    // is handed back only if this window had it.
    const bool aktywne = isActiveWindow();
    QDialog::done(r);
    if (aktywne)
        GiveFocusBack(FOtwartyZ);
    // Deferred, because done() may be running inside the click of a button that this window owns.
    deleteLater();
}

} // namespace klv05::ui
