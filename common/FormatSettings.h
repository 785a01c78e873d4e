#pragma once
// The process's date, time and number formats. The client preparation fixes them at start-up;
// the log stamp and the date texts that follow the process settings read them.
//
// Format strings use the day/month/year letters the settings were designed with:
//   d dd        day without / with a leading zero
//   m mm        month (minutes when they follow an hour field: "hh:mm")
//   yy yyyy     two- or four-digit year
//   h hh        hour (24-hour clock)
//   n nn        minutes
//   s ss        seconds
//   z zzz       milliseconds
//   /           the date separator
//   :           the time separator
//   "..." '...' literal text
// Any other character is copied as it stands.

#include "platform/DateTime.h"

#include <QChar>
#include <QString>

struct TFormatSettings {
    QChar DateSeparator = QLatin1Char('.');
    QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    QChar TimeSeparator = QLatin1Char(':');
    QString LongTimeFormat = QStringLiteral("hh:mm:ss");
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(' ');
};

// The one process-wide instance. Written on the main thread at start-up only; read anywhere.
TFormatSettings& FormatSettings();

// AValue formatted with AFormat (letters above) under ASettings.
QString FormatDateTime(const QString& AFormat, TDateTime AValue, const TFormatSettings& ASettings);

// Short date, a blank and long time; at exactly midnight (no time of day) only the date.
QString DateTimeToStr(TDateTime AValue, const TFormatSettings& ASettings = FormatSettings());
