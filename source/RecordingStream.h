#pragma once

#include "core/FileSync.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <unistd.h>

//==============================================================================
/** What failed while one recording file was written, completed or closed. */
using FileFailures = juce::Array<core::FileFailure>;

//==============================================================================
/**
    What a take's files tell the rest of the recorder about the disk: that something
    failed, and which file the disk first refused a write to, and why.

    The first refused write is published once, lock-free: the thread that meets it (the
    writer thread, during a take) claims it, fills it in and then publishes it with release
    order; the audio thread ends the take when it sees it published (acquire), and the
    message thread reads it after that to say what happened.
*/
class DiskFailureSignal final
{
public:
    /** Any thread: a file failed. The first write that was refused (step write or header)
        is kept, file and errno; every other failure only raises anyFailure(). */
    void note (const core::FileFailure& failure);

    /** Some file of the take failed, at any step. */
    bool anyFailure() const noexcept   { return failed.load (std::memory_order_relaxed); }

    /** A write was refused and its file and errno are published. Real-time safe. */
    bool writeRefused() const noexcept { return first.load (std::memory_order_acquire) == published; }

    /** The first refused write; only once writeRefused() has returned true, else an empty file. */
    core::FileFailure firstRefusal() const;

    /** Forgets the last take's failures; only while no file of a take is written. */
    void reset();

private:
    enum : int { clear, claimed, published };

    std::atomic<bool> failed { false };
    std::atomic<int> first { clear };
    core::FileFailure refusal;   // written by the claimant only, before it publishes
};

//==============================================================================
/**
    The output stream under a recording's WAV writer, on a descriptor of its own.

    JUCE's threaded writer ignores write errors, so this stream tells the take's shared
    DiskFailureSignal the moment the disk refuses a write (full disk, a file at its
    volume's size limit, I/O error), and the recording can be stopped and the cause
    reported; every failure is also noted, by step and errno, for the box that follows
    the take.

    It keeps every header the writer writes valid: a header never declares more audio
    than the file holds (after a failed write nothing more is appended, as a gap would
    play as audio), and just below 4 GiB of audio, where JUCE's 32-bit RIFF size
    overflows, the header is turned into RF64 before it is written. At the end it repairs
    the header after any failure, and syncs the file through this descriptor before
    closing it: Linux reports a writeback error only to descriptors open when it happened.
*/
class RecordingStream final : public juce::OutputStream
{
public:
    /** The system calls the stream writes with; a test replaces them to make the disk fail. */
    struct SystemCalls
    {
        std::function<ssize_t (int fd, const void*, size_t, off_t)> pwrite = ::pwrite;
        std::function<int (int fd, off_t)> ftruncate = ::ftruncate;
        std::function<int (int fd)> fsync = ::fsync;
        std::function<int (int fd)> close = ::close;
    };

    /** The calls a stream takes when it is made. Replace them only while no stream is being made. */
    static SystemCalls& systemCalls();

    /** A header is settled while it waits in the buffer, so the buffer holds a whole one at least. */
    static constexpr size_t minimumBuffer = 512;

    /** Creates or empties `file`. Failures are noted in `failures` when given. */
    RecordingStream (const juce::File& file, size_t bufferSize, DiskFailureSignal& failureSignal,
                     std::shared_ptr<FileFailures> failures = {});

    /** Writes what is buffered, repairs the header after a failure, syncs and closes. */
    ~RecordingStream() override;

    /** False when the file could not be opened. */
    bool openedOk() const noexcept { return fd >= 0; }

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64) override;
    bool write (const void*, size_t) override;

private:
    bool put (juce::int64 offset, const void* data, size_t numBytes);
    bool writeAt (juce::int64 offset, const void* data, size_t numBytes, int& error);
    bool flushBuffer();
    void settleHeader (juce::uint8* bytes, size_t numBytes);
    void finish();
    void fail (core::FinishStep, int error, const juce::File& name = {});
    juce::File currentFile() const;

    const juce::File file;
    const SystemCalls calls;
    DiskFailureSignal& signal;
    const std::shared_ptr<FileFailures> failures;
    int fd = -1;

    juce::HeapBlock<char> buffer;
    const size_t bufferSize;
    size_t buffered = 0;
    juce::int64 bufferStart = 0;   // where the buffer's first byte goes
    juce::int64 fileEnd = 0;       // the file's length: every byte below was written
    bool appendFailed = false;     // nothing more goes past fileEnd
    bool anyFailure = false;

    // The header as last written, for the repair at the end.
    std::array<juce::uint8, minimumBuffer> header {};
    size_t headerLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingStream)
};
