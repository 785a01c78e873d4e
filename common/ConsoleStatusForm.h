#pragma once
// The status window without a display: the headline, the detail line and the progress on
// standard error. On a terminal the line is redrawn in place; into a file or a pipe every
// change that alters the line is one line, however many properties the change touched (a
// job's progress report sets the text, the mode, the maximum and the position together).
// Nobody can press a button here, so a modal show lasts until Close ends it with mrClose.

#include "common/StatusForm.h"
#include "platform/ComObject.h"

#include <QObject>

#include <cstdio>

class QEventLoop;

class TConsoleStatusForm : public TComObject<IStatusForm> {
public:
    explicit TConsoleStatusForm(FILE* AOutput = stderr);

    QString GetCaption() const override { return FCaption; }
    void SetCaption(const QString& AValue) override;
    QString GetInfo() const override { return FInfo; }
    void SetInfo(const QString& AValue) override;
    bool GetProgressMode() const override { return FProgressMode; }
    void SetProgressMode(bool AValue) override;
    int GetProgressMax() const override { return FMax; }
    void SetProgressMax(int AValue) override;
    int GetProgressPosition() const override { return FPosition; }
    void SetProgressPosition(int AValue) override;
    int ShowModal() override;
    void Show() override;
    void Hide() override;
    void Close() override;

    // The text of the status line, e.g. "Выполнение... Загрузка [###...]  10%".
    QString Line() const;

protected:
    ~TConsoleStatusForm() override;

private:
    void Changed();
    void Draw();
    void EndLine();

    FILE* FOutput;
    bool FTerminal;
    bool FShown = false;
    bool FLineOpen = false;
    bool FDrawPending = false;
    QEventLoop* FModalLoop = nullptr;
    QString FCaption = QStringLiteral("Выполнение...");
    QString FInfo;
    bool FProgressMode = true;
    int FMax = 100;
    int FPosition = 0;
    QString FLastLine;
    // Deferred draws are bound to this object, so one queued after the form is gone never runs.
    QObject FDrawContext;
};
