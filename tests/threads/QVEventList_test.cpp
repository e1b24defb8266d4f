/*
 * Checks the event list and the manual-reset event from outside: by the state of their
 * descriptors, the results of waits and the time these take. Waits that should end at once are run
 * from tables with a fresh list per case, while blocking waits are woken by a second thread or
 * left to time out. One test lowers the descriptor limit of the whole process and has to restore
 * it, or later tests could not open anything.
 */
#include "threads/QVEventList.h"

#include "thread_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <thread>

namespace klv05::threads {
namespace {

using namespace testing;

bool Readable(int fd)
{
    // Time-out 0 makes this a mere look, and nothing is read from the descriptor, so the check
    // leaves the event's state alone.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool IsOpen(int fd)
{
    // Descriptor numbers are reused, so this answer about a closed one holds just until something
    // else is opened.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

size_t OpenDescriptors()
{
    size_t count = 0;
    // Iterating opens a descriptor on the directory itself, which is counted too. It is there in
    // every call, so compare two counts rather than rely on one.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The port's helper threads wait on this event too (their stop request).
TEST(ManualResetEvent, StaysSetUntilReset)
{
    ManualResetEvent e;
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(10));
    e.Set();
    e.Set();
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(10)) << "manual reset: waiting does not clear it";
    e.Reset();
    EXPECT_FALSE(e.IsSet());

    std::thread setter([&] { e.Set(); });
    // Ends whether the setter runs before or during the wait, because the event stays set. A lost
    // wake-up would hang here.
    EXPECT_TRUE(e.Wait(WaitForever));
    setter.join();
}

TEST(QVEventList, EventStateIsTheDescriptorsReadability)
{
    TQVEventList list;
    EXPECT_FALSE(list.Event(3));
    const int fd = list.GetEventHandle(3);
    ASSERT_GE(fd, 0);
    // Asking again must hand out the same descriptor, as a caller may already be polling the
    // first.
    EXPECT_EQ(list.GetEventHandle(3), fd);
    EXPECT_FALSE(Readable(fd));

    // Signalled twice, reset once: a manual-reset event has no count.
    list.SetEvent(3, true);
    list.SetEvent(3, true);
    EXPECT_TRUE(list.Event(3));
    EXPECT_TRUE(Readable(fd));
    EXPECT_TRUE(list.Event(3)) << "reading the state must not consume it";
    list.SetEvent(3, false);
    EXPECT_FALSE(list.Event(3));
    EXPECT_FALSE(Readable(fd));
    list.SetEvent(3, false);
    EXPECT_FALSE(list.Event(3));
}

TEST(QVEventList, DescriptorsAreClosedWithTheList)
{
    // Kept outside the list's scope, so that the number can still be checked after the destructor
    // has run.
    int fd = -1;
    {
        TQVEventList list;
        fd = list.GetEventHandle(1);
        ASSERT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd)) << "destructor";

    TQVEventList list;
    list.SetEvent(1, true);
    fd = list.GetEventHandle(1);
    list.UsunWszystkie();
    // Must come before the next Event(1): the new event could get the lowest free number, which
    // may be this one, and the old descriptor would seem still open.
    EXPECT_FALSE(IsOpen(fd)) << "UsunWszystkie";
    EXPECT_FALSE(list.Event(1)) << "mentioned again: a new, non-signalled event";
}

// One row: the state before, the call and the state after. With {true, false, true} before, a
// reset except 5 leaves all three false: 1 and 9 are reset, and 5 is left as it was, not set.
struct SetAllCase
{
    const char* name;
    bool set; // SetAll, else ResetAll
    // Need not be sorted: one row passes {9, 1}.
    std::vector<uint16_t> except;
    bool before[3]; // IDs 1, 5, 9
    bool after[3];
};

TEST(QVEventList, SetAllAndResetAllSkipTheExceptionsAndCreateNothing)
{
    const SetAllCase cases[] = {
        {"set all", true, {}, {false, true, false}, {true, true, true}},
        {"reset all", false, {}, {true, false, true}, {false, false, false}},
        {"set except 5 (reset)", true, {5}, {false, false, false}, {true, false, true}},
        {"set except 5 (signalled)", true, {5}, {false, true, false}, {true, true, true}},
        {"reset except 5 (signalled)", false, {5}, {true, true, true}, {false, true, false}},
        {"reset except 5 (reset)", false, {5}, {true, false, true}, {false, false, false}},
        {"set except 1 and 9", true, {9, 1}, {false, false, false}, {false, true, false}},
        {"except an unknown ID", true, {42}, {false, false, false}, {true, true, true}},
    };
    const uint16_t ids[3] = {1, 5, 9};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQVEventList list;
        for (int i = 0; i < 3; ++i)
            list.SetEvent(ids[i], c.before[i]);
        // Counted once the three events exist, so a rise can come only from the call under test,
        // such as one that creates the unknown exception 42.
        const size_t descriptors = OpenDescriptors();
        if (c.set)
            c.except.empty() ? list.SetAll() : list.SetAll(c.except);
        else
            c.except.empty() ? list.ResetAll() : list.ResetAll(c.except);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "no event may be created";
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(list.Event(ids[i]), c.after[i]) << "ID " << ids[i];
        // Asked after the count, since mentioning an ID may create its event.
        EXPECT_FALSE(list.Event(42));
    }
}

struct WaitCase
{
    const char* name;
    std::vector<uint16_t> signalled;
    std::vector<uint16_t> ids;
    uint32_t ms;
    bool all;
    // For a wait for any, the exact ID. For a wait for all, which returns a bool, only whether it
    // is negative matters: 7 and 3 both mean true.
    int expected; // ID or -1
};

// Cases that end at once: every event is in its final state before the wait.
TEST(QVEventList, WaitResultsWithoutWaiting)
{
    const WaitCase cases[] = {
        {"empty array, no limit", {}, {}, WaitForever, false, -1},
        {"empty array, all, no limit", {}, {}, WaitForever, true, -1},
        {"nothing signalled, time-out 0", {}, {3, 7}, 0, false, -1},
        {"new ID, time-out 0", {}, {11}, 0, false, -1},
        {"the one signalled", {7}, {3, 7}, 0, false, 7},
        {"several signalled: first in the array", {3, 7}, {3, 7}, 0, false, 3},
        {"several signalled, other order", {3, 7}, {7, 3}, WaitForever, false, 7},
        {"all, one missing, time-out 0", {3}, {3, 7}, 0, true, -1},
        {"all signalled", {3, 7}, {7, 3}, 0, true, 7},
        {"all signalled, no limit", {3, 7}, {3, 7}, WaitForever, true, 3},
        {"the same ID twice", {3}, {3, 3}, WaitForever, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQVEventList list;
        for (uint16_t id : c.signalled)
            list.SetEvent(id, true);
        const auto start = Clock::now();
        // A case without a limit goes through the overloads that take no time-out. The call below
        // with c.ms also passes WaitForever explicitly, so both spellings are covered.
        const bool limited = c.ms != WaitForever;
        if (!c.all) {
            EXPECT_EQ(limited ? list.Wait(c.ids, c.ms) : list.Wait(c.ids), c.expected);
            EXPECT_EQ(list.Wait(c.ids, c.ms, false), c.expected >= 0);
        }
        EXPECT_EQ(limited ? list.Wait(c.ids, c.ms, c.all) : list.Wait(c.ids, c.all),
                  c.expected >= 0);
        // One bound for all the waits of a case together.
        EXPECT_LT(Since(start), Slack(1s));
        // Waiting mentioned the IDs, and mentioning does not signal.
        for (uint16_t id : c.ids)
            EXPECT_EQ(list.Event(id), std::find(c.signalled.begin(), c.signalled.end(), id) !=
                                          c.signalled.end());
    }
}

TEST(QVEventList, WaitIsWokenBySetFromAnotherThread)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "all" : "any");
        TQVEventList list;
        list.GetEventHandle(1);
        list.GetEventHandle(2);
        // Event 2 is set after about 30 ms and event 1 after about 60. A wait for any thus returns
        // 2 although 1 stands first in the array, and a wait for all needs both steps.
        std::thread setter([&] {
            std::this_thread::sleep_for(30ms);
            list.SetEvent(2, true);
            std::this_thread::sleep_for(30ms);
            list.SetEvent(1, true);
        });
        const auto start = Clock::now();
        if (all)
            EXPECT_TRUE(list.Wait({1, 2}, 20000u, true));
        else
            EXPECT_EQ(list.Wait({1, 2}, 20000), 2);
        EXPECT_LT(Since(start), Generous);
        // The wait for any returns while the setter still has event 1 to set, so the join must
        // come before the list goes out of scope.
        setter.join();
    }
}

