#pragma once
// Cache playback: with PLAY FROM CACHE on and a cache stem chosen, an evaluation shows the
// particle cache frame of its time instead of simulating.
//
// The frame of time t is "<stem>_%04d.pel", else the single file "<stem>.pel" held on every
// frame. It is shown as the point cloud (every stride-th file particle, within displayMax, with
// its speed as the value; whitewater whose age is not negative), optionally uploaded to the
// engine to re-simulate its whitewater with one grid-only step (RESIM) or to build the surface
// mesh, and checked against the solver's grid (cacheGridMismatch and the cacheGrid fields).
// cacheText tells the panel what was played. When no file exists for the time and no cache frame
// was ever shown, the evaluation simulates instead; once a frame was shown, a missing file keeps
// it on screen. Playback never advances simTime or lastSteppedFrame. Host main thread, inside
// an evaluation.
#include <string>
#include <vector>

#include "fluid/kernels/engine_records.h"
#include "platform/max/max_types.h"

class PellimarFluidObject;

// One cache frame as playback reads it.
struct PlaybackFrame {
    int32_t count = 0;            // fluid particles read; 0 when no file could be read
    int32_t whitewaterCount = 0;  // whitewater slots read (0 = none)
    std::vector<float4> positions, velocities;
    std::vector<float4> whitewaterPositions, whitewaterVelocities;
    float grid[7] = {};          // nx, ny, nz as floats, cell size, origin
    bool single = false;         // the single file "<stem>.pel" was read
    bool unreadable = false;     // the numbered file is there but holds no whole cache frame
    std::wstring unreadableWhy;  // why, when it is known (e.g. a position that is not a number)
    bool whitewaterCut = false;  // the file read declares whitewater that is not all there: played without it
    std::wstring path;           // the file read; when none, empty
    std::wstring name;           // the file name shown: of the file read, else of the numbered file tried
};

// Reads the frame of `frame` for `stem` into `out`: the numbered file, else the single file. A
// path longer than the sequence name limit is not read (never cut to another file's name). The
// files layer owns the format and the names, so this is defined there (fluid/files/
// playback_frames.cpp), as the engine's step hooks are defined by their owners.
void readPlaybackFrame(const std::wstring& stem, int frame, PlaybackFrame& out);

// The display stride of `count` file particles within displayMax (used as 1,000 ..
// 300,000,000): ceil(count / cap), at least 1. 64-bit: counts to 200,000,000 and caps to
// 300,000,000 do not overflow.
int64_t playbackStride(int64_t count, int displayMax);

// Whether a file grid (7 floats as readPlaybackFrame gives them) differs from the solver grid: a
// dimension (truncated) differs, the cell differs by more than 1 %, an origin component by more
// than half a cell, or a value is not finite. Only meaningful when the file's cell exceeds 1e-6
// and the solver grid has a cell along x.
bool cacheGridMismatch(const float fileGrid[7], const GridP& solverGrid);

// Plays the cache frame of t; true when it ended the evaluation (a frame was shown or kept).
bool cachePlayback(PellimarFluidObject& object, TimeValue t);

// The cache frame the latest evaluation played (read from its file and shown), or null when it
// played none: it simulated, or it kept an earlier frame on screen because no file was read. The
// exports of the frame (PRT files, cache frames) write these particles, which the engine holds
// only when playback uploaded them. One engine per process, so one played frame per process:
// the latest evaluation of any fluid object sets it.
const PlaybackFrame* playedCacheFrame();
// Says that the evaluation in progress plays no cache frame (it simulates or holds).
void forgetPlayedCacheFrame();
