/*
 * A message dialog laid out by hand in design units. The static Show helpers build a TMsgDlg on
 * the stack, run it modally and return its result. Init sizes the parts in a fixed order.
 * LayoutMessage sets the top panel's width and height, LayoutInfo the details height,
 * CreateButtons the button row, and UpdateHeight applies the total and calls DoLayout. Error
 * dialogs show side buttons OK and ">>" instead of the row, and may unfold a details memo and be
 * resized. Other kinds keep a fixed size. Both memos pass their keys to HandleKey, so Ctrl+C
 * copies message and details together and Escape answers.
 */
#include "ui/MsgDlg.h"

#include "common/AppGlobals.h"
#include "common/MsgDlgTexts.h"
#include "ui/Clipboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QTextFrame>
#include <QTimer>

namespace {

// Design sizes, in units of 1/120 inch.
constexpr int TopHeight = 60;
constexpr int ButtonsHeight = 27;
constexpr int InfoBtnsWidth = 75;
constexpr int InfoButtonWidth = 64;
constexpr int InfoButtonHeight = 20;
constexpr int InfoHeight = 102;
constexpr int MsgMargin = 4;
constexpr int InfoMargin = 6;
constexpr int IconPanelWidth = 42; // pixels
constexpr int MinClientWidth = 250;

// The texts keep CR LF for the clipboard; the memo wants plain line feeds.
QString DisplayText(const QString& AText)
{
    // CR LF is replaced before lone CR; the other order would turn each pair into two line feeds.
    QString text = AText;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QTextEdit* NewMemo(QWidget* AParent)
{
    auto* memo = new QTextEdit(AParent);
    memo->setReadOnly(true);
    memo->setAcceptRichText(false);
    memo->setTabChangesFocus(true);
    // Read-only texts are selectable but never show a caret.
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setCursorWidth(0);
    return memo;
}

QRect ScreenRect(bool AWorkArea)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024x768 area stands in for both the full screen and the work
    // area.
    if (!screen)
        return QRect(0, 0, 1024, 768);
    return AWorkArea ? screen->availableGeometry() : screen->geometry();
}

} // namespace

int TMsgDlg::ShowDlg(TMsgDlgType ADlgType, QObject* /*ASender*/, const QString& AMsg, const QString& AInfo,
                     const TMsgDlgButtons& AButtons)
{
    // ASender is not used, and the result is whatever done() received.
    TMsgDlg dlg(ADlgType, AMsg, AInfo, AButtons);
    return dlg.exec();
}

int TMsgDlg::ShowConfirmation(QObject* ASender, const QString& AMsg, const TMsgDlgButtons& AButtons)
{
    return ShowDlg(mtConfirmation, ASender, AMsg, QString(), AButtons);
}

int TMsgDlg::ShowInformation(QObject* ASender, const QString& AMsg, const TMsgDlgButtons& AButtons)
{
    return ShowDlg(mtInformation, ASender, AMsg, QString(), AButtons);
}

int TMsgDlg::ShowWarning(QObject* ASender, const QString& AMsg, const TMsgDlgButtons& AButtons)
{
    return ShowDlg(mtWarning, ASender, AMsg, QString(), AButtons);
}

void TMsgDlg::ShowException(QObject* ASender, const std::exception& E)
{
    QString msg, info;
    // The exception is split into a message and details, and error dialogs ignore the empty button
    // set anyway.
    ExceptionDlgTexts(E, msg, info);
    ShowDlg(mtError, ASender, msg, info, {});
}