TEST(QVEventList, WaitTimesOutAfterItsTimeOut)
{
    TQVEventList list;
    // Stays signalled throughout, while event 2 is never set: the wait for all has one of its two
    // events from the start.
    list.SetEvent(1, true);
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "all, one of two signalled" : "any, none signalled");
        const std::vector<uint16_t> ids = all ? std::vector<uint16_t>{1, 2} : std::vector<uint16_t>{2};
        const auto start = Clock::now();
        const auto cpuStart = std::clock();
        EXPECT_FALSE(list.Wait(ids, 300u, all));
        const auto elapsed = Since(start);
        // The lower bound gets no slack: a slow machine can lengthen a wait, but not end it early.
        EXPECT_GE(elapsed, 300ms);
        EXPECT_LT(elapsed, 300ms + Generous);
        // A wait for all must sleep on the missing event, not spin on the signalled one.
        const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        // This is processor time of the whole process. Spinning through the 300 ms would cost up
        // to about 300, sleeping next to nothing, so half of it separates the two.
        EXPECT_LT(cpuMs, 150.0);
    }
}

TEST(QVEventList, WaitForAllNeedsAllSignalledAtTheSameTime)
{
    // Event 1 is signalled at first and event 2 later. A wait that ticked off the events one after
    // the other would take 1 now and 2 at about 20 ms, and return too early.
    TQVEventList list;
    list.SetEvent(1, true);
    list.GetEventHandle(2);
    std::atomic<bool> oneSignalledAgain{false};
    std::thread toggler([&] {
        std::this_thread::sleep_for(20ms);
        // Event 1 is cleared before event 2 is set. The other way round, both would be signalled
        // for a moment and the wait could rightly end there.
        list.SetEvent(1, false);
        list.SetEvent(2, true);
        // Both were signalled, never together, until now.
        std::this_thread::sleep_for(100ms);
        // Written before the event is set, so a waiter woken by that event finds it true. False
        // after the wait means that it ended early.
        oneSignalledAgain = true;
        list.SetEvent(1, true);
    });
    EXPECT_TRUE(list.Wait({1, 2}, 20000u, true));
    EXPECT_TRUE(oneSignalledAgain);
    toggler.join();
}

