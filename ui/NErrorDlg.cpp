/*
 * Shows an error the server reported as a modal dialog: a title and icon over a tab widget whose
 * first page lists the messages, and a row of buttons below. ShowDlg builds the dialog on the
 * stack, Init fills it and folds it, and exec runs it until a button, Esc or the close box calls
 * done with mrYes, mrYesToAll or mrCancel. Collapse and Expand toggle the tab bar and swap heights
 * through FDetails_H, one slot per state. On first show FitToTree shrinks the window to its lines
 * and centres it. The copy action and the event filter both end in CopyInfo.
 */
#include "ui/NErrorDlg.h"

#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "common/StringUtils.h"
#include "ui/Clipboard.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Side of the line icons in pixels; the pixmap, the tree's icon size and the delegate's row sums
// all use it, so they agree.
constexpr int LineIconSize = 24;
constexpr int LineRole = Qt::UserRole + 1; // the line's flags

// Image 0: a red triangle with a white "!" (error); image 1: a yellow one with a black "!"
// (warning).
QIcon TriangleIcon(bool AWarning)
{
    // The path is drawn in the coordinates of this 24-pixel square: apex at (12, 2), base from (1,
    // 22) to (23, 22).
    QPixmap pixmap(LineIconSize, LineIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(12, 2);
    triangle.lineTo(23, 22);
    triangle.lineTo(1, 22);
    triangle.closeSubpath();
    painter.fillPath(triangle, AWarning ? QColor(0xF5, 0xC2, 0x11) : QColor(0xD3, 0x2F, 0x2F));
    painter.setPen(QPen(AWarning ? QColor(0x80, 0x60, 0x00) : QColor(0x8E, 0x1B, 0x1B), 1));
    painter.drawPath(triangle);
    const QColor mark = AWarning ? Qt::black : Qt::white;
    painter.fillRect(QRectF(11, 8, 2.2, 8), mark);
    painter.fillRect(QRectF(11, 18, 2.2, 2.2), mark);
    return QIcon(pixmap);
}

// Lines of several rows: each is as high as its text needs within the column, at least as
// high as its icon, plus 6.
class TLineDelegate : public QStyledItemDelegate {
public:
    explicit TLineDelegate(QTreeWidget* ATree) : QStyledItemDelegate(ATree), FTree(ATree) {}

    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        // The text gets the viewport's width less the icon and 16 pixels, at least 40: a 500-pixel
        // viewport leaves 460. The returned width adds them back, so from 80 pixels up a row is
        // exactly as wide as the viewport and wraps instead of scrolling.
        const int textWidth = std::max(FTree->viewport()->width() - LineIconSize - 16, 40);
        const QString text = AIndex.data(Qt::DisplayRole).toString();
        const QRect extent = AOption.fontMetrics.boundingRect(QRect(0, 0, textWidth, 1),
                                                              Qt::TextWordWrap | Qt::TextExpandTabs, text);
        // Three wrapped rows of 16 pixels give max(24, 48) + 6 = 54; a one-row line gives 24 + 6 =
        // 30.
        return QSize(textWidth + LineIconSize + 16, std::max(LineIconSize, extent.height()) + 6);
    }

    void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override
    {
        QStyledItemDelegate::initStyleOption(AOption, AIndex);
        // Painting must wrap as sizeHint measured, or a row sized for several text rows would draw
        // its text unwrapped.
        AOption->features |= QStyleOptionViewItem::WrapText;
        AOption->displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    }

private:
    // Its viewport width sets the wrap width; the delegate is the tree's child and is destroyed
    // with it.
    QTreeWidget* FTree;
};

