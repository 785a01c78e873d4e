/*
 * The update settings window. The constructor builds and lays out the widgets, fills them from
 * UpdaterParams in LoadSettings, and only then connects the signals. UpdateActions keeps OK
 * enabled only while a component is ticked and the chosen kind has what it needs. It runs again on
 * every toggle, text edit or tick, and FCountChecked holds the tick count. OK saves the settings,
 * opens the server when the remote kind needs it, and runs the update through the TMainFormActions
 * callbacks. On success the window closes with accept, and otherwise it stays open for another
 * try.
 */
#include "ui/MainForm.h"

#include "common/BusyCursor.h"
#include "common/ENError.h"
#include "common/Log.h"
#include "common/MessageBox.h"
#include "common/XmlDom.h"
#include "params/UpdaterParams.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// What the user reads for a failure that carries no text of its own.
const QString UnknownErrorText = QStringLiteral("Неизвестная ошибка");

// A row of the component list is as tall as its check box with a margin: at the desktop's
// font a row is no taller than the box, which then overlaps its neighbours and the frame.
class TCheckRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
        const QWidget* view = AOption.widget;
        // The indicator height comes from the view's own style when the option carries a widget,
        // and from the application style otherwise. A 16-pixel box gives rows at least 20 pixels
        // tall.
        const int box = (view ? view->style() : QApplication::style())->pixelMetric(QStyle::PM_IndicatorHeight, &AOption, view);
        size.setHeight(std::max(size.height(), box + 4));
        return size;
    }
};

// Undone on every way out of the OK action.
class TOkButtonBusy {
public:
    // The guard sets FRunning and disables OK for its scope. Its destructor only clears FRunning,
    // so the button's later state is decided by the caller's accept or UpdateActions. FCursor
    // lives exactly as long as the guard.
    explicit TOkButtonBusy(QPushButton* AButton, bool& ARunning) : FButton(AButton), FRunning(ARunning)
    {
        FRunning = true;
        FButton->setEnabled(false);
    }
    ~TOkButtonBusy() { FRunning = false; }

private:
    QPushButton* FButton;
    bool& FRunning;
    TBusyCursor FCursor;
};

} // namespace