// Without descriptors left, an event cannot be created: the operations fail, a wait ends at
// once (a wait on a descriptor -1 would sleep its full time, or for ever), and the ID is
// created once descriptors are available again.
TEST(QVEventList, RefusedDescriptorFailsTheOperationAndIsRetried)
{
    TQVEventList list;
    // Created before the limit is lowered, so this event has its descriptor already.
    list.SetEvent(1, true);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, and closing it frees that number again.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    // The limit is one above the highest number allowed: if 7 is the lowest free, a limit of 7
    // allows 0 to 6, which are all taken. Only the soft limit changes, so it can be raised again.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree); // no new descriptor fits
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    // From here until the limit is restored the checks are EXPECT, not ASSERT: an early return
    // would leave the tight limit to the tests that follow.
    EXPECT_EQ(list.GetEventHandle(50), -1);
    list.SetEvent(50, true);
    EXPECT_FALSE(list.Event(50));
    const auto start = Clock::now();
    // Event 1 is signalled, yet the answer is -1: an ID without a descriptor fails the whole wait.
    EXPECT_EQ(list.Wait({1, 50}, 2000), -1);
    EXPECT_FALSE(list.Wait({1, 50}, 2000u, true));
    EXPECT_LT(Since(start), Slack(1s));
    EXPECT_TRUE(list.Event(1)) << "events that exist keep working";

    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_GE(list.GetEventHandle(50), 0);
    // The SetEvent that failed under the tight limit is not made up for: the new event starts
    // non-signalled.
    EXPECT_FALSE(list.Event(50));
    EXPECT_EQ(list.Wait({50, 1}, 0), 1);
}

} // namespace
} // namespace klv05::threads
