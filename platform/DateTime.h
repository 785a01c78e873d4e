#pragma once
// TDateTime: days since 1899-12-30 with the time of day as the fraction, in local time.
// Every conversion between it, QDateTime and file times lives here.

#include <QDateTime>
#include <ctime>

using TDateTime = double;

namespace DateTime {

constexpr double MSecsPerDay = 86400000.0;

TDateTime Now();

// Raise EConvertError "Invalid argument to date encode" / "... time encode" on fields out of range.
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec);
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AResult);
bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& AResult);

// Splits a value into its fields; milliseconds are rounded to the nearest one.
void DecodeDate(TDateTime AValue, int& AYear, int& AMonth, int& ADay);
void DecodeTime(TDateTime AValue, int& AHour, int& AMin, int& ASec, int& AMSec);

// Adds a day count and a time of day the way the day/fraction encoding needs it: a time
// before 1899-12-30 still counts forwards within its day.
TDateTime Combine(TDateTime ADate, TDateTime ATime);

// Local-time conversions. An invalid QDateTime gives 0.
TDateTime FromQDateTime(const QDateTime& AValue);
QDateTime ToQDateTime(TDateTime AValue);

// File times (UTC instants) to and from local TDateTime, to the millisecond.
TDateTime FromTimespec(const struct timespec& AValue);
struct timespec ToTimespec(TDateTime AValue);

} // namespace DateTime
