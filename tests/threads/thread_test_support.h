#ifndef KLV05_TESTS_BUSMASTER_THREAD_TEST_SUPPORT_H
#define KLV05_TESTS_BUSMASTER_THREAD_TEST_SUPPORT_H

#include "pump_events.h"

#include <chrono>

namespace klv05::threads::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper bounds are generous: they catch a wait that hangs or ignores its wake-up, not a
// slow machine (sanitizer builds run several times slower).
using klv05::test::kGenerous;
inline const std::chrono::milliseconds& Generous = kGenerous;
using klv05::test::PumpEventsUntil;
using klv05::test::Slack;

inline std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

} // namespace klv05::threads::testing

#endif
