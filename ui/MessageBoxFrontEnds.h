#pragma once
// Chooses the message-box and dialog front-ends for this session.

// Installs the Qt message box and the Qt dialogs (TMsgDlg, TNErrorDlg) when the session has a
// display (DISPLAY or WAYLAND_DISPLAY), with Qt's Russian texts loaded, and their console forms
// otherwise. Called by the start-up once the application object exists.
void InstallMessageBoxFrontEnd();
