// The queue between the audio thread and a channel's file: what it takes, what it refuses,
// and that the file holds every accepted sample in order, read back through a WAV reader.
#include "FaultyDisk.h"
#include "ChannelWriter.h"
#include "ChildProcess.h"
#include "TestFolders.h"
#include "vcard_check.h"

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
    DiskFailureSignal failed;
    WriterThread thread ("Channel writer test");   // not started: nothing leaves the queue yet
    auto writer = createChannelWriter (file, rate, 24, thread, failed);
    ASSERT_NE (writer, nullptr);

    Source source;
    int accepted = 0;
    ASSERT_TRUE (source.offer (*writer, 1));

    while (source.offer (*writer, block))
        ++accepted;

    // Five seconds fit, to the sample: after one sample, 39 whole blocks, and the 40th is refused whole.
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
    EXPECT_FALSE (failed.anyFailure());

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

namespace
{
/** Integers of an N-bit device format: both extremes, the steps around half scale of both
    polarities, a sweep of the whole range and random ones. */
std::vector<juce::int64> deviceIntegers (int bits)
{
    const juce::int64 full = juce::int64 (1) << (bits - 1);
    std::vector<juce::int64> v;

    if (bits == 16)
    {
        for (juce::int64 i = -full; i < full; ++i)
            v.push_back (i);

        return v;
    }

    for (const auto centre : { -full, -full / 2, juce::int64 (0), full / 2, full })
        for (juce::int64 k = -300; k <= 300; ++k)
            if (centre + k >= -full && centre + k < full)
                v.push_back (centre + k);

    for (juce::int64 i = -full; i < full; i += full / 8000 + 1)
        v.push_back (i);

    std::mt19937_64 random (7);
    std::uniform_int_distribution<juce::int64> anything (-full, full - 1);

    while (v.size() < 40011)
        v.push_back (anything (random));

    return v;
}

/** Turns the integers into floats with the converter the device layer uses for the format. */
template <typename Format>
std::vector<float> asDeviceDelivers (const std::vector<juce::int64>& integers, int bytesPerSample, int shift)
{
    std::vector<juce::uint8> raw (integers.size() * (size_t) bytesPerSample);

    for (size_t i = 0; i < integers.size(); ++i)
        for (int b = 0; b < bytesPerSample; ++b)
            raw[i * (size_t) bytesPerSample + (size_t) b] = (juce::uint8) ((juce::uint64) (integers[i] * (juce::int64 (1) << shift)) >> (8 * b));

    std::vector<float> floats (integers.size());
    using D = juce::AudioData;
    D::Pointer<D::Float32, D::NativeEndian, D::NonInterleaved, D::NonConst> dest (floats.data());
    dest.convertSamples (D::Pointer<Format, D::LittleEndian, D::NonInterleaved, D::Const> (raw.data()), (int) integers.size());
    return floats;
}

/** An integer of `fromBits` at `toBits`: shifted up, or rounded to nearest (halves to even). */
juce::int64 atResolution (juce::int64 v, int fromBits, int toBits)
{
    if (fromBits <= toBits)
        return v * (juce::int64 (1) << (toBits - fromBits));

    const auto scaled = std::nearbyint (std::ldexp ((double) v, toBits - fromBits));
    return (juce::int64) juce::jmin (scaled, std::ldexp (1.0, toBits - 1) - 1.0);
}

/** A float sample at `bits`: scaled by 2^(bits-1), rounded to nearest, clipped; NaN is 0. */
juce::int64 floatAtResolution (float x, int bits)
{
    const auto full = std::ldexp (1.0, bits - 1);

    if (std::isnan (x))
        return 0;

    return (juce::int64) juce::jlimit (-full, full - 1.0, std::nearbyint ((double) x * full));
}

/** Records the floats through a channel writer into a file of `bits` and reads its integers back. */
std::vector<juce::int64> recordAndReadBack (const std::vector<float>& samples, int bits, const juce::File& file)
{
    {
        DiskFailureSignal failed;
        WriterThread thread ("Channel writer test");
        thread.startThread();
        auto writer = createChannelWriter (file, rate, bits, thread, failed);

        if (writer == nullptr)
            return {};

        for (size_t start = 0; start < samples.size(); start += block)
        {
            // More than the queue holds: a refused block is offered again once the writer
            // thread has made room.
            const float* channels[] = { samples.data() + start };
            int tries = 0;

            while (! writer->write (channels, (int) juce::jmin ((size_t) block, samples.size() - start)) && ++tries < 1000)
                juce::Thread::sleep (5);

            EXPECT_LT (tries, 1000) << "the writer thread never made room";
        }

        writer.reset();
        EXPECT_FALSE (failed.anyFailure());
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr || reader->usesFloatingPointData)
        return {};

    std::vector<int> raw ((size_t) reader->lengthInSamples);
    int* channels[] = { raw.data() };
    reader->read (channels, 1, 0, (int) raw.size(), false);

    std::vector<juce::int64> integers;

    for (auto r : raw)
        integers.push_back (r / (1 << (32 - bits)));   // the reader left-justifies into 32 bits

    return integers;
}
} // namespace

