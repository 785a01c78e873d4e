#include "platform/DateTime.h"

#include "platform/Exceptions.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace DateTime {
namespace {

const QDate Epoch(1899, 12, 30);

qint64 RoundedMSecs(TDateTime AValue, qint64& ADays)
{
    // The fraction is the time of day whatever the sign of the day count.
    double days = std::trunc(AValue);
    qint64 msecs = std::llround(std::fabs(AValue - days) * MSecsPerDay);
    ADays = static_cast<qint64>(days);
    if (msecs >= static_cast<qint64>(MSecsPerDay)) {
        msecs -= static_cast<qint64>(MSecsPerDay);
        ADays += AValue < 0 ? -1 : 1;
    }
    return msecs;
}

// Qt calls tzset() before every local-time conversion, and glibc reads the zone file again on
// each of those calls while TZ is unset: a stat() per converted file time, as costly as
// listing the file itself. The zone is set up again only when TZ changes; localtime_r then
// uses what was set up.
void PrepareTimeZone()
{
    static std::mutex lock;
    static bool prepared = false;
    static std::optional<std::string> preparedTZ;
    std::lock_guard<std::mutex> guard(lock);
    const char* value = std::getenv("TZ");
    std::optional<std::string> tz = value ? std::optional<std::string>(value) : std::nullopt;
    if (prepared && tz == preparedTZ)
        return;
    tzset();
    preparedTZ = std::move(tz);
    prepared = true;
}

} // namespace

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& AResult)
{
    if (AYear < 1 || AYear > 9999 || !QDate::isValid(AYear, AMonth, ADay))
        return false;
    AResult = static_cast<double>(Epoch.daysTo(QDate(AYear, AMonth, ADay)));
    return true;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& AResult)
{
    if (AHour < 0 || AHour >= 24 || AMin < 0 || AMin >= 60 || ASec < 0 || ASec >= 60 || AMSec < 0
        || AMSec >= 1000)
        return false;
    AResult = ((AHour * 3600000.0) + (AMin * 60000.0) + (ASec * 1000.0) + AMSec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay)
{
    TDateTime result = 0;
    if (!TryEncodeDate(AYear, AMonth, ADay, result))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return result;
}

TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec)
{
    TDateTime result = 0;
    if (!TryEncodeTime(AHour, AMin, ASec, AMSec, result))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return result;
}

void DecodeDate(TDateTime AValue, int& AYear, int& AMonth, int& ADay)
{
    qint64 days = 0;
    RoundedMSecs(AValue, days);
    Epoch.addDays(days).getDate(&AYear, &AMonth, &ADay);
}

void DecodeTime(TDateTime AValue, int& AHour, int& AMin, int& ASec, int& AMSec)
{
    qint64 days = 0;
    qint64 msecs = RoundedMSecs(AValue, days);
    AHour = static_cast<int>(msecs / 3600000);
    AMin = static_cast<int>(msecs / 60000 % 60);
    ASec = static_cast<int>(msecs / 1000 % 60);
    AMSec = static_cast<int>(msecs % 1000);
}

TDateTime Combine(TDateTime ADate, TDateTime ATime)
{
    return ADate < 0 ? ADate - std::fabs(ATime) : ADate + std::fabs(ATime);
}

TDateTime FromQDateTime(const QDateTime& AValue)
{
    if (!AValue.isValid())
        return 0;
    QDateTime local = AValue.toLocalTime();
    double days = static_cast<double>(Epoch.daysTo(local.date()));
    double time = local.time().msecsSinceStartOfDay() / MSecsPerDay;
    return Combine(days, time);
}

QDateTime ToQDateTime(TDateTime AValue)
{
    qint64 days = 0;
    qint64 msecs = RoundedMSecs(AValue, days);
    return QDateTime(Epoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

TDateTime Now()
{
    return FromQDateTime(QDateTime::currentDateTime());
}

TDateTime FromTimespec(const struct timespec& AValue)
{
    // Times before 1970 keep Qt's conversion, which treats them its own way; later ones take
    // the short way to the very value the QDateTime conversion gives.
    if (AValue.tv_sec >= 0) {
        PrepareTimeZone();
        time_t seconds = AValue.tv_sec;
        struct tm local {};
        // A leap second (zones of the "right/" family) is left to Qt as well.
        if (localtime_r(&seconds, &local) && local.tm_sec < 60) {
            QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
            int msecs = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000
                        + static_cast<int>(AValue.tv_nsec / 1000000);
            return Combine(static_cast<double>(Epoch.daysTo(date)), msecs / MSecsPerDay);
        }
    }
    qint64 ms = static_cast<qint64>(AValue.tv_sec) * 1000 + AValue.tv_nsec / 1000000;
    return FromQDateTime(QDateTime::fromMSecsSinceEpoch(ms));
}

struct timespec ToTimespec(TDateTime AValue)
{
    qint64 ms = ToQDateTime(AValue).toMSecsSinceEpoch();
    struct timespec result {};
    result.tv_sec = static_cast<time_t>(ms / 1000);
    result.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    if (result.tv_nsec < 0) {
        result.tv_nsec += 1000000000;
        result.tv_sec -= 1;
    }
    return result;
}

} // namespace DateTime
