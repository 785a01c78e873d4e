#pragma once
// The kinds, buttons and answers of the program's own message dialog and error dialog. The
// numbers are the ones the callers have always compared with (mrYes = 6, mrYesToAll = 14).

#include "common/ModalResult.h"

#include <initializer_list>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };

// A set of buttons; they always stand in the order of TMsgDlgBtn.
class TMsgDlgButtons {
public:
    TMsgDlgButtons() = default;
    TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> AButtons)
    {
        for (TMsgDlgBtn b : AButtons)
            FBits |= Bit(b);
    }
    bool Contains(TMsgDlgBtn AButton) const { return (FBits & Bit(AButton)) != 0; }
    bool IsEmpty() const { return FBits == 0; }
    bool operator==(const TMsgDlgButtons&) const = default;

private:
    static unsigned Bit(TMsgDlgBtn AButton) { return 1u << static_cast<unsigned>(AButton); }
    unsigned FBits = 0;
};