TEST (ChannelWriter, FilesHoldExactlyTheIntegersTheDeviceDeliveredAtEveryResolution)
{
    // A file at the device's resolution holds the device's integers unchanged, full scale of
    // both polarities included; a narrower file holds them rounded to nearest, a wider one
    // shifted up. Every integer format the device layer may negotiate, through the very
    // converter it uses; a count beyond the writer's chunk, so every path of the conversion runs.
    struct Source { const char* name; int bits; std::vector<float> floats; std::vector<juce::int64> integers; };
    using D = juce::AudioData;
    const auto i16 = deviceIntegers (16), i24 = deviceIntegers (24);

    const std::vector<Source> sources {
        { "S16_LE",  16, asDeviceDelivers<D::Int16> (i16, 2, 0),     i16 },
        { "S24_3LE", 24, asDeviceDelivers<D::Int24> (i24, 3, 0),     i24 },
        { "S24_LE",  24, asDeviceDelivers<D::Int24in32> (i24, 4, 0), i24 },
        { "S32_LE",  24, asDeviceDelivers<D::Int32> (i24, 4, 8),     i24 },   // 24 significant bits, as interfaces deliver them
    };

    const auto folder = testScratchFolder().getChildFile ("channel-writer-bits");
    ASSERT_TRUE (folder.createDirectory());

    for (const auto& source : sources)
    {
        for (const int bits : { 16, 24 })
        {
            SCOPED_TRACE (testing::Message() << source.name << " into " << bits << " bit");
            const auto back = recordAndReadBack (source.floats, bits, folder.getChildFile (juce::String (source.name) + "-" + juce::String (bits) + ".wav"));
            ASSERT_EQ (back.size(), source.integers.size());

            for (size_t i = 0; i < back.size(); ++i)
                ASSERT_EQ (back[i], atResolution (source.integers[i], source.bits, bits)) << "sample " << i << ", delivered " << source.integers[i];
        }
    }

    folder.deleteRecursively();
}

