/*
 * Implements an in-memory chunked stream. MemorySave writes each chunk as a 2-byte little-endian
 * id, a 4-byte little-endian payload length and the payload, and MemoryLoad reads that layout
 * back, nested chunks included. Both keep a stack of open chunks, so BeginChunk with EndChunk and
 * OpenChunk with CloseChunk must pair in nesting order. runPostLoadCallbacks runs callbacks by
 * priority.
 */
#include "platform/max/max_io.h"

#include <algorithm>
#include <cstring>

void MemorySave::BeginChunk(USHORT id) {
    buf_.push_back(uint8_t(id & 0xFF));
    buf_.push_back(uint8_t(id >> 8));
    open_.push_back(buf_.size());
    // Reserves four length bytes that EndChunk patches; open_ remembers their offset.
    buf_.insert(buf_.end(), 4, 0);
}

void MemorySave::EndChunk() {
    if (open_.empty()) return;
    size_t at = open_.back();
    open_.pop_back();
    // The length counts only the payload after the 6-byte header: a chunk holding one 4-byte write
    // gets 4.
    uint32_t len = uint32_t(buf_.size() - (at + 4));
    for (int i = 0; i < 4; ++i) buf_[at + i] = uint8_t(len >> (8 * i));
}

IOResult MemorySave::Write(const void* data, ULONG bytes, ULONG* written) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + bytes);
    if (written) *written = bytes;
    return IO_OK;
}

MemoryLoad::MemoryLoad(std::vector<uint8_t> data) : buf_(std::move(data)) {}

IOResult MemoryLoad::OpenChunk() {
    // Reads at the innermost open chunk's position, or at the top-level position when none is
    // open.
    size_t pos = open_.empty() ? levelPos_ : open_.back().pos;
    size_t end = open_.empty() ? buf_.size() : open_.back().end;
    if (pos + 6 > end) return IO_END;
    USHORT id = USHORT(buf_[pos] | (buf_[pos + 1] << 8));
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= uint32_t(buf_[pos + 2 + i]) << (8 * i);
    size_t begin = pos + 6;
    // A truncated header, or a length running past the enclosing end, reports IO_END, so callers
    // stop instead of reading outside the buffer.
    if (len > end - begin) return IO_END;
    open_.push_back({id, begin, begin + len, begin});
    return IO_OK;
}

USHORT MemoryLoad::CurChunkID() {
    return open_.empty() ? 0 : open_.back().id;
}

ULONG MemoryLoad::CurChunkLength() {
    return open_.empty() ? 0 : ULONG(open_.back().end - open_.back().begin);
}

IOResult MemoryLoad::CloseChunk() {
    if (open_.empty()) return IO_ERROR;
    size_t end = open_.back().end;
    // Closing moves the parent's position to this chunk's end, skipping any unread payload.
    open_.pop_back();
    if (open_.empty())
        levelPos_ = end;
    else
        open_.back().pos = end;
    return IO_OK;
}

IOResult MemoryLoad::Read(void* data, ULONG bytes, ULONG* read) {
    if (read) *read = 0;
    if (open_.empty()) return IO_ERROR;
    Open& o = open_.back();
    size_t avail = o.end - o.pos;
    size_t n = bytes < avail ? bytes : avail;
    if (n) std::memcpy(data, buf_.data() + o.pos, n);
    o.pos += n;
    if (read) *read = ULONG(n);
    // A short read copies what is available, reports that count and returns IO_ERROR.
    return n == bytes ? IO_OK : IO_ERROR;
}

void runPostLoadCallbacks(std::vector<PostLoadCallback*> callbacks, ILoad* iload) {
    // stable_sort runs lower priorities first and keeps the given order among equal ones; the
    // vector is taken by value, so the caller's order is unchanged.
    std::stable_sort(callbacks.begin(), callbacks.end(),
                     [](PostLoadCallback* a, PostLoadCallback* b) { return a->Priority() < b->Priority(); });
    for (PostLoadCallback* cb : callbacks) cb->proc(iload);
}
