#include "RecordingStream.h"
#include "core/SampleConversion.h"
#include "core/WavRepair.h"

#include <cerrno>
#include <fcntl.h>
#include <vector>

RecordingStream::SystemCalls& RecordingStream::systemCalls()
{
    static SystemCalls calls;
    return calls;
}

RecordingStream::RecordingStream (const juce::File& f, size_t size, std::atomic<bool>& failureFlag,
                                  std::shared_ptr<FileFailures> failureList)
    : file (f), calls (systemCalls()), failed (failureFlag), failures (std::move (failureList)),
      buffer (juce::jmax (minimumBuffer, size)), bufferSize (juce::jmax (minimumBuffer, size))
{
    // Always a new file from its first byte: the writer puts its header where it starts.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

RecordingStream::~RecordingStream()
{
    // The writer's last header comes just before it deletes this stream.
    if (fd >= 0)
        finish();
}

void RecordingStream::finish()
{
    flushBuffer();

    // After a failure the file may end in a torn frame, or its last header may not have
    // made it: the header is made to declare what the file holds, and the file to end there.
    if (anyFailure && headerLength > 0)
    {
        auto repaired = header;
        const auto plan = core::planWavRepair (repaired.data(), headerLength, (juce::uint64) fileEnd);
        int error = 0;

        if (plan.headerLength > 0)
        {
            if (! writeAt (0, repaired.data(), plan.headerLength, error))
                fail (core::FinishStep::header, error);

            // A missing pad byte costs a player nothing: not worth a warning of its own.
            const char zero = 0;
            int ignored = 0;

            if (plan.padAt != 0)
                writeAt ((juce::int64) plan.padAt, &zero, 1, ignored);

            if ((juce::uint64) fileEnd > plan.length)
            {
                if (calls.ftruncate (fd, (off_t) plan.length) == 0)
                    fileEnd = (juce::int64) plan.length;
                else
                    fail (core::FinishStep::header, errno);
            }
        }
    }

    int synced;

    while ((synced = calls.fsync (fd)) != 0 && errno == EINTR) {}

    if (synced != 0)
        fail (core::FinishStep::sync, errno);

    // Linux releases the descriptor even when close fails; an interrupted close loses
    // nothing the sync above has kept.
    const auto name = currentFile();

    if (calls.close (fd) != 0 && errno != EINTR)
        fail (core::FinishStep::close, errno, name);

    fd = -1;
}

juce::File RecordingStream::currentFile() const
{
    // The file may have been renamed since it was opened (made under a temporary name):
    // a failure names it as the user will find it.
    if (fd < 0)
        return file;

    char path[4096];
    const auto length = ::readlink (("/proc/self/fd/" + juce::String (fd)).toRawUTF8(), path, sizeof (path) - 1);

    if (length <= 0 || path[0] != '/')
        return file;

    return juce::File (juce::String::fromUTF8 (path, (int) length));
}

void RecordingStream::fail (core::FinishStep step, int error, const juce::File& name)
{
    failed.store (true);
    anyFailure = true;

    // The first failure of each step says what there is to say; a full disk refuses every write after it.
    if (failures != nullptr
        && std::none_of (failures->begin(), failures->end(), [step] (const core::FileFailure& f) { return f.step == step; }))
        failures->add ({ name == juce::File() ? currentFile() : name, step, error });
}

bool RecordingStream::writeAt (juce::int64 offset, const void* data, size_t numBytes, int& error)
{
    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto done = calls.pwrite (fd, bytes, numBytes, (off_t) offset);

        if (done < 0 && errno == EINTR)
            continue;

        if (done <= 0)
        {
            // A write that makes no progress and gives no reason would be retried forever.
            error = done < 0 ? errno : 0;
            return false;
        }

        bytes += done;
        numBytes -= (size_t) done;
        offset += done;
        fileEnd = juce::jmax (fileEnd, offset);
    }

    return true;
}

