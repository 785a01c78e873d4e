/*
 * Forwards each IStatusForm call to a TStatusForm held in a unique_ptr: caption and info go to the
 * labels, the progress values to the form's setters. Close and the destructor share one path,
 * ending a waiting modal loop with mrClose and otherwise hiding the window.
 */
#include "ui/StatusFormAdapter.h"

#include "common/ModalResult.h"
#include "ui/ElidedLabel.h"
#include "ui/StatusForm.h"

#include <QLabel>
#include <QPushButton>

TStatusFormAdapter::TStatusFormAdapter(int AFlags) : FForm(std::make_unique<TStatusForm>())
{
    // Only the sfCancelButton and sfBackgroundButton bits are tested; flags of 0 hide both
    // buttons.
    FForm->btnCancel()->setVisible(AFlags & sfCancelButton);
    FForm->btnBackground()->setVisible(AFlags & sfBackgroundButton);
}

TStatusFormAdapter::~TStatusFormAdapter()
{
    // Closing before the unique_ptr frees the form ends a pending modal wait with mrClose rather
    // than leaving it running.
    Close();
}

QString TStatusFormAdapter::GetCaption() const
{
    return FForm->labCaption()->text();
}

void TStatusFormAdapter::SetCaption(const QString& AValue)
{
    FForm->labCaption()->setText(AValue);
}

QString TStatusFormAdapter::GetInfo() const
{
    return FForm->labInfo()->text();
}

void TStatusFormAdapter::SetInfo(const QString& AValue)
{
    FForm->labInfo()->setText(AValue);
}

bool TStatusFormAdapter::GetProgressMode() const
{
    return FForm->ProgressMode();
}

void TStatusFormAdapter::SetProgressMode(bool AValue)
{
    FForm->SetProgressMode(AValue);
}

int TStatusFormAdapter::GetProgressMax() const
{
    return FForm->ProgressMax();
}

void TStatusFormAdapter::SetProgressMax(int AValue)
{
    FForm->SetProgressMax(AValue);
}

int TStatusFormAdapter::GetProgressPosition() const
{
    return FForm->ProgressPosition();
}

void TStatusFormAdapter::SetProgressPosition(int AValue)
{
    FForm->SetProgressPosition(AValue);
}

int TStatusFormAdapter::ShowModal()
{
    return FForm->ShowModalAndWait();
}

void TStatusFormAdapter::Show()
{
    FForm->ShowCentred();
}

void TStatusFormAdapter::Hide()
{
    FForm->hide();
}

void TStatusFormAdapter::Close()
{
    // done is used only inside exec; outside it the window is just hidden, so a later ShowModal
    // still works.
    if (FForm->InModalState())
        FForm->done(mrClose);
    else
        FForm->hide();
}

TComPtr<IStatusForm> CreateQtStatusForm(int AFlags)
{
    return TComPtr<IStatusForm>::Share(new TStatusFormAdapter(AFlags));
}