TMainForm::TMainForm(TMainFormActions AActions, QWidget* AParent)
    : QDialog(AParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                           | Qt::WindowMinimizeButtonHint),
      FActions(std::move(AActions)),
      FShare(new QRadioButton(QStringLiteral("Общая папка"))),
      FCorba(new QRadioButton(QStringLiteral("Удаленное соединение"))),
      FExPathes(new QRadioButton(QStringLiteral("Расширенный список"))),
      FPathLabel(new QLabel(QStringLiteral("Полный путь"))),
      FPath(new QLineEdit),
      FExPathesLabel(new QLabel(QStringLiteral("Список путей"))),
      FExPathesEdit(new QLineEdit),
      FList(new QListWidget),
      FOk(new QPushButton(QStringLiteral("OK"))),
      FCancel(new QPushButton(QStringLiteral("Отмена")))
{
    setWindowTitle(QStringLiteral("Обновление клиентской части"));
    setMinimumSize(422, 216);

    // The group keeps the three kinds mutually exclusive.
    auto* kinds = new QButtonGroup(this);
    for (QRadioButton* button : {FShare, FCorba, FExPathes})
        kinds->addButton(button);
    FPathLabel->setBuddy(FPath);
    FExPathesLabel->setBuddy(FExPathesEdit);

    auto* type = new QGroupBox(QStringLiteral("Тип обновления"));
    auto* typeLayout = new QVBoxLayout(type);
    typeLayout->addWidget(FShare);
    typeLayout->addWidget(FPathLabel);
    typeLayout->addWidget(FPath);
    typeLayout->addWidget(FCorba);
    typeLayout->addWidget(FExPathes);
    typeLayout->addWidget(FExPathesLabel);
    typeLayout->addWidget(FExPathesEdit);
    typeLayout->addStretch(1);

    auto* list = new QGroupBox(QStringLiteral("Компоненты"));
    auto* listLayout = new QVBoxLayout(list);
    listLayout->addWidget(FList);
    FList->setItemDelegate(new TCheckRowDelegate(FList));

    FOk->setToolTip(QStringLiteral("Принять изменения"));
    FOk->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FOk);
    buttons->addWidget(FCancel);

    auto* form = new QGridLayout(this);
    form->addWidget(type, 0, 0);
    form->addWidget(list, 0, 1);
    form->addLayout(buttons, 1, 0, 1, 2);
    form->setColumnStretch(0, 1);
    form->setColumnStretch(1, 1);

    setTabOrder(FShare, FPath);
    setTabOrder(FPath, FCorba);
    setTabOrder(FCorba, FExPathes);
    setTabOrder(FExPathes, FExPathesEdit);
    setTabOrder(FExPathesEdit, FList);
    setTabOrder(FList, FOk);
    setTabOrder(FOk, FCancel);

    // The design's size, grown where the desktop's font needs more room than the design's did,
    // so no edit box is squeezed below its text.
    resize(QSize(507, 206).expandedTo(sizeHint()));

    // Loading happens before the connections are made, so its setChecked and setText calls cannot
    // reach UpdateActions half-way through. The UpdateActions call at the end then sets the
    // initial state once.
    LoadSettings();

    for (QRadioButton* button : {FShare, FCorba, FExPathes})
        connect(button, &QRadioButton::toggled, this, &TMainForm::UpdateActions);
    connect(FPath, &QLineEdit::textChanged, this, &TMainForm::UpdateActions);
    connect(FExPathesEdit, &QLineEdit::textChanged, this, &TMainForm::UpdateActions);
    connect(FList, &QListWidget::itemChanged, this, &TMainForm::ListItemChanged);
    connect(FOk, &QPushButton::clicked, this, &TMainForm::OkActionExecute);
    // Escape and the Cancel button close the window, which ends the program.
    connect(FCancel, &QPushButton::clicked, this, &TMainForm::reject);
    UpdateActions();
}

