#pragma once
// The diagnostic log: a plain-text snapshot of the plug-in for a bug report (the GPU, the particle
// ledger, the last fill, a census of the live particles, the settings that matter with their
// values, the findings and frame cost of diagnostic_findings.h, the surface mesh, the colliders,
// the whitewater pool and the last fountain autopsy). UTF-8 with a byte-order mark, CR LF.
//
// Writing it changes nothing in the simulation: every value is a setting, a host-side getter or a
// small synchronous read; the census copies the live particles in chunks and releases them.
// writeDiagnosticLog itself is declared in fluid/object/diagnostics_link.h.
#include <cstdint>
#include <string>

#include "fluid/diagnostics/diag_text.h"
#include "fluid/diagnostics/diagnostic_findings.h"
#include "fluid/kernels/engine_records.h"
#include "fluid/object/diagnostics_link.h"
#include "platform/cuda/pfx_cuda.h"

// The census of the live particles.
struct ParticleCensus {
    bool taken = false;  // false: no particles, a lost device or a failed copy (nothing is written)
    int alive = 0, nanPos = 0, nanVel = 0, outside = 0;
    float maxSpeed = 0.f;
};

// Reads live particles first .. first + capacity - 1; returns how many it copied.
using ParticleChunkReader = int (*)(int first, float4* pos, float4* vel, int capacity);
// Particles read per chunk of the census.
constexpr int kCensusChunk = 65536;

// Counts `count` particles read through `read` in chunks against the domain (centred on x = y = 0,
// standing on z = 0, one unit of margin). Not taken when count <= 0 or a chunk comes back short.
ParticleCensus takeParticleCensus(int count, float domX, float domY, float domZ, ParticleChunkReader read);

// Every engine and scene value the log prints besides the settings.
struct DiagnosticSnapshot {
    bool telemetryOk = false;
    int tempC = 0, loadPercent = 0;
    double vramUsedGB = 0, vramTotalGB = 0;
    std::wstring setupError;
    bool deviceLost = false;
    int64_t nbBirths = 0, bandCull = 0, openWall = 0, purge = 0;
    uint32_t mintedIds = 0;
    int64_t fillAsked = 0, fillMade = 0;
    int fillStatus = 0;
    int64_t fillCap = 0;
    int fillDims[3] = {0, 0, 0};
    int fillPerCell = 0;
    int tagCensus[5] = {0, 0, 0, 0, 0};
    ParticleCensus census;
    int meshCoarsened = 0;
    int emitters = 0;
    int64_t solidCells = 0;
    int foundInside = 0, deleted = 0;
    int32_t wwRoom = 0;
    std::wstring vramBill;
    bool autopsy = false;
    int firedCells = 0;
    float worstOver = 0.f, upSpeed = 0.f;
    VentProbe vent{};
    DoctorInputs doctor;  // live count, last fill, ballast, whitewater counts, node lists
};

// The values of the running plug-in (the census included).
DiagnosticSnapshot gatherDiagnosticSnapshot(const FluidSettings& s);

// Writes the log's 25 sections.
void formatDiagnosticLog(DiagText& out, const FluidSettings& s, const DiagnosticSnapshot& d);

// The default path: "PellimarFluid_diag.txt" in the scene's folder, else in the temporary folder
// (also when the scene's folder would make it too long); empty when neither fits.
std::filesystem::path defaultDiagnosticLogPath();
