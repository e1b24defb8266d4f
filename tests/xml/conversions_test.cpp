/*
 * Pins how text becomes booleans, 64-bit integers and floats and how these are written back, both
 * through the free functions and through TqvXMLNode, whose readers fall back to a default when the
 * text does not convert. The results also depend on state outside the nodes: the boolean reading
 * mode and the locale's decimal separator. A test that changes the mode has to set it back, or the
 * ones after it would read digits differently.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <limits>

namespace klv05::xml {
namespace {

using test::ScopedLocale;

TEST(Conversions, BooleanTextsDependOnTheReadingMode)
{
    const struct
    {
        QString text;
        // The result in each mode, where no value means the text is not a boolean. Blanks are not
        // trimmed, so " T" fails in both.
        std::optional<bool> full, lettersOnly;
    } cases[] = {
        {"T", true, true},       {"true", true, true},   {"TrUe", true, true},
        {"1", true, std::nullopt}, {"f", false, false},   {"FALSE", false, false},
        {"0", false, std::nullopt}, {"yes", std::nullopt, std::nullopt},
        {" T", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TextToBool(c.text), c.full);
        SetBooleanTextMode(BooleanTextMode::LettersOnly);
        EXPECT_EQ(TextToBool(c.text), c.lettersOnly);
        // The first check of the next round needs digits accepted again. The checks above are
        // EXPECTs, so a failure cannot skip this line.
        SetBooleanTextMode(BooleanTextMode::LettersAndDigits);
    }
    EXPECT_EQ(BoolToText(true), "T");
    EXPECT_EQ(BoolToText(false), "F");
}

TEST(Conversions, LettersOnlyModeMakesDigitsFallBackToTheDefault)
{
    TqvXMLNode node;
    node.SetValue("1");
    EXPECT_TRUE(node.ValueBool());
    // The mode counts when a value is read, not when it is stored: the same "1" that was true
    // above is now bad text, and each call below returns its own default.
    SetBooleanTextMode(BooleanTextMode::LettersOnly);
    EXPECT_FALSE(node.ValueBool());
    EXPECT_TRUE(node.GetValueBoolDf(true));
    node.SetValueBool(true);
    EXPECT_TRUE(node.ValueBool());
    SetBooleanTextMode(BooleanTextMode::LettersAndDigits);
}

// Leading blanks and a plus sign are accepted, trailing blanks are not. One past the largest value
// gives no result instead of wrapping round.
TEST(Conversions, IntegersAreDecimal64Bit)
{
    const struct
    {
        QString text;
        std::optional<int64_t> value;
    } cases[] = {
        {"3000000000", 3000000000LL},
        {"-3000000000", -3000000000LL},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"+12", 12},
        {"  7", 7},
        {"12abc", std::nullopt},
        {"12 ", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TextToInt(c.text), c.value);
    }
}

TEST(Conversions, NodeIntegerValuesKeepThe64BitRangeAndDefaultOnBadText)
{
    TqvXMLNode node;
    node.SetValue("3000000000");
    EXPECT_EQ(node.ValueInt(), 3000000000LL);
    node.SetValueInt(-3000000000LL);
    EXPECT_EQ(node.ValueRAW, "-3000000000");
    EXPECT_EQ(node.ValueInt(), -3000000000LL);
    // The leading 42 is not salvaged. ValueInt then returns 0, the same as for a stored 0; only a
    // default passed in can tell them apart.
    node.SetValue("42kg");
    EXPECT_EQ(node.ValueInt(), 0);
    EXPECT_EQ(node.GetValueIntDf(-1), -1);
    EXPECT_EQ(node.ValueDf(5), 5);
}

TEST(Conversions, FloatsUseTheGeneralFormat)
{
    const struct
    {
        double value;
        // Counts significant digits. A whole part that needs more of them switches to an exponent:
        // 1234567 fits in 7, but 12345678 is rounded to 1.234568E7. On the small side 0.0001 stays
        // plain and 0.00001 becomes 1E-5.
        int precision;
        QString text;
    } cases[] = {
        {0.5, 15, "0.5"},
        {-2.25, 15, "-2.25"},
        {100, 15, "100"},
        {1.0 / 3, 15, "0.333333333333333"},
        {1.0 / 3, 7, "0.3333333"},
        {0.1f, 7, "0.1"},
        {123456789012345.0, 15, "123456789012345"},
        {1e15, 15, "1E15"},
        {1234567.0, 7, "1234567"},
        {12345678.0, 7, "1.234568E7"},
        {0.0001, 15, "0.0001"},
        {0.00001, 15, "1E-5"},
        {-1.5e-7, 15, "-1.5E-7"},
        {0, 15, "0"},
        {std::numeric_limits<double>::infinity(), 15, "INF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(FloatToText(c.value, c.precision, u'.'), c.text);
    }
    EXPECT_EQ(FloatToText(-0.75, 15, u','), "-0,75");
}

TEST(Conversions, StrictFloatTextNeedsTheGivenSeparator)
{
    EXPECT_EQ(TextToFloatStrict(u"1.5", u'.'), 1.5);
    // Blanks on both sides are allowed here, unlike for integers: -1.5 times 100 gives -150.
    EXPECT_EQ(TextToFloatStrict(u" -1,5E2 ", u','), -150.0);
    EXPECT_EQ(TextToFloatStrict(u".5", u'.'), 0.5);
    EXPECT_EQ(TextToFloatStrict(u"1E-5", u'.'), 1e-5);
    for (const char16_t* bad : {u"1,5", u"1.5.0", u"", u"E5", u"1E", u"inf", u"nan", u"0x10",
                                u"1e999", u"1.5kg"})
        EXPECT_EQ(TextToFloatStrict(bad, u'.'), std::nullopt)
            << QString::fromUtf16(bad).toStdString();
}

// A settings file written under a decimal comma reads under a decimal point, and back.
TEST(Conversions, DecimalCommaAndPointReadBothWays)
{
    // Declared outside both blocks so that the text written under the comma is read again under
    // the point.
    TqvXMLNode written;
    {
        ScopedLocale polish(QLocale(QLocale::Polish));
        // Fatal because without the comma in force the checks below would prove nothing.
        ASSERT_EQ(LocaleDecimalSeparator(), u',');
        written.SetValueExt(0.5);
        EXPECT_EQ(written.ValueRAW, "0,5");
        TqvXMLNode pointText;
        pointText.SetValue("2.75");
        EXPECT_EQ(pointText.ValueExt(), 2.75);
    }
    {
        ScopedLocale c(QLocale::c());
        ASSERT_EQ(LocaleDecimalSeparator(), u'.');
        EXPECT_EQ(written.ValueExt(), 0.5);
        TqvXMLNode pointText;
        pointText.SetValueExt(0.5);
        EXPECT_EQ(pointText.ValueRAW, "0.5");
        TqvXMLNode bad;
        // Accepting either separator does not make reading lax: the trailing letter spoils the
        // whole text, and 0.5 is not salvaged from it.
        bad.SetValue("0,5x");
        EXPECT_EQ(bad.ValueExt(), 0.0);
        EXPECT_EQ(bad.GetValueExtDf(-1.0), -1.0);
    }
}

} // namespace
} // namespace klv05::xml