TMsgDlg::TMsgDlg(TMsgDlgType ADlgType, const QString& AMsg, const QString& AInfo, const TMsgDlgButtons& AButtons)
    : QDialog(nullptr)
    , FMsg(AMsg)
    , FInfo(AInfo)
    , FDlgType(ADlgType)
    , FBtns(AButtons)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFont(QApplication::font("QMessageBox"));
    pnlTop = new QWidget(this);
    pnlIcon = new QWidget(pnlTop);
    imgIcon = new QLabel(pnlIcon);
    pnlMsg = new QWidget(pnlTop);
    memMsg = NewMemo(pnlMsg);
    memMsg->setFrameShape(QFrame::NoFrame);
    // The message lies on the window's own colour, as a label would.
    QPalette palette = memMsg->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    memMsg->setPalette(palette);
    memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pnlInfoBtns = new QWidget(pnlTop);
    btnOk = new QPushButton(QStringLiteral("OK"), pnlInfoBtns);
    connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    btnInfo = new QPushButton(QStringLiteral(">>"), pnlInfoBtns);
    connect(btnInfo, &QPushButton::clicked, this, [this] { pnlInfo->isVisible() ? HideInfo() : ShowInfo(); });
    pnlButtons = new QWidget(this);
    pnlInfo = new QWidget(this);
    memInfo = NewMemo(pnlInfo);
    memInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The filters send the memos' keys through HandleKey before the memos act on them.
    memMsg->installEventFilter(this);
    memInfo->installEventFilter(this);
    // Init lays out the children, so it runs only after all of them exist.
    Init();
}

int TMsgDlg::Scaled(int AValue) const
{
    // Scaling rounds to the nearest pixel, with a 64-bit product so it cannot overflow. At 96 dpi,
    // TopHeight 60 gives (5760 + 60) / 120 = 48.
    return static_cast<int>((static_cast<qint64>(AValue) * logicalDpiY() + 60) / 120);
}

void TMsgDlg::Init()
{
    const bool error = FDlgType == mtError;
    // Non-error dialogs get a fixed size in UpdateHeight, so a size grip would be of no use.
    if (!error)
        setSizeGripEnabled(false);
    pnlInfo->setVisible(false);
    pnlInfoBtns->setVisible(error);
    if (error) {
        btnOk->setDefault(true);
        // A focused button takes Enter, so ">>" reached with Tab unfolds the details.
        btnOk->setAutoDefault(true);
        btnInfo->setAutoDefault(true);
        btnOk->setFocus();
    }
    // The bottom button row appears only for non-error dialogs that have buttons.
    pnlButtons->setVisible(!FBtns.IsEmpty() && !error);

    // The two side buttons stand one above the other; Qt's buttons need their own height.
    const int infoButtonHeight = std::max(Scaled(InfoButtonHeight), btnOk->sizeHint().height());
    FTopHeight = Scaled(TopHeight);
    if (error)
        FTopHeight = std::max(FTopHeight, 2 * infoButtonHeight + 3 * Scaled(MsgMargin));
    FInfoButtonHeight = infoButtonHeight;
    // A sample "Да" button measures Qt's push-button height, with 8 design units of room added.
    FButtonsHeight = std::max(Scaled(ButtonsHeight), QPushButton(QStringLiteral("Да")).sizeHint().height() + Scaled(8));
    FClientWidth = Scaled(429);

    // The order matters. LayoutMessage sets FClientWidth and FTopHeight, LayoutInfo sizes the
    // details against that width, CreateButtons may widen it, and UpdateHeight applies it.
    LayoutMessage();
    LayoutInfo();
    CreateButtons();
    btnInfo->setEnabled(!FInfo.isEmpty());
    UpdateHeight();
    SetIcon();
    setWindowTitle(ApplicationTitle());
    const QRect screen = ScreenRect(false);
    // The dialog is centred on the full screen, using the size UpdateHeight has just set.
    move(screen.center() - QPoint(width() / 2, height() / 2));
    PlaySound();
}

