// The process-wide audio envelope.
#include "fluid/object/audio_envelope.h"

namespace {
AudioEnvelopeState g_audio;
}

const AudioEnvelopeState& getAudioState() {
    return g_audio;
}

AudioEnvelopeState& writableAudioState() {
    return g_audio;
}

void clearAudioInput() {
    g_audio = AudioEnvelopeState();
}

bool hasAudioEnvelope() {
    return !g_audio.audioEnvelope.empty();
}

float audioEnvelopeAt(int32_t frame) {
    const int64_t n = int64_t(g_audio.audioEnvelope.size());
    if (n == 0) return 0.f;
    // The remainder keeps the dividend's sign, so with 10 values frame -1 gives -1 here and 9
    // after the next line, and frame 23 gives 3.
    int64_t i = int64_t(frame) % n;
    if (i < 0) i += n;
    return g_audio.audioEnvelope[size_t(i)];
}
