/*
 * Builds a fixed-size status dialog from two stacked parts: a text area with the caption, the
 * eliding info label and the bar, over a fixed-height panel holding the two buttons. The three
 * progress setters only store their value and call ApplyProgress, which rebuilds the bar's range
 * and value from all three fields, so they can be called in any order. The buttons, Escape and the
 * window's close all end the dialog through done.
 */
#include "ui/StatusForm.h"

#include "common/ModalResult.h"
#include "ui/ElidedLabel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Sizes in pixels; the 141-pixel client height holds the info area plus the 30-pixel button panel.
constexpr int ClientWidth = 471;
constexpr int ClientHeight = 141;
constexpr int InnerBorder = 8;
constexpr int CaptionHeight = 19;
constexpr int BarHeight = 16;
constexpr int ButtonPanelHeight = 30;
constexpr int ButtonWidth = 80;
constexpr int ButtonHeight = 20;
} // namespace

TStatusForm::TStatusForm(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint),
      FCaption(new QLabel(QStringLiteral("Выполнение..."), this)),
      FInfo(new TElidedLabel(this)),
      FProgressBar(new QProgressBar(this)),
      FBackground(new QPushButton(QStringLiteral("Скрыть"), this)),
      FCancel(new QPushButton(QStringLiteral("Отмена"), this))
{
    setWindowTitle(QStringLiteral("Статус"));
    setFixedSize(ClientWidth, ClientHeight);

    FCaption->setFixedHeight(CaptionHeight);
    FCaption->setTextFormat(Qt::PlainText);
    FProgressBar->setFixedHeight(BarHeight);
    FProgressBar->setTextVisible(false);
    // Run once here so the bar shows the defaults, progress mode at 0 of 100, before any setter is
    // called.
    ApplyProgress();

    auto* info = new QVBoxLayout;
    info->setContentsMargins(InnerBorder, InnerBorder, InnerBorder, 0);
    info->setSpacing(2);
    info->addWidget(FCaption);
    // Stretch 1 gives the info label all the height the caption and bar leave over.
    info->addWidget(FInfo, 1);
    info->addWidget(FProgressBar);

    // The buttons sit at the top right of their panel, "Скрыть" left of "Отмена".
    for (QPushButton* button : {FBackground, FCancel}) {
        button->setFixedSize(ButtonWidth, ButtonHeight);
        // Without autoDefault a focused button does not become the default, so Enter does not
        // press it.
        button->setAutoDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(InnerBorder, 5, InnerBorder, 0);
    buttons->addStretch(1);
    buttons->addWidget(FBackground, 0, Qt::AlignTop);
    buttons->addWidget(FCancel, 0, Qt::AlignTop);
    auto* panel = new QWidget(this);
    panel->setFixedHeight(ButtonPanelHeight);
    panel->setLayout(buttons);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addLayout(info, 1);
    form->addWidget(panel);

    connect(FBackground, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(FCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TStatusForm::SetProgressMode(bool AValue)
{
    FProgressMode = AValue;
    ApplyProgress();
}

void TStatusForm::SetProgressMax(int AValue)
{
    FMax = AValue;
    ApplyProgress();
}

void TStatusForm::SetProgressPosition(int AValue)
{
    FPosition = AValue;
    ApplyProgress();
}

void TStatusForm::ApplyProgress()
{
    if (!FProgressMode) {
        // Qt draws a busy indicator for an empty range.
        FProgressBar->setRange(0, 0);
        return;
    }
    // A negative maximum is clamped to 0, and the value is bounded to the range: maximum 100 with
    // position 150 shows 100, position -5 shows 0.
    FProgressBar->setRange(0, qMax(FMax, 0));
    FProgressBar->setValue(qBound(0, FPosition, qMax(FMax, 0)));
}

int TStatusForm::ShowModalAndWait()
{
    Centre();
    // Set around exec so Close can tell a waiting modal loop from a window that is merely shown.
    FInModal = true;
    int result = exec();
    FInModal = false;
    return result;
}

void TStatusForm::ShowCentred()
{
    Centre();
    show();
    raise();
}

void TStatusForm::reject()
{
    done(mrCancel);
}

void TStatusForm::Centre()
{
    // With no primary screen the window stays where it is.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
