#pragma once
// RecordingOptions: what the option text of the record command asks for.
// Options are words separated by commas, each found by a substring test:
//
//   split                 one chunk file per stretch of speech (so "nosplit" too)
//   sgm:<min>:<max>:<overlap>:<full>
//                         segments of min..max seconds cut at silence,
//                         overlapping by up to overlap seconds; full != 0 also
//                         writes the whole call (defaults 300:330:30:1; an
//                         empty or missing part keeps its default)
//   asn                   a speaker file beside a simple recording
//   fmt:mp3 | fmt:pcm     the format when the file name says g722 (fmt:g722
//                         keeps it)
//   listen:<rate>:<samples>
//                         also stream the audio as PCM chunks (16000:8000)
//
// A word that contains none of these, or another fmt: value, is an error.
// Numbers must be decimal digits and in range (segment lengths within the
// 32-bit millisecond clock, listen rates and chunk sizes as the PCM listener
// takes them); otherwise error says why and the recording does not start.
//
// Thread: any (a plain value).

#include "Media/FMT/AudioFormat.h"

#include <cstdint>
#include <string>

struct RecordingOptions
{
    enum Kind : uint8_t { Simple, Split, Segmented };

    // The largest segment length or overlap in seconds: what a 32-bit
    // millisecond count holds.
    static constexpr uint64_t kMaxSegmentSeconds = 0xFFFFFFFFull / 1000;

    Kind kind = Simple;
    bool speakerFile = false; // asn; always on for split and segmented
    uint32_t minSegmentMs = 300000;
    uint32_t maxSegmentMs = 330000;
    uint32_t overlapMs = 30000;
    bool fullAudio = true;
    AudioFormat format = AudioFormats::G722;
    bool listen = false;
    uint32_t listenRate = 16000;
    uint32_t listenSamples = 8000;
    std::string error; // empty when the text is valid

    static RecordingOptions parse(const std::string& text);
};

// A duration in milliseconds as the recording events write it: seconds, ".",
// and three digits of milliseconds ("1.050").
std::string durationText(uint32_t ms);
