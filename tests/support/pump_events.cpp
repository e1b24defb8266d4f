/*
 * Runs a nested event loop in the calling thread while a test waits, with upper limits stretched
 * by a factor from the environment.
 */
#include "pump_events.h"

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

namespace klv05::test {

int SlackFactor()
{
    // Read once, at the first call. Unset, unparsable, 0 or -3 all give 1, so a limit is not
    // shortened.
    static const int factor = [] {
        bool ok = false;
        const int n = qEnvironmentVariableIntValue("KLV05_TEST_SLACK", &ok);
        return ok && n > 1 ? n : 1;
    }();
    return factor;
}

std::chrono::milliseconds Slack(std::chrono::milliseconds limit)
{
    return limit * SlackFactor();
}

bool PumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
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
    // The loop is the shot's context: when done() ends the wait early, the pending shot goes with
    // it.
    QTimer::singleShot(Slack(bound), &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    // Asked again, because the loop may also have ended at the limit.
    return done();
}

void PumpEventsFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace klv05::test
