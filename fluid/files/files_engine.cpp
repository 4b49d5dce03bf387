#include "fluid/files/files_engine.h"

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/step_frame.h"
#include "fluid/object/step_setup.h"

namespace {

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

// The whitewater pool and the sand bed have no readers in this library yet: they answer as an
// empty pool does (no whitewater block in cache frames, no whitewater or sand PRT file).
int32_t emptyPool() {
    return 0;
}
int32_t nothingRead(float4*, float4*, int32_t) {
    return 0;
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
    e.getWhitewaterRoom = &emptyPool;
    e.getWhitewaterPoolSize = &emptyPool;
    e.readWhitewaterParticles = &nothingRead;
    e.getSandCount = &emptyPool;
    e.readSand = &nothingRead;
    e.uploadParticles = &upload;
    e.fillStepParams = &fillStepParams;
    e.stepFrame = &stepFrame;
    return e;
}

const FilesEngine& filesEngine() {
    return current();
}

void setFilesEngine(const FilesEngine* engine) {
    current() = engine ? *engine : engineFilesEngine();
}
