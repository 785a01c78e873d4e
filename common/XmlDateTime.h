#pragma once
// Date/time texts exchanged with the server: "YYYY-MM-DD", "HH:MM:SS.ZZZ", or both joined by
// "T"; and the types of values in server data.

#include "platform/DateTime.h"

#include <QString>

enum TNDataType { dtString = 0, dtDateTime = 1, dtLong = 2, dtCurrency = 3, dtBCD = 4, dtBinary = 5 };

// The date alone at midnight, the time alone on day 0 (1899-12-30), empty for the zero value.
QString DateTimeToText(TDateTime AValue);

// Reads the lengths 0 (zero value), 10 (date), 12 (time), 21-23 (date "T" time; the digits
// after the point are taken as a whole number of milliseconds) and 24-29 (the first 23 used).
// Any other length raises "Can not convert string to TDateTime: <text>"; fields out of range
// raise EConvertError from the date or time encoding.
TDateTime TextToDateTime(const QString& AText);