bool RecordingStream::put (juce::int64 offset, const void* data, size_t numBytes)
{
    const auto appends = offset + (juce::int64) numBytes > fileEnd;

    // Audio written after a gap would play as audio: after a failed append, nothing more is appended.
    if (appendFailed && appends)
        return false;

    int error = 0;

    if (writeAt (offset, data, numBytes, error))
        return true;

    fail (offset < (juce::int64) juce::jmax ((size_t) 1, headerLength) ? core::FinishStep::header
                                                                        : core::FinishStep::write,
          error);
    appendFailed = appendFailed || appends;
    return false;
}

void RecordingStream::settleHeader (juce::uint8* bytes, size_t numBytes)
{
    // The writer declares every sample it was given; the disk may have taken fewer. And just
    // below 4 GiB, JUCE's 32-bit RIFF size overflows: setWavDataSize makes such a header RF64.
    const auto declared = core::declaredWavDataSize (bytes, numBytes);
    const auto held = core::wavDataHeld (bytes, numBytes, (juce::uint64) fileEnd);

    if (declared < 0 || held < 0)
        return;

    const auto length = core::setWavDataSize (bytes, numBytes, (juce::uint64) juce::jmin (declared, held));

    if (length > 0 && length <= header.size())
    {
        std::memcpy (header.data(), bytes, length);
        headerLength = length;
    }
}

bool RecordingStream::flushBuffer()
{
    if (buffered == 0)
        return true;

    // The writer writes its header whole from the start, with nothing of it left unflushed
    // before it (it seeks there first), so a buffer that starts at 0 holds a whole header.
    if (bufferStart == 0)
        settleHeader (reinterpret_cast<juce::uint8*> (buffer.getData()), buffered);

    const auto ok = put (bufferStart, buffer.getData(), buffered);
    bufferStart += (juce::int64) buffered;
    buffered = 0;
    return ok;
}

void RecordingStream::flush()
{
    flushBuffer();
}

juce::int64 RecordingStream::getPosition()
{
    return bufferStart + (juce::int64) buffered;
}

bool RecordingStream::setPosition (juce::int64 position)
{
    if (position != getPosition())
    {
        flushBuffer();
        bufferStart = position;
    }

    return fd >= 0;
}

bool RecordingStream::write (const void* data, size_t numBytes)
{
    const auto position = getPosition();

    if (fd < 0 || (appendFailed && position + (juce::int64) numBytes > fileEnd))
        return false;

    // One write to the system per buffer full, as juce::FileOutputStream does.
    if (buffered + numBytes > bufferSize)
    {
        if (! flushBuffer())
            return false;

        if (numBytes >= bufferSize)
        {
            bufferStart = position + (juce::int64) numBytes;
            return put (position, data, numBytes);
        }
    }

    std::memcpy (buffer.getData() + buffered, data, numBytes);
    buffered += numBytes;
    return true;
}

//==============================================================================
ChannelWriter::ChannelWriter (std::unique_ptr<juce::AudioFormatWriter> w, WriterThread& t,
                              int bufferSamples, int flushInterval, std::shared_ptr<const FileFailures> f)
    : fifo (bufferSamples),
      buffer ((int) w->getNumChannels(), bufferSamples),
      thread (t),
      writer (std::move (w)),
      samplesPerFlush (flushInterval),
      samplesToFlush (flushInterval),
      failures (std::move (f))
{
    // Every page of the queue is touched here, at Record, rather than by the audio thread
    // during the take's first seconds (a page fault each 4 KiB, tens of thousands at 64 channels).
    buffer.clear();
    thread.addClient (this, msToNextRound());
}

ChannelWriter::~ChannelWriter()
{
    finish();
}

FileFailures ChannelWriter::finish()
{
    if (writer != nullptr)
    {
        // Waits if the writer thread is in useTimeSlice; after this only this thread writes.
        thread.removeClient (this);
        writePending();
        writer.reset();   // its last header; then the stream syncs and closes the file
    }

    return failures != nullptr ? *failures : FileFailures();
}

