// The link's windows are the window layer's: the link only calls the installed hooks.

#include "link/adris_link.h"
#include "link/window_hooks.h"

#include <gtest/gtest.h>

#include <vector>

namespace klv05::protocol {
using namespace klv05::link;
namespace {

class LinkWindows : public ::testing::Test
{
protected:
    // The hooks are shared by all links and outlive a test, while the installed lambdas refer to
    // that test's locals; clearing them keeps a later call from reaching dead variables.
    void TearDown() override { WindowHooks::Install({}); }
};

TEST_F(LinkWindows, EachOpensThroughItsOwnHookWithTheLink)
{
    TQVAdrIS a, b;
    std::vector<std::pair<char, TQVAdrIS*>> calls;
    bool confirm = true;
    WindowHooks::Install({
        .Konfiguruj =
            [&](TQVAdrIS& l) {
                calls.emplace_back('K', &l);
                return confirm;
            },
        .ShowDiag = [&](TQVAdrIS& l) { calls.emplace_back('S', &l); },
        .ShowDebug = [&](TQVAdrIS& l) { calls.emplace_back('M', &l); },
    });
    EXPECT_TRUE(a.Konfiguruj());
    // The hook captured the flag by reference, so the next call answers false without a new
    // install.
    confirm = false;
    EXPECT_FALSE(b.Konfiguruj()) << "the dialog's answer is the result";
    b.Diag_Pokaz();
    a.Debug_Pokaz();
    // Two links are used in turn so that the pointers prove each hook got the link it was called
    // on, in call order.
    const std::vector<std::pair<char, TQVAdrIS*>> expected = {
        {'K', &a}, {'K', &b}, {'S', &b}, {'M', &a}};
    EXPECT_EQ(calls, expected);
}

TEST_F(LinkWindows, WithoutHooksNothingOpensAndNothingIsConfirmed)
{
    WindowHooks::Install({});
    TQVAdrIS link;
    EXPECT_FALSE(link.Konfiguruj());
    link.Diag_Pokaz();
    link.Debug_Pokaz();
    EXPECT_FALSE(link.Diag_JestOkno());
    EXPECT_FALSE(link.Debug_JestOkno());
}

} // namespace
} // namespace klv05::protocol
