#pragma once

#include "RecordingStream.h"

#include <memory>
#include <vector>

//==============================================================================
/**
    A mono WAV file of 16 or 24-bit integers or 32-bit floats, written from float samples
    straight into a RecordingStream.

    Its header is the one JUCE's WAV writer writes, taken from that writer once, with the
    sizes set as the audio grows (core::setWavDataSize, which also turns it into RF64 past
    4 GiB); the audio is converted and packed in one pass here rather than by JUCE's
    writer, whose per-sample packing was a third of the writer thread's time. It steps as
    that writer does: the header is rewritten on flush() and at the end, a pad byte keeps
    an odd data chunk's file even, and after a refused write nothing more is appended.
*/
class WavOutput final
{
public:
    /** Null when `bits` is not 16, 24 or 32 or the header cannot be had. */
    static std::unique_ptr<WavOutput> create (std::unique_ptr<RecordingStream> stream, double sampleRate, int bits);

    /** Writes the final header; then the stream syncs and closes the file. */
    ~WavOutput();

    /** Appends the samples; false once the disk has refused a write. */
    bool write (const float* samples, int numSamples);

    /** Brings the header on disk up to date with the audio written. */
    void flush();

private:
    WavOutput (std::unique_ptr<RecordingStream>, std::vector<juce::uint8> header, size_t headerLength, int bits);
    void writeHeader();

    std::unique_ptr<RecordingStream> stream;
    std::vector<juce::uint8> header;   // the whole header as JUCE lays it out, sizes for no audio
    const size_t headerLength;         // where the audio starts
    const int bits;
    juce::uint64 dataBytes = 0;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavOutput)
};
