#pragma once
// The preparation window without a display: the caption and a text progress bar with the
// status line, written to standard error. On a terminal the bar is redrawn in place; into a
// file or pipe each step is one line.

#include "common/ProgressWindow.h"

#include <cstdio>

class TConsoleProgress : public IProgressWindow {
public:
    explicit TConsoleProgress(FILE* AOutput = stderr);
    ~TConsoleProgress() override;

    void SetCaption(const QString& ACaption) override { FCaption = ACaption; }
    void SetStatusText(const QString& AText) override { FStatus = AText; }
    QString StatusText() const override { return FStatus; }
    void SetMax(int AMax) override;
    int Max() const override { return FMax; }
    int Position() const override { return FPosition; }
    void Show() override;
    void SetStatus(const QString& AText) override;
    void SetStepProgress(double AShare, const QString& AText) override;

    // The text of one progress line, e.g. "[#####.....]  50% Копируется файл: a.dll";
    // APosition may lie inside a step.
    static QString FormatLine(double APosition, int AMax, const QString& AStatus);

private:
    void Draw();
    int PercentShown() const;

    FILE* FOutput;
    bool FTerminal;
    bool FShown = false;
    bool FLineOpen = false;
    QString FCaption = QStringLiteral("Подготовка к запуску QEB2");
    QString FStatus;
    int FMax = 100;
    int FPosition = 0;
    // The share of the step after FPosition done, and the percent last written as a line.
    double FShare = 0;
    int FLinePercent = -1;
};
