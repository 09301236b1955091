#pragma once

#include "RecordingStream.h"
#include "WavOutput.h"
#include "WriterThread.h"
#include "core/SampleRing.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

//==============================================================================
/**
    One channel's file while it records.

    How a block reaches the disk: the audio thread's write() copies the block into this
    writer's queue (a lock-free FIFO that holds five seconds) and returns; the recorder's
    WriterThread visits every channel's writer once per round (pollMs) and writes out what
    is queued, turned into the file's integers, through a WavOutput into a
    RecordingStream, which pwrites it to the file and notes any refusal; twice a second
    the WAV header is brought up to date. finish() writes out the rest, completes the
    header, syncs the file through the descriptor that wrote it and closes it.

    It works as juce::AudioFormatWriter::ThreadedWriter does, with one difference: a
    write only copies the samples and never wakes the writer thread, which instead looks
    at the queue every pollMs, in one round for all channels (at once again while it finds
    the queue well filled). At tens of channels that saves the audio thread a signal per
    channel per block and the writer thread as many wake-ups, the recorder's largest cost
    while recording; the queue holds seconds, so a few milliseconds more before a block
    reaches the file cost nothing.
*/
class ChannelWriter final : private WriterThread::Client
{
public:
    /** Writes through `writer` (taken over, a writer of floats) on `thread`, queueing up to `bufferSamples`;
        the file's header is brought up to date every `samplesPerFlush` samples (0: never).
        `failures` are those the file's stream notes, which finish() returns. When the queue
        cannot be allocated, hasQueue() is false and the writer takes no block. */
    ChannelWriter (std::unique_ptr<juce::AudioFormatWriter> writer, WriterThread& thread,
                   int bufferSamples, int samplesPerFlush, std::shared_ptr<const FileFailures> failures = {});

    /** The same, writing a mono WAV file through `output` (taken over): the recorder's files. */
    ChannelWriter (std::unique_ptr<WavOutput> output, WriterThread& thread,
                   int bufferSamples, int samplesPerFlush, std::shared_ptr<const FileFailures> failures = {});

    /** Writes out everything still queued; then the writer completes the file. */
    ~ChannelWriter() override;

    /** Writes out everything still queued and completes, syncs and closes the file, as the
        destructor does, and returns what failed on the way since the file was opened. */
    FileFailures finish();

    /** Real-time safe: copies the block into the queue, or returns false when it is full. */
    bool write (const float* const* data, int numSamples);

    /** False when the queue's memory could not be had: such a writer must not record. */
    bool hasQueue() const noexcept    { return queueMemory != nullptr; }

    /** The samples waiting in the queue for the writer thread. */
    int queuedSamples() const noexcept;

    /** How long the queue may wait for the writer thread. */
    static constexpr int pollMs = 50;

private:
    int useTimeSlice() override;
    static int msToNextRound();
    int writePending();   // the number of samples written
    void allocateQueue (int numChannels, int bufferSamples);
    void writeOut (int start, int numSamples);

    core::SampleRing fifo;
    juce::HeapBlock<float> queueMemory;      // allocated without throwing: a failure is hasQueue()
    juce::HeapBlock<float*> queueChannels;
    juce::AudioBuffer<float> buffer;         // refers to queueMemory
    WriterThread& thread;
    std::unique_ptr<juce::AudioFormatWriter> writer;   // one of these two
    std::unique_ptr<WavOutput> wav;
    const int samplesPerFlush;
    int samplesToFlush;
    const std::shared_ptr<const FileFailures> failures;   // filled by the file's stream

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelWriter)
};

//==============================================================================
/**
    Opens one channel's file of a take as the recorder writes it: mono WAV of `bits` bits
    without metadata, through a RecordingStream, written on `thread` from a five-second
    buffer, its header brought up to date twice a second so that a crash leaves a valid
    file. Null when the file cannot be created or the buffer's memory cannot be had.
*/
std::unique_ptr<ChannelWriter> createChannelWriter (const juce::File& file, double sampleRate, int bits,
                                                    WriterThread& thread,
                                                    DiskFailureSignal& failureSignal);
