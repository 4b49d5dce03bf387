#include "fluid/files/audio_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#include "fluid/engine/failure_events.h"
#include "platform/max/interface.h"
#include "platform/win/files.h"
#include "platform/win/wide_text.h"

namespace {

// The envelope these readers replace.
AudioEnvelopeState& audio() {
    return writableAudioState();
}

template <class... Args>
void setStatus(const wchar_t* format, Args... args) {
    wchar_t buf[kAudioStatusMaxChars + 1];
    formatWide(buf, kAudioStatusMaxChars + 1, format, args...);
    audio().audioStatus = buf;
}

// Opens a file (not a folder) for binary reading.
bool openForReading(const std::wstring& path, std::ifstream& in) {
    const std::filesystem::path p = widePath(path.c_str());
    std::error_code ec;
    if (p.empty() || std::filesystem::is_directory(p, ec)) return false;
    in.open(p, std::ios::binary);
    return in.is_open();
}

int effectiveFps(int fps) {
    return fps < 1 ? 30 : fps;
}

// A level (>= 0) as a float: a level beyond the float range, which a finite double can be, is
// held at the largest float instead of becoming infinite (an infinite level would turn the whole
// normalised envelope into NaN).
float levelAsFloat(double level) {
    return float(std::min(level, double(std::numeric_limits<float>::max())));
}

// Divides by the largest value (at least 0.000001) and clamps to [0, 1].
std::vector<float> normalised(const std::vector<double>& values) {
    double top = 0.000001;
    for (double v : values) top = std::max(top, v);
    std::vector<float> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = float(std::clamp(values[i] / top, 0.0, 1.0));
    return out;
}

// ---- WAV -----------------------------------------------------------------------------------

constexpr uint16_t kWavPcm = 1;
constexpr uint16_t kWavFloat = 3;
constexpr uint16_t kWavExtensible = 0xFFFE;
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kMinRate = 4000;
constexpr uint32_t kMaxRate = 384000;
constexpr uint32_t kBlockFrames = 1024;
constexpr int kMinHop = 64;
constexpr int64_t kMinRemainder = 32;
// Time constant of the one-pole low-pass: 1 / (2 pi 140 Hz).
constexpr double kLowPassTau = 0.001136821;

uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct WavFormat {
    bool found = false;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
};

// Reads exactly n bytes at pos; false on a short read.
bool readAt(std::ifstream& in, uint64_t pos, unsigned char* dst, size_t n) {
    in.clear();
    in.seekg(std::streamoff(pos));
    if (!in) return false;
    in.read(reinterpret_cast<char*>(dst), std::streamsize(n));
    return size_t(in.gcount()) == n;
}

// The chunk walk's reads (headers and the format body, at most 40 bytes each) served from one
// 64 KB window of the file: a file of many tiny chunks costs a seek and a read per window, not per
// chunk (a megabyte of 8-byte chunks took over a second when every header was a seek).
class ChunkWindow {
public:
    explicit ChunkWindow(std::ifstream& in) : in_(in) {}
    bool read(uint64_t pos, unsigned char* dst, size_t n) {
        if (pos < start_ || pos + n > start_ + bytes_.size()) {
            bytes_.resize(kWindowBytes);
            in_.clear();
            in_.seekg(std::streamoff(pos));
            if (!in_) return false;
            in_.read(reinterpret_cast<char*>(bytes_.data()), std::streamsize(bytes_.size()));
            bytes_.resize(size_t(in_.gcount()));
            start_ = pos;
            if (n > bytes_.size()) return false;
        }
        std::memcpy(dst, bytes_.data() + (pos - start_), n);
        return true;
    }

private:
    static constexpr size_t kWindowBytes = 65536;
    std::ifstream& in_;
    std::vector<unsigned char> bytes_;
    uint64_t start_ = 0;
};

// One sample as a float in about [-1, 1]; non-finite float samples count as 0.
double decodeSample(const unsigned char* p, uint16_t bits, bool isFloat) {
    if (isFloat) {
        uint32_t u = le32(p);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return std::isfinite(f) ? double(f) : 0.0;
    }
    switch (bits) {
        case 8:
            return (int(p[0]) - 128) / 128.0;
        case 16:
            return int16_t(le16(p)) / 32768.0;
        case 24: {
            int32_t v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));
            if (v & 0x800000) v -= 0x1000000;  // sign-extend the 24-bit value
            return v / 8388608.0;
        }
        default:
            return int32_t(le32(p)) / 2147483648.0;
    }
}

}  // namespace

