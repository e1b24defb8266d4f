#ifndef KLV05_THREADS_MAIN_THREAD_P_H
#define KLV05_THREADS_MAIN_THREAD_P_H

// Module-internal: the poll loop and the main-thread hand-over that the event list, the
// worker component and the free routines share.

#include "framework/deadline.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

struct pollfd;

namespace klv05::threads {

// poll() until a descriptor is ready or the deadline passes. A signal does not end the
// wait: poll() is called again with the time left. Returns the number of ready
// descriptors, 0 when the deadline passed, -1 when poll() failed.
int PollUntil(pollfd* fds, size_t count, const framework::Deadline& deadline);

// Readable, hung up or in error within `ms`; false on time-out and for a closed descriptor.
bool WaitReadable(int fd, uint32_t ms);

// One call handed over to the main thread. Post() queues it to the application's event
// loop; Wait() blocks until the main thread has run it or it was dropped. Cancel() drops
// it if the main thread has not started it yet, which lets an owner that is going away
// release a worker blocked in Wait() without waiting for the event loop.
class MainThreadCall
{
public:
    explicit MainThreadCall(std::function<void()> call);
    ~MainThreadCall();
    MainThreadCall(const MainThreadCall&) = delete;
    MainThreadCall& operator=(const MainThreadCall&) = delete;

    // False when there is no application object to queue to.
    bool Post();
    // True when the call ran; an exception the call threw is thrown again here.
    bool Wait();
    void Cancel();
    // The main thread has started the call and not finished it yet.
    bool IsRunning() const;

    struct State; // shared with the queued event, which may outlive this object

private:
    std::shared_ptr<State> FState;
};

// Lives in the main thread and runs the queued hand-overs, one per queued invocation.
class MainThreadDispatcher : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE void RunNext();
};

} // namespace klv05::threads

#endif
