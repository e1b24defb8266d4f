/*
 * Checks wildcard matching, hand-overs of calls to the main thread, and waits on descriptors,
 * events and time. The hand-over forms sit in one table that is run first on the test thread,
 * which is the main thread, and then from a worker. With a worker, results go into plain variables
 * and an atomic flag is set last; the test thread pumps events until it sees the flag, then joins
 * and checks. The wait tests measure elapsed time as well, because a false result alone does not
 * tell a full time-out from an early return.
 */
#include "threads/main_thread.h"

#include "threads/QVEventList.h"
#include "thread_test_support.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <thread>

namespace klv05::threads {
namespace {

using namespace testing;

// --- MaskMatch -------------------------------------------------------------------------

struct MaskCase
{
    const char* text;
    const char* mask;
    bool match;
};

TEST(MaskMatch, WildcardTable)
{
    // An empty text or an empty mask gives no match, not even "" against "*" or "" against "". A
    // star may stand for nothing ("ab" fits "ab*"), a question mark takes exactly one character
    // ("a" fails "a?"). "abcbc" against "a*bc" needs the star to grow: stopping at the first "bc"
    // leaves "bc" over, so the star has to take "bc" and the mask's tail match the last two
    // characters.
    const MaskCase cases[] = {
        {"abc", "a*c", true},     {"abc", "a?c", true},    {"abc", "*", true},
        {"ac", "a*c", true},      {"abc", "ab", false},    {"", "*", false},
        {"abc", "", false},       {"", "", false},         {"abc", "a**c", true},
        {"abc", "a***", true},    {"ABC", "abc", false},   {"abc", "abc", true},
        {"abc", "abd", false},    {"abc", "*c", true},     {"abc", "a*", true},
        {"ab", "ab*", true},      {"a", "abc*", false},    {"a", "a?", false},
        {"abc", "???", true},     {"abc", "??", false},    {"abc", "*b*", true},
        {"abc", "*d", false},     {"abcbc", "a*bc", true}, {"abcbd", "a*bc", false},
        {"axbxc", "a*b*c", true}, {"abc", "a*b*c", true},  {"abc", "?*?", true},
        {"COM12", "COM*", true},  {"KLV05.klv", "*.klv", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskMatch(QString::fromUtf8(c.text), QString::fromUtf8(c.mask), u'?', u'*'),
                  c.match)
            << '"' << c.text << "\" against \"" << c.mask << '"';
    }
}

TEST(MaskMatch, WildcardsAreTheOnesPassedIn)
{
    EXPECT_TRUE(MaskMatch("abc", "a%c", u'#', u'%'));
    EXPECT_TRUE(MaskMatch("abc", "a#c", u'#', u'%'));
    EXPECT_FALSE(MaskMatch("abc", "a*c", u'#', u'%')) << "* is a plain character here";
    EXPECT_TRUE(MaskMatch("a*c", "a*c", u'#', u'%'));
    EXPECT_FALSE(MaskMatch("abc", "a?c", u'#', u'%'));
}

// --- main thread -----------------------------------------------------------------------

TEST(MainThread, IsTheApplicationsThread)
{
    EXPECT_TRUE(IsMainThread());
    bool inWorker = true;
    // The join comes before the read, so the plain bool is safe to check; it starts true so that
    // only a real answer from the worker can clear it.
    std::thread([&] { inWorker = IsMainThread(); }).join();
    EXPECT_FALSE(inWorker);
}

// What a hand-over call saw. The worker reads it without a lock of its own after
// ForceMainThread returned: under ThreadSanitizer that also proves the hand-over orders
// the main thread's writes before the worker's reads.
struct Recorder
{
    bool ran = false;
    bool onMainThread = false;
    QVariant data;

    void Note(const QVariant& value)
    {
        // Slow on purpose: a caller that does not wait would see ran == false.
        std::this_thread::sleep_for(30ms);
        onMainThread = IsMainThread();
        data = value;
        // Set last, so a true value means the thread and the data are already recorded.
        ran = true;
    }
    void Method() { Note(QVariant()); }
    void VariantMethod(const QVariant& value) { Note(value); }
};

// One way of calling ForceMainThread. The call gets its Recorder as a parameter, so the same table
// entry can serve several tests, each with a fresh one.
struct FormCase
{
    const char* name;
    std::function<bool(Recorder&)> call;
    QVariant expectedData;
};

const std::vector<FormCase>& Forms()
{
    static const std::vector<FormCase> forms = {
        {"procedure", [](Recorder& r) { return ForceMainThread([&r] { r.Note(QVariant()); }); },
         QVariant()},
        {"variant procedure",
         [](Recorder& r) {
             return ForceMainThread([&r](const QVariant& v) { r.Note(v); }, QVariant(42));
         },
         QVariant(42)},
        {"method", [](Recorder& r) { return ForceMainThread(&r, &Recorder::Method); }, QVariant()},
        {"variant method",
         [](Recorder& r) {
             return ForceMainThread(&r, &Recorder::VariantMethod, QVariant(QStringLiteral("abc")));
         },
         QVariant(QStringLiteral("abc"))},
    };
    return forms;
}

TEST(ForceMainThread, OnTheMainThreadRunsAtOnce)
{
    for (const auto& form : Forms()) {
        SCOPED_TRACE(form.name);
        Recorder r;
        // Nothing pumps events in this test, so a call that was merely queued would leave ran
        // false.
        EXPECT_TRUE(form.call(r));
        EXPECT_TRUE(r.ran);
        EXPECT_TRUE(r.onMainThread);
        EXPECT_EQ(r.data, form.expectedData);
    }
}

TEST(ForceMainThread, FromAWorkerRunsOnTheMainThreadAndWaits)
{
    for (const auto& form : Forms()) {
        SCOPED_TRACE(form.name);
        Recorder r;
        bool result = false;
        bool ranWhenReturned = false;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = form.call(r);
            // Copied right after the hand-over returns. Looking at r.ran only after the join could
            // hide a call that returned too early, as the main thread might have caught up by
            // then.
            ranWhenReturned = r.ran;
            done = true;
        });
        // The worker is blocked until the main thread serves its call, so pumping has to come
        // before the join; the other order would deadlock.
        EXPECT_TRUE(PumpEventsUntil([&] { return done.load(); }));
        worker.join();
        EXPECT_TRUE(result);
        EXPECT_TRUE(ranWhenReturned);
        EXPECT_TRUE(r.onMainThread);
        EXPECT_EQ(r.data, form.expectedData);
    }
}