TEST (ChannelWriter, FloatSourcesAreRoundedToNearestAndClippedAtFullScale)
{
    // A float device delivers what it likes: limits, NaN, values between every step of each
    // resolution and exact halves (which go to even). 32-bit files hold floats, unchanged.
    const auto inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples { -inf, -2.0f, -1.0f, std::nextafter (-1.0f, 0.0f), -0.5f, -1.0e-9f, -0.0f, 0.0f,
                                 1.0e-9f, 0.25f, 0.5f, std::nextafter (1.0f, 0.0f), 1.0f, 1.0000001f, 3.0f, inf,
                                 std::numeric_limits<float>::quiet_NaN() };

    for (const auto step : { 1.0 / 32768.0, 1.0 / 8388608.0 })
        for (int k = -600; k <= 600; ++k)
            for (const auto part : { -0.5, -0.25, 0.5, 0.75 })
                samples.push_back ((float) ((k * 997 + part) * step));

    std::mt19937 random (11);
    std::uniform_real_distribution<float> anything (-1.2f, 1.2f);

    while (samples.size() < 20011)
        samples.push_back (anything (random));

    const auto folder = testScratchFolder().getChildFile ("channel-writer-float");
    ASSERT_TRUE (folder.createDirectory());

    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (testing::Message() << bits << " bit");
        const auto back = recordAndReadBack (samples, bits, folder.getChildFile ("float" + juce::String (bits) + ".wav"));
        ASSERT_EQ (back.size(), samples.size());

        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_EQ (back[i], floatAtResolution (samples[i], bits)) << "sample " << i << " = " << samples[i];
    }

    {
        const auto file = folder.getChildFile ("float32.wav");
        DiskFailureSignal failed;
        WriterThread thread ("Channel writer test");
        thread.startThread();
        auto writer = createChannelWriter (file, rate, 32, thread, failed);
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { samples.data() };
        ASSERT_TRUE (writer->write (channels, block));
        writer.reset();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_TRUE (reader->usesFloatingPointData);
        juce::AudioBuffer<float> back (1, block);
        ASSERT_TRUE (reader->read (&back, 0, block, 0, true, false));

        for (int i = 0; i < block; ++i)
        {
            if (! std::isnan (samples[(size_t) i]))
            {
                ASSERT_EQ (back.getSample (0, i), samples[(size_t) i]) << "sample " << i;
            }
        }
    }

    folder.deleteRecursively();
}

