#pragma once
// The status window of a long server job: caption "Статус", a headline, a detail line that
// ends in an ellipsis when it is too long, a progress bar (determinate or a marquee) and the
// buttons "Скрыть" (mrOk) and "Отмена" (mrCancel, also Escape and the window's close).
// Code outside ui/ drives it through IStatusForm (ui/StatusFormAdapter.h). Main thread only.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class TElidedLabel;

class TStatusForm : public QDialog {
    Q_OBJECT
    Q_PROPERTY(bool ProgressMode READ ProgressMode WRITE SetProgressMode)
public:
    explicit TStatusForm(QWidget* AParent = nullptr);

    bool ProgressMode() const { return FProgressMode; }
    void SetProgressMode(bool AValue);
    int ProgressMax() const { return FMax; }
    void SetProgressMax(int AValue);
    int ProgressPosition() const { return FPosition; }
    void SetProgressPosition(int AValue);

    // exec() that remembers it is waiting, so Close can end it with mrClose.
    int ShowModalAndWait();
    bool InModalState() const { return FInModal; }
    // Shown without waiting, centred on the screen.
    void ShowCentred();

    QLabel* labCaption() const { return FCaption; }
    TElidedLabel* labInfo() const { return FInfo; }
    QProgressBar* ProgressBar() const { return FProgressBar; }
    QPushButton* btnBackground() const { return FBackground; }
    QPushButton* btnCancel() const { return FCancel; }

public slots:
    // Escape and the window's close answer "Отмена".
    void reject() override;

private:
    void ApplyProgress();
    void Centre();

    QLabel* FCaption;
    TElidedLabel* FInfo;
    QProgressBar* FProgressBar;
    QPushButton* FBackground;
    QPushButton* FCancel;
    bool FProgressMode = true;
    int FMax = 100;
    int FPosition = 0;
    bool FInModal = false;
};