// Fills AParent, which must have no layout yet, with one read-only text view. Lines keep their
// length and scroll sideways; keyboard selection stays on, so Shift and the arrow keys select.
QPlainTextEdit* NewMemo(QWidget* AParent)
{
    auto* memo = new QPlainTextEdit(AParent);
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* layout = new QVBoxLayout(AParent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(memo);
    return memo;
}

// Messages may break their lines with CR LF or a lone CR.
QString DisplayLines(const QString& AText)
{
    QString text = AText;
    // CR LF goes first: replacing lone CRs first would turn "a\r\nb" into two breaks, with an
    // empty line between a and b.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QRect ScreenRect()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a 1024 by 768 area is assumed, so sizing and centring still get
    // numbers.
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

} // namespace

int TNErrorDlg::ShowDlg(const ENError& E, bool ACanIgnore)
{
    const TIgnoreParams* params = E.IgnoreParams();
    // "Да для всех" is offered only when the error carries ignore parameters and they are not
    // empty.
    return ShowDlg(TErrorDlgRequest{E.ResponseData(), E.Msg(), E.Info(), ACanIgnore, params && !params->isEmpty()});
}

int TNErrorDlg::ShowDlg(const TErrorDlgRequest& ARequest)
{
    // On the stack, so the dialog is freed when ShowDlg returns; exec gives the code passed to
    // done.
    TNErrorDlg dlg;
    dlg.Init(ARequest.ResponseData, ARequest.Message, ARequest.ExInfo, ARequest.CanIgnore, ARequest.CanIgnoreAll);
    return dlg.exec();
}

TNErrorDlg::TNErrorDlg() : QDialog(nullptr)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(QApplication::font("QMessageBox"));
    const QRect screen = ScreenRect();
    setMinimumSize(400, 240);
    // A third of the screen, never under the minimum: 640 by 360 on a 1920 by 1080 screen.
    resize(std::max(screen.width() / 3, 400), std::max(screen.height() / 3, 240));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* panTitle = new QWidget(this);
    panTitle->setMinimumHeight(44);
    auto* titleLayout = new QHBoxLayout(panTitle);
    titleLayout->setContentsMargins(0, 4, 8, 4);
    titleLayout->setSpacing(0);
    imgIcon = new QLabel(panTitle);
    imgIcon->setFixedWidth(40);
    imgIcon->setAlignment(Qt::AlignCenter);
    titleLayout->addWidget(imgIcon);
    panTitleMsg = new QLabel(QStringLiteral("Ошибки при выполнении операции."), panTitle);
    panTitleMsg->setContentsMargins(12, 0, 0, 0);
    panTitleMsg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panTitleMsg->setWordWrap(true);
    titleLayout->addWidget(panTitleMsg, 1);
    layout->addWidget(panTitle);
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bevel);

    auto* middle = new QWidget(this);
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(4, 4, 4, 0);
    pgsData = new QTabWidget(middle);
    pgsData->setDocumentMode(false);
    middleLayout->addWidget(pgsData);
    layout->addWidget(middle, 1);

    // Pages get no parent here; addTab below hands each to the tab widget, which then owns it.
    tabError = new QWidget;
    trvData = new QTreeWidget(tabError);
    trvData->setFrameShape(QFrame::NoFrame);
    // One stretched, headerless column keeps each item as wide as the viewport, which the
    // delegate's wrap width relies on.
    trvData->setColumnCount(1);
    trvData->setHeaderHidden(true);
    trvData->setHeaderLabels({QStringLiteral("text")});
    trvData->header()->setStretchLastSection(true);
    trvData->setIconSize(QSize(LineIconSize, LineIconSize));
    trvData->setWordWrap(true);
    // Rows differ in height, so the view must ask the delegate for each one.
    trvData->setUniformRowHeights(false);
    trvData->setRootIsDecorated(false);
    trvData->setTextElideMode(Qt::ElideNone);
    trvData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    trvData->setItemDelegate(new TLineDelegate(trvData));
    auto* errorLayout = new QVBoxLayout(tabError);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(trvData);
    pgsData->addTab(tabError, QStringLiteral("Ошибка"));

    tabDetails = new QWidget;
    edtAltMsg = NewMemo(tabDetails);
    pgsData->addTab(tabDetails, QStringLiteral("Подробно"));
    tabResponse = new QWidget;
    edtResponse = NewMemo(tabResponse);
    pgsData->addTab(tabResponse, QStringLiteral("Ответ сервера"));

    auto* panButons = new QWidget(this);
    auto* buttonsLayout = new QHBoxLayout(panButons);
    buttonsLayout->setContentsMargins(6, 6, 6, 6);
    buttonsLayout->setSpacing(6);
    btnDetails = new QPushButton(QStringLiteral("<<"), panButons);
    btnDetails->setFixedWidth(59);
    buttonsLayout->addWidget(btnDetails);
    buttonsLayout->addStretch(1);
    btnYes = new QPushButton(QStringLiteral("Да"), panButons);
    btnYesToAll = new QPushButton(QStringLiteral("Да для всех"), panButons);
    btnCancel = new QPushButton(QStringLiteral("Нет"), panButons);
    // A focused button takes Enter: a user who tabbed to "Нет" or "<<" must not answer "Да".
    // Once the focus leaves the buttons, the default one takes Enter again.
    for (QPushButton* button : {btnDetails, btnYes, btnYesToAll, btnCancel})
        button->setAutoDefault(true);
    for (QPushButton* button : {btnYes, btnYesToAll, btnCancel}) {
        button->setMinimumWidth(90);
        buttonsLayout->addWidget(button);
    }
    btnYes->setDefault(true);
    layout->addWidget(panButons);

    // reject gives mrCancel too, so Esc and the close box answer as "Нет" or "OK" do.
    connect(btnYes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(btnYesToAll, &QPushButton::clicked, this, [this] { done(mrYesToAll); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnDetails, &QPushButton::clicked, this, [this] { IsExpanded() ? Collapse() : Expand(); });

    actCopyInfo = new QAction(QStringLiteral("Копировать в буфер обмена"), this);
    actCopyInfo->setShortcut(QKeySequence::Copy);
    // The shortcut works wherever the focus is in the dialog; the tree also lists the action in
    // its context menu.
    actCopyInfo->setShortcutContext(Qt::WindowShortcut);
    connect(actCopyInfo, &QAction::triggered, this, &TNErrorDlg::CopyInfo);
    addAction(actCopyInfo);
    trvData->addAction(actCopyInfo);
    trvData->setContextMenuPolicy(Qt::ActionsContextMenu);
    trvData->installEventFilter(this);
    edtAltMsg->installEventFilter(this);
    edtResponse->installEventFilter(this);
}

void TNErrorDlg::Init(const QString& AResponseData, const QString& AMessage, const QString& AExInfo, bool ACanIgnore,
                      bool ACanIgnoreAll)
{
    FCanIgnore = ACanIgnore;
    setWindowTitle(ApplicationTitle());
    const TErrorDlgContent content = ErrorDlgContent(AResponseData, AMessage, ACanIgnore);
    panTitleMsg->setText(content.Title);
    const QStyle::StandardPixmap icon = FCanIgnore ? QStyle::SP_MessageBoxQuestion : QStyle::SP_MessageBoxCritical;
    imgIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(32, 32));
    imgIcon->setObjectName(FCanIgnore ? QStringLiteral("question") : QStringLiteral("error"));

    btnYes->setVisible(FCanIgnore);
    btnYesToAll->setVisible(FCanIgnore && ACanIgnoreAll);
    // Without ignoring, only the third button shows, relabelled "OK" and made the default.
    if (!FCanIgnore) {
        btnCancel->setText(QStringLiteral("OK"));
        btnYes->setDefault(false);
        btnCancel->setDefault(true);
    }
    // The dialog opens with the focus on its default button, as Enter would answer it.
    (FCanIgnore ? btnYes : btnCancel)->setFocus();

    // Clearing both keeps the tree rows and FLines in step if Init runs again.
    trvData->clear();
    FLines.clear();
    for (const TErrorDlgLine& line : content.Lines)
        AddLine(line.Msg, line.Flags);
    edtResponse->setPlainText(content.ResponseText);
    edtAltMsg->setPlainText(AExInfo);

    // Collapse must come first, as SwapHeights writes the current height into slot 1, which the
    // next lines replace. Slot 0 at 0 means a fold keeps the height; slot 1 makes the first
    // unfolding a third of the screen high, 360 on a 1080-pixel screen.
    Collapse();
    FDetails_H[0] = 0;
    FDetails_H[1] = ScreenRect().height() / 3;
}

