#pragma once
// The audio envelope: one value in [0, 1] per animation frame, held in process-wide state. The
// WAV and spectrum-CSV readers (fluid/files/audio_input.h) fill it; the frame evaluation's audio
// link reads it. It lives with the scene object, below the readers, so that the evaluation reads
// it without reaching up into the files layer. Host main thread only (no locking).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AudioEnvelopeState {
    std::vector<float> audioEnvelope;  // one value per frame, each in [0, 1]; empty = no audio
    float audioDuration = 0.f;         // seconds of the loaded WAV, 0 when none
    float audioRate = 0.f;             // WAV: the frame rate; CSV: source rows per second
    bool audioWavLoaded = false;       // a WAV is loaded (its duration is known)
    std::wstring audioStatus;          // the readers' last result, at most 127 characters
};

// Longest `audioStatus`, in characters (the panel's buffer holds 128 with the terminator).
constexpr size_t kAudioStatusMaxChars = 127;

// The process-wide audio state.
const AudioEnvelopeState& getAudioState();
// The same, for the readers that replace it.
AudioEnvelopeState& writableAudioState();

// True when an envelope is loaded.
bool hasAudioEnvelope();
// The envelope value of `frame`, wrapping around the envelope's length in both directions (frame -1
// is the last value); 0 when no envelope is loaded.
float audioEnvelopeAt(int32_t frame);

// Empties the audio state (no envelope, no WAV, empty status).
void clearAudioInput();
