#include "framework/datetime.h"

#include <gtest/gtest.h>

namespace klv05::framework {
namespace {

struct DateCase
{
    int y, m, d;
    double serial;
};

TEST(DateTime, KnownSerialDaysRoundTrip)
{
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

} // namespace
} // namespace klv05::framework
