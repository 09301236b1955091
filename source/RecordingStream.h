#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>

//==============================================================================
/**
    The output stream under a recording's WAV writer. JUCE's threaded writer ignores
    write errors, so this stream raises a shared flag the moment the disk refuses a
    write (full disk, I/O error), and the recording can be stopped and reported.

    It also keeps every header the writer writes valid: just below 4 GiB of audio JUCE's
    32-bit RIFF size overflows, and such a header is turned into RF64 before it is left.
*/
class RecordingStream final : public juce::OutputStream
{
public:
    RecordingStream (const juce::File& file, size_t bufferSize, std::atomic<bool>& failureFlag);
    ~RecordingStream() override;

    /** False when the file could not be opened. */
    bool openedOk() const noexcept { return stream.openedOk(); }

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64) override;
    bool write (const void*, size_t) override;

private:
    bool check (bool ok);
    void settleHeader();

    juce::FileOutputStream stream;
    std::atomic<bool>& failed;

    // The file's first bytes as last written: the writer rewrites its header in small
    // pieces, and only the whole header shows whether its sizes fit.
    std::array<juce::uint8, 512> header {};
    size_t headerBytes = 0;
    bool headerTouched = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingStream)
};

//==============================================================================
/**
    One channel's file while it records: the audio thread queues each block, the writer
    thread empties the queue into the file.

    It works as juce::AudioFormatWriter::ThreadedWriter does, with one difference: a
    write only copies the samples and never wakes the writer thread, which instead looks
    at the queue every pollMs, in one round for all channels (at once again while it finds
    the queue well filled). At tens of channels that saves the audio thread a signal per
    channel per block and the writer thread as many wake-ups, the recorder's largest cost
    while recording; the queue holds seconds, so a few milliseconds more before a block
    reaches the file cost nothing.
*/
class ChannelWriter final : private juce::TimeSliceClient
{
public:
    /** Writes through `writer` (taken over) on `thread`, queueing up to `bufferSamples`;
        the file's header is brought up to date every `samplesPerFlush` samples (0: never). */
    ChannelWriter (std::unique_ptr<juce::AudioFormatWriter> writer, juce::TimeSliceThread& thread,
                   int bufferSamples, int samplesPerFlush);

    /** Writes out everything still queued; then the writer completes the file. */
    ~ChannelWriter() override;

    /** Real-time safe: copies the block into the queue, or returns false when it is full. */
    bool write (const float* const* data, int numSamples);

    /** How long the queue may wait for the writer thread. */
    static constexpr int pollMs = 50;

private:
    int useTimeSlice() override;
    static int msToNextRound();
    int writePending();   // the number of samples written
    void writeOut (int start, int numSamples);

    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> buffer;
    juce::TimeSliceThread& thread;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    const int samplesPerFlush;
    int samplesToFlush;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelWriter)
};

//==============================================================================
/**
    Opens one channel's file of a take as the recorder writes it: mono WAV of `bits` bits
    without metadata, through a RecordingStream, written on `thread` from a five-second
    buffer, its header brought up to date twice a second so that a crash leaves a valid
    file. Null when the file cannot be created.
*/
std::unique_ptr<ChannelWriter> createChannelWriter (const juce::File& file, double sampleRate, int bits,
                                                    juce::TimeSliceThread& thread,
                                                    std::atomic<bool>& failureFlag);
