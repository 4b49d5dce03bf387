#pragma once
// Bakes: drivers that write a range of frames to disk on the host's main thread, with the host's
// progress bar and Esc to stop.
//
// - bakeSequence: one particle cache frame ("<stem>_0007.pel") or one fluid PRT
//   ("<stem>_0007.prt") per frame.
// - runOfflineSim: the same for scenes too large for the viewport: cache frames, PRT files or
//   both per frame; OFFLINE SIM shows in the settings (offlineRunning) while it runs.
// - bakeLayerSequence: three whitewater PRT layers per frame ("<stem>_foam_0007.prt", spray,
//   bubbles).
// - bakeWhitewaterIntoCache: re-simulates only the whitewater of an existing cache sequence and
//   rewrites its frames, keeping their fluid exactly as it was. It steps the engine itself, from
//   an empty domain whatever was played before, and resets the live simulation.
//
// The first three move the host's time frame by frame, so that the ordinary frame evaluation
// takes one step per frame; they force timeline simulation (simWithTimeline on, liveRun off) and
// restore both settings on every way out. Each file holds the state a fresh run of the scene
// reaches at its frame, whatever was played before: the bake first brings the simulation to the
// frame before its range (with progress, Esc stops it), going on from where it stands when that
// is, step for step, a frame before the range of the run last started (at the timeline's start,
// or by a reset or fill the scene asked for) holding that frame's own state, else simulating again
// from the timeline's start (a preview past the range, a scrub back into the middle, a capped
// jump, a pending reset). Every frame of the
// range is named when it is not a fresh run's: a frame the evaluation did not step the
// simulation to (evaluation_steps.h: held for memory or heat) writes the state the scene shows,
// and the bake names those frames at its end (a "bake" warning in the event log,
// lastBakeHeldFrames for the callers' summaries), so that no number is passed off. A frame with
// nothing to write (no particles) or whose write failed gets no file and is named the same way
// (lastBakeMissingFrames). The stem is the user's path without the extension of its file name;
// a range whose file names would be longer than the sequence name limit bakes nothing.
//
// Every driver reports by its count; the panel words the status. Messages are host message boxes
// owned by the host's main window.
#include <cstdint>
#include <string>
#include <vector>

#include "fluid/plugin_exports.h"  // pfxRunBake, pfxSetBakeRewindListener ...

// Kinds of files: cache frames, PRT files, both.
constexpr int32_t kBakeCacheFrames = 0;
constexpr int32_t kBakePrt = 1;
constexpr int32_t kBakeBoth = 2;

// Whether baking frames first..last of `stem` may go ahead: true when last < first, when no frame
// of the range has a file of the kind ("<stem>_%04d.pel" for kinds 0 and 2, else or also
// "<stem>_%04d.prt" for kinds 1 and 2; each frame counts once), or when the user answers Yes to
// the overwrite warning (No is the default button).
bool confirmOverwrite(const std::wstring& stem, int32_t first, int32_t last, int32_t kind);

// Bakes frames first..last as cache frames (asCacheFrames) or fluid PRT files. Returns the files
// written; 0 without a host, when last < first, when the user declines the overwrite warning
// (nothing touched), or when the names or times of the range cannot be formed.
int32_t bakeSequence(const std::wstring& path, int32_t first, int32_t last, bool asCacheFrames);

// The offline simulation: kind kBakeCacheFrames, kBakePrt or kBakeBoth (other kinds: 0). Returns
// the frames completed, a frame counting only when every requested file was written.
int32_t runOfflineSim(const std::wstring& path, int32_t first, int32_t last, int32_t kind);

// The frames of the last sequence, offline or layer bake that were written with a state the
// simulation had not been stepped to (empty when none, or before any bake), and the same as text
// for a status line ("2, 3", at most 24 listed, then ", ... (N in all)").
const std::vector<int32_t>& lastBakeHeldFrames();
std::wstring lastBakeHeldText();

// The frames of the last sequence, offline or layer bake that got no file: no particles to write
// (or, for layers, no live whitewater), or a failed write; of the last whitewater bake, the frames
// it left as they were (no cache frame, one that cannot be read, a failed step or write). The
// same as text, as lastBakeHeldText.
const std::vector<int32_t>& lastBakeMissingFrames();
std::wstring lastBakeMissingText();

// Writes the foam, spray and bubbles layers of every frame; returns the layer files written (a
// layer without live particles writes no file). Asks nothing before overwriting.
int32_t bakeLayerSequence(const std::wstring& path, int32_t first, int32_t last);

// Rewrites "<stem>_%04d.pel" for frames first..last with freshly simulated whitewater: each frame
// is read, its fluid uploaded, one grid-only step run, and the file replaced by the same grid and
// fluid with the engine's whitewater. The whitewater pool carries over from frame to frame and
// starts empty: the bake first starts the domain afresh (FilesEngine::startAfresh, at the density
// of the scene's own fill), so its files are the same whatever was played before. The live
// simulation, whose particles the bake replaced, is reset (rewindToStart, a "bake" warning in the
// event log; the frames of the run it starts say "the whitewater bake reset the simulation"): it
// simulates again at its next evaluation. A missing or unreadable frame is skipped and the bake goes on; at
// the end every frame left as it was is named in a failure event (lastBakeMissingFrames), as the sequence
// bake's are. Stops at the first frame baked for another grid, with "bake STOPPED: ..." in
// cacheText. Returns the frames rewritten; 0 without a host, with an empty stem, when last <
// first, when the solver is not set up or when the user declines (nothing touched).
int32_t bakeWhitewaterIntoCache(const std::wstring& stem, int32_t first, int32_t last);

// A time-driven bake that cannot go on from the simulation simulates again from the timeline's
// start; before its first evaluation it calls `listener` with that frame (null: nobody hears).
// A host that changes the scene at frames (its scene file's actions) puts what it changed back
// there, changes it again when the bake's evaluation reaches each frame, and returns 1: then the
// rewind leaves the fills from objects to it (rewindToStart). 0: the rewind makes them itself.
void setBakeRewindListener(int (*listener)(int32_t frame, void* user), void* user);
