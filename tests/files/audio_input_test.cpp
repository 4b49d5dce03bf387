/*
 * Checks how loadWav and loadDspCsv fill the shared audio state: the envelope, its rate, the
 * duration, a status line and the WAV-loaded flag, all read back through getAudioState. WAV files
 * are built byte by byte with little-endian helpers (chunk, riff, fmtBody, dataBody). The results
 * are compared with referenceEnvelope, which works out the expected envelope from the samples on
 * its own. Each fixture clears the state before and after every test. Each failing load must leave
 * the earlier envelope in place. Most inputs are also passed to exportCase for a fuzz corpus.
 */
#include "fluid/files/audio_input.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>

#include "files_test_helper.h"
#include "fuzz/corpus_export.h"
#include "platform/max/interface.h"

using files_test::writeFile;

namespace {

// ---- WAV files made in the test ---------------------------------------------------------------

void put16(std::string& s, uint32_t v) {
    // Little-endian: the low byte goes first, so 0x1234 is written as 0x34, 0x12.
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    // The low half is written first, so the whole 32-bit value stays little-endian.
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// The declared size may differ from the body length, so tests can write headers that claim more
// data than the file holds.
std::string chunk(const char id[4], const std::string& body, uint32_t declaredSize) {
    std::string s(id, 4);
    put32(s, declaredSize);
    s += body;
    // An odd body gets a pad byte that the declared size does not count, as RIFF chunks require.
    if (body.size() & 1) s += '\0';
    return s;
}
std::string chunk(const char id[4], const std::string& body) {
    return chunk(id, body, uint32_t(body.size()));
}
std::string riff(const std::string& chunks) {
    std::string s = "RIFF";
    // The RIFF size counts the four bytes of "WAVE" plus the chunks, not the 8-byte RIFF header
    // itself.
    put32(s, uint32_t(4 + chunks.size()));
    return s + "WAVE" + chunks;
}

struct WavLayout {
    uint16_t tag = 1;  // 1 PCM, 3 float
    uint16_t channels = 1;
    uint32_t rate = 48000;
    uint16_t bits = 16;
    bool extensible = false;  // tag 0xFFFE with the real tag in the sub-format
};

std::string fmtBody(const WavLayout& f) {
    std::string s;
    put16(s, f.extensible ? 0xFFFE : f.tag);
    put16(s, f.channels);
    put32(s, f.rate);
    // Byte rate = rate × channels × bytes per sample; for the defaults this is 48000 × 1 × 2 =
    // 96000.
    put32(s, f.rate * f.channels * f.bits / 8);
    put16(s, f.channels * f.bits / 8);
    put16(s, f.bits);
    if (f.extensible) {
        // 22 = 2 (valid bits) + 4 (channel mask) + 16 (sub-format: the 2-byte tag and the 14-byte
        // tail).
        put16(s, 22);      // extension size
        put16(s, f.bits);  // valid bits
        put32(s, 0);       // channel mask
        put16(s, f.tag);   // sub-format: the tag, then the fixed GUID tail
        s += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return s;
}

// Encodes one sample in [-1, 1] (float files store the value as given).
void putSample(std::string& s, const WavLayout& f, double v) {
    // Float samples are stored unclamped as their raw bits, so NaN and infinities reach the file.
    if (f.tag == 3) {
        float x = float(v);
        uint32_t u;
        std::memcpy(&u, &x, 4);
        put32(s, u);
        return;
    }
    const double c = std::clamp(v, -1.0, 1.0);
    switch (f.bits) {
        case 8:
            // 8-bit samples are unsigned with 128 as zero: 0.5 gives 64 + 128 = 192, and 1.0 gives
            // 256, which is held at 255.
            s += char(uint8_t(std::clamp(std::lround(c * 128.0) + 128, 0L, 255L)));
            break;
        case 16:
            // 1.0 rounds to 32768, which does not fit and is held at 32767; 0.5 gives 16384.
            put16(s, uint16_t(int16_t(std::clamp(std::lround(c * 32768.0), -32768L, 32767L))));
            break;
        case 24: {
            // Only the low three bytes of the two's-complement value are written: −0.5 gives
            // −4194304, stored as 00 00 C0.
            uint32_t u = uint32_t(int32_t(std::clamp(std::lround(c * 8388608.0), -8388608L, 8388607L)));
            s += char(u & 0xFF);
            s += char((u >> 8) & 0xFF);
            s += char((u >> 16) & 0xFF);
            break;
        }
        default:
            // llround is used because 2^31 does not fit a 32-bit long.
            put32(s,
                  uint32_t(int32_t(std::clamp(std::llround(c * 2147483648.0), -2147483648LL, 2147483647LL))));
    }
}

// channels[c][i]: sample i of channel c.
std::string dataBody(const WavLayout& f, const std::vector<std::vector<double>>& channels) {
    std::string s;
    // Samples are interleaved frame by frame; channel 0 sets the length, so every channel needs at
    // least that many samples.
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (uint16_t c = 0; c < f.channels; ++c) putSample(s, f, channels[c][i]);
    return s;
}

std::string makeWav(const WavLayout& f, const std::vector<std::vector<double>>& channels) {
    return riff(chunk("fmt ", fmtBody(f)) + chunk("data", dataBody(f, channels)));
}

// The envelope as the reader's contract defines it, computed here from the formula: one-pole
// low-pass with a = (1/rate) / (1/rate + 0.001136821), root mean square per hop, a remainder of more
// than 32 samples as one more value (its own root mean square), divided by the largest value.
std::vector<double> referenceEnvelope(const std::vector<double>& mono, double rate, int fps) {
    // One value per hop of rate / fps samples, but never fewer than 64: 48000 / 30 gives 1,600.
    const int hop = std::max(64, int(rate / fps));
    // At 48 kHz, 1/rate ≈ 2.083e-5, so a ≈ 2.083e-5 / 1.158e-3 ≈ 0.018 per sample.
    const double a = (1.0 / rate) / ((1.0 / rate) + 0.001136821);
    std::vector<double> env;
    double y = 0, sum = 0;
    int count = 0;
    for (double x : mono) {
        // The filter starts at zero, so the first hop of a steady signal reads lower than later
        // hops.
        y += a * (x - y);
        sum += y * y;
        if (++count == hop) {
            env.push_back(std::sqrt(sum / hop));
            sum = 0;
            count = 0;
        }
    }
    // A tail of more than 32 samples adds a value: 16,500 samples at a hop of 320 leave 180, so 52
    // values.
    if (count > 32) env.push_back(std::sqrt(sum / count));
    // The floor keeps an all-silent signal at all zeros instead of dividing by zero.
    double top = 0.000001;
    for (double v : env) top = std::max(top, v);
    for (double& v : env) v = std::clamp(v / top, 0.0, 1.0);
    return env;
}

// The signal as a 16-bit file stores it.
std::vector<double> quantised16(std::vector<double> s) {
    // Samples are rounded to 16-bit steps so the reference sees the stored values when tolerances
    // are tight.
    for (double& v : s) v = double(std::clamp(std::lround(v * 32768.0), -32768L, 32767L)) / 32768.0;
    return s;
}

// A test signal with negative and positive parts, changing loudness and silence.
std::vector<double> testSignal(size_t n, double rate) {
    std::vector<double> s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // Loudness falls in thirds from 0.6 to 0.2 to 0, and the first 900 of every 4,000 samples
        // are shifted down by 0.25, so even the silent third has a level.
        const double loud = i < n / 3 ? 0.6 : (i < 2 * n / 3 ? 0.2 : 0.0);
        s[i] = loud * std::sin(2 * std::numbers::pi * 55.0 * t) - (i % 4000 < 900 ? 0.25 : 0.0);
    }
    return s;
}

std::vector<float> envelope() {
    return getAudioState().audioEnvelope;
}

void expectNear(const std::vector<float>& got, const std::vector<double>& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "value " << i;
}

}  // namespace

class AudioInputTest : public files_test::TempDir {
protected:
    // The audio state is shared across tests, so it is cleared on both sides of each test.
    void SetUp() override {
        TempDir::SetUp();
        clearAudioInput();
    }
    void TearDown() override {
        clearAudioInput();
        TempDir::TearDown();
    }
    // Loads a good 2-value envelope so that failures can be checked to leave it in place.
    void loadKnownEnvelope() {
        WavLayout f;
        f.rate = 8000;
        // At 8 kHz and 2 fps the hop is 4,000, so the first half (0.25) and second half (0.75)
        // give one value each.
        std::vector<double> s(8000, 0.25);
        for (size_t i = 4000; i < s.size(); ++i) s[i] = 0.75;
        writeFile(path("known.wav"), makeWav(f, {s}));
        // The exported case holds only samples 3000 to 5000, around the step; the loaded file is
        // the full one.
        fuzz_corpus::exportCase("wav", "two values",
                                makeWav(f, {std::vector<double>(s.begin() + 3000, s.begin() + 5000)}));
        ASSERT_TRUE(loadWav(wpath("known.wav"), 2));
        ASSERT_EQ(envelope().size(), 2u);
    }
};

TEST_F(AudioInputTest, ConstantHalfLevelMatchesTheFormula) {
    // 16-bit mono, 48 kHz, 4,800 samples at 0.5, 30 fps: hop 1,600, three values.
    WavLayout f;
    std::vector<double> s(4800, 0.5);
    writeFile(path("half.wav"), makeWav(f, {s}));
    // 4,800 samples at a hop of 1,600 give exactly three values and no tail; the duration is 4800
    // / 48000 = 0.1 s.
    ASSERT_TRUE(loadWav(wpath("half.wav"), 30));
    expectNear(envelope(), referenceEnvelope(s, 48000, 30), 1e-6);
    EXPECT_LT(envelope()[0], 0.99f);  // the low-pass is still rising in the first hop
    // The filter has settled by the third hop, so this is the peak and normalises to 1.
    EXPECT_FLOAT_EQ(envelope()[2], 1.f);
    const AudioEnvelopeState& st = getAudioState();
    EXPECT_FLOAT_EQ(st.audioDuration, 0.1f);
    EXPECT_FLOAT_EQ(st.audioRate, 30.f);
    EXPECT_TRUE(st.audioWavLoaded);
    EXPECT_EQ(st.audioStatus, L"16-bit PCM, 1 ch, 48000 Hz");
    EXPECT_TRUE(hasAudioEnvelope());
}

TEST_F(AudioInputTest, LevelsAreNormalisedByThePeakOrTheFloor) {
    // The envelope is divided by its largest level, but never by less than 0.000001: a loud file
    // peaks at 1, a near-silent one (a single sample of 1 LSB in 16 bits) keeps its peak below 1.
    struct Case {
        const char* what;
        std::vector<double> samples;
        bool peakIsOne;
    };
    std::vector<double> lsb(4800, 0.0);
    // One 16-bit step; after filtering and RMS its level is far below 1e-6, so the floor divides
    // it.
    lsb[100] = 1.0 / 32768.0;
    const Case cases[] = {
        {"constant half level", std::vector<double>(4800, 0.5), true},
        {"one sample of 1 LSB", lsb, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WavLayout f;
        const std::string bytes = makeWav(f, {c.samples});
        fuzz_corpus::exportCase("wav", c.what, bytes);
        writeFile(path("level.wav"), bytes);
        ASSERT_TRUE(loadWav(wpath("level.wav"), 30));
        const std::vector<double> want = referenceEnvelope(c.samples, 48000, 30);
        const std::vector<float> got = envelope();
        expectNear(got, want, 1e-6);
        const float peak = *std::max_element(got.begin(), got.end());
        if (c.peakIsOne) {
            EXPECT_FLOAT_EQ(peak, 1.0f);
        } else {
            EXPECT_GT(peak, 0.0f);
            EXPECT_LT(peak, 1.0f);
        }
    }
}

TEST_F(AudioInputTest, EveryDepthAndLayoutGivesTheSameEnvelope) {
    const double rate = 8000;
    const std::vector<double> mono = testSignal(8000 * 2 + 500, rate);  // ends with a remainder
    // Stereo: the channels differ but their mean is the mono signal.
    std::vector<double> left(mono.size()), right(mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        const double d = 0.15 * std::cos(double(i) * 0.37);
        left[i] = mono[i] + d;
        right[i] = mono[i] - d;
    }
    // One reference serves every case because each layout stores the same signal.
    const std::vector<double> want = referenceEnvelope(mono, rate, 25);
    struct Case {
        uint16_t tag, bits, channels;
        bool extensible;
        double tol;
        const wchar_t* status;
    };
    // Tolerances follow the storage step against the unquantised reference: coarse for 8-bit,
    // tighter for 16-bit, tightest for 24 and 32 bits and float.
    const Case cases[] = {
        {1, 8, 1, false, 0.03, L"8-bit PCM, 1 ch, 8000 Hz"},
        {1, 8, 2, false, 0.03, L"8-bit PCM, 2 ch, 8000 Hz"},
        {1, 16, 1, false, 2e-4, L"16-bit PCM, 1 ch, 8000 Hz"},
        {1, 16, 2, false, 2e-4, L"16-bit PCM, 2 ch, 8000 Hz"},
        {1, 24, 1, false, 1e-5, L"24-bit PCM, 1 ch, 8000 Hz"},
        {1, 24, 2, false, 1e-5, L"24-bit PCM, 2 ch, 8000 Hz"},
        {1, 32, 1, false, 1e-5, L"32-bit PCM, 1 ch, 8000 Hz"},
        {1, 32, 2, true, 1e-5, L"32-bit PCM, 2 ch, 8000 Hz"},
        {3, 32, 1, false, 1e-5, L"32-bit float, 1 ch, 8000 Hz"},
        {3, 32, 2, true, 1e-5, L"32-bit float, 2 ch, 8000 Hz"},
        {1, 16, 2, true, 2e-4, L"16-bit PCM, 2 ch, 8000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit tag " + std::to_string(c.tag) + " ch " +
                     std::to_string(c.channels) + (c.extensible ? " extensible" : ""));
        WavLayout f;
        f.tag = c.tag;
        f.bits = c.bits;
        f.channels = c.channels;
        f.rate = uint32_t(rate);
        f.extensible = c.extensible;
        std::vector<std::vector<double>> ch = c.channels == 1 ? std::vector<std::vector<double>>{mono}
                                                              : std::vector<std::vector<double>>{left, right};
        writeFile(path("x.wav"), makeWav(f, ch));
        ASSERT_TRUE(loadWav(wpath("x.wav"), 25))
            << std::string(getAudioState().audioStatus.begin(), getAudioState().audioStatus.end());
        expectNear(envelope(), want, c.tol);
        EXPECT_EQ(getAudioState().audioStatus, c.status);
    }
}

TEST_F(AudioInputTest, TwentyFourBitSamplesAreSignExtended) {
    WavLayout f;
    f.rate = 8000;
    f.bits = 24;
    std::vector<double> s(8000);
    // At 2 fps the hop is 4,000, so each half makes one value; the second should read near 0.25 /
    // 0.5.
    for (size_t i = 0; i < s.size(); ++i) s[i] = i < 4000 ? -0.5 : -0.25;
    writeFile(path("neg.wav"), makeWav(f, {s}));
    ASSERT_TRUE(loadWav(wpath("neg.wav"), 2));
    // Read as unsigned, -0.25 would look louder than -0.5 (about 1.75 against 1.5).
    expectNear(envelope(), referenceEnvelope(s, 8000, 2), 1e-6);
    EXPECT_LT(envelope()[1], 0.6f);
}

TEST_F(AudioInputTest, NonFiniteFloatSamplesCountAsZero) {
    WavLayout f;
    f.tag = 3;
    f.bits = 32;
    f.rate = 8000;
    std::vector<double> clean = testSignal(8000, 8000), dirty = clean;
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    // Every 97th sample becomes NaN, +inf or −inf in turn, while the reference holds zero there.
    for (size_t i = 0; i < clean.size(); i += 97) {
        clean[i] = 0.0;
        dirty[i] = bad[(i / 97) % 3];
    }
    writeFile(path("dirty.wav"), makeWav(f, {dirty}));
    ASSERT_TRUE(loadWav(wpath("dirty.wav"), 10));
    for (float v : envelope()) EXPECT_TRUE(std::isfinite(v));
    expectNear(envelope(), referenceEnvelope(clean, 8000, 10), 1e-5);
}

TEST_F(AudioInputTest, ChunkWalkEdgeCases) {
    WavLayout f;
    f.rate = 8000;
    const std::vector<double> s = testSignal(4000, 8000);
    const std::string fmt = chunk("fmt ", fmtBody(f));
    const std::string data = dataBody(f, {s});
    // Quantised because every case here must match within 1e-6.
    const std::vector<double> want = referenceEnvelope(quantised16(s), 8000, 30);
    // Ten thousand empty and odd-sized chunks (80 KB of headers) before the format: the walk reads
    // its headers through a 64 KB window, and headers cross the window's end.
    std::string manyChunks;
    // Empty chunks take 8 bytes and the "pad " ones 10 with their pad byte: 8,571 × 8 + 1,429 × 10
    // = 82,858 bytes.
    for (int i = 0; i < 10000; ++i) manyChunks += i % 7 ? chunk("junk", "") : chunk("pad ", "x");
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Besides long chunk runs, the cases cover data before the format chunk and data sizes past
    // the end of the file, which must read only what is there.
    const Case cases[] = {
        {"many tiny chunks before the format", riff(manyChunks + fmt + chunk("data", data))},
        {"many tiny chunks between format and data", riff(fmt + manyChunks + chunk("data", data))},
        {"zero-size chunk before the format", riff(chunk("LIST", "") + fmt + chunk("data", data))},
        {"odd-sized chunk with its pad byte", riff(chunk("junk", "abc") + fmt + chunk("data", data))},
        {"data before the format", riff(chunk("data", data) + fmt)},
        {"streamed: data size past the end", riff(fmt + chunk("data", data, 0xFFFFFFFFu))},
        {"data size past the end by one sample", riff(fmt + chunk("data", data, uint32_t(data.size() + 1)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that each case must load on its own and not pass on the previous result.
        clearAudioInput();
        writeFile(path("walk.wav"), c.bytes);
        fuzz_corpus::exportCase("wav", c.what, c.bytes);
        ASSERT_TRUE(loadWav(wpath("walk.wav"), 30));
        expectNear(envelope(), want, 1e-6);
    }
}

TEST_F(AudioInputTest, MalformedFilesFailCleanlyAndKeepTheEnvelope) {
    loadKnownEnvelope();
    const std::vector<float> before = envelope();
    const float durationBefore = getAudioState().audioDuration;

    // Builds a file whose format chunk has one edited field, followed by 2,000 zero bytes of data.
    auto withFormat = [](std::function<void(WavLayout&)> edit) {
        WavLayout f;
        f.rate = 8000;
        edit(f);
        std::string data(2000, '\0');
        return riff(chunk("fmt ", fmtBody(f)) + chunk("data", data));
    };
    WavLayout good;
    good.rate = 8000;
    const std::string goodFmt = chunk("fmt ", fmtBody(good));
    // The header still declares 16 bytes; with this chunk last, its body runs past the end of the
    // file.
    std::string shortFmt = goodFmt.substr(0, 8 + 10);  // fmt body cut to 10 bytes
    std::string extShort = fmtBody(good);
    // The extensible tag 0xFFFE in little-endian order.
    extShort[0] = '\xFE';
    extShort[1] = '\xFF';  // extensible tag but only 16 bytes: the sub-format is missing
    std::string hugeFmt = "fmt ";
    // A declared size near 4 GiB that the file cannot hold.
    put32(hugeFmt, 0xFFFFFFF0u);
    hugeFmt += fmtBody(good);

    struct Case {
        const char* what;
        std::string bytes;
        std::wstring status;
    };
    // Statuses must match exactly. An extensible tag without a sub-format is reported as format
    // 65534, and 3999 Hz fails while 4000 Hz loads in other tests.
    const Case cases[] = {
        {"empty file", "", L"not a RIFF file"},
        {"three bytes", "RIF", L"not a RIFF file"},
        {"not RIFF", "RIFX" + std::string(40, '\0'), L"not a RIFF file"},
        {"truncated header", "RIFF\x10\x00", L"truncated WAV header"},
        {"RIFF without WAVE", "RIFF" + std::string(4, '\0') + "AVI ", L"RIFF file is not WAVE"},
        {"no chunks", riff(""), L"no data chunk in WAV"},
        {"chunk header cut short", riff(goodFmt + "dat"), L"no data chunk in WAV"},
        {"format chunk past the end", riff(hugeFmt), L"no data chunk in WAV"},
        {"format body cut short", riff(chunk("data", std::string(100, '\0')) + shortFmt),
         L"no fmt chunk in WAV"},
        {"no format chunk", riff(chunk("data", std::string(100, '\0'))), L"no fmt chunk in WAV"},
        {"compressed", withFormat([](WavLayout& f) { f.tag = 2; }),
         L"compressed WAV (format 2) - save as PCM"},
        {"extensible without sub-format",
         riff(chunk("fmt ", extShort) + chunk("data", std::string(2000, '\0'))),
         L"compressed WAV (format 65534) - save as PCM"},
        {"zero channels", withFormat([](WavLayout& f) { f.channels = 0; }), L"unsupported channel count (0)"},
        {"nine channels", withFormat([](WavLayout& f) { f.channels = 9; }), L"unsupported channel count (9)"},
        {"zero rate", withFormat([](WavLayout& f) { f.rate = 0; }), L"odd sample rate (0 Hz)"},
        {"rate too low", withFormat([](WavLayout& f) { f.rate = 3999; }), L"odd sample rate (3999 Hz)"},
        {"huge rate", withFormat([](WavLayout& f) { f.rate = 0xFFFFFFFFu; }),
         L"odd sample rate (4294967295 Hz)"},
        {"12-bit", withFormat([](WavLayout& f) { f.bits = 12; }), L"unsupported bit depth (12-bit int)"},
        {"zero bits", withFormat([](WavLayout& f) { f.bits = 0; }), L"unsupported bit depth (0-bit int)"},
        {"64-bit float", withFormat([](WavLayout& f) {
             f.tag = 3;
             f.bits = 64;
         }),
         L"unsupported bit depth (64-bit float)"},
        {"16-bit float", withFormat([](WavLayout& f) {
             f.tag = 3;
             f.bits = 16;
         }),
         L"unsupported bit depth (16-bit float)"},
        {"empty data", riff(goodFmt + chunk("data", "")), L"WAV is too short to analyse"},
        {"huge data size, few samples", riff(goodFmt + chunk("data", std::string(300, '\x10'), 0xFFFFFFFFu)),
         L"WAV is too short to analyse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path("bad.wav"), c.bytes);
        fuzz_corpus::exportCase("wav", c.what, c.bytes);
        EXPECT_FALSE(loadWav(wpath("bad.wav"), 30));
        EXPECT_EQ(getAudioState().audioStatus, c.status);
        // A failed load keeps the earlier envelope, duration and WAV-loaded flag.
        EXPECT_EQ(envelope(), before);
        EXPECT_EQ(getAudioState().audioDuration, durationBefore);
        EXPECT_TRUE(getAudioState().audioWavLoaded);
    }
    // A file that does not exist, a folder and an empty path all fail to open.
    for (const std::wstring& missing : {wpath("does_not_exist.wav"), dir_.wstring(), std::wstring()}) {
        EXPECT_FALSE(loadWav(missing, 30));
        EXPECT_EQ(getAudioState().audioStatus, L"cannot open file");
        EXPECT_EQ(envelope(), before);
    }
}

TEST_F(AudioInputTest, ShortFileMakesOnlyARemainderValue) {
    // 100 samples at 4,000 Hz and 30 fps: hop 133, so only the remainder makes a value.
    WavLayout f;
    f.rate = 4000;
    f.bits = 8;
    // hasAudioEnvelope stays false because SetUp cleared the state and this load fails.
    writeFile(path("short.wav"), makeWav(f, {std::vector<double>(100, 0.5)}));
    EXPECT_FALSE(loadWav(wpath("short.wav"), 30));
    EXPECT_EQ(getAudioState().audioStatus, L"WAV is too short to analyse");
    EXPECT_FALSE(hasAudioEnvelope());
}

TEST_F(AudioInputTest, HopAndFrameRateRules) {
    // 48 kHz stereo, 16,000 frames: 30 fps gives a hop of 1,600 (10 values); a frame rate below 1
    // counts as 30; a very high rate is held at a hop of 64.
    WavLayout f;
    f.channels = 2;
    std::vector<double> s(16000, 0.3);
    writeFile(path("st.wav"), makeWav(f, {s, s}));
    ASSERT_TRUE(loadWav(wpath("st.wav"), 30));
    EXPECT_EQ(envelope().size(), 10u);
    EXPECT_EQ(getAudioState().audioStatus, L"16-bit PCM, 2 ch, 48000 Hz");
    // A frame rate of 0 is treated as 30, so the count and rate match the first load.
    ASSERT_TRUE(loadWav(wpath("st.wav"), 0));
    EXPECT_EQ(envelope().size(), 10u);
    EXPECT_FLOAT_EQ(getAudioState().audioRate, 30.f);
    // 48000 / 1000 = 48 is below the minimum, so the hop is 64: 16,000 / 64 = 250.
    ASSERT_TRUE(loadWav(wpath("st.wav"), 1000));
    EXPECT_EQ(envelope().size(), 250u);  // 16,000 / 64
}

TEST_F(AudioInputTest, HostFrameRateIsUsed) {
    // 8,000 samples at 8 kHz: 25 fps gives a hop of 320 (25 values), 40 fps a hop of 200 (40).
    WavLayout f;
    f.rate = 8000;
    writeFile(path("one.wav"), makeWav(f, {testSignal(8000, 8000)}));
    const int before = GetFrameRate();
    SetFrameRate(25);
    // Without a frame rate argument, loadWav takes the host rate from GetFrameRate.
    EXPECT_TRUE(loadWav(wpath("one.wav")));
    EXPECT_EQ(envelope().size(), 25u);
    EXPECT_FLOAT_EQ(getAudioState().audioRate, 25.f);
    SetFrameRate(40);
    EXPECT_TRUE(loadWav(wpath("one.wav")));
    EXPECT_EQ(envelope().size(), 40u);
    // A CSV after it is resampled to the WAV's second at the host rate.
    writeFile(path("rows.csv"), "1\n2\n3\n");
    EXPECT_TRUE(loadDspCsv(wpath("rows.csv")));
    EXPECT_EQ(envelope().size(), 40u);
    // The host rate is put back so later tests see the earlier value.
    SetFrameRate(before);
}

TEST_F(AudioInputTest, EnvelopeLookupWraps) {
    // With no envelope, any lookup reads 0.
    EXPECT_EQ(audioEnvelopeAt(0), 0.f);
    EXPECT_FALSE(hasAudioEnvelope());
    // 300 values: a CSV of 300 rows without a WAV, row r holding r + 1.
    std::string csv;
    for (int r = 0; r < 300; ++r) csv += std::to_string(r + 1) + "\n";
    writeFile(path("ramp.csv"), csv);
    ASSERT_TRUE(loadDspCsv(wpath("ramp.csv"), 30));
    ASSERT_EQ(envelope().size(), 300u);
    // Lookups wrap modulo the length, with negatives counting back from the end: −1 gives 299, 601
    // gives 1.
    EXPECT_FLOAT_EQ(audioEnvelopeAt(-1), envelope().back());
    EXPECT_FLOAT_EQ(audioEnvelopeAt(300), envelope().front());
    EXPECT_FLOAT_EQ(audioEnvelopeAt(-301), envelope().back());
    EXPECT_FLOAT_EQ(audioEnvelopeAt(601), envelope()[1]);
    // The expected index is computed in 64 bits so that taking the remainder of INT_MIN cannot
    // overflow.
    EXPECT_FLOAT_EQ(audioEnvelopeAt(INT_MIN), envelope()[size_t(((int64_t(INT_MIN) % 300) + 300) % 300)]);
    EXPECT_FLOAT_EQ(audioEnvelopeAt(INT_MAX), envelope()[size_t(int64_t(INT_MAX) % 300)]);
}

// Averages the first max(1, bands / 4) bands from the given column. With no bands left it takes
// the last value, and the result is held between 0 and the largest float.
TEST(AudioBandAverage, LowestQuarterOfTheBands) {
    EXPECT_FLOAT_EQ(bandAverage({}, 0), 0.f);
    EXPECT_FLOAT_EQ(bandAverage({0.5}, 1), 0.5f);                       // nothing left: the last value
    EXPECT_FLOAT_EQ(bandAverage({0.5, -2.0}, 2), 0.f);                  // ... never below 0
    EXPECT_FLOAT_EQ(bandAverage({4, 8, 1, 1, 1, 1, 1, 1}, 0), 6.f);     // m = 2
    EXPECT_FLOAT_EQ(bandAverage({9, -4, 2, 1}, 1), 0.f);                // m = max(1, 3 / 4) = 1, max(0, -4)
    EXPECT_FLOAT_EQ(bandAverage({9, 3, 5, 7, 1, 1, 1, 1, 1}, 1), 4.f);  // m = 2 from column 1
    EXPECT_EQ(bandAverage({1e300, 1e300}, 0), std::numeric_limits<float>::max());  // held, not infinite
    EXPECT_EQ(bandAverage({1e300, 1e300}, 2), std::numeric_limits<float>::max());
}

// ---- CSV ----------------------------------------------------------------------------------------

class CsvTest : public AudioInputTest {
protected:
    // Each load must succeed at 30 fps; the resulting envelope is returned.
    std::vector<float> load(const std::string& text) {
        writeFile(path("t.csv"), text);
        fuzz_corpus::exportCase("csv", ::testing::UnitTest::GetInstance()->current_test_info()->name(), text);
        EXPECT_TRUE(loadDspCsv(wpath("t.csv"), 30));
        return envelope();
    }
};

// Normalises the way the reader does: divide by the largest value (at least 0.000001).
std::vector<double> norm(std::vector<double> v) {
    // Mirrors the reader's normalisation, floor included.
    double top = 0.000001;
    for (double x : v) top = std::max(top, x);
    for (double& x : v) x = std::clamp(x / top, 0.0, 1.0);
    return v;
}

TEST_F(CsvTest, TimeColumnIsDetectedAndLeftOut) {
    // First column 0, 0.033, 0.067 ...: time. The bands after it are (1, 5, 5, 5) scaled by the row.
    std::string csv;
    std::vector<double> want;
    for (int r = 0; r < 10; ++r) {
        const double k = 1 + (r % 3);
        char line[128];
        // The first column rises by one frame step per row; k cycles 1, 2, 3, so the expected
        // levels are k.
        std::snprintf(line, sizeof line, "%.3f,%g,%g,%g,%g\n", r / 30.0, k, 5 * k, 5 * k, 5 * k);
        csv += line;
        want.push_back(k);  // lowest quarter of 4 bands = the first band
    }
    expectNear(load(csv), norm(want), 1e-6);
    // A CSV alone neither sets the WAV flag nor a duration.
    EXPECT_FALSE(getAudioState().audioWavLoaded);
    EXPECT_EQ(getAudioState().audioDuration, 0.f);
}

TEST_F(CsvTest, SteadyFirstColumnIsABand) {
    // Five identical first values: a band, not time.
    std::vector<float> env = load("2,8,8,8\n2,8,8,8\n2,8,8,8\n2,0,0,0\n2,8,8,8\n");
    // Four bands give m = 1, so each row's level is its first value, 2, even in the row whose
    // other bands are 0.
    expectNear(env, norm({2, 2, 2, 2, 2}), 1e-6);
}

TEST_F(CsvTest, TwoRowTableKeepsItsFirstColumn) {
    // The first values rise, but one step cannot tell time from a band.
    expectNear(load("0.2,1\n0.8,1\n"), norm({0.2, 0.8}), 1e-6);
}

TEST_F(CsvTest, NumbersAreReadWithoutLocaleOrWords) {
    struct Case {
        const char* what;
        std::string csv;
        std::vector<double> want;  // band average of each row, before normalising
    };
    // Each row is split on commas, semicolons and spaces. "9,5;0,25" becomes 9, 5, 0, 25 with
    // level 9. "-1e1" is −10 and held at 0, "7e" reads as 7, and "1e999" is skipped.
    const Case cases[] = {
        // "0,5" is two numbers, 0 and 5: rows (0, 5, 0, 25) -> lowest quarter of 4 bands = 0 ...
        {"decimal comma", "9,5;0,25\n3,5;1,25\n0,5\n", {9, 3, 0}},
        {"words are not numbers", "nan,8\ninf;6\n-inf 4\nNaN,infinity,2\n", {8, 6, 4, 2}},
        {"signs and exponents", "+3\n-1e1\n2.5e-1\n.5\n7e\n", {3, 0, 0.25, 0.5, 7}},
        {"out of range is not a number", "1e999,4\n1\n", {4, 1}},
        // Finite as a double but not as a float: held at the largest float, never infinite
        // (an infinite level made every value of the envelope NaN).
        {"beyond the float range", "1E99,9\n41\n", {std::numeric_limits<float>::max(), 41}},
        {"a BOM and stray letters",
         "\xEF\xBB\xBF"
         "a1b\nx2\n",
         {1, 2}},
        {"CR LF lines, blank lines skipped", "1\r\n\r\n\t \r\n2\r\n", {1, 2}},
        // Quieter than the floor of 0.000001: scaled by the floor, so the peak stays under 1.
        {"quiet rows below the floor", "1e-7\n5e-8\n", {1e-7, 5e-8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectNear(load(c.csv), norm(c.want), 1e-6);
    }
}

TEST_F(CsvTest, LongLineIsOneRow) {
    // A line far longer than 16,384 characters stays one row (only its first 512 numbers count).
    std::string longLine;
    // 6,000 × 9 characters = 54,000, well past 16,384 × 3.
    for (int i = 0; i < 6000; ++i) longLine += "1.000000,";
    longLine += "1\n";
    ASSERT_GT(longLine.size(), 16384u * 3);
    // The long line's first 512 numbers are all 1, so its level is 1.
    const std::vector<float> env = load("3\n" + longLine + "2\n");
    expectNear(env, norm({3, 1, 2}), 1e-6);
}

TEST_F(CsvTest, FailuresKeepTheEnvelope) {
    loadKnownEnvelope();
    const std::vector<float> before = envelope();
    std::string utf16;
    // ASCII text widened with zero bytes, as UTF-16 stores it.
    for (char c : std::string("1,2\n3,4\n5,6\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring statusStart;
    };
    const Case cases[] = {
        {"UTF-16 text", "\xFF\xFE" + utf16, L"CSV is not plain text"},
        {"one row", "1,2,3\n", L"CSV has fewer than 2 rows"},
        {"no numbers", "time,level\nfoo\n", L"CSV has fewer than 2 rows"},
        {"empty", "", L"CSV has fewer than 2 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path("bad.csv"), c.bytes);
        fuzz_corpus::exportCase("csv", c.what, c.bytes);
        EXPECT_FALSE(loadDspCsv(wpath("bad.csv"), 30));
        // Only the start of the status is checked, through rfind at position 0.
        EXPECT_EQ(getAudioState().audioStatus.rfind(c.statusStart, 0), 0u);
        EXPECT_EQ(envelope(), before);
        EXPECT_TRUE(getAudioState().audioWavLoaded);
    }
    for (const std::wstring& missing : {wpath("missing.csv"), dir_.wstring()}) {
        EXPECT_FALSE(loadDspCsv(missing, 30));
        EXPECT_EQ(getAudioState().audioStatus, L"cannot open file");
        EXPECT_EQ(envelope(), before);
    }
}

TEST_F(CsvTest, ResampledToTheLoadedWav) {
    // A 10-second WAV at 30 fps, then a CSV of 50 rows: 300 values, source rate 5 rows per second.
    WavLayout f;
    f.rate = 4000;
    f.bits = 8;
    writeFile(path("ten.wav"), makeWav(f, {testSignal(40000, 4000)}));
    ASSERT_TRUE(loadWav(wpath("ten.wav"), 30));
    // 40,000 samples at 4 kHz last 10 s, so the CSV is stretched over 10 s × 30 fps = 300 values.
    ASSERT_FLOAT_EQ(getAudioState().audioDuration, 10.f);
    std::string csv;
    std::vector<double> rows;
    for (int r = 0; r < 50; ++r) {
        const double v = 1 + (r * 7 % 11);
        csv += std::to_string(v) + "\n";
        rows.push_back(v);
    }
    const std::vector<float> env = load(csv);
    ASSERT_EQ(env.size(), 300u);
    EXPECT_FLOAT_EQ(getAudioState().audioRate, 5.f);
    EXPECT_TRUE(getAudioState().audioWavLoaded);
    EXPECT_FLOAT_EQ(getAudioState().audioDuration, 10.f);
    const std::vector<double> nr = norm(rows);
    for (size_t j : {size_t(0), size_t(1), size_t(150), size_t(298), size_t(299)}) {
        const double x = double(j) * 49.0 / 299.0;
        // Linear interpolation: value 150 sits at x ≈ 24.58 between rows 24 and 25; the cap at 48
        // keeps i + 1 in range when value 299 reaches x = 49.
        const size_t i = std::min(size_t(x), size_t(48));
        EXPECT_NEAR(env[j], nr[i] + (nr[i + 1] - nr[i]) * (x - double(i)), 1e-6) << "value " << j;
    }
    EXPECT_NEAR(env.front(), nr.front(), 1e-6);
    EXPECT_NEAR(env.back(), nr.back(), 1e-6);
}

TEST_F(CsvTest, WithoutWavRowsAreFrames) {
    const std::vector<float> env = load("1\n2\n4\n");
    // Without a WAV each row is one value, divided by the peak 4; the rate stays 0.
    expectNear(env, {0.25, 0.5, 1.0}, 1e-6);
    EXPECT_EQ(getAudioState().audioRate, 0.f);
    EXPECT_EQ(getAudioState().audioStatus, L"CSV, 3 rows");
    EXPECT_FALSE(getAudioState().audioWavLoaded);
}
