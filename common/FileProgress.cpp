#include "common/FileProgress.h"

#include "common/ProgressWindow.h"

#include <cmath>

namespace {

// The rate is that of the last few seconds: a link's pace changes, and the time left follows
// what it is now rather than what it was at the file's start.
constexpr std::chrono::seconds RateSpan{5};
// Less than this tells nothing of a rate: the first chunks of a download come in a burst.
constexpr std::chrono::milliseconds RateShortest{500};
// A redraw costs a repaint (or a line on the console): a few a second are enough for the eye.
constexpr std::chrono::milliseconds DrawEvery{200};

constexpr qint64 KB = 1024;
constexpr qint64 MB = KB * 1024;
constexpr qint64 GB = MB * 1024;

qint64 UnitOf(qint64 ABytes)
{
    return ABytes >= GB ? GB : ABytes >= MB ? MB : ABytes >= KB ? KB : 1;
}

} // namespace

TFileProgress::TFileProgress(IProgressWindow& AWindow)
    : FWindow(AWindow)
{
}

QString TFileProgress::UnitText(qint64 ABytes)
{
    switch (UnitOf(ABytes)) {
    case GB:
        return QStringLiteral("ГБ");
    case MB:
        return QStringLiteral("МБ");
    case KB:
        return QStringLiteral("КБ");
    default:
        return QStringLiteral("Б");
    }
}

QString TFileProgress::SizeText(qint64 ABytes, qint64 AUnitOf)
{
    const qint64 unit = UnitOf(AUnitOf);
    if (unit == 1)
        return QString::number(ABytes);
    // Cut, not rounded: "140,0 из 140,0" only once the last byte is there.
    const qint64 tenths = static_cast<qint64>(std::floor(static_cast<double>(ABytes) * 10 / static_cast<double>(unit)));
    return QStringLiteral("%1,%2").arg(tenths / 10).arg(tenths % 10);
}

QString TFileProgress::TimeText(qint64 ASeconds)
{
    if (ASeconds < 60)
        return QStringLiteral("%1 с").arg(ASeconds);
    if (ASeconds < 3600) {
        const qint64 seconds = ASeconds % 60;
        return seconds == 0 ? QStringLiteral("%1 мин").arg(ASeconds / 60)
                            : QStringLiteral("%1 мин %2 с").arg(ASeconds / 60).arg(seconds);
    }
    const qint64 minutes = ASeconds / 60 % 60;
    return minutes == 0 ? QStringLiteral("%1 ч").arg(ASeconds / 3600)
                        : QStringLiteral("%1 ч %2 мин").arg(ASeconds / 3600).arg(minutes);
}

QString TFileProgress::StatusText(const QString& AName, qint64 ADone, qint64 ATotal, double ARate)
{
    QString text = AName + QStringLiteral(": ");
    if (ATotal >= 0) {
        const qint64 shown = std::max(ATotal, ADone);
        text += SizeText(ADone, shown) + QStringLiteral(" из ") + SizeText(shown, shown) + u' ' + UnitText(shown);
    } else {
        text += SizeText(ADone, ADone) + u' ' + UnitText(ADone);
    }
    if (ARate < 0)
        return text;
    const auto rate = static_cast<qint64>(ARate);
    text += QStringLiteral(", ") + SizeText(rate, rate) + u' ' + UnitText(rate) + QStringLiteral("/с");
    if (ATotal > ADone && rate > 0)
        text += QStringLiteral(", осталось ") + TimeText((ATotal - ADone + rate - 1) / rate);
    return text;
}

void TFileProgress::Start(const QString& AName, qint64 ATotal, qint64 ADone, TClock::time_point ANow)
{
    FName = AName;
    FTotal = ATotal;
    FDone = ADone;
    FSamples.clear();
    FSamples.push_back(TSample{ANow, ADone});
    Draw(ANow);
}

void TFileProgress::Advance(qint64 ADone, TClock::time_point ANow)
{
    FDone = ADone;
    FSamples.push_back(TSample{ANow, ADone});
    // Keep one sample older than the span: the rate then covers the whole span.
    while (FSamples.size() > 2 && ANow - FSamples[1].Time >= RateSpan)
        FSamples.pop_front();
    const bool whole = FTotal >= 0 && ADone >= FTotal;
    if (whole || !FEverDrawn || ANow - FDrawn >= DrawEvery)
        Draw(ANow);
}

double TFileProgress::Rate() const
{
    if (FSamples.size() < 2)
        return -1;
    const auto span = FSamples.back().Time - FSamples.front().Time;
    if (span < RateShortest)
        return -1;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(FSamples.back().Done - FSamples.front().Done) / seconds;
}

void TFileProgress::Draw(TClock::time_point ANow)
{
    FDrawn = ANow;
    FEverDrawn = true;
    double share = 0;
    if (FTotal > 0)
        share = std::min(1.0, static_cast<double>(FDone) / static_cast<double>(FTotal));
    FWindow.SetStepProgress(share, StatusText(FName, FDone, FTotal, Rate()));
}
