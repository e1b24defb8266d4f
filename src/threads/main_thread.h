#ifndef KLV05_THREADS_MAIN_THREAD_H
#define KLV05_THREADS_MAIN_THREAD_H

#include "framework/deadline.h"

#include <QChar>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

namespace klv05::threads {

using framework::WaitForever;

using TVariantProc = std::function<void(const QVariant& Data)>;
using TProcedureRef = std::function<void()>;

// The main thread is the thread of the QCoreApplication. Without an application object it
// is the process's initial thread.
bool IsMainThread();

// Runs a call on the main thread and returns once it has run there. On the main thread the
// call runs at once. From any other thread it is queued to the application's event loop
// and the calling thread blocks until the main thread has run it; an exception the call
// throws is thrown again in the calling thread. Without an application object there is no
// event loop to hand over to, so the call runs at once in the calling thread.
// Returns false only when the call did not run: an empty procedure, or the application was
// shut down (its queued calls dropped) before the call got there.
//
// Deadlock: the hand-over needs the main thread's event loop, so the main thread waits for
// a worker only through WaitServing; the rule is in threads/wait_serving.h.
bool ForceMainThread(const TVariantProc& Proc, const QVariant& Data);
bool ForceMainThread(const TProcedureRef& Proc);

template <class T>
bool ForceMainThread(T* Object, void (T::*Method)(const QVariant&), const QVariant& Data)
{
    return ForceMainThread(
        TVariantProc([Object, Method](const QVariant& d) { (Object->*Method)(d); }), Data);
}

template <class T>
bool ForceMainThread(T* Object, void (T::*Method)())
{
    return ForceMainThread(TProcedureRef([Object, Method] { (Object->*Method)(); }));
}

// Waits up to `ms` (WaitForever: no limit) until the descriptor is readable or reports a
// hang-up or an error, so a port's descriptor wakes its waiter when the device goes away.
// False when the time ran out, and at once for a descriptor that is negative or not open.
// Blocks the caller: on the main thread use short time-outs.
bool WaitForHandle(uint32_t ms, int Handle);

// Sleeps `ms` milliseconds (WaitForever: for good); signals do not shorten the sleep.
// The result is always false. Blocks the caller like WaitForHandle.
bool SleepMs(uint32_t ms);

// Wildcard match, case-sensitive: AnyChar stands for exactly one character, AnyRun for any
// run of characters, the empty run included. An empty text or mask matches nothing.
bool MaskMatch(const QString& Text, const QString& Mask, QChar AnyChar = u'?',
               QChar AnyRun = u'*');

} // namespace klv05::threads

#endif
