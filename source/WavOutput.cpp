#include "WavOutput.h"
#include "core/SampleConversion.h"
#include "core/WavRepair.h"

#include <algorithm>

namespace
{
/** The header JUCE's writer gives a file of no audio at this rate and resolution. */
std::vector<juce::uint8> juceHeader (double sampleRate, int bits)
{
    juce::MemoryBlock block;

    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (block, false),
                                                                              sampleRate, 1, bits, juce::StringPairArray (true), 0));
        if (writer == nullptr)
            return {};
    }   // the writer writes its last header and deletes the stream

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    return std::vector<juce::uint8> (bytes, bytes + block.getSize());
}
} // namespace

std::unique_ptr<WavOutput> WavOutput::create (std::unique_ptr<RecordingStream> stream, double sampleRate, int bits)
{
    if (stream == nullptr || (bits != 16 && bits != 24 && bits != 32))
        return {};

    auto header = juceHeader (sampleRate, bits);
    const auto length = header.empty() ? 0 : core::setWavDataSize (header.data(), header.size(), 0);

    if (length == 0 || length > RecordingStream::minimumBuffer)
        return {};

    std::unique_ptr<WavOutput> output (new WavOutput (std::move (stream), std::move (header), length, bits));
    output->writeHeader();
    return output;
}

WavOutput::WavOutput (std::unique_ptr<RecordingStream> s, std::vector<juce::uint8> h, size_t length, int b)
    : stream (std::move (s)), header (std::move (h)), headerLength (length), bits (b)
{
}

WavOutput::~WavOutput()
{
    writeHeader();
}

bool WavOutput::write (const float* samples, int numSamples)
{
    if (failed)
        return false;

    // A block of bytes per thread serves every file the thread writes, as they take turns.
    constexpr int chunk = 8192;
    thread_local std::vector<juce::uint8> bytes;
    bytes.resize ((size_t) chunk * 4 + core::pcmSlackBytes);

    for (int done = 0; done < numSamples; done += chunk)
    {
        const auto count = std::min (chunk, numSamples - done);
        const auto size = (size_t) core::floatsToPcm (bytes.data(), samples + done, count, bits);

        if (! stream->write (bytes.data(), size))
        {
            // What made it to the disk gets a header that says so, as JUCE's writer does.
            writeHeader();
            failed = true;
            return false;
        }

        dataBytes += size;
    }

    return true;
}

void WavOutput::flush()
{
    const auto end = stream->getPosition();
    writeHeader();
    stream->setPosition (end);
}

void WavOutput::writeHeader()
{
    // After the data, the pad byte an odd chunk needs; then the header from the start, which
    // also writes out what the stream has buffered before it.
    if ((dataBytes & 1) != 0)
        stream->writeByte (0);

    auto bytes = header;
    core::setWavDataSize (bytes.data(), bytes.size(), dataBytes);
    stream->setPosition (0);
    stream->write (bytes.data(), headerLength);
}
