#pragma once
// Chooses the message-box and dialog front-ends for this session.

// Installs the Qt message box and the Qt dialogs (TMsgDlg, TNErrorDlg) when the session has a
// display (DISPLAY or WAYLAND_DISPLAY), their console forms otherwise.
void InstallMessageBoxFrontEnd();