TEST(ForceMainThread, ExceptionReachesTheCaller)
{
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            ForceMainThread([] { throw std::runtime_error("Odswiez: brak okna"); });
        } catch (const std::runtime_error& e) {
            // Caught inside the worker, since an exception leaving a std::thread function ends the
            // process. The done flag is set after the catch, so the pumping ends whether or not
            // anything was thrown.
            caught = e.what();
        }
        done = true;
    });
    EXPECT_TRUE(PumpEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(caught, "Odswiez: brak okna");
}

// --- waiting and sleeping --------------------------------------------------------------

struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void CloseWriteEnd()
    {
        ::close(fds[1]);
        // Marks the end as closed, so the destructor does not close the same number again, by when
        // it could belong to another descriptor.
        fds[1] = -1;
    }
};

TEST(WaitForHandle, ReadyDescriptorsTimeOutAndBadDescriptors)
{
    ManualResetEvent signalled;
    signalled.Set();
    ManualResetEvent quiet;
    Pipe hungUp;
    hungUp.CloseWriteEnd();
    Pipe withData;
    ASSERT_EQ(::write(withData.fds[1], "x", 1), 1);
    // Made after the events and pipes on purpose: a new descriptor takes the lowest free number,
    // so opening one after this close could bring the number back to life.
    const int closed = ::dup(0);
    ::close(closed);

    struct Case
    {
        const char* name;
        int fd;
        uint32_t ms;
        bool result;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"signalled event", signalled.Handle(), WaitForever, true, 0ms},
        {"quiet event, no time", quiet.Handle(), 0, false, 0ms},
        {"quiet event", quiet.Handle(), 200, false, 200ms},
        {"pipe with data", withData.fds[0], 1000, true, 0ms},
        {"pipe whose writer is gone", hungUp.fds[0], 1000, true, 0ms},
        {"closed descriptor", closed, 1000, false, 0ms},
        {"no descriptor", -1, 1000, false, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        EXPECT_EQ(WaitForHandle(c.ms, c.fd), c.result);
        const auto elapsed = Since(start);
        EXPECT_GE(elapsed, c.atLeast);
        // Only the quiet event with 200 ms has a non-zero minimum, so it must take at least 200 ms
        // and less than 200 ms plus Generous. The other rows, bad descriptors included, must be
        // back within Slack(500ms).
        EXPECT_LT(elapsed, c.atLeast + (c.atLeast > 0ms ? Generous : Slack(500ms)));
    }
}

TEST(SleepMs, SleepsItsTimeAndGivesFalse)
{
    for (const uint32_t ms : {0u, 150u}) {
        const auto start = Clock::now();
        EXPECT_FALSE(SleepMs(ms));
        EXPECT_GE(Since(start), std::chrono::milliseconds(ms));
        EXPECT_LT(Since(start), std::chrono::milliseconds(ms) + Generous);
    }
}

// A signal handler is installed, so a blocking poll() in the waiting thread fails with
// EINTR when the signal arrives; the waits must carry on with the time left.
extern "C" void IgnoreSignal(int) {}

TEST(InterruptedWaits, LastTheirWholeTimeOut)
{
    // The zeroed flags leave out SA_RESTART. Without a handler, SIGUSR1 would end the whole
    // process; the old action is kept and put back at the end because it is shared by all threads.
    struct sigaction action{};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    TQVEventList list;
    // Event 2 stays unset, so waiting for any of {2} or for all of {1, 2} can only time out.
    list.SetEvent(1, true);
    ManualResetEvent quiet;
    const std::pair<const char*, std::function<bool()>> waits[] = {
        {"event list, any", [&] { return list.Wait({2}, 300) >= 0; }},
        {"event list, all", [&] { return list.Wait({1, 2}, 300u, true); }},
        {"manual-reset event", [&] { return quiet.Wait(300); }},
        {"WaitForHandle", [&] { return WaitForHandle(300, quiet.Handle()); }},
        {"SleepMs", [] { return SleepMs(300); }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        bool result = true;
        std::chrono::milliseconds elapsed{};
        std::thread waiter([&] {
            started = true;
            const auto start = Clock::now();
            result = wait();
            elapsed = Since(start);
            done = true;
        });
        while (!started)
            std::this_thread::yield();
        // Signals go out at roughly 30, 60, 90, 120 and 150 ms, all within the 300 ms wait. A wait
        // that gave up at the first one would last about 30 ms and fail the check below. The
        // thread is joined only after this loop, so its handle stays valid even if it finishes
        // early.
        for (int i = 0; i < 5 && !done; ++i) {
            std::this_thread::sleep_for(30ms);
            ::pthread_kill(waiter.native_handle(), SIGUSR1);
        }
        waiter.join();
        EXPECT_FALSE(result);
        EXPECT_GE(elapsed, 300ms);
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
} // namespace klv05::threads
