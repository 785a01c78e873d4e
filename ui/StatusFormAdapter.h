#pragma once
// IStatusForm over the Qt status window: the adapter owns the window, which lives exactly as
// long as the adapter; the last reference closes it and frees it.

#include "common/StatusForm.h"
#include "platform/ComObject.h"

#include <memory>

class TStatusForm;

class TStatusFormAdapter : public TComObject<IStatusForm> {
public:
    // Bit 0 of AFlags shows "Отмена", bit 1 "Скрыть"; other bits are ignored.
    explicit TStatusFormAdapter(int AFlags);

    QString GetCaption() const override;
    void SetCaption(const QString& AValue) override;
    QString GetInfo() const override;
    void SetInfo(const QString& AValue) override;
    bool GetProgressMode() const override;
    void SetProgressMode(bool AValue) override;
    int GetProgressMax() const override;
    void SetProgressMax(int AValue) override;
    int GetProgressPosition() const override;
    void SetProgressPosition(int AValue) override;
    int ShowModal() override;
    void Show() override;
    void Hide() override;
    void Close() override;

    TStatusForm* Form() const { return FForm.get(); }

protected:
    ~TStatusFormAdapter() override;

private:
    std::unique_ptr<TStatusForm> FForm;
};

// The factory the Qt front-end installs with SetStatusFormFactory.
TComPtr<IStatusForm> CreateQtStatusForm(int AFlags);
