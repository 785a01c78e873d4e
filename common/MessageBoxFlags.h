#pragma once
// The message-box flags and answers the callers speak: the values of the platform the system
// was designed on, kept so that 16 (error icon, OK), 64 (information icon, OK) and 36 (question
// icon, Yes/No, "Yes" = 6) mean what they always meant.

#include <QList>
#include <QString>

// Buttons (the low four bits).
constexpr int mbOk = 0x0;
constexpr int mbOkCancel = 0x1;
constexpr int mbAbortRetryIgnore = 0x2;
constexpr int mbYesNoCancel = 0x3;
constexpr int mbYesNo = 0x4;
constexpr int mbRetryCancel = 0x5;
constexpr int mbButtonsMask = 0xF;
// Icons.
constexpr int mbIconError = 0x10;
constexpr int mbIconQuestion = 0x20;
constexpr int mbIconWarning = 0x30;
constexpr int mbIconInformation = 0x40;
constexpr int mbIconMask = 0xF0;
// The default button: first, second or third.
constexpr int mbDefButton1 = 0x000;
constexpr int mbDefButton2 = 0x100;
constexpr int mbDefButton3 = 0x200;
constexpr int mbDefButtonMask = 0xF00;
// Modal for the whole application, not just one window (every box here is).
constexpr int mbTaskModal = 0x2000;
// Our own mark: "Yes" here would repeat or ignore a failed request. Without a display nobody
// can decide that, so the console front-end answers "No" (or "Cancel") instead of the default
// and an unattended run never loops.
constexpr int mbUnattendedNo = 0x10000000;

// Answers: the button pressed.
constexpr int idOk = 1;
constexpr int idCancel = 2;
constexpr int idAbort = 3;
constexpr int idRetry = 4;
constexpr int idIgnore = 5;
constexpr int idYes = 6;
constexpr int idNo = 7;

// The answers of the buttons AFlags shows, left to right (an unknown button set shows OK).
QList<int> MessageBoxButtons(int AFlags);
// The answer of the default button (the first one when the flag names a button that is absent).
int MessageBoxDefaultAnswer(int AFlags);
// The answer without anybody to ask: the default, but with mbUnattendedNo "No" or "Cancel"
// where the box has one.
int MessageBoxUnattendedAnswer(int AFlags);
// "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"; the number for anything else.
QString MessageBoxAnswerName(int AAnswer);
