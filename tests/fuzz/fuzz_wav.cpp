// Fuzz target of the WAV reader (loadWav at 30 fps).
//
// Contract checked on every input:
// - refused: the envelope, duration, rate and WAV flag are as they were, with a reason in the
//   status (at most 127 characters);
// - loaded: the sample frames analysed are the whole frames of the last data chunk that lie in
//   the file, the duration is those frames over the rate of the format the status names, the
//   envelope has one value per whole hop plus one for a remainder of more than 32 frames, every
//   value lies in [0, 1] and the largest is 1, or below 1 when the loudest level is under the
//   reader's floor (the levels are divided by max(peak, 0.000001): a near-silent file keeps a
//   peak under 1, as one of 1 LSB does; the loudest level is worked out here from the samples,
//   apart from the reader); and the same samples written as a plain WAV (one format chunk, one
//   data chunk) load to the same envelope bit for bit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/audio_fuzz.h"

namespace {

using fuzz::kAudioFps;

// A known envelope from a small 8-bit file, in place before every input.
void loadKnownState() {
    std::vector<uint8_t> samples(300);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(128 + (i < 150 ? 40 : 90) * ((i / 7) % 2 ? 1 : -1));
    const std::string wav = fuzz::plainWav(1, 1, 4000, 8, samples.data(), samples.size());
    const std::filesystem::path known = fuzz::scratch().path("known.wav");
    fuzz::writeBytes(known, wav.data(), wav.size());
    FUZZ_CHECK(loadWav(known.wstring(), kAudioFps), "the known file does not load");
}

// The last data chunk's position and the bytes of it that lie in the file, by the chunk walk's
// rules (a chunk that runs past the end ends the walk; an odd size is followed by a pad byte).
bool findData(const uint8_t* d, size_t size, uint64_t& pos, uint64_t& bytes) {
    bool found = false;
    for (uint64_t at = 12; at + 8 <= size;) {
        const uint32_t len = fuzz::load<uint32_t>(d + at + 4);
        if (std::memcmp(d + at, "data", 4) == 0) {
            found = true;
            pos = at + 8;
            bytes = std::min<uint64_t>(len, size - pos);
        }
        at += 8 + uint64_t(len) + (len & 1u);
    }
    return found;
}

// The loudest level of the envelope, by the reader's documented analysis: the channels averaged,
// low-passed at 140 Hz (one pole), the root mean square of each hop and of a remainder of more
// than 32 frames. Non-finite float samples count as 0.
double loudestLevel(const uint8_t* d, uint64_t frames, unsigned channels, unsigned bits, bool isFloat,
                    unsigned rate, uint64_t hop) {
    const unsigned bytes = bits / 8;
    auto sample = [&](const uint8_t* p) -> double {
        if (isFloat) {
            const float f = fuzz::load<float>(p);
            return std::isfinite(f) ? double(f) : 0.0;
        }
        // The sample's bytes as the top of a signed 32-bit integer, over 2^31.
        uint32_t u = 0;
        for (unsigned b = 0; b < bytes; ++b) u |= uint32_t(p[b]) << (32 - 8 * bytes + 8 * b);
        if (bits == 8) u ^= 0x80000000u;  // 8-bit samples are unsigned around 128
        return double(int32_t(u)) / 2147483648.0;
    };
    const double dt = 1.0 / double(rate);
    const double a = dt / (dt + 1.0 / (2.0 * 3.14159265358979 * 140.0));
    double y = 0.0, sum = 0.0, loudest = 0.0;
    uint64_t inHop = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        double mono = 0.0;
        for (unsigned c = 0; c < channels; ++c) mono += sample(d + (f * channels + c) * bytes);
        y += a * (mono / double(channels) - y);
        sum += y * y;
        if (++inHop == hop) {
            loudest = std::max(loudest, std::sqrt(sum / double(hop)));
            sum = 0.0;
            inHop = 0;
        }
    }
    if (inHop > 32) loudest = std::max(loudest, std::sqrt(sum / double(inHop)));
    return loudest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (loadKnownState(), true);
    (void)ready;
    const std::filesystem::path file = fuzz::scratch().path("input.wav");
    fuzz::writeBytes(file, data, size);

