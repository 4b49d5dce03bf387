// The files layer's reader of playback frames: the object's readPlaybackFrame
// (fluid/object/cache_playback.h, which says what it reads) forwards here through the FilesLink
// table.
#pragma once

#include <string>

struct PlaybackFrame;

void readPlaybackFrameFiles(const std::wstring& stem, int frame, PlaybackFrame& out);
