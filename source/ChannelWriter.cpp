#include "ChannelWriter.h"
#include "core/QueueMemory.h"

//==============================================================================
ChannelWriter::ChannelWriter (std::unique_ptr<juce::AudioFormatWriter> w, WriterThread& t,
                              int bufferSamples, int flushInterval, std::shared_ptr<const FileFailures> f)
    : fifo (bufferSamples),
      thread (t),
      writer (std::move (w)),
      samplesPerFlush (flushInterval),
      samplesToFlush (flushInterval),
      failures (std::move (f))
{
    jassert (writer->isFloatingPoint());   // JUCE's own conversion to integers is not the device layer's inverse
    allocateQueue ((int) writer->getNumChannels(), bufferSamples);
}

ChannelWriter::ChannelWriter (std::unique_ptr<WavOutput> output, WriterThread& t,
                              int bufferSamples, int flushInterval, std::shared_ptr<const FileFailures> f)
    : fifo (bufferSamples),
      thread (t),
      wav (std::move (output)),
      samplesPerFlush (flushInterval),
      samplesToFlush (flushInterval),
      failures (std::move (f))
{
    allocateQueue (1, bufferSamples);
}

void ChannelWriter::allocateQueue (int numChannels, int bufferSamples)
{
    // Hundreds of channels at high rates ask for gigabytes: a refusal must fail this
    // channel, not end the process as a throwing allocation would.
    queueChannels.malloc ((size_t) numChannels);

    if (queueChannels != nullptr)
        queueMemory.malloc ((size_t) numChannels * (size_t) bufferSamples);

    if (queueMemory == nullptr)
        return;

    for (int i = 0; i < numChannels; ++i)
        queueChannels[i] = queueMemory + (size_t) i * (size_t) bufferSamples;

    buffer.setDataToReferTo (queueChannels.get(), numChannels, bufferSamples);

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
    if (writer != nullptr || wav != nullptr)
    {
        // Waits if the writer thread is in useTimeSlice; after this only this thread writes.
        if (hasQueue())
        {
            thread.removeClient (this);
            writePending();
        }

        // The last header; then the stream syncs and closes the file.
        writer.reset();
        wav.reset();
    }

    return failures != nullptr ? *failures : FileFailures();
}

bool ChannelWriter::write (const float* const* data, int numSamples)
{
    if (numSamples <= 0)
        return true;

    if (! hasQueue())
        return false;

    const auto span = fifo.prepareToWrite (numSamples);

    if (span.total() < numSamples)
        return false;   // nothing taken: the file stays whole, short of this block

    for (int i = 0; i < buffer.getNumChannels(); ++i)
    {
        buffer.copyFrom (i, span.start1, data[i], span.size1);
        buffer.copyFrom (i, 0, data[i] + span.size1, span.size2);
    }

    fifo.finishedWrite (numSamples);   // publishes the samples to the writer thread
    return true;
}

int ChannelWriter::queuedSamples() const noexcept
{
    return fifo.numReady();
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
    return writePending() >= fifo.capacity() / 4 ? 0 : untilNextRound;
}

int ChannelWriter::writePending()
{
    const auto span = fifo.prepareToRead();
    const auto numSamples = span.total();

    if (numSamples == 0)
        return 0;

    writeOut (span.start1, span.size1);
    writeOut (0, span.size2);
    fifo.finishedRead (numSamples);

    if (samplesPerFlush > 0)
    {
        samplesToFlush -= numSamples;

        if (samplesToFlush <= 0)
        {
            samplesToFlush = samplesPerFlush;

            if (wav != nullptr)
                wav->flush();
            else
                writer->flush();
        }
    }

    return numSamples;
}

void ChannelWriter::writeOut (int start, int numSamples)
{
    if (numSamples <= 0)
        return;

    if (wav != nullptr)
        wav->write (buffer.getReadPointer (0, start), numSamples);
    else
        writer->writeFromAudioSampleBuffer (buffer, start, numSamples);
}

//==============================================================================
std::unique_ptr<ChannelWriter> createChannelWriter (const juce::File& file, double sampleRate, int bits,
                                                    WriterThread& thread,
                                                    DiskFailureSignal& failureSignal)
{
    auto failures = std::make_shared<FileFailures>();
    auto stream = std::make_unique<RecordingStream> (file, 32768, failureSignal, failures);

    if (! stream->openedOk())
        return {};

    auto output = WavOutput::create (std::move (stream), sampleRate, bits);

    if (output == nullptr)
        return {};

    // The header on disk follows the data twice a second, so a crash leaves a valid file.
    // The flush seeks back to the header, which also writes the stream's buffer out, so the
    // header never counts audio still in memory.
    auto channelWriter = std::make_unique<ChannelWriter> (std::move (output), thread, core::queueSeconds * (int) sampleRate,
                                                          juce::jmax (1, (int) sampleRate / 2), std::move (failures));

    if (! channelWriter->hasQueue())
        return {};

    return channelWriter;
}
