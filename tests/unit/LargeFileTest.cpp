// Channels past 4 GiB. JUCE's WAV writer switches to RF64 once a channel's audio passes
// 4 GiB, and in the last hundred bytes below the switch its 32-bit RIFF size overflows.
// Files are written the recorder's way, faster than real time, and read back to the last
// frame by tests/wav_check.py, a WAV parser of our own.
#include "ChannelWriter.h"
#include "core/WavRepair.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 frameBytes = 3;   // 24 bit mono

/** The folder for files of 4 GiB and more; VR_LARGE_FILE_DIR picks another file system. */
juce::File largeFileFolder()
{
    if (const auto* dir = std::getenv ("VR_LARGE_FILE_DIR"))
        return juce::File (dir);

    return testScratchFolder();
}

/** Deletes a file however the test ends: these are too big to leave behind. */
struct ScopedFile final
{
    explicit ScopedFile (const juce::File& f) : file (f)  { file.deleteFile(); }
    ~ScopedFile()                                          { file.deleteFile(); }
    const juce::File file;
};

/** Frame i of the pattern wav_check.py expects, as the float a 24-bit interface's integer
    becomes in the audio layer (divided by 2^23), which a 24-bit file holds exactly. */
float patternSample (juce::int64 i)
{
    const auto value = (int) ((i + (i >> 24) * 7919) & 0xffffff) - (1 << 23);
    return (float) value / (float) (1 << 23);
}

/** Records `frames` frames of the pattern through a channel writer made as the recorder
    makes it, as fast as the writer thread takes them. */
void recordPattern (const juce::File& file, juce::int64 frames, DiskFailureSignal& failed)
{
    WriterThread thread ("Large file writer");
    thread.startThread();
    auto writer = createChannelWriter (file, rate, 24, thread, failed);
    ASSERT_NE (writer, nullptr);

    std::vector<float> block (16384);

    for (juce::int64 done = 0; done < frames;)
    {
        const auto count = (int) std::min<juce::int64> ((juce::int64) block.size(), frames - done);

        for (int j = 0; j < count; ++j)
            block[(size_t) j] = patternSample (done + j);

        const float* channels[] = { block.data() };

        while (! writer->write (channels, count))
            std::this_thread::yield();   // the five-second buffer is full

        done += count;
    }

    writer.reset();   // drains the buffer and writes the last header
    thread.stopThread (5000);
}

/** Runs wav_check.py on a file; its one-line verdict, and whether everything held. */
std::pair<bool, juce::String> checkWav (const juce::File& file, juce::int64 frames, const char* format,
                                        bool headerOnly = false)
{
    juce::StringArray command { VR_PYTHON, VR_WAV_CHECK, file.getFullPathName(),
                                "--frames", juce::String (frames), "--format", format,
                                "--rate", juce::String ((int) rate) };
    if (headerOnly)
        command.add ("--header-only");

    juce::ChildProcess checker;

    if (! checker.start (command))
        return { false, "could not start " + command.joinIntoString (" ") };

    const auto output = checker.readAllProcessOutput().trim();
    checker.waitForProcessToFinish (60000);
    return { checker.getExitCode() == 0, output };
}

/** The number of frames sox reads in a file's header: a second reader, much used, of RF64 too. */
juce::String soxFrames (const juce::File& file)
{
    juce::ChildProcess soxi;

    if (! soxi.start (juce::StringArray { "soxi", "-s", file.getFullPathName() }))
        return "soxi did not start";

    return soxi.readAllProcessOutput().trim();
}

//==============================================================================
// 2^32 is not a multiple of 3: JUCE's switch falls between 1431655765 and 1431655766 frames.
struct Size
{
    const char* name;
    juce::int64 frames;
    const char* format;   // what the file must be
};

std::ostream& operator<< (std::ostream& out, const Size& s)   { return out << s.name; }

const Size aroundTheSwitch[] = {
    { "LongestRiff",             1431655732, "riff" },   // RIFF size 0xfffffffc, the last that fits
    { "FirstRiffSizeOverflow",   1431655733, "rf64" },   // RIFF size 2^32, odd audio with a pad byte
    { "LastBeforeJuceSwitches",  1431655765, "rf64" },   // 2^32 - 1 bytes of audio, written as RIFF by JUCE
    { "FirstAfterJuceSwitches",  1431655766, "rf64" },   // JUCE's own RF64
};

class LargeFile : public ::testing::TestWithParam<Size>
{
};
} // namespace

//==============================================================================
TEST_P (LargeFile, IsOneValidFileReadBackToTheLastFrame)
{
    const auto& size = GetParam();
    const auto folder = largeFileFolder();
    // Room for two: ctest may run two of these at once.
    const auto needed = 2 * (104 + size.frames * frameBytes) + (1 << 28);

    if (folder.getBytesFreeOnVolume() < needed)
        GTEST_SKIP() << "needs " << needed / (1 << 20) << " MiB free in " << folder.getFullPathName()
                     << " (set VR_LARGE_FILE_DIR to a folder with room)";

    ScopedFile wav (folder.getNonexistentChildFile ("vr-large", ".wav", false));
    DiskFailureSignal failed;
    recordPattern (wav.file, size.frames, failed);
    EXPECT_FALSE (failed.anyFailure()) << "the stream reported a failed write";

    const auto [ok, verdict] = checkWav (wav.file, size.frames, size.format);
    std::cout << "[   FILE   ] " << verdict << std::endl;
    EXPECT_TRUE (ok) << verdict;
    EXPECT_EQ (soxFrames (wav.file), juce::String (size.frames));
}

INSTANTIATE_TEST_SUITE_P (AroundTheRf64Switch, LargeFile, ::testing::ValuesIn (aroundTheSwitch),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A take whose last header on disk lags the audio (killed, or a full disk) is repaired to
// what the file holds, however close to 4 GiB: sparse files, so no audio is written.
TEST (LargeFileRepair, HeaderFollowsTheFileAcrossTheSwitch)
{
    const juce::int64 sizes[] = {
        1431655700, 1431655732,                 // RIFF
        1431655733, 1431655734, 1431655765,     // the RIFF size would overflow
        1431655766, 1431655766 + (1 << 24),     // past JUCE's switch
    };

    ScopedFile wav (largeFileFolder().getNonexistentChildFile ("vr-sparse", ".wav", false));

    for (const auto frames : sizes)
    {
        SCOPED_TRACE (juce::String (frames) + " frames");
        wav.file.deleteFile();
        DiskFailureSignal failed;
        recordPattern (wav.file, 1000, failed);

        {
            juce::FileOutputStream out (wav.file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (out.setPosition (104 + frames * frameBytes - 1));
            ASSERT_TRUE (out.writeByte (0));   // the rest of the audio, never written: a hole
        }

        ASSERT_TRUE (core::repairWavHeader (wav.file));
        const auto [ok, verdict] = checkWav (wav.file, frames, frames <= 1431655732 ? "riff" : "rf64", true);
        EXPECT_TRUE (ok) << verdict;
    }
}
