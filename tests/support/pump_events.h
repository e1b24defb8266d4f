#ifndef KLV05_TESTS_SUPPORT_PUMP_EVENTS_H
#define KLV05_TESTS_SUPPORT_PUMP_EVENTS_H

// Waiting in tests: one way to serve the main thread until something holds, and one slack
// for every upper time limit.

#include <chrono>
#include <functional>

namespace klv05::test {

using namespace std::chrono_literals;

// Upper time limits catch a wait that hangs or ignores its wake-up, not a slow machine.
// Every such limit goes through Slack: as written by default, times KLV05_TEST_SLACK (a
// whole number, for a loaded or sanitised run) when that is set.
int SlackFactor();
std::chrono::milliseconds Slack(std::chrono::milliseconds limit);

// The bound for waits that should end soon: long enough for a sanitised build.
inline const std::chrono::milliseconds kGenerous = Slack(5s);

// Runs the main thread's event loop (so calls that workers hand over to it get run) until
// done() holds or Slack(bound) has passed. Returns done().
bool PumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s);

// Runs the main thread's event loop for this long (a lower bound: no slack).
void PumpEventsFor(std::chrono::milliseconds time);

} // namespace klv05::test

#endif