    const fuzz::AudioSnapshot before = fuzz::audioSnapshot();
    const bool ok = loadWav(file.wstring(), kAudioFps);
    fuzz::checkAudioStatus();
    const std::wstring status = getAudioState().audioStatus;
    if (!ok) {
        FUZZ_CHECK(fuzz::audioSnapshot() == before, "a refused WAV changed the audio state");
        return 0;
    }

    // The format the status names.
    unsigned bits = 0, channels = 0, rate = 0;
    wchar_t kind[8] = {};
    FUZZ_CHECK(std::swscanf(status.c_str(), L"%u-bit %7ls %u ch, %u Hz", &bits, kind, &channels, &rate) == 4,
               "status does not name the format");
    const bool isFloat = std::wstring(kind) == L"float,";
    FUZZ_CHECK(isFloat || std::wstring(kind) == L"PCM,", "unknown sample kind in the status");
    FUZZ_CHECK(channels >= 1 && channels <= 8 && rate >= 4000 && rate <= 384000 &&
                   (bits == 8 || bits == 16 || bits == 24 || bits == 32) && (!isFloat || bits == 32),
               "a format outside what the reader accepts loaded");

    uint64_t dataPos = 0, dataBytes = 0;
    FUZZ_CHECK(size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0,
               "a file that is not RIFF WAVE loaded");
    FUZZ_CHECK(findData(data, size, dataPos, dataBytes), "a file without a data chunk loaded");
    const uint64_t frameBytes = uint64_t(bits / 8) * channels;
    const uint64_t frames = dataBytes / frameBytes;
    const AudioEnvelopeState& a = getAudioState();
    FUZZ_CHECK(a.audioWavLoaded && a.audioRate == float(kAudioFps), "flag or rate not set");
    FUZZ_CHECK(a.audioDuration == float(double(frames) / double(rate)),
               "duration is not the " + std::to_string(frames) + " frames in the data chunk");
    const uint64_t hop = std::max<uint64_t>(64, rate / kAudioFps);
    const uint64_t values = frames / hop + (frames % hop > 32 ? 1 : 0);
    FUZZ_CHECK(a.audioEnvelope.size() == values, "envelope of " + std::to_string(a.audioEnvelope.size()) +
                                                     " values for " + std::to_string(frames) + " frames");
    float top = 0.f;
    for (float v : a.audioEnvelope) {
        FUZZ_CHECK(v >= 0.f && v <= 1.f, "an envelope value outside [0, 1]");
        top = std::max(top, v);
    }
    // 1 unless the loudest level is under the floor, which then divides the levels instead of the
    // peak. The target's levels and the reader's may differ in the last bits: a level within a
    // millionth of the floor may go either way.
    constexpr double kFloor = 0.000001;
    const double loudest = loudestLevel(data + dataPos, frames, channels, bits, isFloat, rate, hop);
    if (loudest >= kFloor * (1 + 1e-6))
        FUZZ_CHECK(top == 1.f, "the envelope's largest value is " + std::to_string(top) + ", not 1");
    else if (loudest <= kFloor * (1 - 1e-6))
        FUZZ_CHECK(top < 1.f, "a near-silent file's envelope reaches 1");

    // The same samples as a plain file give the same envelope.
    const fuzz::AudioSnapshot loaded = fuzz::audioSnapshot();
    const std::string plain = fuzz::plainWav(isFloat ? 3 : 1, uint16_t(channels), rate, uint16_t(bits),
                                             data + dataPos, size_t(frames * frameBytes));
    const std::filesystem::path copy = fuzz::scratch().path("plain.wav");
    fuzz::writeBytes(copy, plain.data(), plain.size());
    FUZZ_CHECK(loadWav(copy.wstring(), kAudioFps), "the samples rewritten as a plain WAV do not load");
    FUZZ_CHECK(fuzz::audioSnapshot() == loaded && getAudioState().audioStatus == status,
               "the samples rewritten as a plain WAV load differently");
    loadKnownState();
    return 0;
}