void TMsgDlg::LayoutMessage()
{
    memMsg->clear();
    const QString msg = MsgDlgMessageText(FDlgType, FMsg);
    const int infoBtnsWidth = FDlgType == mtError ? Scaled(InfoBtnsWidth) : 0;
    const int margin = Scaled(MsgMargin);
    // What the window needs beside the text: icon, side buttons, the memo's margins.
    const int chrome = IconPanelWidth + infoBtnsWidth + 2 * margin;
    // When there is no message text, the memo stays empty and the design sizes stand.
    if (msg.isEmpty())
        return;
    // FMsg takes the text shown, so CopyInfo copies what the user reads.
    FMsg = msg;
    const QString text = DisplayText(msg);
    memMsg->document()->setDocumentMargin(0);
    memMsg->setPlainText(text);
    const QFontMetrics metrics(memMsg->font());
    // A zero-width rectangle without wrapping measures the text unwrapped.
    const QRect plain = metrics.boundingRect(QRect(0, 0, 0, 1), Qt::TextExpandTabs, text);
    const QRect screen = ScreenRect(false);
    const QRect work = ScreenRect(true);
    const int widthLimit = screen.width() / 2 - chrome;
    const int heightLimit = work.height() / 3 - (pnlButtons->isVisibleTo(this) ? FButtonsHeight : 0) - 10;
    const int memoHeight = FTopHeight - 2 * margin;
    // A short text is centred both ways. At 96 dpi, a non-error message 120 wide has chrome 42 + 0
    // + 6 = 48, giving max(170, 200) = 200.
    if (plain.width() < widthLimit && plain.height() < memoHeight) {
        // A short message still gets a window wide enough for its title.
        FClientWidth = std::max(plain.width() + chrome + 2, Scaled(MinClientWidth));
        QTextFrameFormat format = memMsg->document()->rootFrame()->frameFormat();
        format.setTopMargin((memoHeight - plain.height()) / 2);
        memMsg->document()->rootFrame()->setFrameFormat(format);
        QTextCursor cursor(memMsg->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat block;
        block.setAlignment(Qt::AlignHCenter);
        cursor.mergeBlockFormat(block);
        return;
    }
    // A longer text is measured wrapped at half the screen width minus the chrome.
    QRect wrapped = metrics.boundingRect(QRect(0, 0, widthLimit, 1), Qt::TextWordWrap | Qt::TextExpandTabs, text);
    int extentWidth = wrapped.width();
    int extentHeight = wrapped.height();
    // A text taller than the limit is capped there, shows a scroll bar, and gets the bar's width
    // added.
    if (extentHeight > heightLimit) {
        extentHeight = heightLimit;
        memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        extentWidth += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memMsg);
    }
    FClientWidth = extentWidth + chrome + 10;
    // The top panel grows by whatever the text needs beyond the memo's designed height.
    if (memoHeight < extentHeight)
        FTopHeight += extentHeight - memoHeight;
}

void TMsgDlg::LayoutInfo()
{
    if (FInfo.isEmpty())
        return;
    memInfo->setPlainText(DisplayText(FInfo));
    const int margin = Scaled(InfoMargin);
    const int frame = 2 * memInfo->frameWidth();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memInfo);
    // The memo's text width is the client width minus both margins, the frame and the always-on
    // scroll bar.
    const int memoWidth = FClientWidth - 2 * margin - frame - scrollBar;
    const QRect extent = QFontMetrics(memInfo->font())
                             .boundingRect(QRect(0, 0, std::max(memoWidth, 1), 1), Qt::TextWordWrap | Qt::TextExpandTabs,
                                           DisplayText(FInfo));
    const int needed = 2 * margin + frame + 2 * memInfo->document()->documentMargin() + extent.height() + 10;
    const int limit = ScreenRect(true).height() / 3 - 10;
    // The details are never taller than a third of the work area minus 10.
    FInfoHeight = std::min(needed, limit);
    Q_UNUSED(InfoHeight);
}

