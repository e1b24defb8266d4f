/*
 * Plays the device side of the tests: a pty master is the far end of the line, and a replaceable
 * symlink decides which slave a path leads to. Writes go on until all bytes are taken, reads until
 * a deadline. LogEvents turns a port's callbacks into atomics that a test can poll from another
 * thread.
 */
#include "serial_test_support.h"

#include "serial/Comms.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

namespace klv05::serial::test {

namespace {
// Static initialisation runs on the process's initial thread, the test's main thread.
const std::thread::id gMainThread = std::this_thread::get_id();
} // namespace

bool OnMainThread()
{
    return std::this_thread::get_id() == gMainThread;
}

PtyPeer::PtyPeer()
{
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
        throw std::runtime_error("no pty");
    char name[128] = {};
    if (::ptsname_r(FMaster, name, sizeof name) != 0)
        throw std::runtime_error("no pty name");
    FSlave = QString::fromLocal8Bit(name);
}

PtyPeer::~PtyPeer()
{
    HangUp();
}

void PtyPeer::HangUp()
{
    if (FMaster >= 0)
        ::close(FMaster);
    // Makes a second call harmless: the destructor after an explicit HangUp must not close a
    // descriptor number reused since.
    FMaster = -1;
}

bool SendFd(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A write may take only part: after 3 of 5 bytes the next one starts at offset 3 with 2
        // left.
        done += n;
    }
    return true;
}

QByteArray ReceiveFd(int fd, int count, std::chrono::milliseconds timeout)
{
    QByteArray got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, so retries don't
        // extend the total wait.
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[512];
        // Bytes beyond count stay queued for the next call: with count 600, a full first read of
        // 512 leaves 88 to ask for.
        const ssize_t n = ::read(fd, buf, std::min<size_t>(sizeof buf, size_t(count - got.size())));
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

TempLink::TempLink(const QString& name) : FPath(FDir.filePath(name)) {}

void TempLink::PointAt(const QString& target)
{
    // A new link renamed over the old one: the path is never missing in between.
    const QString fresh = FPath + QStringLiteral(".new");
    // symlink fails if the name exists, so a leftover is cleared first.
    QFile::remove(fresh);
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(fresh).constData()) != 0 ||
        ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(FPath).constData()) != 0)
        throw std::runtime_error("symlink");
}

void LogEvents(TComPort& port, EventLog& log)
{
    // The handlers keep a reference to log, so it must outlive them.
    port.SetOnOpen([&log](TComPort*) {
        log.openInMain = OnMainThread();
        // Counted last, so a test that sees the new count also finds openInMain set.
        ++log.opens;
    });
    port.SetOnClose([&log](TComPort*) {
        log.closedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        log.closeInMain = OnMainThread();
        ++log.closes;
    });
    port.SetOnRxChar([&log](TComPort*, int32_t inQue) {
        log.rxInMain = OnMainThread();
        log.lastInQue = inQue;
        ++log.rxChars;
    });
    port.SetOnCTSChange([&log](TComPort*, bool state) {
        log.lastCts = state;
        ++log.cts;
    });
    port.SetOnDSRChange([&log](TComPort*, bool state) {
        log.lastDsr = state;
        ++log.dsr;
    });
    // The bool is left as the port passed it, so logging doesn't change whether a message box is
    // shown.
    port.SetComPortError([&log](TComPort*, TCPError error, const QString&, bool&) {
        log.lastError = int(error);
        ++log.errors;
    });
}

} // namespace klv05::serial::test
