#pragma once
// The message box without a display: caption and text go to standard error, the default
// button answers (but "No" where "Yes" would repeat a failed request, mbUnattendedNo), and the
// log records what was answered.

#include "common/MessageBox.h"

#include <cstdio>

class TConsoleMessageBox : public IMessageBoxFrontEnd {
public:
    explicit TConsoleMessageBox(std::FILE* AOut = stderr) : FOut(AOut) {}
    int Show(const QString& ACaption, const QString& AText, int AFlags) override;

private:
    std::FILE* FOut;
};
