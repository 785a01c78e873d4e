#pragma once
// TMsgDlg: the program's own message box. A message of one kind (warning, error, information,
// confirmation, custom) with the kind's icon and sound, Russian buttons, a window sized to the
// text (one centred block when it fits, else wrapped within half the screen's width and a third
// of its height, with a scroll bar beyond that), and for errors a details text unfolded by
// ">>" and folded by "<<". Ctrl+C copies the message and the details. Both texts are read-only
// and show no caret. An error dialog can only grow in width, and in height only while its
// details are shown.
//
// Main thread only.

#include "common/MsgDlgTypes.h"

#include <QDialog>

#include <exception>

class QLabel;
class QPushButton;
class QTextEdit;
class QWidget;

class TMsgDlg : public QDialog {
    Q_OBJECT
public:
    // Each creates the dialog, runs it modally, frees it and returns the modal result. ASender
    // is passed through and not used.
    static int ShowDlg(TMsgDlgType ADlgType, QObject* ASender, const QString& AMsg, const QString& AInfo,
                       const TMsgDlgButtons& AButtons);
    static int ShowConfirmation(QObject* ASender, const QString& AMsg, const TMsgDlgButtons& AButtons);
    static int ShowInformation(QObject* ASender, const QString& AMsg, const TMsgDlgButtons& AButtons);
    static int ShowWarning(QObject* ASender, const QString& AMsg, const TMsgDlgButtons& AButtons);
    static void ShowException(QObject* ASender, const std::exception& E);

    // The dialog filled and sized, not yet shown (the class methods above use it; tests too).
    TMsgDlg(TMsgDlgType ADlgType, const QString& AMsg, const QString& AInfo, const TMsgDlgButtons& AButtons);

    // For tests: the parts a user sees.
    QTextEdit* MessageMemo() const { return memMsg; }
    QTextEdit* InfoMemo() const { return memInfo; }
    QWidget* InfoPanel() const { return pnlInfo; }
    QPushButton* InfoButton() const { return btnInfo; }
    QPushButton* OkButton() const { return btnOk; }
    QList<QPushButton*> Buttons() const { return FButtons; }
    QLabel* Icon() const { return imgIcon; }

    void ShowInfo();
    void HideInfo();
    void CopyInfo();

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void Init();
    void DoLayout();
    void LayoutMessage();
    void LayoutInfo();
    void CreateButtons();
    void UpdateHeight();
    void ApplySizeLimits();
    void SetIcon();
    void PlaySound();
    int Scaled(int AValue) const;
    bool HandleKey(QKeyEvent* AEvent);

    QString FMsg;
    QString FInfo;
    TMsgDlgType FDlgType;
    TMsgDlgButtons FBtns;
    int FInitWidth = 0;

    QWidget* pnlTop = nullptr;
    QWidget* pnlIcon = nullptr;
    QLabel* imgIcon = nullptr;
    QWidget* pnlMsg = nullptr;
    QTextEdit* memMsg = nullptr;
    QWidget* pnlInfoBtns = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnInfo = nullptr;
    QWidget* pnlButtons = nullptr;
    QWidget* pnlInfo = nullptr;
    QTextEdit* memInfo = nullptr;
    QList<QPushButton*> FButtons;
    int FTopHeight = 0;
    int FInfoButtonHeight = 0;
    int FButtonsHeight = 0;
    int FInfoHeight = 0;
    int FClientWidth = 0;
};
