#pragma once
// The progress inside one file of an update, shown on the preparation window: the bar moves
// inside the file's step by the share of its bytes that has come, and the status line names
// the file, the bytes so far and in all, the rate and the time left, in the units people read:
// "core.bpl: 12,3 из 140,0 МБ, 4,2 МБ/с, осталось 31 с". A long download or copy then never
// looks hung.
//
// Main thread only, like the window it draws on; whoever counts the bytes on another thread
// hands the count over (an atomic read on the main thread is enough).

#include <QString>

#include <chrono>
#include <deque>

class IProgressWindow;

class TFileProgress {
public:
    using TClock = std::chrono::steady_clock;

    explicit TFileProgress(IProgressWindow& AWindow);

    // A new file: AName as the user knows it, ATotal its size (-1 when not known), ADone the
    // bytes already there (a download resumed).
    void Start(const QString& AName, qint64 ATotal, qint64 ADone = 0, TClock::time_point ANow = TClock::now());
    // ADone bytes of the file are there now. The window is drawn a few times a second at most,
    // and always when the file is whole.
    void Advance(qint64 ADone, TClock::time_point ANow = TClock::now());
    // The file started last, empty before the first.
    const QString& Name() const { return FName; }

    // Bytes per second over the last few seconds; negative while too little time has passed to
    // tell.
    double Rate() const;

    // The status line. ATotal < 0: the size is not known (no share of it, no time left);
    // ARate < 0: the rate is not known yet (neither it nor the time left is shown).
    static QString StatusText(const QString& AName, qint64 ADone, qint64 ATotal, double ARate);
    // "12,3" in the unit of AUnitOf's size: "Б", "КБ", "МБ" or "ГБ" (of 1024 each).
    static QString SizeText(qint64 ABytes, qint64 AUnitOf);
    static QString UnitText(qint64 ABytes);
    // "31 с", "2 мин 5 с", "1 ч 3 мин".
    static QString TimeText(qint64 ASeconds);

private:
    struct TSample {
        TClock::time_point Time;
        qint64 Done;
    };

    void Draw(TClock::time_point ANow);

    IProgressWindow& FWindow;
    QString FName;
    qint64 FTotal = -1;
    qint64 FDone = 0;
    std::deque<TSample> FSamples;
    TClock::time_point FDrawn;
    bool FEverDrawn = false;
};
