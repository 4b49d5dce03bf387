/*
 * Writes particle sets to PRT files. Fluid particles, sand grains and whitewater layers are read
 * through the engine table or taken from a played cache frame, then packed into flat float records
 * laid out by a channel table. Replication can add copies around each record. The records are
 * written after a fixed header and the channel definitions as one zlib stream of stored blocks
 * with an Adler-32 checksum, through an AtomicFile that replaces the target only on commit. Each
 * record builder must agree with its table, because the float offsets it writes are the running
 * sums of the table's arities. Replication reads the settings block at write time, so every writer
 * here follows the same replicate count.
 */
#include "fluid/files/prt_export.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "fluid/display/colour_ramps.h"
#include "fluid/files/atomic_file.h"
#include "fluid/files/files_engine.h"
#include "fluid/files/sequence_names.h"
#include "fluid/kernels/device_math.h"
#include "fluid/object/cache_playback.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/win/files.h"
#include "platform/win/wide_text.h"

// The header, the channel definitions and the records are written as they lie in memory, so the
// file's little-endian layout holds only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "PRT records are written in host order");

// Every table ends with a one-value channel: common open PRT readers size a particle record as
// the last channel's offset plus the size of one value of its type, without its arity, and read
// every particle after the first wrong when the last channel holds three values. So the fluid
// table carries Normal before Age, and the whitewater table Color before Age and LifeSpan.
const PrtChannelSpec kPrtFluidChannels[10] = {
    {"Position", 3, kPrtFloat32}, {"Velocity", 3, kPrtFloat32}, {"Temperature", 1, kPrtFloat32},
    {"Color", 3, kPrtFloat32},    {"Random", 1, kPrtFloat32},   {"Speed", 1, kPrtFloat32},
    {"Density", 1, kPrtFloat32},  {"ID", 1, kPrtInt32},         {"Normal", 3, kPrtFloat32},
    {"Age", 1, kPrtFloat32},
};
// Eleven floats per sand record (kSandFloats); the integer ID takes a float slot and is written
// bit for bit by putInt.
const PrtChannelSpec kPrtSandChannels[5] = {
    {"Position", 3, kPrtFloat32}, {"Velocity", 3, kPrtFloat32}, {"Color", 3, kPrtFloat32},
    {"Wetness", 1, kPrtFloat32},  {"ID", 1, kPrtInt32},
};
// Eleven floats per whitewater record (kWhitewaterFloats), with no ID channel.
const PrtChannelSpec kPrtWhitewaterChannels[5] = {
    {"Position", 3, kPrtFloat32}, {"Velocity", 3, kPrtFloat32}, {"Color", 3, kPrtFloat32},
    {"Age", 1, kPrtFloat32},      {"LifeSpan", 1, kPrtFloat32},
};

using FluidCuda::clamp01;

