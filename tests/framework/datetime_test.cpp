/*
 * Checks the conversions between calendar dates, times of day and serial day numbers, where the
 * whole part counts days and the fraction is the time. Known serials are tried in both directions,
 * then impossible input, rounding near midnight and values beyond the supported years.
 */
#include "framework/datetime.h"

#include <gtest/gtest.h>

#include <limits>

namespace klv05::framework {
namespace {

struct DateCase
{
    int y, m, d;
    double serial;
};

TEST(DateTime, KnownSerialDaysRoundTrip)
{
    // Day 0 is 30 December 1899 and earlier days are negative. The leap day checks out as 36526 +
    // 31 + 28 = 36585.
    const DateCase cases[] = {
        {1899, 12, 30, 0}, {1900, 1, 1, 2}, {2000, 1, 1, 36526},
        {2000, 2, 29, 36585}, {2024, 12, 31, 45657}, {1899, 12, 29, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::asprintf("%d-%d-%d", c.y, c.m, c.d).toStdString());
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
        const DateParts back = DecodeDate(c.serial);
        EXPECT_EQ(back.Year, c.y);
        EXPECT_EQ(back.Month, c.m);
        EXPECT_EQ(back.Day, c.d);
    }
}

TEST(DateTime, ImpossibleDatesAndTimesAreRefused)
{
    // An arbitrary start value: it must still be there after the five refusals, so a failed call
    // leaves its output alone.
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDate(2001, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(2000, 13, 1, v));
    EXPECT_FALSE(TryEncodeDate(2000, 0, 1, v));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(12, 60, 0, 0, v));
    EXPECT_EQ(v, 123);
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29, v));
}

TEST(DateTime, TimeOfDaySurvivesRoundingAndFormats)
{
    // The last millisecond of a day: cutting the fraction could yield 998, and rounding too far
    // would carry into the next day.
    const TDateTime v = EncodeDateTime({2023, 7, 9}, {23, 59, 59, 999});
    const TimeParts t = DecodeTime(v);
    EXPECT_EQ(t.Hour, 23);
    EXPECT_EQ(t.Minute, 59);
    EXPECT_EQ(t.Second, 59);
    EXPECT_EQ(t.MilliSecond, 999);
    EXPECT_EQ(FormatDate(v), "2023.07.09");
    EXPECT_EQ(FormatDateTimeSeconds(EncodeDateTime({2005, 1, 2}, {3, 4, 5, 0})),
              "2005.01.02 03:04:05");
}

TEST(DateTime, ValuesOutsideYearsOneToNineThousandConvertAsZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double firstDay = EncodeDate(1, 1, 1);
    // The upper bound is exclusive: this value already converts as zero, while half a day less is
    // still noon on the last day.
    const double dayAfterLast = EncodeDate(9999, 12, 31) + 1;
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {nan, "1899.12.30 00:00:00"},
        {inf, "1899.12.30 00:00:00"},
        {-inf, "1899.12.30 00:00:00"},
        {1e300, "1899.12.30 00:00:00"},
        {-1e9, "1899.12.30 00:00:00"},
        {dayAfterLast, "1899.12.30 00:00:00"},
        {firstDay - 0.25, "1899.12.30 00:00:00"},
        {dayAfterLast - 0.5, "9999.12.31 12:00:00"},
        {firstDay, "0001.01.01 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FormatDateTimeSeconds(c.value).toStdString(), c.text);
    }
}

} // namespace
} // namespace klv05::framework
