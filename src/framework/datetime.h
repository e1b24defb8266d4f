#ifndef KLV05_FRAMEWORK_DATETIME_H
#define KLV05_FRAMEWORK_DATETIME_H

#include <QString>

#include <cstdint>

namespace klv05::framework {

// Date and time as devices, records and files carry them: days since 1899-12-30 as a
// double, the fraction being the time of day.
using TDateTime = double;

struct DateParts
{
    int Year = 1899;
    int Month = 12;
    int Day = 30;
};

struct TimeParts
{
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int MilliSecond = 0;
};

bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int milliSecond);

// false (and result untouched) for an impossible date or time.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int milliSecond, TDateTime& result);
// 0 for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int milliSecond = 0);
TDateTime EncodeDateTime(const DateParts& date, const TimeParts& time);

DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);

// The local wall-clock time now.
TDateTime Now();

// "yyyy.mm.dd" and "yyyy.mm.dd hh:nn:ss"
QString FormatDate(TDateTime value);
QString FormatDateTimeSeconds(TDateTime value);

} // namespace klv05::framework

#endif
