// Fuzz target of the spectrum CSV reader (loadDspCsv at 30 fps). Inputs of even length load with
// no WAV in place (the rows become the envelope), odd ones with a half-second WAV loaded (the
// rows are resampled to its 15 frames).
//
// Contract checked on every input:
// - refused: the envelope, duration, rate and WAV flag are as they were, with a reason in the
//   status (at most 127 characters);
// - loaded: the status counts the rows (at least 2, at most the lines of the file); without a WAV
//   the envelope has one value per row and the WAV's duration, rate and flag are cleared; with
//   one it has round(fps x duration) values, the duration and flag stay and the rate is the rows
//   per second; every value lies in [0, 1]; and an envelope written back as a one-column CSV
//   loads to itself bit for bit, renormalised to a peak of 1 where its peak was below it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/audio_fuzz.h"

namespace {

using fuzz::kAudioFps;

bool loadText(const char* name, const std::string& text) {
    const std::filesystem::path p = fuzz::scratch().path(name);
    fuzz::writeBytes(p, text.data(), text.size());
    return loadDspCsv(p.wstring(), kAudioFps);
}

// The state before an input: a 3-row CSV, or a half-second 8-bit WAV at 4,000 Hz.
void loadKnownState(bool withWav) {
    clearAudioInput();
    if (!withWav) {
        FUZZ_CHECK(loadText("known.csv", "1\n2\n4\n"), "the known CSV does not load");
        return;
    }
    std::vector<uint8_t> samples(2000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(128 + ((i / 50) % 2 ? 60 : -30));
    const std::string wav = fuzz::plainWav(1, 1, 4000, 8, samples.data(), samples.size());
    const std::filesystem::path p = fuzz::scratch().path("known.wav");
    fuzz::writeBytes(p, wav.data(), wav.size());
    FUZZ_CHECK(loadWav(p.wstring(), kAudioFps), "the known WAV does not load");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool withWav = size % 2 == 1;
    static int state = -1;  // the known state in place: 0 CSV, 1 WAV
    if (state != int(withWav)) {
        loadKnownState(withWav);
        state = int(withWav);
    }
    const std::filesystem::path file = fuzz::scratch().path("input.csv");
    fuzz::writeBytes(file, data, size);

    const fuzz::AudioSnapshot before = fuzz::audioSnapshot();
    const bool ok = loadDspCsv(file.wstring(), kAudioFps);
    fuzz::checkAudioStatus();
    const std::wstring status = getAudioState().audioStatus;
    if (!ok) {
        FUZZ_CHECK(fuzz::audioSnapshot() == before, "a refused CSV changed the audio state");
        return 0;
    }
    state = -1;  // the input replaced the known state

    unsigned rows = 0;
    FUZZ_CHECK(std::swscanf(status.c_str(), L"CSV, %u rows", &rows) == 1, "status does not count the rows");
    const size_t lines =
        size_t(std::count(data, data + size, uint8_t('\n'))) + (size && data[size - 1] != '\n');
    FUZZ_CHECK(rows >= 2 && rows <= lines,
               std::to_string(rows) + " rows from " + std::to_string(lines) + " lines");
    const AudioEnvelopeState& a = getAudioState();
    for (float v : a.audioEnvelope) FUZZ_CHECK(v >= 0.f && v <= 1.f, "an envelope value outside [0, 1]");
    if (withWav) {
        FUZZ_CHECK(a.audioWavLoaded && a.audioDuration == before.duration, "the WAV's duration was lost");
        FUZZ_CHECK(a.audioEnvelope.size() == size_t(std::floor(kAudioFps * double(before.duration) + 0.5)),
                   "the rows were not resampled to the WAV's frames");
        FUZZ_CHECK(a.audioRate == float(std::floor(double(rows) / double(before.duration) + 0.5)),
                   "rate is not the rows per second");
        return 0;
    }
    FUZZ_CHECK(a.audioEnvelope.size() == rows, "the envelope does not hold one value per row");
    FUZZ_CHECK(!a.audioWavLoaded && a.audioDuration == 0.f && a.audioRate == 0.f, "WAV fields not cleared");

    // Written back one value per row, the envelope loads to itself once more normalised: a file
    // whose loudest row is below the reader's floor (0.000001) loads with a peak under 1, and its
    // copy then scales up to a peak of 1 (or stays, when that peak is itself under the floor).
    const fuzz::AudioSnapshot loaded = fuzz::audioSnapshot();
    std::string text;
    double peak = 0.0;
    for (float v : loaded.envelope) {
        char line[32];
        std::snprintf(line, sizeof line, "%.9g\n", double(v));
        text += line;
        peak = std::max(peak, double(v));
    }
    fuzz::AudioSnapshot expected = loaded;
    const double top = std::max(peak, 0.000001);
    for (float& v : expected.envelope) v = float(std::clamp(double(v) / top, 0.0, 1.0));
    FUZZ_CHECK(loadText("copy.csv", text), "the envelope written back does not load");
    FUZZ_CHECK(fuzz::audioSnapshot() == expected, "the envelope written back loads differently");
    return 0;
}