void TNErrorDlg::AddLine(const QString& AMsg, int AFlags)
{
    // Built once, on the first call; drawing into a pixmap needs the application object to exist
    // by then.
    static const QIcon error = TriangleIcon(false);
    static const QIcon warning = TriangleIcon(true);
    auto* item = new QTreeWidgetItem(trvData);
    // The tree shows normalised line breaks; FLines keeps the text as given, and CopyInfo copies
    // that.
    item->setText(0, DisplayLines(AMsg));
    // Bit 0 of the flags picks the icon: flags 1 or 3 give a warning, 0 or 2 an error.
    item->setIcon(0, (AFlags & 1) ? warning : error);
    item->setData(0, LineRole, AFlags);
    FLines.append({AMsg, AFlags});
}

bool TNErrorDlg::IsExpanded() const
{
    // Asked relative to the dialog, so the answer holds before the first show as well; isVisibleTo
    // takes a non-const widget, hence the cast.
    return pgsData->tabBar()->isVisibleTo(const_cast<TNErrorDlg*>(this));
}

void TNErrorDlg::Collapse()
{
    // The tabs stay, but with the bar hidden and the error page current the dialog shows a single
    // list.
    pgsData->tabBar()->setVisible(false);
    pgsData->setCurrentWidget(tabError);
    btnDetails->setText(QStringLiteral("<<"));
    SwapHeights(false);
}

