#include "ui/ProgForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <limits>

namespace {
// The window was laid out at 120 dots per inch; Qt's logical pixels are at 96.
constexpr int Scaled(int APixelsAt120)
{
    return APixelsAt120 * 96 / 120;
}
// Parts of a step the bar can show; fewer when the steps are so many that the bar's range
// would overflow (a step is then too thin to show a share of anyway).
constexpr int StepParts = 1000;
} // namespace

TProgForm::TProgForm(QWidget* AParent)
    : QWidget(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      FImage(new QLabel(this)),
      FStatusLabel(new QLabel(QStringLiteral("Очищение кешированных данных..."), this)),
      FProgressBar(new QProgressBar(this))
{
    setWindowTitle(QStringLiteral("Подготовка к запуску QEB2"));
    QFont font = this->font();
    font.setPixelSize(Scaled(14));
    setFont(font);

    int iconSize = Scaled(40);
    FImage->setFixedSize(iconSize, iconSize);
    FImage->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(iconSize, iconSize));
    FStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FStatusLabel->setTextFormat(Qt::PlainText);
    SetMax(100);
    FProgressBar->setTextVisible(false);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(Scaled(8), Scaled(8), Scaled(8), Scaled(8));
    layout->addWidget(FImage, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(FStatusLabel, 0, 1);
    layout->addWidget(FProgressBar, 1, 1);
    layout->setColumnStretch(1, 1);
    setFixedSize(Scaled(490), Scaled(58) + 2 * Scaled(8));
    // The status line's width is known from the start, so the first long text is fitted too.
    layout->activate();
    FStatus = FStatusLabel->text();
}

void TProgForm::SetCaption(const QString& ACaption)
{
    setWindowTitle(ACaption);
}

void TProgForm::SetStatusText(const QString& AText)
{
    ShowStatus(AText);
}

void TProgForm::ShowStatus(const QString& AText)
{
    FStatus = AText;
    const int width = FStatusLabel->contentsRect().width();
    FStatusLabel->setText(width > 0 ? FStatusLabel->fontMetrics().elidedText(AText, Qt::ElideMiddle, width) : AText);
}

QString TProgForm::StatusText() const
{
    return FStatus;
}

void TProgForm::SetMax(int AMax)
{
    FMax = std::max(AMax, 0);
    FPosition = std::min(FPosition, FMax);
    FScale = FMax > 0 && FMax <= std::numeric_limits<int>::max() / StepParts ? StepParts : 1;
    FProgressBar->setRange(0, FMax * FScale);
    ShowPosition();
}

int TProgForm::Max() const
{
    return FMax;
}

int TProgForm::Position() const
{
    return FPosition;
}

void TProgForm::ShowPosition()
{
    FProgressBar->setValue(FPosition * FScale + static_cast<int>(FShare * FScale));
}

void TProgForm::Show()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    repaint();
    QCoreApplication::processEvents();
}

void TProgForm::SetStatus(const QString& AText)
{
    // One step, as the progress bar's step of 1 gives it; the position stops at the maximum.
    FPosition = std::min(FPosition + 1, FMax);
    FShare = 0;
    ShowPosition();
    ShowStatus(AText);
    QCoreApplication::processEvents();
}

void TProgForm::SetStepProgress(double AShare, const QString& AText)
{
    FShare = FPosition < FMax ? std::clamp(AShare, 0.0, 1.0) : 0;
    ShowPosition();
    ShowStatus(AText);
}

void TProgForm::closeEvent(QCloseEvent* AEvent)
{
    if (AEvent->spontaneous())
        AEvent->ignore();
    else
        QWidget::closeEvent(AEvent);
}
