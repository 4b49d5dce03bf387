#pragma once
// Host SDK stand-in: the chunked scene save and load streams.
//
// A scene stream is a sequence of chunks, each an id (uint16), a byte length (uint32, the
// payload's length) and the payload, which is either data or nested chunks. `ISave` writes them;
// `ILoad` walks them. The host program's scene files and the tests use the memory-backed
// implementations below.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/max/max_types.h"

enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

class ILoad;

// Work an object asks to run once the whole scene has loaded (every node made, every object
// loaded): resolving node handles, committing what it read. A load that fails never runs it.
class PostLoadCallback {
public:
    virtual ~PostLoadCallback() = default;
    virtual void proc(ILoad* iload) = 0;
    // Lower runs first; callbacks of one priority run in the order they were registered.
    virtual int Priority() { return 5; }
};

class ISave {
public:
    virtual ~ISave() = default;
    virtual void BeginChunk(USHORT id) = 0;
    virtual void EndChunk() = 0;
    // Writes `bytes` bytes into the open chunk; `written` receives the count written.
    virtual IOResult Write(const void* data, ULONG bytes, ULONG* written) = 0;
};

class ILoad {
public:
    virtual ~ILoad() = default;
    // Opens the next chunk at the current nesting level: IO_OK, or IO_END when there is none.
    virtual IOResult OpenChunk() = 0;
    virtual USHORT CurChunkID() = 0;
    // Leaves the open chunk (skipping what was not read).
    virtual IOResult CloseChunk() = 0;
    // Reads up to `bytes` bytes of the open chunk; `read` receives the count read. Reading past
    // the chunk's end reads what is there and returns IO_ERROR.
    virtual IOResult Read(void* data, ULONG bytes, ULONG* read) = 0;
    virtual ULONG CurChunkLength() = 0;
    // Records `cb` to run after the scene has loaded; the callback stays the caller's.
    virtual void RegisterPostLoadCallback(PostLoadCallback* cb) {
        if (cb) postLoad_.push_back(cb);
    }
    // For the host: the callbacks registered so far, handed over (the list is emptied).
    std::vector<PostLoadCallback*> takePostLoadCallbacks() {
        std::vector<PostLoadCallback*> out;
        out.swap(postLoad_);
        return out;
    }

private:
    std::vector<PostLoadCallback*> postLoad_;
};

// Runs `callbacks` by priority (stable), each with `iload` (may be null).
void runPostLoadCallbacks(std::vector<PostLoadCallback*> callbacks, ILoad* iload);

// ISave into a byte vector.
class MemorySave : public ISave {
public:
    void BeginChunk(USHORT id) override;
    void EndChunk() override;
    IOResult Write(const void* data, ULONG bytes, ULONG* written) override;
    const std::vector<uint8_t>& bytes() const { return buf_; }
    bool balanced() const { return open_.empty(); }

private:
    std::vector<uint8_t> buf_;
    std::vector<size_t> open_;  // offsets of the open chunks' length fields
};

// ILoad over a byte vector. Malformed lengths end the walk (IO_END) instead of reading outside.
class MemoryLoad : public ILoad {
public:
    explicit MemoryLoad(std::vector<uint8_t> data);
    IOResult OpenChunk() override;
    USHORT CurChunkID() override;
    IOResult CloseChunk() override;
    IOResult Read(void* data, ULONG bytes, ULONG* read) override;
    ULONG CurChunkLength() override;

private:
    struct Open {
        USHORT id;
        size_t begin, end, pos;  // payload range and the read position
    };
    std::vector<uint8_t> buf_;
    std::vector<Open> open_;
    size_t levelPos_ = 0;  // next chunk header at the top level
};
