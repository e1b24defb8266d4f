#ifndef KLV05_SIM_CONTROL_FIFO_H
#define KLV05_SIM_CONTROL_FIFO_H

// A named pipe that commands come through, one a line, read by a thread of its own. The
// pipe is made by Open (mode 0600, never over an existing file) and removed again by Close.
// It is opened for reading and writing, so that a writer closing it is no end of file and
// any number of writers may come one after the other (`echo swap > FIFO`).

#include "sim/sys_io.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <thread>

namespace klv05::sim {

class ControlFifo
{
public:
    ControlFifo() = default;
    ~ControlFifo(); // Close()
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;

    // false with the system's words in *error when the pipe cannot be made or opened.
    bool Open(const QString& path, QString* error);
    // Calls onLine in the reading thread for every line (its line end taken off).
    void Start(std::function<void(const QString& line)> onLine);
    // Ends the thread, closes and removes the pipe.
    void Close();

private:
    void Run();

    QString FPath;
    UniqueFd FFd;
    WakeEvent FStop;
    std::thread FThread;
    std::function<void(const QString&)> FOnLine;
    QByteArray FPending;
};

} // namespace klv05::sim

#endif
