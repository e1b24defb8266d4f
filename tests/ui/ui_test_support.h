#ifndef KLV05_TESTS_UI_UI_TEST_SUPPORT_H
#define KLV05_TESTS_UI_UI_TEST_SUPPORT_H

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <functional>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace klv05::ui::test {

// The control side of the converter library's stand-in (tests/serial/fake_ftd2xx).
struct FakeConverters
{
    static FakeConverters& Get()
    {
        static FakeConverters fake;
        return fake;
    }
    // Plugs a converter whose far end nobody listens to.
    void PlugIdle(const char* serial, const char* description)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        ::close(fds[1]);
        if (Plug(serial, description, fds[0], 0) != 0)
            ::close(fds[0]);
    }

    int (*Plug)(const char* serial, const char* description, int wireFd, unsigned eeUserSize);
    void (*Reset)();

private:
    FakeConverters()
    {
        void* lib = ::dlopen(KLV05_FAKE_FTD2XX, RTLD_NOW);
        if (!lib)
            throw std::runtime_error(::dlerror());
        Plug = reinterpret_cast<decltype(Plug)>(::dlsym(lib, "klvfake_Plug"));
        Reset = reinterpret_cast<decltype(Reset)>(::dlsym(lib, "klvfake_Reset"));
        if (!Plug || !Reset)
            throw std::runtime_error("klvfake_ functions missing");
    }
};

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