void TNErrorDlg::Expand()
{
    pgsData->tabBar()->setVisible(true);
    pgsData->setTabVisible(pgsData->indexOf(tabError), true);
    // The details tab appears only with details text; the raw reply only in developer mode and
    // only when present.
    const bool details = !edtAltMsg->toPlainText().isEmpty();
    pgsData->setTabVisible(pgsData->indexOf(tabDetails), details);
    pgsData->setTabVisible(pgsData->indexOf(tabResponse), IsDeveloperMode() && !edtResponse->toPlainText().isEmpty());
    pgsData->setCurrentWidget(details ? tabDetails : tabError);
    btnDetails->setText(QStringLiteral(">>"));
    SwapHeights(true);
    if (QWidget* page = pgsData->currentWidget()) {
        for (QWidget* child : page->findChildren<QWidget*>())
            if (child->focusPolicy() != Qt::NoFocus && child->isEnabled()) {
                child->setFocus();
                break;
            }
    }
}

void TNErrorDlg::SwapHeights(bool AExpanded)
{
    // The height goes into the slot of the state being left and comes back from the slot of the
    // state entered. Folded at 300, unfolding stores 300 and goes to 360; folding again stores the
    // 360, or the user's height, and returns to 300.
    FDetails_H[AExpanded ? 0 : 1] = height();
    if (FDetails_H[AExpanded ? 1 : 0] > 0)
        resize(width(), FDetails_H[AExpanded ? 1 : 0]);
    const QRect screen = ScreenRect();
    // Only the vertical place changes: centred in height, x kept.
    move(x(), screen.top() + (screen.height() - frameGeometry().height()) / 2);
}

void TNErrorDlg::FitToTree()
{
    int needed = 6;
    QStyleOptionViewItem option;
    option.initFrom(trvData);
    for (int i = 0; i < trvData->topLevelItemCount(); ++i)
        needed += trvData->itemDelegate()->sizeHint(option, trvData->model()->index(i, 0)).height();
    // At least three text rows stay, and the window only shrinks: a 300-pixel viewport with two
    // 30-pixel lines needs 66, so the dialog would lose 234 pixels, but it stops at its minimum
    // height.
    needed = std::max(needed, 3 * fontMetrics().height());
    const int excess = trvData->viewport()->height() - needed;
    if (excess > 0)
        resize(width(), std::max(height() - excess, minimumHeight()));
}

void TNErrorDlg::CopyInfo()
{
    Clipboard().SetAsText(ErrorDlgCopyText(FLines, edtAltMsg->toPlainText()));
}

void TNErrorDlg::reject()
{
    done(mrCancel);
}

void TNErrorDlg::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // Fitting happens once, when the dialog is first shown; later shows keep the user's size and
    // place.
    if (!FFitted) {
        FFitted = true;
        FitToTree();
        const QRect screen = ScreenRect();
        // Centred after the fit, since the fit may have changed the height.
        move(screen.center() - QPoint(width() / 2, height() / 2));
    }
}

void TNErrorDlg::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    // The lines wrap anew at the new width.
    trvData->doItemsLayout();
}

bool TNErrorDlg::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The list would copy the text of its current line: Ctrl+C copies the whole error instead.
    if (AWatched == trvData && (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::ShortcutOverride)
        && static_cast<QKeyEvent*>(AEvent)->matches(QKeySequence::Copy)) {
        // ShortcutOverride is accepted as well, so the window's copy action does not also fire;
        // the copy runs once, on the key press, and the tree never gets the key.
        if (AEvent->type() == QEvent::KeyPress)
            CopyInfo();
        AEvent->accept();
        return true;
    }
    // Only the two text views can pass this cast, since the tree was handled above.
    auto* memo = qobject_cast<QPlainTextEdit*>(AWatched);
    if (memo && (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        if (key->matches(QKeySequence::SelectAll)) {
            if (AEvent->type() == QEvent::KeyPress)
                memo->selectAll();
            AEvent->accept();
            return true;
        }
        // Ctrl+C copies what is selected in the text; without a selection, the whole error.
        if (key->matches(QKeySequence::Copy) && !memo->textCursor().hasSelection()) {
            if (AEvent->type() == QEvent::KeyPress)
                CopyInfo();
            AEvent->accept();
            return true;
        }
    }
    // Other events go on to their object as usual.
    return QDialog::eventFilter(AWatched, AEvent);
}
