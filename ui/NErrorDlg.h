#pragma once
// TNErrorDlg: an error the application server reported. The first page lists the server's
// messages, one line each with an error or warning icon; the details button unfolds tabs with
// the extended information and, in developer mode, the raw reply. An ignorable error asks
// whether to ignore it ("Да"), to ignore it whatever its parameters ("Да для всех") or not
// ("Нет"); any other error has "OK" alone. The collapsed and the expanded state each keep the
// height the user gave them. Ctrl+C copies the messages and the details.
//
// Main thread only.

#include "common/DialogFrontEnd.h"
#include "common/MsgDlgTexts.h"

#include <QDialog>

class ENError;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QAction;

class TNErrorDlg : public QDialog {
    Q_OBJECT
public:
    // Each creates the dialog, runs it modally, frees it and returns mrYes, mrYesToAll or
    // mrCancel.
    static int ShowDlg(const ENError& E, bool ACanIgnore);
    static int ShowDlg(const TErrorDlgRequest& ARequest);

    TNErrorDlg();
    void Init(const QString& AResponseData, const QString& AMessage, const QString& AExInfo, bool ACanIgnore,
              bool ACanIgnoreAll);

    void Collapse();
    void Expand();
    bool IsExpanded() const;
    void CopyInfo();
    void reject() override;

    // For tests: the parts a user sees.
    QLabel* TitleLabel() const { return panTitleMsg; }
    QLabel* Icon() const { return imgIcon; }
    QTreeWidget* Tree() const { return trvData; }
    QTabWidget* Pages() const { return pgsData; }
    QPlainTextEdit* AltMsgMemo() const { return edtAltMsg; }
    QPlainTextEdit* ResponseMemo() const { return edtResponse; }
    QPushButton* DetailsButton() const { return btnDetails; }
    QPushButton* YesButton() const { return btnYes; }
    QPushButton* YesToAllButton() const { return btnYesToAll; }
    QPushButton* CancelButton() const { return btnCancel; }
    QAction* CopyAction() const { return actCopyInfo; }

protected:
    void showEvent(QShowEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void AddLine(const QString& AMsg, int AFlags);
    void SwapHeights(bool AExpanded);
    void FitToTree();

    bool FCanIgnore = false;
    int FDetails_H[2] = {0, 0};
    bool FFitted = false;
    QList<TErrorDlgLine> FLines;

    QLabel* imgIcon = nullptr;
    QLabel* panTitleMsg = nullptr;
    QTabWidget* pgsData = nullptr;
    QWidget* tabError = nullptr;
    QTreeWidget* trvData = nullptr;
    QWidget* tabDetails = nullptr;
    QPlainTextEdit* edtAltMsg = nullptr;
    QWidget* tabResponse = nullptr;
    QPlainTextEdit* edtResponse = nullptr;
    QPushButton* btnDetails = nullptr;
    QPushButton* btnYes = nullptr;
    QPushButton* btnYesToAll = nullptr;
    QPushButton* btnCancel = nullptr;
    QAction* actCopyInfo = nullptr;
};