//==============================================================================
// A disk that fails while a file is finished (its queue drained, its last header written,
// the file synced and closed): each failure comes back with its step and the system's
// reason, and the header never declares more audio than the file holds.
TEST (ChannelWriter, EveryFailureWhileFinishingIsReturnedAndTheHeaderNeverClaimsMore)
{
    using testing_support::Fault;
    using Step = core::FinishStep;
    constexpr int queued = 20 * block;    // 60 000 bytes of 24-bit audio, all still queued at the finish
    constexpr juce::int64 limit = 40000;  // where a full disk ends the file: inside a frame (the audio starts at 104)

    struct Case
    {
        const char* name;
        std::vector<Fault> faults;
        std::vector<std::pair<Step, int>> expected;
        bool cutAtLimit;      // the file holds what lies below `limit`, in whole frames
        bool headerMatches;   // the header declares exactly what the file holds
    };

    const auto name = "finish.wav";
    const Case cases[] = {
        { "a write of the drain refused by a full disk", { { name, Fault::At::appendPast, ENOSPC, limit } },
          { { Step::write, ENOSPC } }, true, true },
        { "a write that makes no progress", { { name, Fault::At::appendPast, 0, limit } },
          { { Step::write, 0 } }, true, true },
        { "a full disk, and the torn frame cannot be cut off",
          { { name, Fault::At::appendPast, ENOSPC, limit }, { name, Fault::At::ftruncate, EIO } },
          { { Step::write, ENOSPC }, { Step::header, EIO } }, true, false },
        { "a short header write whose rest is refused once", { { name, Fault::At::headerOnce, EIO } },
          { { Step::header, EIO } }, false, true },
        { "every header write refused", { { name, Fault::At::headerAlways, EIO } },
          { { Step::header, EIO } }, false, false },
        { "the sync of the descriptor that wrote fails", { { name, Fault::At::fsync, EIO } },
          { { Step::sync, EIO } }, false, true },
        { "the close fails", { { name, Fault::At::close, EIO } },
          { { Step::close, EIO } }, false, true },
        { "short and interrupted writes are finished, not failures", { { name, Fault::At::shortWrites, 0, 1000 } },
          {}, false, true },
    };

    const auto file = testScratchFolder().getChildFile (name);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file.deleteFile();
        std::atomic<bool> armed { false };
        DiskFailureSignal failed;
        const testing_support::ScopedSystemCalls disk (testing_support::faultyCalls (c.faults, armed));
        FileFailures failures;

        {
            WriterThread thread ("Channel writer test");   // not started: everything waits in the queue
            auto writer = createChannelWriter (file, rate, 24, thread, failed);
            ASSERT_NE (writer, nullptr);
            Source source;

            while (source.next < queued)
                ASSERT_TRUE (source.offer (*writer, block));

            armed = true;
            failures = writer->finish();
        }

        juce::StringArray got, expected;
        for (const auto& f : failures)
            got.add (f.file.getFileName() + " " + juce::String ((int) f.step) + " " + juce::String (f.error));
        for (const auto& [step, error] : c.expected)
            expected.add (juce::String (name) + " " + juce::String ((int) step) + " " + juce::String (error));

        EXPECT_EQ (got.joinIntoString ("; "), expected.joinIntoString ("; ")) << "file, step, errno";
        EXPECT_TRUE (std::all_of (failures.begin(), failures.end(), [&] (auto& f) { return f.file == file; }));
        EXPECT_EQ (failed.anyFailure(), ! c.expected.empty()) << "the recording hears of every failure";

        // The first refused write, file and errno, is what the take's box names.
        const auto refused = std::find_if (c.expected.begin(), c.expected.end(),
                                           [] (auto& e) { return e.first == Step::write || e.first == Step::header; });
        ASSERT_EQ (failed.writeRefused(), refused != c.expected.end());

        if (refused != c.expected.end())
            EXPECT_EQ (failed.firstRefusal(), (core::FileFailure { file, refused->first, refused->second }));
        else
            EXPECT_EQ (failed.firstRefusal(), core::FileFailure());

        armed = false;
        const auto wav = vcard::readWav (file.getFullPathName().toStdString());
        ASSERT_TRUE (wav.error.empty()) << wav.error;
        EXPECT_LE (wav.headerDataBytes, wav.fileDataBytes) << "the header claims audio the file does not hold";
        EXPECT_EQ (wav.headerLengthMatches, c.headerMatches)
            << "header " << wav.headerDataBytes << " bytes, file " << wav.fileDataBytes;

        const auto dataStart = (juce::int64) file.getSize() - (juce::int64) wav.fileDataBytes;
        const auto declaredFrames = (juce::int64) wav.headerDataBytes / 3;

        if (c.cutAtLimit)
        {
            EXPECT_EQ (declaredFrames, (limit - dataStart) / 3);
        }
        else if (c.headerMatches)
        {
            EXPECT_EQ (declaredFrames, queued);
        }

        // What the header declares is the audio as it was given, from the start.
        ASSERT_EQ (wav.samples.size(), 1u);
        for (juce::int64 i = 0; i < juce::jmin (declaredFrames, (juce::int64) wav.frames); ++i)
            ASSERT_NEAR (wav.samples[0][(size_t) i], sampleAt ((int) i) * 8388608.0f, 1.0f) << "frame " << i;
    }

    file.deleteFile();
}

TEST (ChannelWriter, AfterARefusedWriteEveryHeaderOnDiskClaimsOnlyWhatTheFileHolds)
{
    // What a crash right after a full disk leaves: the header the writer rewrites then
    // counts audio that never reached the disk, unless the stream holds it to the file.
    using testing_support::Fault;
    const auto file = testScratchFolder().getChildFile ("refused.wav");
    file.deleteFile();
    std::atomic<bool> armed { true };
    DiskFailureSignal failed;
    const testing_support::ScopedSystemCalls disk (
        testing_support::faultyCalls ({ { "refused.wav", Fault::At::appendPast, ENOSPC, 50000 } }, armed));

    auto stream = std::make_unique<RecordingStream> (file, 32768, failed);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();

    std::vector<int> samples (4000, 1 << 20);
    const int* channels[] = { samples.data(), nullptr };
    int written = 0;

    while (written < 40000 && writer->write (channels, (int) samples.size()))
    {
        written += (int) samples.size();
        writer->flush();   // the header on disk follows, as the recorder's does twice a second
    }

    EXPECT_TRUE (failed.anyFailure());
    EXPECT_LT (written, 40000) << "the disk never refused a write";
    writer->flush();

    const auto onDisk = vcard::readWav (file.getFullPathName().toStdString());
    ASSERT_TRUE (onDisk.error.empty()) << onDisk.error;
    EXPECT_EQ (file.getSize(), 50000);
    EXPECT_TRUE (onDisk.headerLengthMatches) << "header " << onDisk.headerDataBytes << " bytes, file " << onDisk.fileDataBytes;

    writer.reset();
    file.deleteFile();
}

