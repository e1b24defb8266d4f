/*
 * Checks the conversions between plain values and XML text: Escape and Unescape run as inverses
 * over one table, then Unescape alone on entities in odd case, unknown or unfinished, then the
 * trimming and CDATA helpers.
 */
#include "test_util.h"

#include <gtest/gtest.h>

namespace klv05::xml {
namespace {

TEST(Escape, EveryMarkupAndControlCharacterIsEscaped)
{
    const struct
    {
        QString text, escaped;
    } cases[] = {
        {"a&b", "a&amp;b"},
        {"<tag>", "&lt;tag&gt;"},
        {"\"'", "&quot;&apos;"},
        {"x\ty", "x&#9;y"},
        {"1\r\n2", "1&#13;&#10;2"},
        {QString(QChar(1)) + QChar(31) + QChar(32), "&#1;&#31; "},
        {"&apos;", "&amp;apos;"},
        {"&#9;", "&amp;#9;"},
        {"zażółć", "zażółć"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Escape(c.text), c.escaped);
        EXPECT_EQ(Unescape(c.escaped), c.text);
    }
}

TEST(Escape, UnescapeKnowsOnlyItsEntitiesInAnyCase)
{
    // Decoding is one pass, so an escaped ampersand followed by amp; stays a written entity
    // instead of shrinking again.
    const struct
    {
        QString raw, text;
    } cases[] = {
        {"&AMP;&Lt;&gT;&QUOT;&Apos;", "&<>\"'"},
        {"&amp;amp;", "&amp;"},
        {"&#32;&#x9;&#09;&#0;&nbsp;&euro;", "&#32;&#x9;&#09;&#0;&nbsp;&euro;"},
        {"&#10;&#1;&#31;&#3", "\n" + QString(QChar(1)) + QChar(31) + "&#3"},
        {"&", "&"},
        {"a&&lt;", "a&<"},
        {"&amp", "&amp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(Unescape(c.raw), c.text);
    }
}

TEST(Escape, TrimRemovesAllControlsAtBothEndsOnly)
{
    EXPECT_EQ(TrimControls(QString(QChar(1)) + " \t a b\r\n" + QChar(31)), "a b");
    EXPECT_EQ(TrimControls(" \t\r\n"), "");
    // The no-break space U+00A0 is not trimmed, as only codes up to the plain space count.
    EXPECT_EQ(TrimControls(QString(QChar(0xA0)) + "x"), QString(QChar(0xA0)) + "x");
}

TEST(Escape, CDataCannotBeClosedOrReopenedFromInside)
{
    // The opening mark is matched in any case and comes back as capitals.
    EXPECT_EQ(DefuseCData("a]]>b<![cdata[c"), "a__>b<!_CDATA_c");
}

} // namespace
} // namespace klv05::xml
