#include "x_session.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klv05::ui::test {
namespace {

constexpr int kServerStartMs = 10000;
constexpr int kWmStartMs = 10000;
constexpr int kStopMs = 5000;

// In a child: ends with the test's process even when that is killed before it can stop its
// children (a display and a window manager left behind would live on).
void EndWithTheTest()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// Waits for a child to end, killing it when it will not.
void EndChild(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(kStopMs);
    while (!deadline.hasExpired()) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        QThread::msleep(10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

XSession::~XSession()
{
    if (FWm.state() != QProcess::NotRunning) {
        FWm.terminate();
        if (!FWm.waitForFinished(kStopMs)) {
            FWm.kill();
            FWm.waitForFinished(kStopMs);
        }
    }
    EndChild(FServer);
}

bool XSession::Start(QString* error)
{
    return StartServer(error) && StartWindowManager(error);
}

QProcessEnvironment XSession::Environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), FDisplay);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FHome.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FHome.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    return env;
}

// Xvfb picks a free display itself and writes its number to the descriptor given by
// -displayfd once it accepts connections.
bool XSession::StartServer(QString* error)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        *error = QStringLiteral("Xvfb is not installed (tools/install-deps.sh installs it)");
        return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: %1").arg(errno);
        return false;
    }
    const QByteArray path = QFile::encodeName(xvfb);
    const char* argv[] = {path.constData(), "-displayfd", "3",   "-screen",  "0",
                          "1600x1000x24",   "-nolisten",  "tcp", "-noreset", nullptr};
    FServer = ::fork();
    if (FServer == 0) {
        // Only calls that are safe between fork and exec in a threaded program.
        EndWithTheTest();
        ::dup2(fds[1], 3);
        // It reports every display it finds taken on its way to a free one.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::execv(path.constData(), const_cast<char**>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (FServer < 0) {
        ::close(fds[0]);
        *error = QStringLiteral("Xvfb did not start: %1").arg(errno);
        return false;
    }
    QByteArray number;
    QDeadlineTimer deadline(kServerStartMs);
    while (!number.endsWith('\n') && !deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            break;
        char c;
        if (::read(fds[0], &c, 1) != 1)
            break;
        number.append(c);
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        *error = QStringLiteral("Xvfb gave no display");
        return false;
    }
    FDisplay = u':' + QString::fromLatin1(number.trimmed());
    return true;
}

bool XSession::StartWindowManager(QString* error)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty()) {
        *error = QStringLiteral("openbox is not installed (tools/install-deps.sh installs it)");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        *error =
            QStringLiteral("xprop is not installed (x11-utils; tools/install-deps.sh installs it)");
        return false;
    }
    // The session's configuration folder is empty: openbox takes its system-wide defaults,
    // never the user's own.
    FWm.setProcessEnvironment(Environment());
    FWm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FWm.setStandardOutputFile(QProcess::nullDevice());
    FWm.setChildProcessModifier(EndWithTheTest);
    FWm.start(openbox, {QStringLiteral("--sm-disable")});
    if (!FWm.waitForStarted()) {
        *error = QStringLiteral("openbox did not start: %1").arg(FWm.errorString());
        return false;
    }
    QDeadlineTimer deadline(kWmStartMs);
    while (!WindowManagerRunning()) {
        if (deadline.hasExpired() || FWm.state() == QProcess::NotRunning) {
            *error = QStringLiteral("openbox did not take the display");
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// An EWMH window manager announces itself on the root window.
bool XSession::WindowManagerRunning() const
{
    QProcess xprop;
    xprop.setProcessEnvironment(Environment());
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!xprop.waitForFinished(kStopMs))
        return false;
    return xprop.readAllStandardOutput().contains("window id");
}

} // namespace klv05::ui::test