float bandAverage(const std::vector<double>& row, int32_t first) {
    if (row.empty()) return 0.f;
    const int64_t n = int64_t(row.size()) - first;
    if (n < 1 || first < 0) return levelAsFloat(std::max(0.0, row.back()));
    const int64_t m = std::max<int64_t>(1, n / 4);
    double sum = 0.0;
    for (int64_t k = 0; k < m; ++k) sum += std::max(0.0, row[size_t(first + k)]);
    return levelAsFloat(sum / double(m));
}

namespace {

bool readWav(const std::wstring& path, int fpsIn) {
    std::ifstream in;
    if (!openForReading(path, in)) {
        setStatus(L"cannot open file");
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff endPos = in.tellg();
    if (endPos < 0) {
        setStatus(L"cannot open file");
        return false;
    }
    const uint64_t fileLen = uint64_t(endPos);

    unsigned char header[12];
    if (fileLen < 4 || !readAt(in, 0, header, 4) || std::memcmp(header, "RIFF", 4) != 0) {
        setStatus(L"not a RIFF file");
        return false;
    }
    if (fileLen < 12 || !readAt(in, 4, header + 4, 8)) {
        setStatus(L"truncated WAV header");
        return false;
    }
    if (std::memcmp(header + 8, "WAVE", 4) != 0) {
        setStatus(L"RIFF file is not WAVE");
        return false;
    }

    // Walk the chunks. Positions are 64-bit and every chunk is checked against the file's length;
    // a chunk of size 0 is legal (the walk goes on), a chunk running past the end ends the walk.
    WavFormat fmt;
    bool haveData = false;
    uint64_t dataPos = 0, dataSize = 0;
    uint64_t pos = 12;
    ChunkWindow window(in);
    while (pos + 8 <= fileLen) {
        unsigned char ch[8];
        if (!window.read(pos, ch, 8)) break;
        const uint32_t size = le32(ch + 4);
        const uint64_t body = pos + 8;
        const uint64_t avail = std::min<uint64_t>(size, fileLen - body);
        if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
            unsigned char f[40];
            const size_t want = (size >= 40 && avail >= 40) ? 40 : 16;
            if (window.read(body, f, want)) {
                fmt.found = true;
                fmt.tag = le16(f);
                fmt.channels = le16(f + 2);
                fmt.rate = le32(f + 4);
                fmt.bits = le16(f + 14);
                // Extensible: extension size, valid bits, channel mask, then the sub-format, whose
                // first two bytes are the actual format tag.
                if (fmt.tag == kWavExtensible && want == 40) fmt.tag = uint16_t(le32(f + 24) & 0xFFFF);
            }
        } else if (std::memcmp(ch, "data", 4) == 0) {
            haveData = true;
            dataPos = body;
            dataSize = avail;  // a size past the end (a streamed file): read what is there
        }
        pos = body + uint64_t(size) + (size & 1u);
    }

    if (!haveData) {
        setStatus(L"no data chunk in WAV");
        return false;
    }
    if (!fmt.found) {
        setStatus(L"no fmt chunk in WAV");
        return false;
    }
    if (fmt.tag != kWavPcm && fmt.tag != kWavFloat) {
        setStatus(L"compressed WAV (format %u) - save as PCM", unsigned(fmt.tag));
        return false;
    }
    if (fmt.channels == 0 || fmt.channels > kMaxChannels) {
        setStatus(L"unsupported channel count (%u)", unsigned(fmt.channels));
        return false;
    }
    if (fmt.rate < kMinRate || fmt.rate > kMaxRate) {
        setStatus(L"odd sample rate (%u Hz)", unsigned(fmt.rate));
        return false;
    }
    const bool isFloat = fmt.tag == kWavFloat;
    const bool bitsOk =
        isFloat ? fmt.bits == 32 : (fmt.bits == 8 || fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32);
    if (!bitsOk) {
        setStatus(L"unsupported bit depth (%u-bit %ls)", unsigned(fmt.bits), isFloat ? L"float" : L"int");
        return false;
    }

    const int fps = effectiveFps(fpsIn);
    const int64_t hop = std::max<int64_t>(kMinHop, int64_t(fmt.rate / unsigned(fps)));
    const uint32_t bytesPerSample = fmt.bits / 8u;
    const uint32_t frameBytes = bytesPerSample * fmt.channels;
    const uint64_t sampleFrames = dataSize / frameBytes;

    std::vector<double> values;
    uint64_t framesRead = 0;
    try {
        std::vector<unsigned char> block(size_t(kBlockFrames) * frameBytes);
        const double dt = 1.0 / double(fmt.rate);
        const double a = dt / (dt + kLowPassTau);
        double y = 0.0, sum = 0.0;
        int64_t inHop = 0;
        in.clear();
        in.seekg(std::streamoff(dataPos));
        while (in && framesRead < sampleFrames) {
            const uint64_t want = std::min<uint64_t>(kBlockFrames, sampleFrames - framesRead);
            in.read(reinterpret_cast<char*>(block.data()), std::streamsize(want * frameBytes));
            const uint64_t got = uint64_t(in.gcount()) / frameBytes;  // whole sample frames only
            for (uint64_t f = 0; f < got; ++f) {
                const unsigned char* p = block.data() + f * frameBytes;
                double mono = 0.0;
                for (uint32_t c = 0; c < fmt.channels; ++c)
                    mono += decodeSample(p + c * bytesPerSample, fmt.bits, isFloat);
                mono /= double(fmt.channels);
                y += a * (mono - y);
                sum += y * y;
                if (++inHop == hop) {
                    values.push_back(std::sqrt(sum / double(hop)));
                    sum = 0.0;
                    inHop = 0;
                }
            }
            framesRead += got;
            if (got < want) break;  // the file ended early
        }
        if (inHop > kMinRemainder) values.push_back(std::sqrt(sum / double(inHop)));
    } catch (const std::bad_alloc&) {
        setStatus(L"not enough memory to analyse the WAV");
        return false;
    }

    if (values.size() < 2) {
        setStatus(L"WAV is too short to analyse");
        return false;
    }
    try {
        audio().audioEnvelope = normalised(values);
    } catch (const std::bad_alloc&) {
        setStatus(L"not enough memory to analyse the WAV");
        return false;
    }
    audio().audioDuration = float(double(framesRead) / double(fmt.rate));
    audio().audioRate = float(fps);
    audio().audioWavLoaded = true;
    setStatus(L"%u-bit %ls, %u ch, %u Hz", unsigned(fmt.bits), isFloat ? L"float" : L"PCM",
              unsigned(fmt.channels), unsigned(fmt.rate));
    return true;
}

// ---- CSV -----------------------------------------------------------------------------------

constexpr size_t kMaxNumbersPerRow = 512;

bool isSeparator(char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Parses the longest number starting at s[i] ([sign] digits [. digits] [e [sign] digits], at least
// one digit before the exponent), independent of the locale. Returns the end of the number, or i
// when no number starts there; `value` is set only when the text is a finite double.
size_t scanNumber(const std::string& s, size_t i, double& value, bool& ok) {
    ok = false;
    size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t digits = 0;
    while (j < s.size() && isDigit(s[j])) ++j, ++digits;
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && isDigit(s[j])) ++j, ++digits;
    }
    if (digits == 0) return i;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && isDigit(s[k])) {
            while (k < s.size() && isDigit(s[k])) ++k;
            j = k;
        }
    }
    const char* begin = s.data() + i + (s[i] == '+' ? 1 : 0);
    auto res = std::from_chars(begin, s.data() + j, value, std::chars_format::general);
    ok = res.ec == std::errc() && res.ptr == s.data() + j && std::isfinite(value);
    return j;
}

