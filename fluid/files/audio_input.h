#pragma once
// Audio input: turns a WAV file or a CSV spectrum table into an envelope, one value in [0, 1] per
// animation frame, held in process-wide state that the frame evaluation reads. Runs on the host's
// main thread only (no locking).
//
// WAV: PCM 8/16/24/32-bit or 32-bit float, 1..8 channels, 4,000..384,000 Hz, plain or extensible
// format chunk. The channels are averaged, low-passed at 140 Hz (one pole), and the root mean
// square of each hop of sample-rate / fps samples (at least 64) becomes one value; the samples
// after the last whole hop make one more value when there are more than 32 of them (the root mean
// square over the samples present, so a steady signal gives a steady envelope). The envelope is
// divided by its largest value.
//
// CSV: rows of numbers (separators comma, semicolon, space, tab; "." is the only decimal point;
// words such as "inf" or "nan" are not numbers). Each row gives the mean of the lowest quarter of
// its bands; a first column that rises from row to row (at least 95% of the steps, three rows or
// more) is taken as time and left out. With a WAV loaded the rows are resampled to the WAV's
// length in frames; otherwise they become the envelope one per frame.
//
// Every reader treats its file as hostile: sizes and offsets are checked against the file's length,
// failures leave the previous envelope in place and say why in `audioStatus`.
#include <cstdint>
#include <string>
#include <vector>

#include "fluid/object/audio_envelope.h"  // the state these readers fill

// Loads a WAV file; `fps` is the host frame rate (30 when below 1). On success replaces the
// envelope, sets `audioDuration`, `audioRate` = fps and `audioWavLoaded`, and writes the format
// ("16-bit PCM, 2 ch, 48000 Hz") into `audioStatus`. On failure returns false, leaves the envelope
// and the other fields as they were and writes the reason into `audioStatus`.
bool loadWav(const std::wstring& path, int fps);
// The same at the host's current frame rate.
bool loadWav(const std::wstring& path);

// Loads a CSV spectrum table; `fps` as for loadWav. On success replaces the envelope; with a WAV
// loaded (`audioDuration` > 0.01) the rows are resampled to round(fps x duration) values (at least
// 2) and `audioRate` becomes the rows per second; otherwise the rows are the envelope and the
// duration, rate and WAV flag are cleared; `audioStatus` says "CSV, <rows> rows". On failure
// returns false, leaves the envelope as it was and writes the reason into `audioStatus`.
bool loadDspCsv(const std::wstring& path, int fps);
// The same at the host's current frame rate.
bool loadDspCsv(const std::wstring& path);

// The level of one spectrum row from column `first` on: the mean of max(0, v) over the lowest
// quarter of those bands (at least one); when no column is left, max(0, the row's last value)
// (0 for an empty row). A level beyond the float range is held at the largest float.
float bandAverage(const std::vector<double>& row, int32_t first);
