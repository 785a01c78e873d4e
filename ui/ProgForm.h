#pragma once
// The preparation window: a small always-on-top window without border buttons, with an icon,
// one status line and a progress bar. Not modal; it stays current through the event
// processing of SetStatus while the caller blocks. Main thread only.

#include "common/ProgressWindow.h"

#include <QWidget>

class QLabel;
class QProgressBar;

class TProgForm : public QWidget, public IProgressWindow {
    Q_OBJECT
public:
    explicit TProgForm(QWidget* AParent = nullptr);

    void SetCaption(const QString& ACaption) override;
    void SetStatusText(const QString& AText) override;
    QString StatusText() const override;
    void SetMax(int AMax) override;
    int Max() const override;
    int Position() const override;
    void Show() override;
    void SetStatus(const QString& AText) override;
    void SetStepProgress(double AShare, const QString& AText) override;

    QLabel* StatusLabel() const { return FStatusLabel; }
    QProgressBar* ProgressBar() const { return FProgressBar; }

protected:
    // Only its owner closes it: the user has no way to end a wait or a copy half-way.
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void ShowPosition();
    // The window's width is fixed: a status longer than the line loses the middle of its text,
    // not its end, which holds the bytes, the rate and the time left.
    void ShowStatus(const QString& AText);

    QLabel* FImage;
    QLabel* FStatusLabel;
    QString FStatus; // whole, as it was given
    QProgressBar* FProgressBar;
    // The bar counts whole steps in FPosition and shows the share of the next one done: its
    // own range is the steps times a scale fine enough for a share of a large file to move it.
    int FMax = 100;
    int FPosition = 0;
    double FShare = 0;
    int FScale = 1;
};
