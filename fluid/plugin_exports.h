#pragma once
// The fluid plug-in's exports for the host program, beside the host's plug-in protocol
// (platform/max/plugin_entry.h): plain C functions the host takes from the loaded module by name.
// Each is declared once here; the plug-in's definitions include this header, so a definition of
// another signature does not compile, and the host takes each as a pointer of its declared type
// (decltype(&pfxName)). Texts are UTF-8; a text written into a caller's buffer is cut to its
// capacity with a terminator.
//
// Holds only declarations of the C types: every folder of the plug-in and the host may include it.
#include <cstdint>

#define PFX_FLUID_EXPORT __attribute__((visibility("default")))

extern "C" {
// --- Settings (the settings field table) ---
// Writes the setting `name` (a FluidSettings field name, optionally "name[i]") as text into
// `out` (`capacity` bytes): numbers in decimal ("%.9g" for floats), switches 0 or 1, texts as
// UTF-8, whole arrays as numbers separated by ", ". Returns 1, or 0 (and an empty text) for an
// unknown name, a bad index or a buffer too small.
PFX_FLUID_EXPORT int pfxGetSettingByName(const char* name, char* out, int capacity);
// Sets a field of the process record by name (settingsBlock()). 1 on success, 0 on failure.
PFX_FLUID_EXPORT int pfxSetSettingByName(const char* name, const char* value);
// The same through setSettingFromOutside, with the reason of a refusal copied into `reason` when
// it is not null. 1 or 0.
PFX_FLUID_EXPORT int pfxSetSettingChecked(const char* name, const char* value, char* reason, int capacity);
// The name of the field at `index` of the table when the host may write it (a setting or a
// request): 1 with the name in `out`; 0 for a status or reserved field (or a name that does not
// fit `capacity` bytes); -1 past the table's end.
PFX_FLUID_EXPORT int pfxWritableSettingName(int index, char* out, int capacity);

// --- Picks and node lists ---
// Puts the selected nodes into a node list, as the panel's pick buttons do. `role` is
// "colliders", "emitters", "floaters", "fill_shapes" or "material_sources". Returns the list's
// size afterwards, or -1 for an unknown role or without a host interface.
PFX_FLUID_EXPORT int pfxPickSelected(const char* role);
// pfxCheckNodeLists and pfxLoadNodeLists read the picks chunk of scenes an earlier host saved.
// 1 when `size` bytes at `data` are a well-formed record; otherwise 0 with the reason in `why`.
PFX_FLUID_EXPORT int pfxCheckNodeLists(const uint8_t* data, int size, char* why, int capacity);
// The warnings of the scene loads since the last call (one per line; emptied). Returns the number
// of lines taken.
PFX_FLUID_EXPORT int pfxTakeLoadWarnings(char* text, int capacity);
// The node handles of one list (0 colliders as the user picked them, 1 floaters, 2 emitters,
// 3 fill shapes, 4 material sources) into `out` when they fit in `capacity`; returns the count
// either way (-1 for an unknown list or bad arguments).
PFX_FLUID_EXPORT int pfxListNodes(int list, uint32_t* out, int capacity);
// Writes the record of the lists as they are now (what the object saves) into `out` when it fits
// in `capacity` bytes; returns its size in bytes either way (-1 for a negative capacity or a null
// buffer with capacity > 0).
PFX_FLUID_EXPORT int pfxSaveNodeLists(uint8_t* out, int capacity);
// Restores the lists from a record of `size` bytes. savedHandles[i] of the record became
// loadedHandles[i] (count pairs). The warnings go into `warnings` (one per line). Returns the
// picks restored, or -1 for a malformed record (the lists stay as they were; the reason is the
// warning text).
PFX_FLUID_EXPORT int pfxLoadNodeLists(const uint8_t* data, int size, const uint32_t* savedHandles,
                                      const uint32_t* loadedHandles, int count, char* warnings, int capacity);

// --- The panel's keyframe tracks ---
// The tracks in their serial form (serialiseSliderTracks): the element count, written into `out`
// when it holds that many; -1 for bad arguments.
PFX_FLUID_EXPORT int pfxSavePanelTracks(int32_t* out, int capacity);
// Replaces the tracks with those of `count` serial elements, cleaned as a loaded scene's; none (or
// no elements) drops every track.
PFX_FLUID_EXPORT void pfxLoadPanelTracks(const int32_t* elements, int count);

// --- The simulation's state ---
// What the simulation holds after the last evaluation, solver by solver: bit 0 liquid particles
// (simulated, or played from a cache frame), bit 1 the avalanche has stepped since its pack was
// laid, bit 2 sand-bed grains. 0 when no solver holds anything (nothing emitted, filled, laid or
// played).
PFX_FLUID_EXPORT int pfxSolverContent();
// The pressure solve of the last step: its substeps that ended above the tolerance (`misses` of
// `substeps`), the worst relative residual and the tolerance, whether that solve stalled (else its
// budget ran out), and the steps with such a substep since the last fill. Returns `missFrames`.
PFX_FLUID_EXPORT long long pfxPressureSolveMisses(int* misses, int* substeps, float* residual,
                                                  float* tolerance, int* stalled);
// Takes the oldest failure event into what/file/why. Returns 1 when an event was taken, 0 when the
// queue is empty.
PFX_FLUID_EXPORT int pfxTakeFailureEvent(char* what, int whatCapacity, char* file, int fileCapacity,
                                         char* why, int whyCapacity);
// Takes the oldest warning event (done, but not wholly as asked) the same way.
PFX_FLUID_EXPORT int pfxTakeWarningEvent(char* what, int whatCapacity, char* file, int fileCapacity,
                                         char* why, int whyCapacity);
// The legend of the point cloud's colours as they are now. Writes what the colour means into
// `meaning` ("speed (automatic)", "temperature", "plain (no colour mode on)" ...), the values
// lo..hi that get the ramp's first and last colour (both 0 when the cloud is plain), and the ramp
// itself as 9 RGB samples at 0, 1/8 .. 1 (27 floats). Returns 1, or 0 for bad arguments.
PFX_FLUID_EXPORT int pfxPointCloudLegend(char* meaning, int capacity, float* lo, float* hi, float* rgb27);

// --- Bakes and exports ---
// Runs the bake a panel button starts, on the sequence named by `path` (the user's path with its
// extension): kind "cache" (bakeSequence as cache frames), "prt" (bakeSequence as PRT files) or
// "whitewater" (bakeWhitewaterIntoCache on the path's stem). Returns the files written, -1 for
// another kind.
PFX_FLUID_EXPORT int pfxRunBake(const char* kind, const char* path, int first, int last);
// The frames of the last bake written with a state the simulation had not been stepped to, as
// lastBakeHeldText (written when `out` is given); returns how many there were.
PFX_FLUID_EXPORT int pfxLastBakeHeldFrames(char* out, int capacity);
// The frames of the last bake that got no file, as lastBakeMissingText; returns how many.
PFX_FLUID_EXPORT int pfxLastBakeMissingFrames(char* out, int capacity);
// setBakeRewindListener (the frame is a timeline frame).
PFX_FLUID_EXPORT void pfxSetBakeRewindListener(int (*listener)(int frame, void* user), void* user);
// Writes the PRT files of the current frame for the stem `stemUtf8` (a path without extension)
// through the same writers as the panel's buttons: the fluid as "<stem>_%04d.prt" and each
// whitewater layer that has live particles as "<stem>_<foam|spray|bubbles>_%04d.prt". `written`
// (4 flags: fluid, foam, spray, bubbles) says which were written. Returns 0 when the fluid had
// particles but its file could not be written (or the arguments are bad), else 1.
PFX_FLUID_EXPORT int pfxExportFramePrt(const char* stemUtf8, int frame, int* written);
// Writes the engine's current state as the cache frame "<stem>_%04d.pel" of `frame` (a path
// without extension), with writeCacheFrame, the writer and atomic replace of the sequence bake.
// 1 when written, else 0.
PFX_FLUID_EXPORT int pfxWriteCacheFrame(const char* stemUtf8, int frame);
// For `run --out DIR --obj`: writes the first fluid object's surface mesh of the frame just
// evaluated as stem_NNNN.obj (one file per substance, stem_NNNN_idN.obj, when two or more
// substances have faces), through the same writer and atomic replace as the panel's EXPORT OBJ.
// Returns the faces written, 0 when the surface has no faces this frame (nothing written), -1 when
// there is no fluid object, BUILD SURFACE MESH is off, or the file could not be written.
PFX_FLUID_EXPORT int pfxExportFrameObj(const char* stemUtf8, int frame);
}
