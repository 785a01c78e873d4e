#pragma once
// The settings window: the user chooses the kind of update (shared folder, remote connection,
// extended list of folders), sees the components, and starts an interactive update. It is
// the main window of the program when no silent update runs; closing it ends the program.
//
// The window decides nothing about connections or updates: the start-up hands it the three
// operations it needs (TMainFormActions). Main thread only.

#include <QDialog>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

struct TMainFormActions {
    // Whether the application server connection is open.
    std::function<bool()> IsServerActive;
    // Opens the connection without a body and loads the update parameters; raises on failure.
    std::function<void()> OpenServerAndLoadParams;
    // Runs the interactive update; raises when it failed (after showing the error itself).
    std::function<void()> RunUpdate;
};

class TMainForm : public QDialog {
    Q_OBJECT
public:
    // Loads the settings; an unreadable resource list raises the XML loader's error.
    explicit TMainForm(TMainFormActions AActions, QWidget* AParent = nullptr);

    int CountChecked() const { return FCountChecked; }
    void SaveSettings();

    QRadioButton* cmbShare() const { return FShare; }
    QRadioButton* cmbCORBA() const { return FCorba; }
    QRadioButton* cmbExPathes() const { return FExPathes; }
    QLineEdit* edtPath() const { return FPath; }
    QLineEdit* edtExPathes() const { return FExPathesEdit; }
    QLabel* lblPath() const { return FPathLabel; }
    QLabel* lblExPathes() const { return FExPathesLabel; }
    QListWidget* lstList() const { return FList; }
    QPushButton* btnOK() const { return FOk; }
    QPushButton* btnCancel() const { return FCancel; }

public slots:
    void OkActionExecute();

private:
    void LoadSettings();
    void UpdateActions();
    // False when the connection or the update failed; the window then stays open.
    bool ConnectAndRun();
    void ListItemChanged(QListWidgetItem* AItem);

    TMainFormActions FActions;
    QRadioButton* FShare;
    QRadioButton* FCorba;
    QRadioButton* FExPathes;
    QLabel* FPathLabel;
    QLineEdit* FPath;
    QLabel* FExPathesLabel;
    QLineEdit* FExPathesEdit;
    QListWidget* FList;
    QPushButton* FOk;
    QPushButton* FCancel;
    int FCountChecked = 0;
    bool FRunning = false;
};
