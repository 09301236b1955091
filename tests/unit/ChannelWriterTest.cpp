// The queue between the audio thread and a channel's file: what it takes, what it refuses,
// and that the file holds every accepted sample in order, read back through a WAV reader.
#include "RecordingStream.h"

#include <gtest/gtest.h>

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
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("channel-writer.wav");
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