bool readDspCsv(const std::wstring& path, int fpsIn) {
    std::ifstream in;
    if (!openForReading(path, in)) {
        setStatus(L"cannot open file");
        return false;
    }
    std::vector<double> first, band0, band1;
    try {
        std::string line;
        std::vector<double> row;
        row.reserve(kMaxNumbersPerRow);
        // A whole line is read however long it is, so a long line stays one row.
        while (std::getline(in, line)) {
            if (line.find('\0') != std::string::npos) {
                setStatus(L"CSV is not plain text (NUL bytes, UTF-16?) - save it as UTF-8 or ANSI");
                return false;
            }
            row.clear();
            size_t i = 0;
            while (i < line.size() && row.size() < kMaxNumbersPerRow) {
                if (isSeparator(line[i])) {
                    ++i;
                    continue;
                }
                double v = 0.0;
                bool ok = false;
                size_t end = scanNumber(line, i, v, ok);
                if (end == i) {
                    ++i;  // a character that does not start a number
                    continue;
                }
                if (ok) row.push_back(v);
                i = end;
            }
            if (row.empty()) continue;
            first.push_back(row[0]);
            band0.push_back(bandAverage(row, 0));
            band1.push_back(bandAverage(row, 1));
        }
        if (in.bad()) {
            setStatus(L"cannot read file");
            return false;
        }
    } catch (const std::bad_alloc&) {
        setStatus(L"not enough memory to read the CSV");
        return false;
    }
    const size_t rows = first.size();
    if (rows < 2) {
        setStatus(L"CSV has fewer than 2 rows of numbers");
        return false;
    }

    // A first column that rises in (nearly) every step is time. Two rows are one step, too little
    // to tell time from a band, so they keep their first column.
    size_t rising = 0;
    for (size_t r = 1; r < rows; ++r) rising += first[r] > first[r - 1] ? 1 : 0;
    const bool timeColumn = rows >= 3 && rising >= (95 * (rows - 1)) / 100;
    const std::vector<double>& column = timeColumn ? band1 : band0;

    try {
        std::vector<float> values = normalised(column);
        const int fps = effectiveFps(fpsIn);
        if (audio().audioWavLoaded && audio().audioDuration > 0.01f) {
            const double duration = audio().audioDuration;
            const size_t n = size_t(std::max(2.0, std::floor(double(fps) * duration + 0.5)));
            std::vector<float> resampled(n);
            for (size_t j = 0; j < n; ++j) {
                const double x = double(j) * double(rows - 1) / double(n - 1);
                const size_t i = std::min(size_t(x), rows - 2);
                const double t = x - double(i);
                resampled[j] = float(values[i] + (values[i + 1] - values[i]) * t);
            }
            audio().audioEnvelope = std::move(resampled);
            audio().audioRate = float(std::floor(double(rows) / duration + 0.5));
        } else {
            audio().audioEnvelope = std::move(values);
            audio().audioDuration = 0.f;
            audio().audioRate = 0.f;
            audio().audioWavLoaded = false;
        }
    } catch (const std::bad_alloc&) {
        setStatus(L"not enough memory to read the CSV");
        return false;
    }
    setStatus(L"CSV, %u rows", unsigned(std::min<size_t>(rows, 0xFFFFFFFFu)));
    return true;
}

// A reader's refusal: its status text, also recorded as a failure event naming the file.
bool reportedRead(bool ok, const char* what, const std::wstring& path) {
    if (!ok) reportFailure(what, path, audio().audioStatus);
    return ok;
}

}  // namespace

bool loadWav(const std::wstring& path, int fps) {
    return reportedRead(readWav(path, fps), "LOAD MUSIC (WAV)", path);
}

bool loadDspCsv(const std::wstring& path, int fps) {
    return reportedRead(readDspCsv(path, fps), "LOAD MUSIC (spectrum CSV)", path);
}

bool loadWav(const std::wstring& path) {
    return loadWav(path, GetFrameRate());
}

bool loadDspCsv(const std::wstring& path) {
    return loadDspCsv(path, GetFrameRate());
}
