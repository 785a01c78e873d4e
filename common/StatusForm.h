#pragma once
// The status window of a long server job as the server task layer sees it: a headline, a
// detail line, a progress bar (determinate or a marquee) and up to two buttons. Code outside
// ui/ receives the window only as this interface, from CreateStatusForm; the front-end
// decides what stands behind it (the Qt window, or status lines on standard error).
// Main thread only: the job layer hands its notifications over before they reach the window.

#include "platform/ComBase.h"
#include "platform/ComPtr.h"

#include <QString>

#include <functional>

// Bits of CreateStatusForm's flags; other bits are ignored.
constexpr int sfCancelButton = 0x1;     // "Отмена": ends a modal show with mrCancel
constexpr int sfBackgroundButton = 0x2; // "Скрыть": ends a modal show with mrOk

struct IStatusForm : IUnknown {
    static constexpr TGUID IID = MakeGuid("678E3D22-3F61-46F0-BC5B-9FC311FA4E44");

    virtual QString GetCaption() const = 0;
    virtual void SetCaption(const QString& AValue) = 0;
    virtual QString GetInfo() const = 0;
    virtual void SetInfo(const QString& AValue) = 0;
    // True for a determinate bar, false for a marquee. The maximum and the position keep
    // their values while the bar runs as a marquee.
    virtual bool GetProgressMode() const = 0;
    virtual void SetProgressMode(bool AValue) = 0;
    virtual int GetProgressMax() const = 0;
    virtual void SetProgressMax(int AValue) = 0;
    virtual int GetProgressPosition() const = 0;
    virtual void SetProgressPosition(int AValue) = 0;
    // Shows the window modally; returns mrOk ("Скрыть"), mrCancel ("Отмена", Escape, the
    // window's close) or mrClose (Close called while it waits).
    virtual int ShowModal() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Ends a modal show with mrClose; a window shown without waiting is hidden.
    virtual void Close() = 0;

protected:
    ~IStatusForm() = default;
};

using TStatusFormFactory = std::function<TComPtr<IStatusForm>(int AFlags)>;

// Installed by the front-end at start-up; without one, status windows are the console kind.
void SetStatusFormFactory(TStatusFormFactory AFactory);
TComPtr<IStatusForm> CreateStatusForm(int AFlags);
