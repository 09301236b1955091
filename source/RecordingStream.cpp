#include "RecordingStream.h"
#include "core/SampleConversion.h"
#include "core/WavRepair.h"

#include <vector>

RecordingStream::RecordingStream (const juce::File& file, size_t bufferSize, std::atomic<bool>& failureFlag)
    : stream (file, bufferSize), failed (failureFlag)
{
}

RecordingStream::~RecordingStream()
{
    // The writer's last header comes just before it deletes this stream.
    if (stream.openedOk())
        flush();
}

bool RecordingStream::check (bool ok)
{
    // A buffered write can succeed now and fail later when the buffer is flushed,
    // so the stream's status counts as much as the result.
    if (! ok || stream.getStatus().failed())
    {
        failed.store (true);
        return false;
    }

    return true;
}

void RecordingStream::settleHeader()
{
    // Called whenever the writer leaves the header (it seeks back to the audio's end) or
    // finishes: a header that reaches the disk overflowed is there for no more than that.
    if (! headerTouched)
        return;

    headerTouched = false;
    const auto declared = core::declaredWavDataSize (header.data(), headerBytes);

    if (declared < 0)
        return;

    auto settled = header;
    const auto length = core::setWavDataSize (settled.data(), headerBytes, (juce::uint64) declared);

    if (length == 0 || std::memcmp (settled.data(), header.data(), length) == 0)
        return;

    const auto position = stream.getPosition();
    check (stream.setPosition (0) && stream.write (settled.data(), length) && stream.setPosition (position));
    std::memcpy (header.data(), settled.data(), length);
}

void RecordingStream::flush()
{
    settleHeader();
    stream.flush();
    check (true);
}

juce::int64 RecordingStream::getPosition()   { return stream.getPosition(); }

bool RecordingStream::setPosition (juce::int64 position)
{
    settleHeader();
    return check (stream.setPosition (position));
}

bool RecordingStream::write (const void* data, size_t numBytes)
{
    const auto position = (size_t) stream.getPosition();

    if (position < header.size())
    {
        const auto count = juce::jmin (numBytes, header.size() - position);
        std::memcpy (header.data() + position, data, count);
        headerBytes = juce::jmax (headerBytes, position + count);
        headerTouched = true;
    }

    return check (stream.write (data, numBytes));
}

//==============================================================================
ChannelWriter::ChannelWriter (std::unique_ptr<juce::AudioFormatWriter> w, juce::TimeSliceThread& t,
                              int bufferSamples, int flushInterval)
    : fifo (bufferSamples),
      buffer ((int) w->getNumChannels(), bufferSamples),
      thread (t),
      writer (std::move (w)),
      samplesPerFlush (flushInterval),
      samplesToFlush (flushInterval)
{
    // Every page of the queue is touched here, at Record, rather than by the audio thread
    // during the take's first seconds (a page fault each 4 KiB, tens of thousands at 64 channels).
    buffer.clear();
    thread.addTimeSliceClient (this, msToNextRound());
}

ChannelWriter::~ChannelWriter()
{
    // Waits if the writer thread is in useTimeSlice; after this only this thread writes.
    thread.removeTimeSliceClient (this);
    writePending();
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
    const auto wait = pollMs - (int) (juce::Time::currentTimeMillis() % pollMs);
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
                                                    juce::TimeSliceThread& thread,
                                                    std::atomic<bool>& failureFlag)
{
    auto stream = std::make_unique<RecordingStream> (file, 32768, failureFlag);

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
                                            juce::jmax (1, (int) sampleRate / 2));
}
