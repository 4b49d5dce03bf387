#pragma once
// Shared pieces of the audio fuzz targets (WAV and CSV): the frame rate they load at, the audio
// state a refused file must leave as it was, and a writer of plain WAV files.
#include <string>
#include <vector>

#include "fluid/files/audio_input.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

constexpr int kAudioFps = 30;

// The audio state a reader changes (the status aside, which says why a file was refused).
struct AudioSnapshot {
    std::vector<float> envelope;
    float duration, rate;
    bool wav;
    bool operator==(const AudioSnapshot&) const = default;
};

inline AudioSnapshot audioSnapshot() {
    const AudioEnvelopeState& a = getAudioState();
    return {a.audioEnvelope, a.audioDuration, a.audioRate, a.audioWavLoaded};
}

// A reader's status: present and within its limit, loaded or not.
inline void checkAudioStatus() {
    const std::wstring& status = getAudioState().audioStatus;
    FUZZ_CHECK(!status.empty() && status.size() <= kAudioStatusMaxChars, "status missing or too long");
}

inline void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A plain WAV file: RIFF, a format chunk of 16 bytes (tag 1 PCM or 3 float), the data chunk.
inline std::string plainWav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                            const uint8_t* samples, size_t bytes) {
    std::string fmt, s = "RIFF";
    put16(fmt, tag);
    put16(fmt, channels);
    put32(fmt, rate);
    put32(fmt, rate * channels * (bits / 8u));
    put16(fmt, channels * (bits / 8u));
    put16(fmt, bits);
    put32(s, uint32_t(4 + 8 + fmt.size() + 8 + bytes + (bytes & 1)));
    s += "WAVEfmt ";
    put32(s, uint32_t(fmt.size()));
    s += fmt + "data";
    put32(s, uint32_t(bytes));
    s.append(reinterpret_cast<const char*>(samples), bytes);
    if (bytes & 1) s += '\0';
    return s;
}

}  // namespace fuzz
