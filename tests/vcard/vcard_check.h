/*
    Decodes WAV files recorded from the virtual card's "pattern" signal and says
    which channel each track came from and which frames are missing, repeated or
    out of order. Plain C++17 with no JUCE, so any test can link it.
*/

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vcard
{

//==============================================================================
/** Marks a sample that is no exact pattern value (e.g. a 32-bit sample with low bits set). */
constexpr int32_t notAPatternValue = INT32_MIN;

/** One little-endian sample (16, 24 or 32-bit integer, or float when `isFloat`) in the
    pattern's 24-bit scale (a 16-bit sample v reads as 256 v), or notAPatternValue.
    24 bits are read from the low three bytes, so S24_LE's 4-byte container works too. */
int32_t patternValueOf (const uint8_t* sample, int bits, bool isFloat);

/** A WAV file, with every sample reduced to the pattern's 16-bit value. */
struct WavFile
{
    std::string path;
    std::string error;               // empty when the file could be read
    std::string container;           // "RIFF" or "RF64"
    bool extensible = false;         // WAVE_FORMAT_EXTENSIBLE
    bool isFloat = false;
    int bits = 0;
    int channels = 0;
    uint32_t rate = 0;
    uint64_t frames = 0;             // whole frames present in the file
    uint64_t headerDataBytes = 0;    // what the header says the data chunk holds
    uint64_t fileDataBytes = 0;      // what the file holds from the data chunk on
    bool headerLengthMatches = false;
    std::vector<std::vector<int32_t>> samples; // [channel][frame], in the 24-bit scale
};

/** Reads a RIFF/WAVE or RF64 file: 16, 24 or 32-bit integer PCM or 32-bit float. */
WavFile readWav (const std::string& path);

//==============================================================================
struct FrameRange   { int64_t first = 0, last = 0; };    // inclusive
struct IndexRange   { uint64_t first = 0, last = 0; };   // inclusive sample indexes
struct Break        { uint64_t index = 0; int64_t expected = 0, found = 0; };

/** What one track (one channel of one file) holds. */
struct TrackReport
{
    int fileChannel = 0;
    int expectedChannel = -1;        // -1: nothing expected
    int channel = -1;                // the card channel most samples name; -1 if none
    uint64_t samples = 0;
    bool decoded = false;            // a frame number could be recovered
    bool fine = false;               // carries the 24-bit pattern (else only its 16-bit part)
    int64_t firstFrame = -1;         // frame number of the first decoded sample
    int64_t lastFrame = -1;          // frame number of the last decoded sample
    std::vector<FrameRange> missing;     // frames between first and last never seen
    std::vector<FrameRange> repeated;    // frames seen more than once
    std::vector<Break> breaks;           // every place where the sequence jumps
    std::vector<IndexRange> undecodable; // samples that are no pattern of this channel
    uint64_t foreignSamples = 0;     // samples that name another channel
    uint64_t validPrefix = 0;        // samples from the start up to the first defect
    bool clean = false;              // one unbroken run of this channel, nothing else
};

/** Decodes one track of pattern values (24-bit scale). Every sample must be exact: the full
    24-bit value on a track that carries the fine parts, the 16-bit value on one that does not. */
TrackReport decodeTrack (const std::vector<int32_t>& values, int expectedChannel = -1);

//==============================================================================
struct CheckOptions
{
    /** File path -> card channel of its first channel; otherwise taken from the name. */
    std::map<std::string, int> expectedChannels;

    /** Accepts files that hold a gap-free run from the common start followed by anything
        (a torn tail after a crash): later defects, header lengths and file lengths are
        reported but not counted. */
    bool allowPrefix = false;
};

struct FileReport
{
    WavFile wav;                     // without samples
    std::vector<TrackReport> tracks;
    bool clean = false;
};

struct SetReport
{
    std::vector<FileReport> files;
    bool anyUnreadable = false;
    bool sameStart = false;
    bool sameLength = false;
    int64_t startFrame = -1;
    bool clean = false;
};

/** The card channel a name like "Take-Track12.wav" stands for (11), or -1. */
int channelFromFileName (const std::string& path);

SetReport checkFiles (const std::vector<std::string>& paths, const CheckOptions& options);

std::string toJson (const SetReport& report);

/** 0: all clean, 1: defects, 2: a file could not be read. */
int exitStatus (const SetReport& report);

} // namespace vcard
