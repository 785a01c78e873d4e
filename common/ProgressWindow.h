#pragma once
// The preparation window as the update run and the engines see it: a caption, a status line
// and a progress bar. The front-end decides what stands behind it (the Qt window, or a text
// progress bar on standard error when there is no display); code outside ui/ only uses this.
// Main thread only.

#include <QString>

#include <functional>
#include <memory>

class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;

    virtual void SetCaption(const QString& ACaption) = 0;
    // Sets the status line without moving the progress bar.
    virtual void SetStatusText(const QString& AText) = 0;
    virtual QString StatusText() const = 0;
    virtual void SetMax(int AMax) = 0;
    virtual int Max() const = 0;
    virtual int Position() const = 0;
    // Shows the window and paints it at once.
    virtual void Show() = 0;
    // Advances the progress by one step, sets the status line and processes pending events.
    virtual void SetStatus(const QString& AText) = 0;
    // Shows AShare (0 to 1) of the step after Position() done and sets the status line, without
    // advancing: the next SetStatus ends the step. Processes no events (the caller's loop does).
    virtual void SetStepProgress(double AShare, const QString& AText) = 0;
};

using TProgressWindowFactory = std::function<std::unique_ptr<IProgressWindow>()>;

// Installed by the front-end at start-up; without one, windows are the console kind.
void SetProgressWindowFactory(TProgressWindowFactory AFactory);
std::unique_ptr<IProgressWindow> CreateProgressWindow();
