/*
 * Checks that Handler adapts member functions and lambdas to an event's signature by dropping
 * leading arguments they do not take. Window and the captured string record the calls, so the
 * tests see both what arrived and in which order.
 */
#include "framework/event_handler.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <string>

namespace klv05::framework {
namespace {

struct Sender
{
};

// Records what reached it.
struct Window
{
    std::string got;
    void Refresh() { got += "refresh;"; }
    void Status(int code, const QString& text)
    {
        got += std::to_string(code) + ":" + text.toStdString() + ";";
    }
    void Everything(Sender*, int code, const QString&)
    {
        got += "all " + std::to_string(code) + ";";
    }
    // Doubles the caller's value before testing it: 4 becomes 8 and gives false, then 8 becomes 16
    // and gives true. A copied argument would leave value at 4.
    bool Confirm(int& value)
    {
        value *= 2;
        return value > 10;
    }
};

using StatusEvent = std::function<void(Sender*, int, const QString&)>;

TEST(EventHandler, MemberTakesTheTailOfTheEventsArgumentsItAccepts)
{
    Window w;
    Sender s;
    const StatusEvent events[] = {
        Handler(&w, &Window::Refresh),    // none
        Handler(&w, &Window::Status),     // without the sender
        Handler(&w, &Window::Everything), // all of them
    };
    // The same three arguments go to each handler, so the differences in the record come from the
    // adapting alone.
    for (const StatusEvent& e : events)
        e(&s, 7, QStringLiteral("ok"));
    EXPECT_EQ(w.got, "refresh;7:ok;all 7;");
}

TEST(EventHandler, LambdaTakesTheTailAndCapturesItsState)
{
    Sender s;
    std::string got;
    StatusEvent e = Handler([&](const QString& text) { got += text.toStdString(); });
    e(&s, 1, QStringLiteral("a"));
    e(&s, 2, QStringLiteral("b"));
    EXPECT_EQ(got, "ab");
}

TEST(EventHandler, ResultAndReferenceArgumentsPassThrough)
{
    // The device's edit dialogs answer through the result and change the record in place.
    Window w;
    const std::function<bool(int&)> edit = Handler(&w, &Window::Confirm);
    int value = 4;
    EXPECT_FALSE(edit(value));
    EXPECT_EQ(value, 8);
    EXPECT_TRUE(edit(value));
    EXPECT_EQ(value, 16);
}

} // namespace
} // namespace klv05::framework
