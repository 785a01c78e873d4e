#pragma once
// A preparation window that records what the user would see, for the engines' tests: the
// steps with their status lines, and the shares of a step shown inside it with their status
// lines. The record outlives the window (the engines destroy theirs at the end of a run).

#include "common/ProgressWindow.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct TProgressRecord {
    struct TShare {
        int Position;
        double Share;
        QString Text;
    };
    int Max = 0;
    int Position = 0;
    QStringList Steps;
    QList<TShare> Shares;
    // Called with each share shown, on the window's thread.
    std::function<void(double AShare, const QString& AText)> OnShare;
};

class TRecordingProgress : public IProgressWindow {
public:
    explicit TRecordingProgress(std::shared_ptr<TProgressRecord> ARecord)
        : FRecord(std::move(ARecord))
    {
    }

    void SetCaption(const QString&) override {}
    void SetStatusText(const QString& AText) override { FText = AText; }
    QString StatusText() const override { return FText; }
    void SetMax(int AMax) override { FRecord->Max = AMax; }
    int Max() const override { return FRecord->Max; }
    int Position() const override { return FRecord->Position; }
    void Show() override {}
    void SetStatus(const QString& AText) override
    {
        if (FRecord->Position < FRecord->Max)
            ++FRecord->Position;
        FText = AText;
        FRecord->Steps.append(AText);
    }
    void SetStepProgress(double AShare, const QString& AText) override
    {
        FText = AText;
        FRecord->Shares.append(TProgressRecord::TShare{FRecord->Position, AShare, AText});
        if (FRecord->OnShare)
            FRecord->OnShare(AShare, AText);
    }

private:
    std::shared_ptr<TProgressRecord> FRecord;
    QString FText;
};

// Engines create their windows through the factory: this one records into the record given,
// and the usual front-end is back at its end.
class TRecordedWindows {
public:
    TRecordedWindows()
    {
        SetProgressWindowFactory([record = Record] { return std::make_unique<TRecordingProgress>(record); });
    }
    ~TRecordedWindows() { SetProgressWindowFactory({}); }
    TRecordedWindows(const TRecordedWindows&) = delete;
    TRecordedWindows& operator=(const TRecordedWindows&) = delete;

    std::shared_ptr<TProgressRecord> Record = std::make_shared<TProgressRecord>();
};
