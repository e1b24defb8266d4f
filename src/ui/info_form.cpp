/*
 * Shows a small frameless window with a text and a turning ring of dots, kept centred over another
 * window. Pokaz starts the ring, places the window and optionally fades it in; Zamknij closes it
 * at once or at the end of a fade-out, and closing also deletes it. The ring is driven by a timer
 * that advances a step counter, which the paint code turns into a brightness for each dot. Both
 * the ring and the fades need the main thread's event loop to keep running.
 */
#include "ui/info_form.h"

#include "storage/QVDataStorageXML.h"
#include "ui/window_font.h"
#include "ui/window_geometry.h"
#include "ui/window_storage.h"

#include <QGuiApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace klv05::ui {

TBusyIndicator::TBusyIndicator(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this))
{
    // Twelve steps of 80 ms make one turn in just under a second (960 ms).
    FTimer->setInterval(80);
    connect(FTimer, &QTimer::timeout, this, [this] {
        FStep = (FStep + 1) % 12;
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool TBusyIndicator::Running() const
{
    return FTimer->isActive();
}

void TBusyIndicator::SetRunning(bool on)
{
    if (on)
        FTimer->start();
    else
        FTimer->stop();
}

QSize TBusyIndicator::sizeHint() const
{
    const int side = fontMetrics().height() * 2;
    return {side, side};
}

// Dot 0 stands at the top and the numbers go clockwise, since y grows downwards: dot 3 is on the
// right. The ring radius plus the dot radius is 0.44 of the side, so the dots stay inside the
// widget.
void TBusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double r = side * 0.36, dot = side * 0.08;
    const QPointF c(width() / 2.0, height() / 2.0);
    QColor colour = palette().color(QPalette::Highlight);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        // The dot at the current step is the brightest; those behind it fade out.
        const int age = (FStep - i + 12) % 12;
        // At step 2, dot 11 has age (2 - 11 + 12) % 12 = 3 and opacity 1 - 3/13, about 0.77.
        // Dividing by 13 leaves the oldest dot, age 11, faintly visible at about 0.15.
        colour.setAlphaF(1.0 - age / 13.0);
        p.setBrush(colour);
        const double a = i * M_PI / 6;
        p.drawEllipse(c + QPointF(r * std::sin(a), -r * std::cos(a)), dot, dot);
    }
}

TInfoForm::TInfoForm(const QString& text, QWidget* over)
    : QWidget(over, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FOver(over)
{
    setObjectName(QStringLiteral("InfoForm"));
    // The form must be created with new, and pointers to it must not be used after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(WindowFont());
    // A raised panel: without a frame of its own the window would not stand out.
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(2);
    panel->setAutoFillBackground(true);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
    // The window follows its content's size hint, so a longer text set later widens it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    FBusy = new TBusyIndicator(panel);
    FText = new QLabel(text, panel);
    FText->setAlignment(Qt::AlignCenter);
    // Room for 30 digits, so that a short text does not shrink the window to a scrap.
    FText->setMinimumWidth(fontMetrics().horizontalAdvance(u'0') * 30);
    QFont bold = FText->font();
    bold.setBold(true);
    FText->setFont(bold);
    auto* layout = new QHBoxLayout(panel);
    const int m = fontMetrics().height();
    layout->setContentsMargins(m, m, 2 * m, m);
    layout->setSpacing(m);
    layout->addWidget(FBusy);
    layout->addWidget(FText, 1);

    // Always placed over its window; the storage keeps the global scale.
    QVDS = NewScaleOnlyStorage(this);
}

void TInfoForm::SetText(const QString& text)
{
    FText->setText(text);
}

QString TInfoForm::Text() const
{
    return FText->text();
}

void TInfoForm::SetTextAlignment(Qt::Alignment a)
{
    FText->setAlignment(a);
}

void TInfoForm::CentreOver()
{
    // Brings size() up to date with the current text and font; the centring below is computed from
    // it.
    adjustSize();
    QRect area;
    if (FOver)
        area = FOver->window()->frameGeometry();
    else if (const QScreen* s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    QRect r(QPoint(), size());
    r.moveCenter(area.center());
    move(r.topLeft());
}

// The opacity goes to 0 before show(), otherwise the window would flash fully opaque before fading
// in. It is centred before showing, to appear in the right place, and again afterwards, when its
// final size is known.
void TInfoForm::Pokaz(bool fadeIn, bool animate)
{
    FBusy->SetRunning(animate);
    // The frame is only known once the window exists; a tool window without frame has none.
    CentreOver();
    if (fadeIn) {
        setWindowOpacity(0);
        FFade = new QPropertyAnimation(this, "windowOpacity", this);
        FFade->setDuration(kFadeMs);
        FFade->setStartValue(0.0);
        FFade->setEndValue(1.0);
        FFade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    show();
    CentreOver();
}

void TInfoForm::Zamknij(bool fadeOut)
{
    // A hidden window has nothing to fade, so it is closed directly.
    if (!fadeOut || !isVisible()) {
        close();
        return;
    }
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kFadeMs);
    // Starts from the present opacity, so closing during the fade-in does not make the window jump
    // to full brightness first.
    fade->setStartValue(windowOpacity());
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, &QWidget::close);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace klv05::ui
