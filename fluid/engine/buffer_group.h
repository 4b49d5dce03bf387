// Buffer groups: who owns the engine's device storage.
//
// Each group of engine buffers (the particle pool, the grid fields, the sand pool, the
// whitewater pool, the mesher's buffers, the staging buffers, the per-particle records of the
// step, ...) is one BufferGroup. The group is the one place that knows its buffers: what setup
// allocates for it (reserve), what it costs (setupBytes, heldBytes), and what teardown and
// shutdown give back (release), and what a pass short of memory may take back because its owner
// makes it again on next use (releaseRebuildable). Setup, teardown, shutdown, the memory bill and
// the mesher's memory reclaim walk the registered groups in order; none of them names a buffer.
//
// The buffers themselves are published in the records the kernels read (ParticlePool and
// GridFields in engine_state.h; each owner's records, such as WhitewaterPool, in its own
// folder's state header) as raw pointers, because passes swap front and back arrays in place.
// A group allocates through DeviceBuffer (device_buffer.h), publishes with detach(), and
// releases through releaseDevice on the record fields it owns. Passes that
// make a buffer of a group on first use (the wet map, the staging buffers, ...) write the same
// record field; the group still releases and bills it.
//
// Registration: each folder that owns buffers has one registration file,
// <folder>/<folder>_buffer_groups.cpp, defining add<Folder>BufferGroups(BufferGroupList&) with one
// line per group, in setup order. The engine's own function is called directly; a folder above
// the engine registers its function when the plug-in loads (a BufferGroupRegistration at namespace
// scope, with the folder's rank), since the engine cannot call up the layers. Every link takes the
// folder libraries whole, so the registration is in every link. The list is built on first use,
// engine first, then the folders by rank. A new group in a folder that registers already is a
// group class in that folder plus one line in the folder's registration file. Setup allocates the
// groups in list order, so a group that must be made last (the whitewater pool) sits in the
// folder of the highest rank.
#pragma once

#include <cstdint>
#include <vector>

#include "fluid/engine/solver_memory.h"
#include "fluid/kernels/engine_records.h"

// What setup is asked to build, for the byte estimate.
struct SetupRequest {
    const SolverConfig& config;
    bool growAsNeeded = false;           // GROW POOL AS NEEDED
    bool whitewaterInSystemRam = false;  // the whitewater pool asks for system memory
};

// What a release gives back.
enum class ReleaseScope {
    Teardown,  // the solver's buffers; what does not depend on the grid may stay
    Shutdown,  // everything the group holds (the engine ends its use of the card)
};

class BufferGroup {
public:
    virtual ~BufferGroup() = default;
    BufferGroup() = default;
    BufferGroup(const BufferGroup&) = delete;
    BufferGroup& operator=(const BufferGroup&) = delete;

    virtual const char* name() const = 0;

    // Adds, by line of the bill, the device bytes reserve allocates for the request.
    virtual void setupBytes(const SetupRequest& /*request*/, SolverBytes& /*bytes*/) const {}

    // Allocates what setup makes for config (the engine's config is already the new one).
    // False on failure, with EngineStatus.setupError written (see setupReserve); setup then
    // releases every group, so reserve need not undo its own partial work.
    virtual bool reserve(const SolverConfig& /*config*/) { return true; }

    // Gives back what the scope covers and resets the bookkeeping that goes with it. Safe on a
    // partly built group and when nothing is held.
    virtual void release(ReleaseScope scope) = 0;

    // Adds, by line of the bill, the device bytes the group's billed buffers hold now.
    virtual void heldBytes(SolverBytes& /*bytes*/) const {}

    // Frees what the group's passes make again on their next use (scratch, per-particle records
    // a feature switch rebuilds), for a pass that is short of memory (the mesher's reclaim). The
    // setup buffers stay. By default nothing.
    virtual void releaseRebuildable() {}

    // Device bytes release(Teardown) would give back now: by default everything billed.
    virtual uint64_t teardownBytes() const {
        SolverBytes b;
        heldBytes(b);
        return b.total();
    }
};

using BufferGroupList = std::vector<BufferGroup*>;

// Every registered group, in setup order (built once, on first use).
const BufferGroupList& engineBufferGroups();

// Every group's releaseRebuildable, in setup order: what a pass short of memory may take back.
void releaseRebuildableBuffers();

// The registration functions of the folders (see buffer_group_registry.cpp).
void addEngineBufferGroups(BufferGroupList& groups);
void addSubstanceBufferGroups(BufferGroupList& groups);
void addMesherBufferGroups(BufferGroupList& groups);
void addWhitewaterBufferGroups(BufferGroupList& groups);

// The folders' ranks, in setup order after the engine.
constexpr int kSubstanceBufferRank = 1;  // the sand pool is made right after the engine's groups
constexpr int kMesherBufferRank = 2;
constexpr int kWhitewaterBufferRank = 3;  // the whitewater pool is made last

// Registers a folder's function (rank orders the folders); before the list is first used.
void registerBufferGroups(int rank, void (*add)(BufferGroupList& groups));
struct BufferGroupRegistration {
    BufferGroupRegistration(int rank, void (*add)(BufferGroupList& groups)) {
        registerBufferGroups(rank, add);
    }
};

// Characters of EngineStatus.setupError.
constexpr int kSetupErrorChars = 256;

// "CUDA <error> (line <n>)" as the setup text; clears the runtime's error.
void setCudaSetupError(cudaError_t err, int line);

// Allocates count elements for a group's reserve, zeroed when zero is set, and publishes them
// at field. On failure records the setup text naming the error and the calling line (each
// allocation of setup names its own line) and returns false.
template <class T>
bool setupReserve(T*& field, uint64_t count, bool zero, int line);

// ---------------------------------------------------------------------------------------------

#include "fluid/engine/device_buffer.h"

template <class T>
bool setupReserve(T*& field, uint64_t count, bool zero, int line) {
    DeviceBuffer<T> buffer;
    const cudaError_t err = buffer.allocate(count, zero);
    if (err != cudaSuccess) {
        setCudaSetupError(err, line);
        return false;
    }
    field = buffer.detach();
    return true;
}

// Allocates for a group's reserve and returns false from it on failure.
#define PFX_RESERVE(field, count, zero) \
    if (!setupReserve((field), (count), (zero), __LINE__)) return false
