#pragma once
// The panel window as a picture: `pfx-host run SCENE --panel-shot FILE.png [--panel-size WxH]`
// writes the plug-in's editor panel after the last frame. With a size, the panel window is first
// resized the way a user dragging its frame would (so a column change re-lays it out through its
// own timer), then painted through the window stand-in's renderer.
#include <string>

// Parses "WxH" (both 1..20000); false on anything else.
bool parsePanelSize(const std::string& text, int& width, int& height);

// Checks, before the first frame, that the open panel window can be resized to width x height
// (a window cannot be dragged past its tracking sizes: the picture would silently have another
// size). True when no size is asked or no panel is open yet; false with `error` naming the option
// and the sizes the window takes.
bool checkPanelSize(int width, int height, std::string& error);

// Writes the open panel window to `path` as PNG (resized first when width and height are > 0).
// False with `error` when no panel window exists or the file cannot be written.
bool writePanelShot(const std::string& path, int width, int height, std::string& error);
