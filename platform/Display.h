#pragma once
// Whether the session has a display to show windows on.

// True when DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool HasDisplay();
