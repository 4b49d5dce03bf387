#pragma once
// The about and help window. Not built yet: the default body in about_window.cpp opens nothing.
// Host main thread.

// Opens the about and help window (or brings it to the front).
void openAboutWindow();
