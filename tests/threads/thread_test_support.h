#ifndef KLV05_TESTS_BUSMASTER_THREAD_TEST_SUPPORT_H
#define KLV05_TESTS_BUSMASTER_THREAD_TEST_SUPPORT_H

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace klv05::threads::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper bounds are generous: they catch a wait that hangs or ignores its wake-up, not a
// slow machine (sanitizer builds run several times slower).
inline constexpr std::chrono::milliseconds Generous = 5s;

inline std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Runs the main thread's event loop until done() holds or `bound` has passed, so calls
// that workers hand over to the main thread get run. Returns done().
inline bool PumpEventsUntil(const std::function<bool()>& done,
                            std::chrono::milliseconds bound = Generous)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(2ms);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

} // namespace klv05::threads::testing

#endif