void TMsgDlg::CreateButtons()
{
    // isVisibleTo is used because the dialog is not shown yet, so isVisible would report false.
    if (!pnlButtons->isVisibleTo(this))
        return;
    const int minWidth = Scaled(70);
    const int gap = Scaled(10);
    const int height = FButtonsHeight - Scaled(8);
    int total = 0;
    for (const TMsgDlgButtonInfo& info : MsgDlgButtons(FBtns)) {
        // "Help" has neither caption nor answer: an empty button that does nothing helps nobody.
        if (info.Caption.isEmpty())
            continue;
        auto* button = new QPushButton(info.Caption, pnlButtons);
        button->setFocusPolicy(Qt::StrongFocus);
        // Qt's buttons draw their caption inside a margin of their own.
        const int margins = 2 * style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        // A button is at least 70 design units wide, or its caption plus 10 units plus the style's
        // margins.
        const int width = std::max(minWidth, button->fontMetrics().horizontalAdvance(info.Caption) + Scaled(10) + margins);
        button->resize(width, height);
        button->setDefault(info.IsDefault);
        // A focused button takes Enter: a user who tabbed to "Нет" must not answer "Да".
        button->setAutoDefault(true);
        button->setProperty("modalResult", info.ModalResult);
        // A button whose result is mrNone gets no click handler and so never closes the dialog.
        if (info.ModalResult != mrNone) {
            const int result = info.ModalResult;
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        }
        total += width;
        FButtons.append(button);
    }
    // With every caption empty, the row is hidden, so UpdateHeight leaves its height out.
    if (FButtons.isEmpty()) {
        pnlButtons->setVisible(false);
        return;
    }
    total += gap * (FButtons.size() - 1);
    // A row of buttons never sticks out of the window.
    FClientWidth = std::max(FClientWidth, total + 2 * gap);
    // The dialog opens with the focus on its default button, which Enter answers.
    for (QPushButton* button : std::as_const(FButtons))
        if (button->isDefault())
            button->setFocus();
}

void TMsgDlg::UpdateHeight()
{
    const bool buttons = pnlButtons->isVisibleTo(this);
    const bool info = pnlInfo->isVisibleTo(this);
    // Once shown, a dialog keeps any greater width the user has dragged it to.
    const int width = std::max(FClientWidth, isVisible() ? this->width() : 0);
    const int height = (buttons ? FButtonsHeight : 0) + FTopHeight + (info ? FInfoHeight : 0);
    if (FDlgType != mtError)
        setFixedSize(width, height);
    else
        resize(width, height);
    FClientWidth = width;
    DoLayout();
}

void TMsgDlg::ApplySizeLimits()
{
    if (FDlgType != mtError)
        return;
    // An error dialog locks its height to the current one. Its width may grow freely but never
    // shrinks below FInitWidth.
    setMinimumSize(size());
    setMaximumSize(size());
    setMaximumWidth(QWIDGETSIZE_MAX);
    setMinimumWidth(FInitWidth);
    if (pnlInfo->isVisibleTo(this)) {
        setMaximumHeight(QWIDGETSIZE_MAX);
        // With details shown, the height may shrink to the top panel plus half the details, at
        // most 100. FInfoHeight 150 and top 55 give 130.
        setMinimumHeight(std::min(FInfoHeight / 2, 100) + FTopHeight);
    }
}

void TMsgDlg::SetIcon()
{
    QStyle::StandardPixmap pixmap;
    switch (FDlgType) {
    case mtWarning:
        pixmap = QStyle::SP_MessageBoxWarning;
        break;
    case mtError:
        pixmap = QStyle::SP_MessageBoxCritical;
        break;
    case mtInformation:
        pixmap = QStyle::SP_MessageBoxInformation;
        break;
    case mtConfirmation:
        pixmap = QStyle::SP_MessageBoxQuestion;
        break;
    default:
        // Other types, such as custom, get no icon.
        imgIcon->clear();
        imgIcon->setObjectName(QString());
        return;
    }
    imgIcon->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(32, 32));
    imgIcon->setObjectName(QStringLiteral("icon%1").arg(int(pixmap)));
}

void TMsgDlg::PlaySound()
{
    // The desktop has one alert sound; a custom message makes none.
    if (FDlgType != mtCustom)
        QApplication::beep();
}

void TMsgDlg::ShowInfo()
{
    if (FInfo.isEmpty())
        return;
    pnlInfo->setVisible(true);
    btnInfo->setText(QStringLiteral("<<"));
    // The limits are lifted first, since ApplySizeLimits may have locked the height that
    // UpdateHeight is about to change.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    UpdateHeight();
    ApplySizeLimits();
}

void TMsgDlg::HideInfo()
{
    pnlInfo->setVisible(false);
    btnInfo->setText(QStringLiteral(">>"));
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    UpdateHeight();
    ApplySizeLimits();
}