TEST (ChannelWriter, TheStreamWritesWhatAFileOutputStreamWritesWhateverItsBuffer)
{
    // Writes larger than the buffer go to the file at once, smaller ones wait in it, and
    // header rewrites in between land where they belong: the file is JUCE's, byte for byte.
    const auto folder = testScratchFolder().getChildFile ("stream-buffers");
    ASSERT_TRUE (folder.createDirectory());
    std::vector<int> samples (30011);

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (int) ((i * 2654435761u) & 0xffff0000u);

    const auto writeWith = [&] (std::unique_ptr<juce::OutputStream> stream)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();

        for (size_t start = 0; start < samples.size(); start += 7000)
        {
            const int* channels[] = { samples.data() + start, nullptr };
            ASSERT_TRUE (writer->write (channels, (int) juce::jmin ((size_t) 7000, samples.size() - start)));
            writer->flush();
        }
    };

    const auto juces = folder.getChildFile ("juce.wav");
    writeWith (std::make_unique<juce::FileOutputStream> (juces));
    juce::MemoryBlock expected;
    ASSERT_TRUE (juces.loadFileAsData (expected));

    for (const size_t bufferSize : { RecordingStream::minimumBuffer, (size_t) 4096, (size_t) 32768 })
    {
        SCOPED_TRACE (bufferSize);
        const auto ours = folder.getChildFile ("ours.wav");
        DiskFailureSignal failed;
        writeWith (std::make_unique<RecordingStream> (ours, bufferSize, failed));
        EXPECT_FALSE (failed.anyFailure());

        juce::MemoryBlock got;
        ASSERT_TRUE (ours.loadFileAsData (got));
        EXPECT_TRUE (got == expected) << got.getSize() << " bytes, JUCE's " << expected.getSize();
    }

    folder.deleteRecursively();
}

//==============================================================================
// Hundreds of channels at high rates ask for gigabytes of queue: memory the system will not
// give fails that channel's writer, and the process goes on to record what fits.
TEST (ChannelWriter, AQueueWhoseMemoryCannotBeHadFailsItsWriterAndNotTheProcess)
{
   #ifdef VR_SANITIZER_BUILD
    GTEST_SKIP() << "a sanitizer's shadow memory leaves no address-space limit to refuse the queue";
   #endif

    if (! testing_support::addressSpaceLimitsAreEnforced())
        GTEST_SKIP() << "an address-space limit bounds nothing here (an emulator that accepts it and ignores it)";

    const auto folder = testScratchFolder().getChildFile ("channel-writer-memory");
    ASSERT_TRUE (folder.createDirectory());
    constexpr rlim_t room = 256u * 1024u * 1024u;

    // 100 MHz: a five-second queue of 2 GB, far past the room the child has.
    const auto end = testing_support::inChildProcess ([&]
    {
        DiskFailureSignal failed;
        WriterThread thread ("Channel writer test");

        if (createChannelWriter (folder.getChildFile ("huge.wav"), 100.0e6, 24, thread, failed) != nullptr)
            _exit (3);

        auto writer = createChannelWriter (folder.getChildFile ("small.wav"), rate, 24, thread, failed);

        if (writer == nullptr)
            _exit (4);

        Source source;
        _exit (source.offer (*writer, block) ? 0 : 5);
    }, 60.0, room);

    EXPECT_TRUE (end.finished()) << (end.exitCode == 3 ? "the huge queue was allocated"
                                     : end.exitCode == 4 ? "a queue that fits failed"
                                     : end.exitCode == 5 ? "the writer that fits took no block"
                                                         : end.describe().toStdString());
    folder.deleteRecursively();
}
