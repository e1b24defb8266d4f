#ifndef KLV05_TESTS_UI_UI_TEST_SUPPORT_H
#define KLV05_TESTS_UI_UI_TEST_SUPPORT_H

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace klv05::ui::test {

// Runs `act` on the next modal window of type W once it shows (for dialogs that run their
// own event loop); after 5 s without one, whatever modal window is open is closed.
template <class W>
void WhenModalShows(std::function<void(W&)> act)
{
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(5000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, deadline] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(*w);
        } else if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
            if (QWidget* any = QApplication::activeModalWidget())
                any->close();
        }
    });
    timer->start(10);
}

} // namespace klv05::ui::test

#endif
