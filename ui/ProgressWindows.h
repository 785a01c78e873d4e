#pragma once
// Chooses the front-end of the preparation window, the status window of server jobs and the
// busy cursor for this process: the Qt windows and the hourglass when a display is there
// (DISPLAY or WAYLAND_DISPLAY set), text on standard error otherwise. Called once by the
// start-up, before any update runs.

void InstallProgressWindows();
