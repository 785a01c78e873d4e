#pragma once
// Chooses the front-end of the preparation window and the busy cursor for this process: the
// Qt window and the hourglass when a display is there (DISPLAY or WAYLAND_DISPLAY set), the
// text progress bar on standard error otherwise. Called once by the start-up, before any
// update runs.

void InstallProgressWindows();
