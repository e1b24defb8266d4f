/*
 * Makes a pipe on disk, reads it in a second thread and passes complete lines to a callback. Open
 * has to succeed before Start, and Close undoes both. The thread sleeps until the pipe or the stop
 * event is readable, which is how Close gets it to return.
 */
#include "sim/control_fifo.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klv05::sim {

ControlFifo::~ControlFifo()
{
    Close();
}

bool ControlFifo::Open(const QString& path, QString* error)
{
    const QByteArray name = path.toLocal8Bit();
    auto fail = [&](int err) {
        if (error)
            *error = ErrnoText(err);
        return false;
    };
    if (::mkfifo(name.constData(), 0600) != 0)
        return fail(errno);
    // Set only once mkfifo has succeeded: Close unlinks whatever FPath names, so a file that was
    // already there stays.
    FPath = path;
    FFd.Reset(::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!FFd.Valid() || !FStop.Open()) {
        // Saved first, since the calls in Close may overwrite errno.
        const int err = errno;
        Close();
        return fail(err);
    }
    return true;
}

void ControlFifo::Start(std::function<void(const QString& line)> onLine)
{
    FOnLine = std::move(onLine);
    FThread = std::thread([this] { Run(); });
}

void ControlFifo::Close()
{
    // The thread ends before the descriptor is reset, because Run still uses it. Calling this from
    // onLine would make the thread join itself.
    if (FThread.joinable()) {
        FStop.Signal();
        FThread.join();
    }
    FFd.Reset();
    if (!FPath.isEmpty())
        ::unlink(FPath.toLocal8Bit().constData());
    FPath.clear();
}

void ControlFifo::Run()
{
    for (;;) {
        std::array<PollItem, 2> items{};
        items[0] = {FFd.Get(), true, false};
        items[1] = {FStop.Fd(), true, false};
        if (!WaitForAny(items.data(), items.size()) || items[1].readable)
            return;
        std::array<uint8_t, 512> buf;
        long n;
        while ((n = ReadSome(FFd.Get(), buf.data(), buf.size())) > 0)
            FPending.append(reinterpret_cast<const char*>(buf.data()), qsizetype(n));
        qsizetype end;
        // An unfinished tail waits in FPending: "sw" followed by "ap\n" gives the one line "swap".
        while ((end = FPending.indexOf('\n')) >= 0) {
            const QByteArray line = FPending.left(end);
            FPending.remove(0, end + 1);
            FOnLine(QString::fromLocal8Bit(line).trimmed());
        }
        if (FPending.size() > 4096) // no command is that long
            FPending.clear();
    }
}

} // namespace klv05::sim