void TMainForm::LoadSettings()
{
    FCountChecked = 0;
    // Kind codes 1, 2 and 4 select shared folder, remote connection and extended list. Any other
    // value leaves all three unchecked, so OK stays disabled until the user picks one.
    switch (UpdaterParams->UpdateKind()) {
    case 1:
        FShare->setChecked(true);
        break;
    case 2:
        FCorba->setChecked(true);
        break;
    case 4:
        FExPathes->setChecked(true);
        break;
    default:
        break;
    }
    FPath->setText(UpdaterParams->Path());
    FExPathesEdit->setText(UpdaterParams->ExPathes());

    FList->clear();
    IXMLNode data;
    UpdaterParams->GetResData(data);
    IXMLDOMElement root = LoadXMLElement(data.Xml(), true);
    IXMLDOMElement resource = FindChildElement(FindChildElement(root, QStringLiteral("RESOURCE")), QStringLiteral("RESOURCE"));
    // With itemChanged blocked, ListItemChanged cannot count required items on top of the direct
    // count below.
    QSignalBlocker blocker(FList);
    for (; !resource.IsNull(); resource = NextSiblingElement(resource)) {
        // The UPDATER entry is never listed.
        if (resource.GetAttribute(u"NAME").toString() == QLatin1String("UPDATER"))
            continue;
        auto* item = new QListWidgetItem(resource.GetAttribute(u"CAPTION").toString(), FList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        if (resource.GetAttribute(u"REQUIRED").toString() == QLatin1String("1")) {
            // Required components cannot be unticked.
            item->setCheckState(Qt::Checked);
            // Dropping enabled and user-checkable leaves the box ticked and greyed, so the user
            // cannot untick it.
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
            ++FCountChecked;
        }
    }
}

void TMainForm::ListItemChanged(QListWidgetItem* AItem)
{
    // Items change only when the user ticks or unticks them, so each signal moves the count by
    // one. Two required items give 2, ticking an optional one gives 3, and unticking it gives 2
    // again.
    FCountChecked += AItem->checkState() == Qt::Checked ? 1 : -1;
    UpdateActions();
}

void TMainForm::UpdateActions()
{
    FPath->setEnabled(FShare->isChecked());
    FPathLabel->setEnabled(FPath->isEnabled());
    FExPathesEdit->setEnabled(FExPathes->isChecked());
    FExPathesLabel->setEnabled(FExPathesEdit->isEnabled());

    // The remote kind needs no text, while the other two need their own edit box filled.
    bool kindReady = (FShare->isChecked() && !FPath->text().isEmpty()) || FCorba->isChecked()
                  || (FExPathes->isChecked() && !FExPathesEdit->text().isEmpty());
    FOk->setEnabled(!FRunning && FCountChecked >= 1 && kindReady);
}

void TMainForm::SaveSettings()
{
    // This is the reverse of LoadSettings' mapping, and no chosen kind is stored as 0.
    int kind = FShare->isChecked() ? 1 : FCorba->isChecked() ? 2 : FExPathes->isChecked() ? 4 : 0;
    UpdaterParams->Set_UpdateKind(kind);
    UpdaterParams->SetPath(FPath->text());
    UpdaterParams->SetExPathes(FExPathesEdit->text());
}

void TMainForm::OkActionExecute()
{
    // A click while an update runs, or while OK is disabled, does nothing.
    if (FRunning || !FOk->isEnabled())
        return;
    bool done = false;
    {
        // The inner scope ends the guard before accept or UpdateActions, so FRunning is already
        // false when the button state is recomputed.
        TOkButtonBusy busy(FOk, FRunning);
        // Nothing may leave a slot: Qt would end the program on the spot.
        try {
            SaveSettings();
            done = ConnectAndRun();
        } catch (const EAbort& E) {
            // An abort is only logged; the user sees no box for it.
            LogException(E);
        } catch (const std::exception& E) {
            LogException(E);
            ShowMessageBox(ErrorMessage(E), mbIconError);
        } catch (...) {
            WriteLog(QStringLiteral("Unknown exception in the settings window"));
            ShowMessageBox(UnknownErrorText, mbIconError);
        }
    }
    if (done)
        accept();
    else
        UpdateActions();
}

bool TMainForm::ConnectAndRun()
{
    // Only the remote kind needs the server, and a connection that is already open is reused.
    if (FCorba->isChecked() && !FActions.IsServerActive()) {
        // The lead text depends on whether UpdaterParams carries a ConnectionIni.
        const QString text = UpdaterParams->ConnectionIni.isEmpty()
                                 ? QStringLiteral("Не удалось подключиться к серверу приложения. ")
                                 : QStringLiteral("Не удалось подключиться к серверу обновлений.");
        // The user reads the error's words; a server's raw reply goes to the log only.
        try {
            FActions.OpenServerAndLoadParams();
        } catch (const EAbort& E) {
            // The user has answered already (or the program is ending): no box of its own, as
            // at start-up.
            LogException(E);
            return false;
        } catch (const std::exception& E) {
            LogException(E);
            // Two CR characters separate the lead text from the error's own words.
            ShowMessageBox(text + QStringLiteral("\r\r") + ErrorMessage(E), mbIconError);
            return false;
        } catch (...) {
            WriteLog(QStringLiteral("Unknown exception while connecting"));
            ShowMessageBox(text + QStringLiteral("\r\r") + UnknownErrorText, mbIconError);
            return false;
        }
    }
    try {
        // A std::exception from the update returns false quietly. Any other exception reaches
        // OkActionExecute's catch-all, which shows the unknown-error box.
        FActions.RunUpdate();
    } catch (const std::exception&) {
        // The update run has shown its error; the user may change the settings and retry.
        return false;
    }
    return true;
}