void TMsgDlg::CopyInfo()
{
    // Trimming keeps empty details from leaving a trailing line break.
    Clipboard().SetAsText((FMsg + QStringLiteral("\r\n") + FInfo).trimmed());
}

void TMsgDlg::reject()
{
    // The title bar's close button also ends up here, answering mrCancel.
    done(mrCancel);
}

bool TMsgDlg::HandleKey(QKeyEvent* AEvent)
{
    if (AEvent->matches(QKeySequence::Copy)) {
        CopyInfo();
        return true;
    }
    // Only a bare Escape answers; Escape with modifiers falls through.
    if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
        done(MsgDlgEscapeResult(FBtns));
        return true;
    }
    return false;
}

void TMsgDlg::keyPressEvent(QKeyEvent* AEvent)
{
    if (!HandleKey(AEvent))
        QDialog::keyPressEvent(AEvent);
}

bool TMsgDlg::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The dialog sees its keys before the texts do: Ctrl+C copies both texts, not a selection.
    if (AEvent->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        if (key->matches(QKeySequence::Copy) || key->key() == Qt::Key_Escape) {
            AEvent->accept();
            return true;
        }
    }
    if (AEvent->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(AEvent)))
        return true;
    return QDialog::eventFilter(AWatched, AEvent);
}

void TMsgDlg::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    DoLayout();
}

void TMsgDlg::DoLayout()
{
    const int w = width();
    const int margin = Scaled(MsgMargin);
    pnlTop->setGeometry(0, 0, w, FTopHeight);
    pnlIcon->setGeometry(0, 0, IconPanelWidth, FTopHeight);
    // The icon is centred in its panel, then moved a little to the right.
    imgIcon->setGeometry((IconPanelWidth - 32) / 2 + Scaled(5), (FTopHeight - 32) / 2, 32, 32);
    const int infoBtnsWidth = pnlInfoBtns->isVisibleTo(this) ? Scaled(InfoBtnsWidth) : 0;
    pnlInfoBtns->setGeometry(w - infoBtnsWidth, 0, infoBtnsWidth, FTopHeight);
    const int buttonWidth = Scaled(InfoButtonWidth);
    // OK sits one margin below the top and ">>" one margin above the bottom of the top panel.
    btnOk->setGeometry((infoBtnsWidth - buttonWidth) / 2, margin, buttonWidth, FInfoButtonHeight);
    btnInfo->setGeometry((infoBtnsWidth - buttonWidth) / 2, FTopHeight - margin - FInfoButtonHeight, buttonWidth,
                         FInfoButtonHeight);
    pnlMsg->setGeometry(IconPanelWidth, 0, w - IconPanelWidth - infoBtnsWidth, FTopHeight);
    memMsg->setGeometry(margin, margin, pnlMsg->width() - 2 * margin, FTopHeight - 2 * margin);
    int y = FTopHeight;
    if (pnlButtons->isVisibleTo(this)) {
        pnlButtons->setGeometry(0, y, w, FButtonsHeight);
        const int gap = Scaled(10);
        int total = gap * (int(FButtons.size()) - 1);
        for (QPushButton* button : FButtons)
            total += button->width();
        // The buttons are centred as one row, spaced by the gap.
        int left = (w - total) / 2;
        for (QPushButton* button : FButtons) {
            button->move(left, (FButtonsHeight - button->height()) / 2);
            left += button->width() + gap;
        }
        y += FButtonsHeight;
    }
    if (pnlInfo->isVisibleTo(this)) {
        // The details take whatever height the window has left.
        pnlInfo->setGeometry(0, y, w, std::max(height() - y, 0));
        const int infoMargin = Scaled(InfoMargin);
        memInfo->setGeometry(infoMargin, infoMargin, w - 2 * infoMargin, std::max(pnlInfo->height() - 2 * infoMargin, 0));
    }
}

void TMsgDlg::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // Once on the screen: the final height, the width it may never go below, the limits.
    QTimer::singleShot(0, this, [this] {
        UpdateHeight();
        FInitWidth = width();
        ApplySizeLimits();
    });
}
