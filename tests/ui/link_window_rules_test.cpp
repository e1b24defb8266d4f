// The link windows' rules, without widgets: the statistics window's derived texts, the
// settings dialog's rows and address list, the layout strings kept in the link.

#include "ui/link_window_rules.h"

#include <QObject>

#include <gtest/gtest.h>

namespace klv05::ui {
namespace {

using namespace klv05::link;

// One reading of the two counters with the texts expected for it: ileTx counts requests, ileTxTr
// counts transmissions, first sendings included.
struct RetransmissionCase
{
    uint32_t ileTx, ileTxTr;
    const char* difference;
    const char* percent;
};

// The percentage is the difference over ileTxTr, not over ileTx: 10 requests in 12 transmissions
// give 2/12 = 16.67%. The plus is a fixed character before the number, so a difference of -1 reads
// (+-1), and its percentage stays at 0.00% instead of turning negative. The last case needs
// unsigned counters, as 4000000001 does not fit a signed 32-bit int.
TEST(LinkWindowRules, RetransmissionTextsFromTheTwoCounters)
{
    const RetransmissionCase cases[] = {
        {10, 12, "(+2)", "16.67%"},
        {0, 0, "(+0)", "0.00%"},   // nothing sent yet: no division by zero
        {5, 5, "(+0)", "0.00%"},
        {2, 3, "(+1)", "33.33%"},
        {1, 6, "(+5)", "83.33%"},  // one request, every retransmission used
        {0, 4, "(+4)", "100.00%"}, // read while the first request's count lags
        {1, 0, "(+-1)", "0.00%"},  // read between a request's count and its transmission
        {4000000000u, 4000000001u, "(+1)", "0.00%"},
    };
    for (const RetransmissionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ileTx << "/" << c.ileTxTr);
        EXPECT_EQ(RetransmissionDifferenceText(c.ileTx, c.ileTxTr), QString::fromLatin1(c.difference));
        EXPECT_EQ(RetransmissionPercentText(c.ileTx, c.ileTxTr), QString::fromLatin1(c.percent));
    }
}

TEST(LinkWindowRules, CaptionNamesTheLinkAndItsOwner)
{
    // The owner deletes link as its child, so link needs no delete. An object without a parent
    // gives its bare name, with no dot.
    QObject owner;
    owner.setObjectName(QStringLiteral("MainForm"));
    auto* link = new QObject(&owner);
    link->setObjectName(QStringLiteral("QVAdrIS1"));
    EXPECT_EQ(LinkCaption(*link), QStringLiteral("MainForm.QVAdrIS1"));
    QObject alone;
    alone.setObjectName(QStringLiteral("QVAdrIS2"));
    EXPECT_EQ(LinkCaption(alone), QStringLiteral("QVAdrIS2"));
}

TEST(LinkWindowRules, AddressItemsAreRightAlignedWithOptionalHex)
{
    // The number is padded with spaces to three characters and the hexadecimal part has two
    // upper-case digits, enough for the largest byte, 255.
    const struct
    {
        int busAddress;
        bool hex;
        const char* text;
    } cases[] = {
        {5, true, "  5 [0x05]"}, {5, false, "  5"},          {0, true, "  0 [0x00]"},
        {42, true, " 42 [0x2A]"}, {127, true, "127 [0x7F]"}, {255, true, "255 [0xFF]"},
        {171, false, "171"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressItemText(c.busAddress, c.hex), QString::fromLatin1(c.text)) << c.busAddress;
}

TEST(LinkWindowRules, AddressListRunsFromMinToMaxAndSelectsTheLinksAddress)
{
    // Both ends belong to the list, so 0 to 255 gives 256 entries. A row is the address less the
    // minimum: 5 - 1 = 4.
    const std::vector<int> list = AddressList(1, 127);
    ASSERT_EQ(list.size(), 127u);
    EXPECT_EQ(list.front(), 1);
    EXPECT_EQ(list.back(), 127);
    EXPECT_EQ(AddressList(0, 255).size(), 256u) << "the whole byte, without wrapping round";
    EXPECT_EQ(AddressList(7, 7), std::vector<int>{7});

    EXPECT_EQ(AddressRow(1, 127, 5), 4);
    EXPECT_EQ(AddressRow(1, 127, 127), 126);
    EXPECT_EQ(AddressRow(1, 127, 0), 0) << "below the list: the first row";
    EXPECT_EQ(AddressRow(1, 127, 200), 0) << "above the list: the first row";
}

TEST(LinkWindowRules, HiddenRowsMoveTheRowsBelowThemUp)
{
    // The shifts follow the order of these options, one per row. An empty value marks a hidden
    // row, a number says how many hidden rows lie above it. With odAdres and odPrzerwaPoPBajcie
    // hidden, rows 1 to 3 move up by 1 and row 5 by 2.
    const auto all = TDostepneOpcje(odAdres | odTimeOut | odRetransmisja | odPrzerwa | odPrzerwaPoPBajcie | odUsunEcho);
    using Shifts = std::vector<std::optional<int>>;
    const struct
    {
        TDostepneOpcje visibility;
        Shifts shifts;
        int hidden;
    } cases[] = {
        {all, {0, 0, 0, 0, 0, 0}, 0},
        {all & ~TDostepneOpcje(odAdres), {std::nullopt, 1, 1, 1, 1, 1}, 1},
        {TDostepneOpcje(TQVAdrIS::kDefaultOptions), {std::nullopt, 1, 1, 1, 1, 1}, 1},
        {all & ~TDostepneOpcje(odAdres | odPrzerwaPoPBajcie), {std::nullopt, 1, 1, 1, std::nullopt, 2}, 2},
        {all & ~TDostepneOpcje(odUsunEcho), {0, 0, 0, 0, 0, std::nullopt}, 1},
        {TDostepneOpcje(), Shifts(6, std::nullopt), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "visible bits 0x" << std::hex << c.visibility.toInt());
        EXPECT_EQ(KonfRowShifts(c.visibility), c.shifts);
        EXPECT_EQ(KonfHiddenRows(c.visibility), c.hidden);
    }
}

TEST(LinkWindowRules, ServiceCodeInAnyCaseOnlyWhileTheLinkAllowsIt)
{
    // Case does not matter but length does: a missing or extra character, even a trailing space,
    // is refused.
    const QString code = QStringLiteral("TAFU");
    for (const char* typed : {"TAFU", "tafu", "TaFu"}) {
        EXPECT_TRUE(IsServiceCode(QString::fromLatin1(typed), code, true)) << typed;
        EXPECT_FALSE(IsServiceCode(QString::fromLatin1(typed), code, false)) << typed;
    }
    for (const char* typed : {"", "TAF", "TAFUX", "XTAFU", "TAFU "})
        EXPECT_FALSE(IsServiceCode(QString::fromLatin1(typed), code, true)) << '"' << typed << '"';
}

TEST(LinkWindowRules, DiagLayoutIsCompactXmlReadBackWhole)
{
    const QString text = DiagLayoutText({120, -30, true});
    EXPECT_TRUE(text.startsWith(QStringLiteral("<DiagForm>"))) << text.toStdString();
    EXPECT_FALSE(text.contains(u'\n')) << "compact: no line ends";
    EXPECT_LT(text.indexOf(QStringLiteral("<Left>")), text.indexOf(QStringLiteral("<Top>")));
    EXPECT_LT(text.indexOf(QStringLiteral("<Top>")), text.indexOf(QStringLiteral("<cbStayOnTop>")));

    const DiagLayout back = ReadDiagLayout(text);
    EXPECT_EQ(back.Left, 120);
    EXPECT_EQ(back.Top, -30);
    EXPECT_EQ(back.StayOnTop, true);
    // A stored false must come back as false, not as the empty value that stands for an unreadable
    // field.
    EXPECT_EQ(ReadDiagLayout(DiagLayoutText({0, 0, false})).StayOnTop, false);
}

TEST(LinkWindowRules, BadLayoutStringsGiveOnlyWhatIsReadable)
{
    // Well-formed text under another root counts as unreadable too, so a KonfForm layout cannot
    // place the statistics window.
    for (const char* text : {"", "garbage", "<", "<KonfForm><Left>1</Left><Top>2</Top></KonfForm>",
                             "<DiagForm></Other>"}) {
        SCOPED_TRACE(text);
        const DiagLayout l = ReadDiagLayout(QString::fromLatin1(text));
        EXPECT_FALSE(l.Left);
        EXPECT_FALSE(l.Top);
        EXPECT_FALSE(l.StayOnTop);
    }
    // Each field is judged by itself: Left and cbStayOnTop stay empty while Top still gives 55.
    const DiagLayout partial = ReadDiagLayout(
        QStringLiteral("<DiagForm><Left>x1</Left><Top>55</Top><cbStayOnTop>maybe</cbStayOnTop></DiagForm>"));
    EXPECT_FALSE(partial.Left);
    EXPECT_EQ(partial.Top, 55);
    EXPECT_FALSE(partial.StayOnTop);

    const KonfLayout konf = ReadKonfLayout(KonfLayoutText({300, 40}));
    EXPECT_EQ(konf.Left, 300);
    EXPECT_EQ(konf.Top, 40);
    EXPECT_TRUE(KonfLayoutText({300, 40}).startsWith(QStringLiteral("<KonfForm>")));
    // 99999999999 is above 2147483647, the largest 32-bit int, so Left must come out empty rather
    // than as some other number.
    for (const char* text : {"", "<KonfForm>", "<DiagForm><Left>1</Left></DiagForm>", "<KonfForm><Left>99999999999</Left></KonfForm>"}) {
        const KonfLayout l = ReadKonfLayout(QString::fromLatin1(text));
        EXPECT_FALSE(l.Left) << text;
        EXPECT_FALSE(l.Top) << text;
    }
}

} // namespace
} // namespace klv05::ui