bool ChannelWriter::write (const float* const* data, int numSamples)
{
    if (numSamples <= 0)
        return true;

    int start1, size1, start2, size2;
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);

    if (size1 + size2 < numSamples)
        return false;   // nothing taken: the file stays whole, short of this block

    for (int i = 0; i < buffer.getNumChannels(); ++i)
    {
        buffer.copyFrom (i, start1, data[i], size1);
        buffer.copyFrom (i, start2, data[i] + size1, size2);
    }

    fifo.finishedWrite (size1 + size2);   // publishes the samples to the writer thread
    return true;
}

int ChannelWriter::msToNextRound()
{
    // Every channel's writer comes due at the same instants, multiples of pollMs on the
    // clock the thread schedules by, so the thread wakes once for all of them rather than
    // once for each as their due times drift apart. A writer seen a little before its
    // instant (the thread reads the clock before the call) waits for the following one.
    constexpr int slackMs = 5;
    const auto wait = pollMs - (int) (juce::Time::getMillisecondCounter() % pollMs);
    return wait < slackMs ? wait + pollMs : wait;
}

int ChannelWriter::useTimeSlice()
{
    // The clock is read before writing, as close as can be to where the thread read it.
    const auto untilNextRound = msToNextRound();

    // A queue found well filled (a disk that was slow, samples fed faster than real time)
    // is looked at again at once, not at the next round.
    return writePending() >= fifo.getTotalSize() / 4 ? 0 : untilNextRound;
}

int ChannelWriter::writePending()
{
    const auto scope = fifo.read (fifo.getNumReady());
    const auto numSamples = scope.blockSize1 + scope.blockSize2;

    if (numSamples == 0)
        return 0;

    writeOut (scope.startIndex1, scope.blockSize1);
    writeOut (scope.startIndex2, scope.blockSize2);

    if (samplesPerFlush > 0)
    {
        samplesToFlush -= numSamples;

        if (samplesToFlush <= 0)
        {
            samplesToFlush = samplesPerFlush;
            writer->flush();
        }
    }

    return numSamples;
}

void ChannelWriter::writeOut (int start, int numSamples)
{
    if (writer->isFloatingPoint() || writer->getNumChannels() != 1)
    {
        writer->writeFromAudioSampleBuffer (buffer, start, numSamples);
        return;
    }

    // The writer's own conversion from float scales by 2^31 - 1, one step short of the
    // 2^(bits-1) the device layer divided by, so samples at or above half scale came back
    // one step low; this one is its exact inverse at the file's resolution, several
    // samples at a time. The writers of a thread take turns, so one scratch block per
    // thread serves them all.
    constexpr int chunk = 4096;
    thread_local std::vector<int> integers;
    integers.resize (chunk);
    const auto bits = writer->getBitsPerSample();

    for (int done = 0; done < numSamples; done += chunk)
    {
        const auto count = juce::jmin (chunk, numSamples - done);
        core::floatsToInt32 (integers.data(), buffer.getReadPointer (0, start + done), count, bits);
        const int* channels[] = { integers.data(), nullptr };
        writer->write (channels, count);
    }
}

//==============================================================================
std::unique_ptr<ChannelWriter> createChannelWriter (const juce::File& file, double sampleRate, int bits,
                                                    WriterThread& thread,
                                                    std::atomic<bool>& failureFlag)
{
    auto failures = std::make_shared<FileFailures>();
    auto stream = std::make_unique<RecordingStream> (file, 32768, failureFlag, failures);

    if (! stream->openedOk())
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> output (std::move (stream));
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (output.get(), sampleRate, 1, bits,
                                                                          juce::StringPairArray (true), 0));

    if (writer == nullptr)
        return {};

    output.release();   // the writer owns it now

    // The header on disk follows the data twice a second, so a crash leaves a valid file.
    // JUCE's flush seeks back to the header, which also writes the stream's buffer out, so
    // the header never counts audio still in memory.
    return std::make_unique<ChannelWriter> (std::move (writer), thread, 5 * (int) sampleRate,
                                            juce::jmax (1, (int) sampleRate / 2), std::move (failures));
}
