/*
 * Builds the table of engine calls the files layer uses and keeps the one in force.
 * engineFilesEngine binds each entry to an engine function, either directly or through a thin
 * wrapper in this file. current() holds the active table in a function-local static that is filled
 * with the engine's table on first use. setFilesEngine overwrites that static by copy, so every
 * later filesEngine() call sees the installed table until a null argument restores the engine's.
 */
#include "fluid/files/files_engine.h"

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/step_frame.h"
#include "fluid/object/step_setup.h"
#include "fluid/object/whitewater_step_fill.h"
#include "fluid/substances/sand_bed.h"
#include "fluid/whitewater/whitewater_pool.h"

namespace {

// These wrappers forward unchanged to the engine's functions of the same names.
int32_t particleCount() {
    return getParticleCount();
}
int32_t particles(float4* pos, float4* vel, int32_t capacity) {
    return readParticles(pos, vel, capacity);
}
int32_t particleIds(uint32_t* out, int32_t capacity) {
    return readParticleIds(out, capacity);
}
bool upload(const float4* pos, const float4* vel, int32_t count) {
    return uploadParticles(pos, vel, count);
}

// Both branches start the domain through fillBox over the solver's grid; only the box and the
// per-cell count differ.
bool startAfresh(int32_t particlesPerCell) {
    SolverConfig config{};
    if (!isSolverReady() || !getSolverConfig(&config)) return false;
    const GridP& g = config.grid;
    if (particlesPerCell < 1) {
        // A box turned inside out over the whole grid holds no cell: an empty start.
        fillBox(g.originX + g.cellSize * float(g.nx), g.originY + g.cellSize * float(g.ny),
                g.originZ + g.cellSize * float(g.nz), g.originX, g.originY, g.originZ, 1337, 8);
        return true;
    }
    // The grid's first cell, at the density asked for.
    const float c = 0.5f * g.cellSize;
    // Both corners of the box are the first cell's centre, half a cell in from the origin on each
    // axis.
    fillBox(g.originX + c, g.originY + c, g.originZ + c, g.originX + c, g.originY + c, g.originZ + c, 1337,
            particlesPerCell);
    return true;
}

FilesEngine& current() {
    static FilesEngine table = engineFilesEngine();
    return table;
}

}  // namespace

FilesEngine engineFilesEngine() {
    FilesEngine e{};
    e.getSolverConfig = &getSolverConfig;
    e.isSolverReady = &isSolverReady;
    e.getParticleCount = &particleCount;
    e.readParticles = &particles;
    e.readParticleIds = &particleIds;
    e.getWhitewaterRoom = &getWhitewaterRoom;
    e.getWhitewaterPoolSize = &getWhitewaterPoolSize;
    e.readWhitewaterParticles = &readWhitewaterParticles;
    e.getSandCount = &getSandCount;
    e.readSand = &readSand;
    e.uploadParticles = &upload;
    e.startAfresh = &startAfresh;
    e.fillGridOnlyStepParams = &fillGridOnlyStepParams;
    e.stepFrame = &stepFrame;
    return e;
}

const FilesEngine& filesEngine() {
    return current();
}

void setFilesEngine(const FilesEngine* engine) {
    // The table is stored by copy, so the caller's table need not outlive this call.
    current() = engine ? *engine : engineFilesEngine();
}
