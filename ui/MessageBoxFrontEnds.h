#pragma once
// Chooses the message-box front-end for this session.

// Installs the Qt message box when the session has a display (DISPLAY or WAYLAND_DISPLAY),
// the console front-end otherwise.
void InstallMessageBoxFrontEnd();