namespace {

constexpr uint8_t kPrtMagic[8] = {0xC0, 0x50, 0x52, 0x54, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr char kPrtSignature[] = "Extensible Particle Format";
// The modulus of both Adler-32 sums.
constexpr uint32_t kAdlerBase = 65521;
// Bytes that can be summed before s2 may pass 2^32 (zlib's NMAX).
constexpr uint64_t kAdlerRun = 5552;
constexpr float kTwoPi = 6.28318530717958647692f;

// Floats per record of each table, the sum of its arities: fluid 3+3+1+3+1+1+1+1+3+1 = 18, and
// sand and whitewater 11 each. Changing a table means changing these constants and the record
// builders.
constexpr int kFluidFloats = 18;
constexpr int kSandFloats = 11;
constexpr int kWhitewaterFloats = 11;

// Float offset of a named channel in a record, or -1.
int channelOffset(const PrtChannelSpec* channels, int32_t channelCount, const char* name, int32_t minArity) {
    int offset = 0;
    for (int32_t c = 0; c < channelCount; ++c) {
        // A channel with fewer values than minArity counts as missing. In the fluid table,
        // Velocity is at float 3, Random at 10 and Normal at 14.
        if (std::strcmp(channels[c].name, name) == 0) return channels[c].arity >= minArity ? offset : -1;
        offset += channels[c].arity;
    }
    return -1;
}

// Floats per record; 0 for an unusable table.
int32_t recordFloats(const PrtChannelSpec* channels, int32_t channelCount) {
    if (!channels || channelCount < 1) return 0;
    int64_t floats = 0;
    for (int32_t c = 0; c < channelCount; ++c) {
        // An unnamed or empty channel makes the whole table unusable, as does more than 2^20
        // floats per record.
        if (!channels[c].name || channels[c].arity < 1) return 0;
        floats += channels[c].arity;
    }
    return floats > (1 << 20) ? 0 : int32_t(floats);
}

// Whether multiplyParticles would replicate `count` records of this table.
bool replicationApplies(int64_t count, int32_t copies, const PrtChannelSpec* channels, int32_t channelCount) {
    if (copies < 1 || count < 1 || !channels || channelCount < 1) return false;
    // Replication applies only while count × (copies + 1) stays within kPrtMaxReplicatedParticles;
    // past that, the records are written unreplicated. A table without a three-value Position is
    // never replicated.
    if (count > kPrtMaxReplicatedParticles / (int64_t(copies) + 1)) return false;
    return channelOffset(channels, channelCount, "Position", 3) >= 0;
}

void putFloat(float* record, int offset, float value) {
    record[offset] = value;
}

void putInt(float* record, int offset, uint32_t value) {
    // The integer's bits go into the float slot unchanged, so an int32 channel reads back the
    // exact value; an assignment would convert it to a float.
    std::memcpy(record + offset, &value, sizeof value);
}

float vectorLength(const float4& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The speed that 92 % of the particles do not exceed, read from a 512-bin histogram over
// [0, largest speed]. Non-finite speeds take no part.
float automaticRampTop(const std::vector<float>& speeds) {
    // Starting at 0.0001 keeps the bin divisor above zero when every speed is 0.
    float m = 0.0001f;
    for (float s : speeds)
        if (std::isfinite(s) && s > m) m = s;
    int64_t bins[512] = {};
    for (float s : speeds) {
        if (!std::isfinite(s) || s < 0.0f) continue;
        const float b = std::floor(s * 512.0f / m);
        // The largest speed maps to 512 and is folded into the last bin.
        ++bins[b >= 511.0f ? 511 : int(b)];
    }
    // With 100 speeds the target is 92, and the result is the top edge of the first bin whose
    // running count reaches 92. With one speed the target is 0, so the first bin's top, m / 512,
    // is returned; the 0.0001 floor applies to the result as well.
    const int64_t target = int64_t(std::floor(0.92 * double(speeds.size())));
    int64_t running = 0;
    for (int b = 0; b < 512; ++b) {
        running += bins[b];
        if (running >= target) return std::max(0.0001f, float(b + 1) / 512.0f * m);
    }
    return m;
}

// Whitewater class of a slot's velocity w, 0..2 (classes above 2 count as bubbles).
int whitewaterClassOf(float w) {
    // A negative w falls into class 0, and any class above 2 is kept as 2; for such a class the
    // fraction in writeWhitewater is above 1.
    const float c = std::floor(w);
    if (c >= 2.0f) return 2;
    if (c >= 1.0f) return 1;
    return 0;
}

// Writes the live slots of `read` whitewater slots whose class passes `wanted`.
template <class Wanted>
bool writeWhitewater(const std::wstring& path, const float4* pos, const float4* vel, int32_t read,
                     Wanted wanted) {
    if (read <= 0) return false;
    std::vector<float> records;
    static constexpr Rgb kClassColour[3] = {{0.95f, 0.97f, 1.0f}, {0.8f, 0.88f, 1.0f}, {0.55f, 0.7f, 0.95f}};
    int64_t count = 0;
    try {
        for (int32_t i = 0; i < read; ++i) {
            const float4& p = pos[size_t(i)];
            const float4& v = vel[size_t(i)];
            // A NaN age also fails this test and is skipped.
            if (!(p.w >= 0.0f)) continue;  // free slot
            const int c = whitewaterClassOf(v.w);
            if (!wanted(c)) continue;
            const float fraction = v.w - float(c);
            const float age = p.w;
            // For example, w = 1.25 with age 3 gives class 1, fraction 0.25 and lifeSpan 4. When 1
            // − fraction is 0.02 or less, which includes classes folded down from above 2, the
            // span is age + 2 instead.
            const float lifeSpan = (1.0f - fraction > 0.02f) ? age / (1.0f - fraction) : age + 2.0f;
            const Rgb colour = kClassColour[c];
            const float rec[kWhitewaterFloats] = {p.x,      p.y,      p.z,      v.x, v.y,     v.z,
                                                  colour.r, colour.g, colour.b, age, lifeSpan};
            records.insert(records.end(), rec, rec + kWhitewaterFloats);
            ++count;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A layer with no live slot of its class writes no file and returns false.
    if (count == 0) return false;
    return writePrtFile(path, records.data(), count, kPrtWhitewaterChannels, 5);
}

// The engine's live whitewater slots whose class passes `wanted`.
template <class Wanted>
bool exportWhitewater(const std::wstring& path, Wanted wanted) {
    const FilesEngine& engine = filesEngine();
    const int32_t poolSize = engine.getWhitewaterPoolSize();
    if (poolSize <= 0) return false;
    std::vector<float4> pos, vel;
    try {
        pos.assign(size_t(poolSize), float4{});
        vel.assign(size_t(poolSize), float4{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The reader can report fewer slots than the pool holds; min keeps the count within the
    // buffers.
    const int32_t read = std::min(engine.readWhitewaterParticles(pos.data(), vel.data(), poolSize), poolSize);
    return writeWhitewater(path, pos.data(), vel.data(), read, wanted);
}

}  // namespace

// Adler-32 over `length` bytes, continuing from `adler`. s1 sums the bytes and s2 sums the running
// s1. Both are reduced modulo 65521 only after each run of at most kAdlerRun bytes, while s2 still
// fits in 32 bits.
uint32_t adler32(const uint8_t* bytes, uint64_t length, uint32_t adler) {
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    while (length > 0) {
        const uint64_t run = std::min(length, kAdlerRun);
        for (uint64_t i = 0; i < run; ++i) {
            s1 += bytes[i];
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
        bytes += run;
        length -= run;
    }
    // s2 goes in the high 16 bits and s1 in the low 16 bits.
    return (s2 << 16) | s1;
}

// Wraps the bytes in a zlib stream of stored (uncompressed) deflate blocks, so a zlib reader can
// inflate them without any compression being done here. Returns false on any failed write, or on
// null bytes with a nonzero length.
bool writeStoredZlib(AtomicFile& file, const uint8_t* bytes, uint64_t length) {
    if (length > 0 && !bytes) return false;
    const uint8_t head[2] = {0x78, 0x01};
    bool ok = file.write(head, sizeof head);
    uint64_t done = 0;
    // The do-while writes one final empty block even for zero bytes, because a deflate stream
    // needs at least one final block.
    do {
        const uint32_t len = uint32_t(std::min<uint64_t>(length - done, kPrtStoredBlockBytes));
        const bool last = done + len == length;
        // Each block header holds the final flag, then LEN and NLEN (the one's complement of LEN),
        // both low byte first.
        const uint32_t nlen = ~len & 0xFFFF;
        const uint8_t block[5] = {uint8_t(last ? 1 : 0), uint8_t(len & 0xFF), uint8_t(len >> 8),
                                  uint8_t(nlen & 0xFF), uint8_t(nlen >> 8)};
        ok = ok && file.write(block, sizeof block) && file.write(bytes + done, len);
        done += len;
    } while (ok && done < length);
    // The checksum covers the uncompressed bytes and is stored most significant byte first, as the
    // zlib format requires.
    const uint32_t a = adler32(bytes, length);
    const uint8_t tail[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    return ok && file.write(tail, sizeof tail);
}

// Replaces the *count records with each record followed by replicateCount copies, each copy's
// position moved to a random point inside a ball of replicateRadius. When replication does not
// apply it returns true and leaves the records unchanged. For example, 1000 records with 3 copies
// become 4000, with the original first in each group of four.
bool multiplyParticles(std::vector<float>& records, int64_t* count, const PrtChannelSpec* channels,
                       int32_t channelCount, int32_t floatsPerRecord) {
    if (!count) return true;
    const FluidSettings& settings = settingsBlock();
    const int32_t copies = settings.replicateCount;
    if (!replicationApplies(*count, copies, channels, channelCount)) return true;
    // Returns false before changing anything when the buffer holds fewer than count ×
    // floatsPerRecord floats.
    if (floatsPerRecord < 1 || records.size() < uint64_t(*count) * uint64_t(floatsPerRecord)) return false;
    const int posAt = channelOffset(channels, channelCount, "Position", 3);
    const int velAt = channelOffset(channels, channelCount, "Velocity", 3);
    const int randomAt = channelOffset(channels, channelCount, "Random", 1);
    const float radius = settings.replicateRadius;
    const float jitter = settings.replicateJitter;

    const uint64_t n = uint64_t(*count);
    const uint64_t perRecord = uint64_t(floatsPerRecord);
    std::vector<float> out;
    try {
        out.resize(n * (uint64_t(copies) + 1) * perRecord);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A linear congruential generator with a fixed seed, so the same records and settings give the
    // same copies on every export. uniform takes 16 bits of the state and maps them onto [0, 1].
    uint32_t s = 0x9E3779B9u;
    auto uniform = [&s] {
        s = s * 1664525u + 1013904223u;
        return float((s >> 8) & 0xFFFFu) / 65535.0f;
    };
    float* dst = out.data();
    for (uint64_t i = 0; i < n; ++i) {
        const float* src = records.data() + i * perRecord;
        std::memcpy(dst, src, perRecord * sizeof(float));
        dst += perRecord;
        for (int32_t k = 0; k < copies; ++k) {
            std::memcpy(dst, src, perRecord * sizeof(float));
            const float u1 = uniform(), u2 = uniform(), u3 = uniform(), u4 = uniform();
            // A uniform z on [−1, 1] with the angle 2π·u1 gives a uniform direction. The cube root
            // of u3 spreads the offsets evenly through the ball's volume instead of bunching them
            // at the centre.
            const float z = 2.0f * u2 - 1.0f;
            const float ring = std::sqrt(std::max(0.0f, 1.0f - z * z));
            const float r = radius * std::cbrt(u3);
            dst[posAt + 0] += r * std::cos(kTwoPi * u1) * ring;
            dst[posAt + 1] += r * std::sin(kTwoPi * u1) * ring;
            dst[posAt + 2] += r * z;
            // Each velocity component is scaled by a factor within 1 ± jitter / 2; with jitter 0.2
            // that factor lies between 0.9 and 1.1.
            if (velAt >= 0 && jitter > 0.0f) {
                dst[velAt + 0] *= 1.0f + (u4 - 0.5f) * jitter;
                dst[velAt + 1] *= 1.0f + (u1 - 0.5f) * jitter;
                dst[velAt + 2] *= 1.0f + (u2 - 0.5f) * jitter;
            }
            // Each copy gets a new Random value, u4; the original record keeps its own.
            if (randomAt >= 0) dst[randomAt] = u4;
            dst += perRecord;
        }
    }
    records.swap(out);
    *count = int64_t(n * (uint64_t(copies) + 1));
    return true;
}

// Writes count records laid out by the channel table to path, replacing the file only when commit
// succeeds. Returns false when there are no records, the table is unusable, the path is empty, the
// open fails, the data write fails or the commit fails.
bool writePrtFile(const std::wstring& path, const float* records, int64_t count,
                  const PrtChannelSpec* channels, int32_t channelCount) {
    if (count < 1 || !records || path.empty()) return false;
    const int32_t floats = recordFloats(channels, channelCount);
    if (floats < 1) return false;

    const float* data = records;
    std::vector<float> replicated;
    // The caller's records are const, so replication works on a copy. The header's particle count
    // then takes the grown count.
    if (replicationApplies(count, settingsBlock().replicateCount, channels, channelCount)) {
        try {
            replicated.assign(records, records + uint64_t(count) * uint64_t(floats));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!multiplyParticles(replicated, &count, channels, channelCount, floats)) return false;
        data = replicated.data();
    }

    PrtHeader header{};
    std::memcpy(header.magic, kPrtMagic, sizeof header.magic);
    // The header is a fixed 56 bytes at version 1, and each channel definition is
    // sizeof(PrtChannel) long.
    header.headerLength = 56;
    std::memcpy(header.signature, kPrtSignature, sizeof kPrtSignature);
    header.version = 1;
    header.particleCount = count;
    header.reserved = 4;
    header.channelCount = channelCount;
    header.channelDefLength = int32_t(sizeof(PrtChannel));

    AtomicFile file;
    if (!file.open(widePath(path.c_str()))) return false;
    file.write(&header, sizeof header);
    int32_t offset = 0;
    for (int32_t c = 0; c < channelCount; ++c) {
        PrtChannel record{};
        // Copying one byte less than the field leaves the zero from record{} as the terminator and
        // cuts longer names short.
        std::strncpy(record.name, channels[c].name, sizeof record.name - 1);
        // A zero data type is written as float32.
        record.dataType = channels[c].dataType == 0 ? kPrtFloat32 : channels[c].dataType;
        record.arity = channels[c].arity;
        record.offset = offset;
        // Offsets are in bytes, four per value. In the fluid table that puts Velocity at 12, ID at
        // 52, Normal at 56 and Age at 68, in a 72-byte record.
        offset += channels[c].arity * 4;
        file.write(&record, sizeof record);
    }
    // The byte count is taken from the table's floats per record, which must match how the records
    // were built.
    const uint64_t bytes = uint64_t(count) * uint64_t(floats) * sizeof(float);
    if (!writeStoredZlib(file, reinterpret_cast<const uint8_t*>(data), bytes)) return false;
    return file.commit();
}

namespace {

// Writes n fluid particles with the fluid channels; `ids` (may be null: index + 1) their IDs.
bool writeFluidPrt(const std::wstring& path, const std::vector<float4>& pos, const std::vector<float4>& vel,
                   int32_t n, const std::vector<uint32_t>* ids) {
    if (n < 1 || pos.size() < size_t(n) || vel.size() < size_t(n)) return false;
    std::vector<float> speeds, records;
    try {
        speeds.resize(size_t(n));
        records.resize(size_t(n) * kFluidFloats);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool stableIds = ids != nullptr;
    const FluidSettings& settings = settingsBlock();
    // All speeds are computed first, because the automatic ramp top needs every one of them before
    // any colour is chosen.
    for (int32_t i = 0; i < n; ++i) speeds[size_t(i)] = vectorLength(vel[size_t(i)]);
    const bool byTemperature = settings.colorByTemp != 0;
    float top = 0.0f;
    if (!byTemperature) {
        // A manual ramp is used only when its maximum exceeds its minimum; otherwise this frame's
        // 92 % speed sets the top.
        top = (settings.rampManual != 0 && settings.rampMax > settings.rampMin) ? settings.rampMax
                                                                                : automaticRampTop(speeds);
    }
    for (int32_t i = 0; i < n; ++i) {
        const float4& p = pos[size_t(i)];
        const float4& v = vel[size_t(i)];
        const float speed = speeds[size_t(i)];
        const Rgb colour = byTemperature ? prtTemperatureColour(p.w) : prtSpeedColour(speed, top);
        float* rec = records.data() + size_t(i) * kFluidFloats;
        putFloat(rec, 0, p.x);
        putFloat(rec, 1, p.y);
        putFloat(rec, 2, p.z);
        putFloat(rec, 3, v.x);
        putFloat(rec, 4, v.y);
        putFloat(rec, 5, v.z);
        putFloat(rec, 6, p.w);  // Temperature
        putFloat(rec, 7, colour.r);
        putFloat(rec, 8, colour.g);
        putFloat(rec, 9, colour.b);
        putFloat(rec, 10, std::fabs(v.w));  // Random
        putFloat(rec, 11, speed);
        putFloat(rec, 12, 1.0f);  // Density
        // Without stable ids, each particle gets index + 1, so IDs start at 1 and never repeat
        // within the file.
        putInt(rec, 13, stableIds ? (*ids)[size_t(i)] : uint32_t(i) + 1u);
        // Normal is the unit velocity; a particle at or below 1e-6 speed gets a zero normal rather
        // than a division by almost nothing.
        const bool moving = speed > 0.000001f;
        putFloat(rec, 14, moving ? v.x / speed : 0.0f);  // Normal
        putFloat(rec, 15, moving ? v.y / speed : 0.0f);
        putFloat(rec, 16, moving ? v.z / speed : 0.0f);
        putFloat(rec, 17, 0.0f);  // Age
    }
    return writePrtFile(path, records.data(), n, kPrtFluidChannels, 10);
}

}  // namespace

bool exportFluidPrt(const std::wstring& path) {
    const FilesEngine& engine = filesEngine();
    const int32_t n = engine.getParticleCount();
    if (n < 1) return false;
    std::vector<float4> pos, vel;
    std::vector<uint32_t> ids;
    try {
        pos.assign(size_t(n), float4{});
        vel.assign(size_t(n), float4{});
        ids.assign(size_t(n), 0u);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The count is read before the copy, so if the copy returns a different number (the set
    // changed in between) nothing is written.
    if (engine.readParticles(pos.data(), vel.data(), n) != n) return false;
    // Ids start at 1; a particle without one (0: uploaded from a cache frame) leaves the whole
    // file on index + 1, so that no two particles share an ID.
    const bool stableIds =
        engine.readParticleIds(ids.data(), n) == n && std::find(ids.begin(), ids.end(), 0u) == ids.end();
    return writeFluidPrt(path, pos, vel, n, stableIds ? &ids : nullptr);
}

bool exportSandPrt(const std::wstring& path) {
    const FilesEngine& engine = filesEngine();
    const int32_t n = engine.getSandCount();
    if (n < 1) return false;
    std::vector<float4> pos, vel;
    std::vector<float> records;
    try {
        pos.assign(size_t(n), float4{});
        vel.assign(size_t(n), float4{});
        records.resize(size_t(n) * kSandFloats);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // As with the fluid, a copy whose size differs from the count stops the export.
    if (engine.readSand(pos.data(), vel.data(), n) != n) return false;
    const float tint = clamp01(settingsBlock().sandTint);
    const Rgb earth = {0.55f, 0.5f, 0.42f};
    for (int32_t i = 0; i < n; ++i) {
        const float4& p = pos[size_t(i)];
        const float4& v = vel[size_t(i)];
        const float d = clamp01(p.w);
        // The shade comes from p.w clamped to [0, 1]: 0 gives (0.36, 0.27, 0.17) and 1 gives
        // (0.82, 0.70, 0.48).
        Rgb c = {0.36f + 0.46f * d, 0.27f + 0.43f * d, 0.17f + 0.31f * d};
        // sandTint blends from the fixed earth colour (tint 0) towards that shade; from 0.999
        // upward the shade is used as is.
        if (tint < 0.999f) {
            c = {earth.r + (c.r - earth.r) * tint, earth.g + (c.g - earth.g) * tint,
                 earth.b + (c.b - earth.b) * tint};
        }
        float* rec = records.data() + size_t(i) * kSandFloats;
        // The tenth value is Wetness, taken from v.w clamped to [0, 1]; the ID follows at float
        // 10.
        const float values[10] = {p.x, p.y, p.z, v.x, v.y, v.z, c.r, c.g, c.b, clamp01(v.w)};
        std::memcpy(rec, values, sizeof values);
        putInt(rec, 10, uint32_t(i) + 1u);
    }
    return writePrtFile(path, records.data(), n, kPrtSandChannels, 5);
}

bool exportWhitewaterPrt(const std::wstring& path, int32_t whitewaterClass) {
    return exportWhitewater(path, [whitewaterClass](int c) { return c == whitewaterClass; });
}

bool exportFoamSprayPrt(const std::wstring& path) {
    // Foam and spray (classes 0 and 1) share one file, and bubbles are left out.
    return exportWhitewater(path, [](int c) { return c == 0 || c == 1; });
}

// Writes one frame's fluid PRT and its foam, spray and bubbles layers next to the stem, setting
// written[0..3] to 1 or 0 for each. Returns 0 when the stem or the output array is missing.
extern "C" int pfxExportFramePrt(const char* stemUtf8, int frame, int* written) {
    if (!stemUtf8 || !written) return 0;
    for (int i = 0; i < 4; ++i) written[i] = 0;
    const std::wstring stem = utf8ToWide(stemUtf8);
    if (stem.empty()) return 0;
    static constexpr const wchar_t* kLayers[3] = {L"foam", L"spray", L"bubbles"};
    // A frame played from a cache: its particles, which the engine need not hold.
    if (const PlaybackFrame* played = playedCacheFrame()) {
        // Cache particles carry no stable ids, so this file's IDs are index + 1.
        written[0] = writeFluidPrt(sequenceFramePath(stem, frame, L"prt"), played->positions,
                                   played->velocities, played->count, nullptr)
                         ? 1
                         : 0;
        // The whitewater count is limited to the shorter of the frame's two arrays, so neither is
        // read past its end.
        const int32_t m = std::min<int32_t>(
            played->whitewaterCount,
            int32_t(std::min(played->whitewaterPositions.size(), played->whitewaterVelocities.size())));
        for (int layer = 0; layer < 3; ++layer)
            written[1 + layer] =
                writeWhitewater(layerFramePath(stem, kLayers[layer], frame),
                                played->whitewaterPositions.data(), played->whitewaterVelocities.data(), m,
                                [layer](int c) { return c == layer; })
                    ? 1
                    : 0;
        // With a played frame, the result is only whether the fluid file was written.
        return written[0];
    }
    const bool fluid = filesEngine().getParticleCount() > 0;
    written[0] = fluid && exportFluidPrt(sequenceFramePath(stem, frame, L"prt")) ? 1 : 0;
    for (int layer = 0; layer < 3; ++layer)
        written[1 + layer] = exportWhitewaterPrt(layerFramePath(stem, kLayers[layer], frame), layer) ? 1 : 0;
    // With no fluid particles the call still returns 1, and layer failures never change the
    // result.
    return !fluid || written[0] ? 1 : 0;
}
