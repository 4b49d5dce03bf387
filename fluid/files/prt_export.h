#pragma once
// PRT particle files in the published PRT v1 layout, one frame per file, as particle renderers
// read them: the fluid particles (ten channels), the sand grains, one whitewater class, or foam
// and spray together.
//
//   offset  size      field
//   0       8         magic C0 50 52 54 0D 0A 1A 0A
//   8       4         header length, int32 56
//   12      32        "Extensible Particle Format", zero-padded
//   44      4         version, int32 1
//   48      8         particle count, int64 (after replication)
//   56      4         reserved, int32 4
//   60      4         channel count, int32
//   64      4         channel record length, int32 44
//   68      44 each   channel records: name char[32] zero-padded, data type int32 (1 int32,
//                     4 float32), arity int32, byte offset in a particle record int32
//   then              a zlib stream of the particle records (interleaved, channels in table
//                     order), made of stored deflate blocks and an Adler-32 trailer
//
// Everything is little-endian except the zlib stream's Adler-32, which is big-endian as zlib
// streams are. Files replace their target only when written completely (a temporary file in the
// same folder is renamed over it), so a failed export never destroys an earlier good file.
//
// Render-time multiplication: with replicateCount n >= 1 every particle is followed by n jittered
// copies (see multiplyParticles).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fluid/plugin_exports.h"  // pfxExportFramePrt

class AtomicFile;

constexpr int32_t kPrtInt32 = 1;
constexpr int32_t kPrtFloat32 = 4;
// Replication is refused when it would write more particles than this.
constexpr int64_t kPrtMaxReplicatedParticles = 400000000;
// Largest stored deflate block.
constexpr uint32_t kPrtStoredBlockBytes = 65535;

#pragma pack(push, 4)
struct PrtHeader {
    uint8_t magic[8];          // C0 50 52 54 0D 0A 1A 0A
    int32_t headerLength;      // 56
    char signature[32];        // "Extensible Particle Format"
    int32_t version;           // 1
    int64_t particleCount;     // particles in the file
    int32_t reserved;          // 4
    int32_t channelCount;      // channel records that follow
    int32_t channelDefLength;  // 44
};
#pragma pack(pop)
static_assert(sizeof(PrtHeader) == 68, "the PRT header with its channel table prefix is 68 bytes");
static_assert(offsetof(PrtHeader, headerLength) == 8 && offsetof(PrtHeader, signature) == 12 &&
                  offsetof(PrtHeader, version) == 44 && offsetof(PrtHeader, particleCount) == 48 &&
                  offsetof(PrtHeader, reserved) == 56 && offsetof(PrtHeader, channelCount) == 60 &&
                  offsetof(PrtHeader, channelDefLength) == 64,
              "PRT header layout");

struct PrtChannel {
    char name[32];     // zero-padded
    int32_t dataType;  // kPrtInt32 or kPrtFloat32
    int32_t arity;     // values per particle
    int32_t offset;    // byte offset in one particle record
};
static_assert(sizeof(PrtChannel) == 44 && offsetof(PrtChannel, dataType) == 32 &&
                  offsetof(PrtChannel, arity) == 36 && offsetof(PrtChannel, offset) == 40,
              "PRT channel record layout");

// A row of a channel table. A dataType of 0 is written as float32. Records hold every value in a
// 4-byte slot of a float array; int32 channels hold the integer's bit pattern.
struct PrtChannelSpec {
    const char* name;
    int32_t arity;
    int32_t dataType;
};

// Each table ends with a one-value channel (see prt_export.cpp).
// Position, Velocity, Temperature, Color, Random, Speed, Density, ID (int32), Normal, Age.
extern const PrtChannelSpec kPrtFluidChannels[10];
// Position, Velocity, Color, Wetness, ID (int32).
extern const PrtChannelSpec kPrtSandChannels[5];
// Position, Velocity, Color, Age, LifeSpan.
extern const PrtChannelSpec kPrtWhitewaterChannels[5];

// Adler-32 of a byte run, continued from `adler` (1 for a new stream).
uint32_t adler32(const uint8_t* bytes, uint64_t length, uint32_t adler = 1);

// Writes `bytes` as a zlib stream: the header 78 01, stored blocks of at most 65,535 bytes (BFINAL
// on the last; an empty payload is one empty final block) and the Adler-32, big-endian. False on
// any failed write.
bool writeStoredZlib(AtomicFile& file, const uint8_t* bytes, uint64_t length);

// Replicates the records in place: each record is followed by replicateCount jittered copies
// (FluidSettings replicateCount, replicateRadius, replicateJitter). A copy's position moves
// uniformly inside a sphere of radius replicateRadius; with a "Velocity" channel and a jitter
// above 0 its velocity components are scaled by 1 +- jitter/2; a "Random" channel gets a new
// value. Nothing changes when replicateCount < 1, count < 1, the table is empty or has no
// "Position" channel, or count x (replicateCount + 1) > kPrtMaxReplicatedParticles. Returns false
// only when memory for the copies could not be had (records and count unchanged).
bool multiplyParticles(std::vector<float>& records, int64_t* count, const PrtChannelSpec* channels,
                       int32_t channelCount, int32_t floatsPerRecord);

// Writes `count` records of `channels` to `path`, replicated as multiplyParticles says. False when
// count < 1, there is no channel, or nothing could be written completely.
bool writePrtFile(const std::wstring& path, const float* records, int64_t count,
                  const PrtChannelSpec* channels, int32_t channelCount);

// The live fluid particles with the fluid channels: colour by temperature (colorByTemp) or by
// speed (the manual ramp top, else the speed below which 92 % of the particles lie), Random =
// |velocity w|, ID = the particle's id (when the engine has one for every particle: with stable
// ids on, and wherever the engine reorders its pool, see setupPoolIds) else index + 1,
// Density 1, Age 0, Normal = the velocity's direction. False when there is no particle, the engine
// copies back another number than it reports, or the file could not be written.
bool exportFluidPrt(const std::wstring& path);

// The live sand grains with the sand channels. False when there is none or writing failed.
bool exportSandPrt(const std::wstring& path);

// The live whitewater particles of one class (0 foam, 1 spray, 2 bubbles; classes above 2 count
// as bubbles), in slot order, with the whitewater channels. False (no file) when no slot matches.
bool exportWhitewaterPrt(const std::wstring& path, int32_t whitewaterClass);

// Foam and spray together, as exportWhitewaterPrt.
bool exportFoamSprayPrt(const std::wstring& path);
