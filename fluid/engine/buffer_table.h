// A buffer group's buffers, each named once: one row per buffer in the group's table, and the
// group's reserve, release and bill loop over the rows (buffer_group.h says who owns what).
//
// A row names the record field that publishes the buffer (the records the kernels see keep
// their raw pointers), its element count, whether setup makes it (reserve) or a pass makes it
// on first use (on demand), and the line of the bill it goes to. The element size comes from
// the field's type. Setup allocates the setup rows in table order (zeroed unless the row says), and a failure
// names the table line of its row; release frees every row; the bill of setup is the setup
// rows at the requested configuration, the bill now is every held row at its count now.
//
// A new buffer of a group is one row: PFX_BUFFER_ROW(field, count, made, bill line).
#pragma once

#include <cstdint>
#include <span>

#include "fluid/engine/buffer_group.h"

// When a row's buffer is made.
enum class BufferMade {
    AtSetup,           // by the group's reserve, for the configuration being set up, zeroed
    AtSetupNotZeroed,  // by the group's reserve, left as the card gives it (written before read)
    OnDemand,          // by a pass on first use; reserve leaves it alone, release and the bill do not
};

struct BufferRow {
    const void* (*held)();                                 // the published pointer (null: not held)
    bool (*reserve)(uint64_t count, bool zero, int line);  // allocates and publishes (setupReserve)
    void (*release)();                                     // frees the field and nulls it
    uint64_t elementBytes;                                 // bytes of one element
    uint64_t (*count)(const SolverConfig& config);  // elements: for config at setup, now when on demand
    BufferMade made;
    uint64_t SolverBytes::*bill;  // the bill's line; null: not on the bill
    int line;                     // the table line that names the buffer
};

// One row of a buffer table. FIELD is an lvalue expression of the record field (for example
// engineState().grid.u); COUNT a function from the configuration to the element count; BILL the
// member of SolverBytes it is billed on.
#define PFX_BUFFER_ROW(FIELD, COUNT, MADE, BILL) PFX_BUFFER_ROW_BILLED(FIELD, COUNT, MADE, &SolverBytes::BILL)
// A row of a buffer that is not on the bill (staging and statistics buffers).
#define PFX_UNBILLED_BUFFER_ROW(FIELD, COUNT, MADE) PFX_BUFFER_ROW_BILLED(FIELD, COUNT, MADE, nullptr)
#define PFX_BUFFER_ROW_BILLED(FIELD, COUNT, MADE, BILL)                                           \
    BufferRow {                                                                                   \
        []() -> const void* { return (FIELD); },                                                  \
            [](uint64_t n, bool zero, int line) { return setupReserve((FIELD), n, zero, line); }, \
            [] { releaseDevice(FIELD); }, sizeof(*(FIELD)), (COUNT), (MADE), (BILL), __LINE__     \
    }

inline bool madeAtSetup(const BufferRow& r) {
    return r.made != BufferMade::OnDemand;
}

// Allocates the setup rows in table order. False on the first failure (the setup text names the
// row's line); what was made stays published for the group's release.
inline bool reserveBufferRows(std::span<const BufferRow> rows, const SolverConfig& config) {
    for (const BufferRow& r : rows)
        if (madeAtSetup(r) && !r.reserve(r.count(config), r.made == BufferMade::AtSetup, r.line))
            return false;
    return true;
}

// Frees every row (harmless on rows not held).
inline void releaseBufferRows(std::span<const BufferRow> rows) {
    for (const BufferRow& r : rows) r.release();
}

// Adds what setup allocates for config: the setup rows.
inline void billSetupRows(std::span<const BufferRow> rows, const SolverConfig& config, SolverBytes& bytes) {
    for (const BufferRow& r : rows)
        if (madeAtSetup(r) && r.bill != nullptr) bytes.*r.bill += r.elementBytes * r.count(config);
}

// Adds what the held rows hold now (config is the engine's present configuration).
inline void billHeldRows(std::span<const BufferRow> rows, const SolverConfig& config, SolverBytes& bytes) {
    for (const BufferRow& r : rows)
        if (r.held() != nullptr && r.bill != nullptr) bytes.*r.bill += r.elementBytes * r.count(config);
}

// Device bytes the held rows hold now, billed or not.
inline uint64_t heldRowBytes(std::span<const BufferRow> rows, const SolverConfig& config) {
    uint64_t bytes = 0;
    for (const BufferRow& r : rows)
        if (r.held() != nullptr) bytes += r.elementBytes * r.count(config);
    return bytes;
}
