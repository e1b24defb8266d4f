// Settings of the link that do not need a bus.

#include "link/adris_link.h"

#include <gtest/gtest.h>

namespace klv05::protocol {
using namespace klv05::link;
namespace {

TEST(LinkSettings, TimeOutZeroStoresHundredAndAddressBoundsStayOrdered)
{
    TQVAdrIS link;
    link.SetTimeOut(0);
    EXPECT_EQ(link.TimeOut(), 100);
    // Raising the minimum to 200 must leave the maximum no lower than 200.
    link.SetMinAdres(200);
    EXPECT_EQ(link.MaxAdres(), 200);
    link.SetMinAdres(20);
    // A maximum of 10 below the minimum of 20 is held at 20 and does not pull the minimum down.
    link.SetMaxAdres(10);
    EXPECT_EQ(link.MaxAdres(), 20);
}

TEST(LinkSettings, SettingsText)
{
    TQVAdrIS link;
    // As the main window sets it up: echo discarded, address not offered.
    link.SetEcho_Odrzuc(true);
    link.SetDostepneOpcje(TDostepneOpcje(odTimeOut | odRetransmisja | odPrzerwa | odPrzerwaPoPBajcie));
    // With false the text has all fields whatever the offered options; the last one is e0 while
    // the echo is discarded and e= with the time-out otherwise.
    EXPECT_EQ(TQVAdrIS::FormatujUstawieniaAdrISa(link, false), "0/100/5/0/0/e0");
    // With true only offered options appear, so the leading address 0 and the echo field drop out.
    EXPECT_EQ(TQVAdrIS::FormatujUstawieniaAdrISa(link, true), "100/5/0/0");
    link.SetEcho_Odrzuc(false);
    link.SetEcho_Timeout(100);
    EXPECT_EQ(TQVAdrIS::FormatujUstawieniaAdrISa(link, false), "0/100/5/0/0/e=100");
    link.SetDostepneOpcje(TDostepneOpcje(odUsunEcho));
    EXPECT_EQ(TQVAdrIS::FormatujUstawieniaAdrISa(link, true), "e=100");
}

TEST(LinkSettings, AssignToCopiesTheExchangeSettingsOnly)
{
    TQVAdrIS a, b;
    a.SetTimeOut(250);
    a.SetRetrans(2);
    a.SetPrzerwa(7);
    a.SetPrzerwaPoPBajcie(3);
    a.SetAdres(9);
    // Set to true so that the false read from b at the end shows this setting stays behind.
    a.SetEcho_Odrzuc(true);
    a.AssignTo(b);
    EXPECT_EQ(b.TimeOut(), 250);
    EXPECT_EQ(b.Retrans(), 2);
    EXPECT_EQ(b.Przerwa(), 7);
    EXPECT_EQ(b.PrzerwaPoPBajcie(), 3);
    EXPECT_EQ(b.Adres(), 9);
    EXPECT_FALSE(b.Echo_Odrzuc());
}

TEST(LinkSettings, WithoutPortNothingIsSentAndTheRefusalIsReported)
{
    auto link = std::make_unique<TQVAdrIS>();
    link->SetAdrEvSynch(false);
    // Atomic because the refusal may be reported from another thread than the test's.
    std::atomic<int> refused{0};
    std::atomic<int32_t> tag{0};
    link->SetOnAdrisEvent([&](QObject*, TQVAdrISEventSt ev, const TPaczka& p) {
        if (ev == TQVAdrISEventSt::aePrzerwano) {
            tag = p.Data;
            ++refused;
        }
    });
    TPaczka p;
    p.Adres = 1;
    p.Data = 321;
    EXPECT_FALSE(link->MoznaWysylac());
    // The refusal shows twice here: as the false result at once, and as an aePrzerwano event
    // carrying the packet's tag 321.
    EXPECT_FALSE(link->Nadaj(p, QString()));
    auto in = std::make_unique<TPaczka>();
    // A waiting sender gets the refusal as its return value, so no event follows and the count
    // stays at one.
    EXPECT_EQ(link->NadajPaczke(p, *in), TQVAdrISEventSt::aePrzerwano);
    link.reset(); // joins the report of the refused packet
    EXPECT_EQ(refused.load(), 1) << "only the packet sent without waiting is reported";
    EXPECT_EQ(tag.load(), 321);
}

} // namespace
} // namespace klv05::protocol
