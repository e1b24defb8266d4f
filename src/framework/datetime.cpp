/*
 * Converts between calendar values and a date stored as a number of days since 1899-12-30, with
 * the time of day as the fraction. Encoding checks the fields and adds day count and fraction.
 * Decoding first rounds the value to whole milliseconds in ToMs, and date and time are both split
 * from that integer, so they agree on which side of midnight a value falls. The calendar
 * arithmetic counts from 1970 and is shifted by kEpochOffset.
 */
#include "framework/datetime.h"

#include <QDateTime>

#include <cmath>

namespace klv05::framework {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the very end: January and February
    // belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 =
    // 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, 719468 the distance from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. The corrections in yoe take out the leap days before dividing by
// 365, and the year goes up by one again for January and February.
DateParts CivilFromDays(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2)),
            static_cast<int>(m), static_cast<int>(d)};
}

const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

int64_t FloorDays(int64_t ms)
{
    // Rounds towards the earlier day: -1 ms belongs to day -1, while plain division would give 0.
    return ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
}

// Whole milliseconds since 1899-12-30 00:00, rounded as the value is stored. A value
// outside the years 1..9999 (NaN included) converts as 0: dates come from files and
// devices, and a conversion never fails.
int64_t ToMs(TDateTime value)
{
    static const int64_t firstDay = DaysFromCivil(1, 1, 1) - kEpochOffset;
    static const int64_t lastDay = DaysFromCivil(9999, 12, 31) - kEpochOffset;
    // Far enough out to keep llround defined, well beyond either end.
    if (!(std::fabs(value) < 1e7))
        return 0;
    const int64_t ms = std::llround(value * double(kMsPerDay));
    const int64_t days = FloorDays(ms);
    // Tested after rounding, since rounding can carry a value into the next day.
    return days < firstDay || days > lastDay ? 0 : ms;
}

} // namespace

bool IsValidDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
}

bool IsValidTime(int hour, int minute, int second, int milliSecond)
{
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
           milliSecond >= 0 && milliSecond < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (!IsValidDate(year, month, day))
        return false;
    // The result is written only on success; on failure the caller's value stays as it was.
    result = double(DaysFromCivil(year, unsigned(month), unsigned(day)) - kEpochOffset);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int milliSecond, TDateTime& result)
{
    if (!IsValidTime(hour, minute, second, milliSecond))
        return false;
    result = double(((hour * 60 + minute) * 60 + second) * 1000 + milliSecond) / double(kMsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    // An invalid date leaves 0, which reads back as 1899-12-30.
    TDateTime v = 0;
    TryEncodeDate(year, month, day, v);
    return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int milliSecond)
{
    TDateTime v = 0;
    TryEncodeTime(hour, minute, second, milliSecond, v);
    return v;
}

TDateTime EncodeDateTime(const DateParts& date, const TimeParts& time)
{
    return EncodeDate(date.Year, date.Month, date.Day) +
           EncodeTime(time.Hour, time.Minute, time.Second, time.MilliSecond);
}

DateParts DecodeDate(TDateTime value)
{
    return CivilFromDays(FloorDays(ToMs(value)) + kEpochOffset);
}

TimeParts DecodeTime(TDateTime value)
{
    // The remainder of a negative value is negative. For -0.25 it is -6 hours, which becomes
    // 18:00, matching the 1899-12-29 that DecodeDate gives.
    int64_t ms = ToMs(value) % kMsPerDay;
    if (ms < 0)
        ms += kMsPerDay;
    TimeParts t;
    t.MilliSecond = int(ms % 1000);
    ms /= 1000;
    t.Second = int(ms % 60);
    ms /= 60;
    t.Minute = int(ms % 60);
    t.Hour = int(ms / 60);
    return t;
}

TDateTime Now()
{
    // The clock is read once, so date and time cannot come from different sides of midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return EncodeDateTime({d.year(), d.month(), d.day()},
                          {t.hour(), t.minute(), t.second(), t.msec()});
}

QString FormatDate(TDateTime value)
{
    const DateParts d = DecodeDate(value);
    return QString::asprintf("%04d.%02d.%02d", d.Year, d.Month, d.Day);
}

QString FormatDateTimeSeconds(TDateTime value)
{
    const TimeParts t = DecodeTime(value);
    return FormatDate(value) + QString::asprintf(" %02d:%02d:%02d", t.Hour, t.Minute, t.Second);
}

} // namespace klv05::framework
