/*
 * Shows a frameless panel with a line of text and a looping animation, both drawn in code. What is
 * on the screen comes from FOD: Komponuj() rebuilds the background, frames and window size from
 * the text and the set, Step() moves the frame index on a timer, and paintEvent() just copies the
 * images. The worker thread in main.cpp reaches the window through blocking queued calls, so the
 * widget is touched in the GUI thread alone.
 */
#include "finaliser_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace klv05::finaliser {

namespace {

constexpr int kFrames = 6;
constexpr int kFrameSize = 32;

// Set 0: a ball going round; set 1: a bar filling up; set 2: a turning square.
QImage Frame(int set, int i)
{
    QImage img(kFrameSize, kFrameSize, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    // Steps of 60 degrees: a seventh frame would equal the first, so the loop has no jump.
    const double angle = 2 * M_PI * i / kFrames;
    switch (set) {
    case 0:
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(QPointF(16 + 10 * std::cos(angle), 16 + 10 * std::sin(angle)), 5, 5);
        break;
    case 1:
        p.setBrush(Qt::NoBrush);
        p.drawRect(3, 12, 25, 8);
        p.setBrush(QColor(40, 140, 40));
        // Grows from 4 to 24 pixels, which fills the outline from x = 4 to 28.
        p.drawRect(4, 13, 4 * (i + 1), 6);
        break;
    default:
        p.translate(16, 16);
        // Steps of 15 degrees up to 75; a square looks the same after 90, so the loop closes.
        p.rotate(90.0 * i / kFrames);
        p.setBrush(QColor(60, 60, 200));
        p.drawRect(-9, -9, 18, 18);
        break;
    }
    return img;
}

} // namespace

std::vector<QImage> AnimationFrames(int set)
{
    std::vector<QImage> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(Frame(set, i));
    return frames;
}

TFinaliserWindow::TFinaliserWindow(int aniWybr)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    FOD.AniWybr = aniWybr;
    FOD.Tekst = QStringLiteral("...");
    connect(&FTimer, &QTimer::timeout, this, &TFinaliserWindow::Step);
    // Needs the set and the text stored above.
    Komponuj();
    FTimer.start(100);
}

void TFinaliserWindow::ShowText(const QString& text)
{
    FOD.Tekst = text;
    Komponuj();
    // Paints at once, so the waiting worker goes on with the text already drawn.
    repaint();
}

void TFinaliserWindow::Komponuj()
{
    FOD.Ani = AnimationFrames(FOD.AniWybr);
    const int W = FOD.Ani.empty() ? 0 : FOD.Ani.front().width();
    const int H = FOD.Ani.empty() ? 0 : FOD.Ani.front().height();
    QFont font(QStringLiteral("Courier New"));
    font.setBold(true);
    const QFontMetrics fm(font);
    const int tw = fm.horizontalAdvance(FOD.Tekst);
    const int th = fm.height();
    int width = 0;
    int height = 0;
    if (!FOD.Ani.empty()) {
        width = tw + 32 < W ? W : tw + 32;
        // 40 is 16 above the frame, 8 between and 16 below the text. With tw = 100 and th = 16 the
        // panel is 132 x 88, the frame at (50, 16) and the text at y = 56.
        height = H + th + 40;
        FOD.AniDrawPos = QPoint((width - W) / 2, 16);
    } else {
        width = tw + 64;
        height = th + 32;
    }
    FOD.BMPTlo = QImage(width, height, QImage::Format_RGB32);
    QPainter p(&FOD.BMPTlo);
    p.setBrush(QColor(166, 202, 240));
    p.setPen(Qt::black);
    // The one-pixel outline reaches one past the given size, hence the - 1.
    p.drawRect(0, 0, width - 1, height - 1);
    p.setFont(font);
    p.drawText(QRect((width - tw) / 2, height - th - 16, tw, th), Qt::AlignLeft | Qt::AlignTop, FOD.Tekst);
    p.end();

    setFixedSize(width, height);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->geometry();
        move(desk.left() + (desk.width() - width) / 2, desk.top() + (desk.height() - height) / 2);
    }
}

void TFinaliserWindow::Step()
{
    const int n = int(FOD.Ani.size());
    if (n == 0)
        return;
    FOD.AniInd += FOD.AniKierAkt ? 1 : -1;
    // Wraps both ways: forward 5 goes to 0, backward 0 goes to 5.
    if (FOD.AniInd >= n)
        FOD.AniInd = 0;
    if (FOD.AniInd < 0)
        FOD.AniInd = n - 1;
    update();
}

void TFinaliserWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, FOD.BMPTlo);
    if (FOD.AniInd >= 0 && FOD.AniInd < int(FOD.Ani.size()))
        p.drawImage(FOD.AniDrawPos, FOD.Ani[size_t(FOD.AniInd)]);
}

} // namespace klv05::finaliser
