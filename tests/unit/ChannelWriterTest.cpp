// The queue between the audio thread and a channel's file: what it takes, what it refuses,
// and that the file holds every accepted sample in order, read back through a WAV reader.
#include "RecordingStream.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace
{
constexpr double rate = 8000.0;   // a five-second queue of 40 000 samples
constexpr int block = 1000;

/** A distinct value for every index, far apart compared with 24-bit rounding. */
float sampleAt (int i)
{
    return (float) ((i * 7919) % 65536 - 32768) / 65536.0f;
}

struct Source
{
    int next = 0;

    /** Offers `count` samples to the writer; they count as taken only if it takes them. */
    bool offer (ChannelWriter& writer, int count)
    {
        std::vector<float> samples ((size_t) count);

        for (int j = 0; j < count; ++j)
            samples[(size_t) j] = sampleAt (next + j);

        const float* channels[] = { samples.data() };

        if (! writer.write (channels, count))
            return false;

        next += count;
        return true;
    }
};
} // namespace

TEST (ChannelWriter, AFullQueueRefusesWholeBlocksAndTheFileHoldsEveryTakenSample)
{
    const auto file = testScratchFolder().getChildFile ("channel-writer.wav");
    file.deleteFile();
    std::atomic<bool> failed { false };
    juce::TimeSliceThread thread ("Channel writer test");   // not started: nothing leaves the queue yet
    auto writer = createChannelWriter (file, rate, 24, thread, failed);
    ASSERT_NE (writer, nullptr);

    Source source;
    int accepted = 0;

    while (source.offer (*writer, block))
        ++accepted;

    // Five seconds less one sample fit: 39 whole blocks, and the 40th is refused whole.
    EXPECT_EQ (accepted, 39);
    EXPECT_TRUE (source.offer (*writer, block - 1)) << "a refused block must leave its room free";
    EXPECT_FALSE (source.offer (*writer, 1));

    // The writer thread empties the queue, which wraps around as the writes go on.
    thread.startThread();

    for (int i = 0; i < 100; ++i)
    {
        while (! source.offer (*writer, block))
            juce::Thread::sleep (ChannelWriter::pollMs);
    }

    writer.reset();   // whatever is still queued is written before the file is completed
    thread.stopThread (5000);
    EXPECT_FALSE (failed.load());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) source.next);

    juce::AudioBuffer<float> back (1, source.next);
    ASSERT_TRUE (reader->read (&back, 0, source.next, 0, true, false));

    for (int i = 0; i < source.next; ++i)
        ASSERT_NEAR (back.getSample (0, i), sampleAt (i), 1.0e-6f) << "sample " << i;

    reader.reset();
    file.deleteFile();
}

TEST (ChannelWriter, FilesAreByteForByteWhatJuceWavWriterWritesAtEveryResolution)
{
    // The writer turns floats into integers itself: every value, limits and roundings
    // included, must land in the file as JUCE's own WAV writer puts it there. (JUCE's
    // 32-bit WAV files hold floats, which pass through unchanged.)
    const auto inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples { -inf, -2.0f, -1.0f, std::nextafter (-1.0f, 0.0f), -0.5f, -1.0e-9f, -0.0f, 0.0f,
                                 1.0e-9f, 0.25f, 0.5f, std::nextafter (1.0f, 0.0f), 1.0f, 1.0000001f, 3.0f, inf };

    // Values near every rounding step of each resolution, and many ordinary ones; an odd
    // count beyond the writer's chunk, so every path of the conversion runs.
    for (const auto step : { 1.0 / 32768.0, 1.0 / 8388608.0, 1.0 / 2147483648.0 })
        for (int k = -600; k <= 600; ++k)
            for (const auto half : { -0.5, 0.5 })
                samples.push_back ((float) ((k * 997 + half) * step));

    std::mt19937 random (11);
    std::uniform_real_distribution<float> anything (-1.2f, 1.2f);

    while (samples.size() < 20011)
        samples.push_back (anything (random));

    const auto folder = testScratchFolder().getChildFile ("channel-writer-bits");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    const juce::AudioBuffer<float> buffer (std::array<float*, 1> { samples.data() }.data(), 1, (int) samples.size());

    for (const int bits : { 16, 24, 32 })
    {
        SCOPED_TRACE (testing::Message() << bits << " bit");
        const auto ours = folder.getChildFile ("ours" + juce::String (bits) + ".wav");
        const auto juces = folder.getChildFile ("juce" + juce::String (bits) + ".wav");

        {
            std::atomic<bool> failed { false };
            juce::TimeSliceThread thread ("Channel writer test");
            thread.startThread();
            auto writer = createChannelWriter (ours, rate, bits, thread, failed);
            ASSERT_NE (writer, nullptr);

            for (int start = 0; start < buffer.getNumSamples(); start += block)
            {
                const float* channels[] = { buffer.getReadPointer (0, start) };
                ASSERT_TRUE (writer->write (channels, juce::jmin (block, buffer.getNumSamples() - start)));
            }

            writer.reset();
            EXPECT_FALSE (failed.load());
        }

        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (juces), rate, 1, bits,
                                                                                  juce::StringPairArray (true), 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
        }

        juce::MemoryBlock a, b;
        ASSERT_TRUE (ours.loadFileAsData (a));
        ASSERT_TRUE (juces.loadFileAsData (b));
        ASSERT_EQ (a.getSize(), b.getSize());

        for (size_t i = 0; i < a.getSize(); ++i)
            ASSERT_EQ (a[i], b[i]) << "byte " << i << " (sample " << ((int) i - 44) / (bits / 8) << ")";
    }

    folder.deleteRecursively();
}
