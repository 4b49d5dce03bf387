#pragma once
// The panel's status texts: one line per status label, composed from the settings' status fields
// and a few engine readings.
//
// composeStatusTexts is a pure function of the settings and the readings, so every text can be
// checked from a fixture; updateStatusTexts (panel_status.h) takes the readings, writes the
// labels and does the few writes the texts imply (the GPU temperature, the one-shot notice and
// the empty-fill-shape flag).
#include <cstdint>
#include <string>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/kernels/engine_records.h"
#include "fluid/settings/panel_ids.h"

struct FluidSettings;

// What the engine answered for the status texts of one tick.
struct PanelEngineReadings {
    bool telemetry = false;  // the telemetry query answered
    int tempC = 0, loadPercent = 0;
    double vramUsedGB = 0, vramTotalGB = 0;
    std::vector<CudaDeviceInfo> devices;  // the device list (at most 8)
    int32_t wwPoolSize = 0, wwAlive = 0, wwBirths = 0, wwRoom = 0;
    SolverBytes vramNeed;         // what a setup for the current settings allocates, by line
    PressureSolveStats pressure;  // the pressure solve of the last step (residual -1: none)
};

// One label's text for this tick. `oneShot` marks a notice shown once (written even when the
// same text was shown before).
struct StatusLine {
    int id = 0;
    std::wstring text;
    bool oneShot = false;
};

// Counts: below 1,000 "%d", below 1,000,000 "%.1f K", else "%.2f M".
std::wstring formatCount(long long count);

// The labels that get a text this tick, in update order; a label missing from the list keeps
// its text (the export line without a notice, the cache line with playback off, the fill-shape
// line without news).
std::vector<StatusLine> composeStatusTexts(const FluidSettings& s, const PanelEngineReadings& e);

// The engine's answers for the settings `s` (the device list is the one the panel keeps; see
// panel_status.h).
PanelEngineReadings readPanelEngine(const FluidSettings& s, const std::vector<CudaDeviceInfo>& devices);

// Label ids the status texts write.
constexpr int kExportLabel = ctl::ExportLabel;
constexpr int kGpuLabel = ctl::GpuStatusLabel;
constexpr int kFillShapeLabel = ctl::FillShapeLabel;
constexpr int kParticlesLabel = ctl::ParticlesLabel;
