// The monitor window's settings string: what the window remembers in its link.

#include "monitor/monitor_settings.h"

#include <gtest/gtest.h>

namespace klv05::monitor {
namespace {

// Settings picked to strain the format: a negative position, characters XML must escape, letters
// outside ASCII and an empty marker between filled ones.
TMonitorSettings Pelne()
{
    TMonitorSettings u;
    u.Left = -20;
    u.Top = 30;
    u.Width = 914;
    u.Height = 531;
    u.UstNewest = true;
    u.Filtr = true;
    u.Filtry.Tx = true;
    u.Filtry.TxWymAkc = true;
    u.Filtry.TxAddress = {true, QStringLiteral("*12*")};
    // Switched off but with a text, to show that the mask is kept apart from its switch and
    // survives while unused.
    u.Filtry.TxD = {false, QStringLiteral("A0 <&> \"x\"")};
    u.Filtry.Rx = true;
    u.Filtry.RxEvent = {true, QStringLiteral("OK, !TO")};
    u.Filtry.RxIleD = {true, QStringLiteral("0?")};
    u.MarkeryDef = true;
    u.Markery = {QStringLiteral("Start"), QString(), QStringLiteral("Zażółć gęślą"), QStringLiteral("4")};
    u.OznaczReset = false;
    return u;
}

// Compares the written strings, so it covers just what the writer stores, and a failure prints
// both documents.
void ExpectSame(const TMonitorSettings& a, const TMonitorSettings& b)
{
    EXPECT_EQ(WriteMonitorSettings(a), WriteMonitorSettings(b));
}

TEST(MonitorSettings, CompactDocumentInItsOrderReadsBack)
{
    const TMonitorSettings u = Pelne();
    const QString s = WriteMonitorSettings(u);
    EXPECT_FALSE(s.contains(QLatin1Char('\n'))) << s.toStdString();
    EXPECT_FALSE(s.contains(QLatin1Char('\t')));
    EXPECT_TRUE(s.startsWith(QStringLiteral("<DebugForm><Left>-20</Left><Top>30</Top><Width>914</Width>")))
        << s.toStdString();
    EXPECT_TRUE(s.endsWith(QStringLiteral("</DebugForm>")));
    const char* order[] = {"Left", "Top", "Width", "Height", "cbUstNewest", "cbStayOnTop", "cbFiltr",
                           "cbFiltrTx", "cbFiltrTxWymAkc", "cbFiltrTxAdres", "cbFiltrTxKmd", "cbFiltrTxIleD",
                           "cbFiltrTxD", "eFiltrTxAdres", "eFiltrTxKmd", "eFiltrTxIleD", "eFiltrTxD",
                           "cbFiltrRx", "cbFiltrRxEvent", "cbFiltrRxAdres", "cbFiltrRxKmd", "cbFiltrRxIleD",
                           "cbFiltrRxD", "eFiltrRxEv", "eFiltrRxAdres", "eFiltrRxKmd", "eFiltrRxIleD",
                           "eFiltrRxD", "cbMarkeryDef", "MarkeryDef", "m1", "m2", "m3", "m4",
                           "cbOznaczReset", "cbOznaczError"};
    // Each search starts at the element found before, so one out of order is not found and gives
    // -1, which is below at. The closing bracket is part of the searched text; otherwise cbFiltr
    // would also match cbFiltrTx.
    qsizetype at = 0;
    for (const char* e : order) {
        const qsizetype next = s.indexOf(QLatin1Char('<') + QLatin1String(e) + QLatin1Char('>'), at);
        const qsizetype empty = s.indexOf(QLatin1Char('<') + QLatin1String(e) + QLatin1String("/>"), at);
        // An element may be written with content or self-closed. The nearer position wins, and -1
        // stands for a form that does not occur.
        const qsizetype found = next < 0 ? empty : empty < 0 ? next : std::min(next, empty);
        ASSERT_GE(found, at) << e << " in " << s.toStdString();
        at = found;
    }
    // an empty text is a self-closed element
    EXPECT_TRUE(s.contains(QStringLiteral("<eFiltrTxKmd/>")));

    // Reading goes into fresh settings, so what matches afterwards came from the string or equals
    // the default.
    TMonitorSettings back;
    ReadMonitorSettings(s, back);
    ExpectSame(back, u);
    EXPECT_EQ(back.Markery[2], QStringLiteral("Zażółć gęślą"));
    EXPECT_EQ(back.Filtry.TxD.Maska, QStringLiteral("A0 <&> \"x\""));
}

TEST(MonitorSettings, MissingOrBadValuesLeaveControlsMissingTextsEmpty)
{
    // Starts from full settings so that kept and emptied values can be told apart. Left keeps -20
    // because abc is no number, and cbFiltr stays on because maybe is no switch value, while 0
    // turns cbFiltrRx off.
    TMonitorSettings u = Pelne();
    ReadMonitorSettings(QStringLiteral("<DebugForm><Left>abc</Left><Top>7</Top><cbFiltr>maybe</cbFiltr>"
                                            "<cbFiltrRx>0</cbFiltrRx><eFiltrRxEv>TO</eFiltrRxEv>"
                                            "<MarkeryDef><m2>Dwa</m2></MarkeryDef></DebugForm>"),
                             u);
    TMonitorSettings expected = Pelne();
    expected.Top = 7;
    expected.Filtry.Rx = false;
    expected.Filtry.RxEvent.Maska = QStringLiteral("TO");
    // These masks had text before and have no element in the string. Their switches have none
    // either, but keep their state.
    expected.Filtry.TxAddress.Maska.clear();
    expected.Filtry.TxD.Maska.clear();
    expected.Filtry.RxIleD.Maska.clear();
    // One marker is given, so the other three become empty, even those that were filled.
    expected.Markery = {QString(), QStringLiteral("Dwa"), QString(), QString()};
    ExpectSame(u, expected);
}

TEST(MonitorSettings, EmptyOrBrokenStringEmptiesOnlyTheTexts)
{
    // The last string is well-formed XML with another root, so its Left of 5 must not be taken.
    for (const QString& s : {QString(), QStringLiteral("<DebugForm"), QStringLiteral("not xml at all"),
                             QStringLiteral("<Other><Left>5</Left></Other>")}) {
        TMonitorSettings u = Pelne();
        ReadMonitorSettings(s, u);
        TMonitorSettings expected = Pelne();
        // All nine masks are emptied, but not the switches beside them.
        for (TWarunekFiltra* w : {&expected.Filtry.TxAddress, &expected.Filtry.TxKmd, &expected.Filtry.TxIleD,
                                  &expected.Filtry.TxD, &expected.Filtry.RxEvent, &expected.Filtry.RxAddress,
                                  &expected.Filtry.RxKmd, &expected.Filtry.RxIleD, &expected.Filtry.RxD})
            w->Maska.clear();
        expected.Markery = {};
        ExpectSame(u, expected);
        // Checked directly as well, because ExpectSame sees the settings only through the writer.
        EXPECT_EQ(u.Left, -20) << s.toStdString();
    }
}

} // namespace
} // namespace klv05::monitor
