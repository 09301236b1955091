// What a take keeps when the disk refuses a write, a flush or a close: the recording path
// driven block by block at machine speed (BlockDriver), the disk's faults through the
// recording stream's system calls, files read back.
#include "BlockDriverFixture.h"
#include "ChildProcess.h"
#include "FaultyDisk.h"
#include "core/FileSync.h"

#include <csignal>
#include <cstring>

using namespace testing_support;

namespace
{
class DrivenReliability : public DrivenTakeTest
{
protected:
    void SetUp() override
    {
        openDrivenWindow ({ drivenCard ("Twelve Channel Card", 12) });
    }

    /** Opens the device at 48 kHz with every channel ticked and starts recording once audio flows. */
    void startRecording (const juce::String& cardName, int bits = 24)
    {
        ASSERT_NO_FATAL_FAILURE (open (cardName, 48000, bits));
        // Select all stays ticked across a device change while the new strips are not.
        mc->checkALL->setToggleState (false, juce::sendNotificationSync);
        mc->checkALL->setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (audioFlows());
        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
    }
};
} // namespace

//==============================================================================
// A disk that takes the data but fails the flush (an I/O error, a drive pulled at the end):
// the take must not look safely stored. The file is synced through the descriptor that
// wrote it, the only one Linux tells of a lost writeback.
TEST_F (DrivenReliability, AFlushTheDiskRefusesIsSaidInOneBoxAfterTheOverlay)
{
    using testing_support::Fault;
    std::atomic<bool> armed { true };
    const testing_support::ScopedSystemCalls disk (testing_support::faultyCalls ({ { "Track02.wav", Fault::At::fsync, EIO } }, armed));
    juce::Array<juce::File> asked;
    mc->takeFiles.syncToStorage = [&] (const juce::File& f) { asked.add (f); return core::syncToStorage (f); };

    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 16));
    deliver (1.0);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    pumpFor (300);

    const auto take = folder.getChildFile ("Track");
    EXPECT_EQ (asked, juce::Array<juce::File> ({ take, folder })) << "the take's folder and its parent";
    EXPECT_EQ (openAlerts(), juce::StringArray ("Not safely stored|The disk reported an error while storing the "
                                                "recording for good, in " + take.getFullPathName() + ":\n"
                                                "Track02.wav: flushing to the disk failed (" + juce::String (std::strerror (EIO)) + ").\n"
                                                "Copy the recording to another disk before relying on it."));
    EXPECT_TRUE (mc->recordButton.isEnabled());

    const auto report = vcard::checkFiles (takeFiles(), {});
    EXPECT_EQ (report.files.size(), 12u);
    EXPECT_TRUE (report.clean && report.sameLength) << vcard::toJson (report);

    // The next take that flushes cleanly says nothing.
    closeAlerts();
    armed = false;
    folder.deleteRecursively();
    mc->buttonClicked (&mc->recordButton);
    ASSERT_TRUE (mc->isRecording);
    deliver (0.5);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    pumpFor (300);
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");
}

//==============================================================================
// Faults at the Stop that finishes a take: what fails is said once, in one box after the
// overlay, naming the files and the system's reason; no header declares more audio than
// its file holds, and every file is a gap-free run from the take's start.
TEST_F (DrivenReliability, FailuresWhileFinishingAreSaidInOneBoxNamingTheFilesAndTheReason)
{
    using testing_support::Fault;
    const auto take = folder.getChildFile ("Track");
    const auto eio = juce::String (std::strerror (EIO));
    const auto incomplete = [&] (const juce::String& lines)
    {
        return "Recording incomplete|The disk reported an error while the recording was being finished, in "
               + take.getFullPathName() + ":\n" + lines + "\n"
               "The files hold the audio that reached the disk, and their headers claim no more.\n"
               "Copy the recording to another disk before relying on it.";
    };

    struct Case
    {
        const char* name;
        std::vector<Fault> faults;
        int folderSyncError;
        juce::String box;
        juce::String shortened;   // the file that loses the end of its audio
    };

    const Case cases[] = {
        { "the disk fills while a queue is written out", { { "Track03.wav", Fault::At::fullDisk, ENOSPC } }, 0,
          incomplete ("Track03.wav: some audio could not be written (" + juce::String (std::strerror (ENOSPC)) + ")."),
          "Track03.wav" },
        { "a short header write, a failed close and two failed syncs",
          { { "Track02.wav", Fault::At::fsync, EIO }, { "Track05.wav", Fault::At::fsync, EIO },
            { "Track04.wav", Fault::At::headerOnce, EIO }, { "Track09.wav", Fault::At::close, EIO } }, 0,
          incomplete ("Track04.wav: the header could not be written (" + eio + ").\n"
                      "Track09.wav: closing the file failed (" + eio + ").\n"
                      "Track02.wav, Track05.wav: flushing to the disk failed (" + eio + ")."),
          {} },
        { "the take's folder cannot be synced", {}, EIO,
          "Not safely stored|The disk reported an error while storing the recording for good, in "
              + take.getFullPathName() + ":\n" + take.getFullPathName() + ": flushing to the disk failed (" + eio + ").\n"
              "Copy the recording to another disk before relying on it.",
          {} },
    };

    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 24));
    mc->buttonClicked (&mc->stopButton);
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0; }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        closeAlerts();
        folder.deleteRecursively();
        std::atomic<bool> armed { false };
        const testing_support::ScopedSystemCalls disk (testing_support::faultyCalls (c.faults, armed));
        mc->takeFiles.syncToStorage = [&] (const juce::File& f) { return armed && f == take ? c.folderSyncError : core::syncToStorage (f); };

        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
        deliver (0.6);
        ASSERT_TRUE (writersCaughtUp());

        // The writer thread is held, so the Stop has queued audio to write.
        ASSERT_TRUE (mc->writerThread.stopThread (5000));
        deliver (0.3);
        armed = true;
        ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
        pumpFor (300);
        armed = false;
        ASSERT_TRUE (mc->writerThread.startThread());

        EXPECT_EQ (openAlerts(), juce::StringArray (c.box));

        vcard::CheckOptions prefix;
        prefix.allowPrefix = true;
        const auto report = vcard::checkFiles (takeFiles(), prefix);
        ASSERT_EQ (report.files.size(), 12u);
        EXPECT_TRUE (report.clean && report.sameStart) << vcard::toJson (report);
        const auto whole = report.files[0].wav.frames;

        for (const auto& file : report.files)
        {
            const auto name = juce::File (file.wav.path).getFileName();
            EXPECT_TRUE (file.wav.headerLengthMatches) << name << ": header " << file.wav.headerDataBytes
                                                       << " bytes, file " << file.wav.fileDataBytes;
            EXPECT_EQ (file.tracks[0].validPrefix, file.tracks[0].samples) << name;

            if (name == c.shortened)
                EXPECT_LT (file.wav.frames, whole) << name << " kept audio the disk refused";
            else
                EXPECT_EQ (file.wav.frames, whole) << name;
        }
    }
}

//==============================================================================
// A write the disk refuses during the take has its own box ("Disk write error"), naming the
// file and the cause; what the writes refused for that cause cost the files is not said
// again after the overlay, but a failure of another kind is.
TEST_F (DrivenReliability, AWriteRefusedDuringTheTakeIsSaidOnceWithItsCauseAndAFailedSyncAfterIt)
{
    using testing_support::Fault;
    const auto take = folder.getChildFile ("Track");
    const auto kept = "The recording was stopped; what was recorded up to that point is kept in " + take.getFullPathName() + ".";

    struct Case { const char* file; int error; juce::String box; };

    const Case cases[] = {
        { "Track03.wav", ENOSPC, "Disk write error|Writing Track03.wav failed: the disk is full.\n" + kept },
        { "Track07.wav", EIO,    "Disk write error|Writing Track07.wav failed: the disk reported an input/output error.\n" + kept },
        { "Track11.wav", EROFS,  "Disk write error|Writing Track11.wav failed: " + juce::String (std::strerror (EROFS)) + ".\n" + kept },
    };

    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 24));
    mc->buttonClicked (&mc->stopButton);
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0; }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        closeAlerts();
        folder.deleteRecursively();
        std::atomic<bool> armed { false };
        const testing_support::ScopedSystemCalls disk (testing_support::faultyCalls (
            { { c.file, Fault::At::fullDisk, c.error }, { "Track05.wav", Fault::At::fsync, EIO } }, armed));

        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
        deliver (0.5);
        ASSERT_TRUE (writersCaughtUp());
        juce::StringArray seen;
        answerNextAlert (1, seen);
        armed = true;

        // Audio goes on arriving, a block each turn of the message loop, until the box.
        ASSERT_TRUE (pumpUntil ([&] { driver->process (1); return seen.size() == 1; }, 15000))
            << "no box for the refused write";
        ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
        pumpFor (300);
        armed = false;

        EXPECT_EQ (seen, juce::StringArray (c.box));
        EXPECT_EQ (openAlerts(), juce::StringArray ("Not safely stored|The disk reported an error while storing the "
                                                    "recording for good, in " + take.getFullPathName()
                                                    + ":\nTrack05.wav: flushing to the disk failed ("
                                                    + juce::String (std::strerror (EIO)) + ").\n"
                                                    "Copy the recording to another disk before relying on it."));

        vcard::CheckOptions prefix;
        prefix.allowPrefix = true;
        const auto report = vcard::checkFiles (takeFiles(), prefix);
        ASSERT_EQ (report.files.size(), 12u);
        EXPECT_TRUE (report.clean && report.sameStart) << vcard::toJson (report);

        for (const auto& file : report.files)
        {
            const auto name = juce::File (file.wav.path).getFileName();
            EXPECT_TRUE (file.wav.headerLengthMatches) << name << ": header " << file.wav.headerDataBytes
                                                       << " bytes, file " << file.wav.fileDataBytes;
            EXPECT_EQ (file.tracks[0].validPrefix, file.tracks[0].samples) << name;

            if (name == c.file)
            {
                EXPECT_LT (file.wav.frames, report.files[0].wav.frames) << name << " kept audio the disk refused";
            }
        }
    }
}

//==============================================================================
// A file that reaches the largest size its volume allows, for real: with the process's file
// size limit the kernel refuses the write past it with EFBIG, as a FAT32 volume does at
// 4 GiB. The take stops with one box naming the file and the cause, and every file keeps
// every frame up to the limit. Runs in a process of its own, which the limit binds alone.
TEST_F (DrivenReliability, DISABLED_AFileAtItsVolumesSizeLimitStopsTheTakeNamingItsCause)
{
    constexpr juce::int64 limit = 1 << 20;   // a little over 7 s of one channel at 48 kHz, 24 bit
    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 24));

    // Ignored, the signal leaves the write to fail with EFBIG instead of ending the process.
    ASSERT_NE (std::signal (SIGXFSZ, SIG_IGN), SIG_ERR);
    const rlimit fileSize { (rlim_t) limit, RLIM_INFINITY };
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &fileSize), 0) << std::strerror (errno);

    juce::StringArray seen;
    answerNextAlert (1, seen);
    deliver ((double) limit / (3.0 * 48000.0) + 0.5);   // past the limit; no take would end before it

    ASSERT_TRUE (pumpUntil ([&] { driver->process (1); return seen.size() == 1; })) << "no box for the file at its limit";
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
    pumpFor (300);

    // The first file to reach the limit is named; all of them meet it at about the same time.
    const auto take = folder.getChildFile ("Track");
    const juce::String head ("Disk write error|Writing ");
    const auto tail = " failed: the file reached the largest size its volume allows (FAT32 volumes stop at 4 GiB).\n"
                      "The recording was stopped; what was recorded up to that point is kept in " + take.getFullPathName() + ".";
    ASSERT_EQ (seen.size(), 1);
    ASSERT_TRUE (seen[0].startsWith (head) && seen[0].endsWith (tail)) << seen[0];
    const auto named = seen[0].substring (head.length(), seen[0].length() - tail.length());
    EXPECT_TRUE (take.getChildFile (named).existsAsFile()) << named;
    EXPECT_TRUE (openAlerts().isEmpty()) << "said a second time: " << openAlerts().joinIntoString (";");

    vcard::CheckOptions prefix;
    prefix.allowPrefix = true;
    const auto report = vcard::checkFiles (takeFiles(), prefix);
    ASSERT_EQ (report.files.size(), 12u);
    EXPECT_TRUE (report.clean && report.sameStart) << vcard::toJson (report);

    for (const auto& file : report.files)
    {
        const juce::File path (file.wav.path);
        const auto dataStart = path.getSize() - (juce::int64) file.wav.fileDataBytes;
        const auto framesToLimit = (uint64_t) ((limit - dataStart) / 3);
        EXPECT_TRUE (file.wav.headerLengthMatches) << path.getFileName() << ": header " << file.wav.headerDataBytes
                                                   << " bytes, file " << file.wav.fileDataBytes;
        EXPECT_EQ (file.tracks[0].validPrefix, file.tracks[0].samples) << path.getFileName();
        EXPECT_LE (file.wav.frames, framesToLimit) << path.getFileName();

        if (path.getFileName() == named)
        {
            EXPECT_EQ (file.wav.frames, framesToLimit) << named << ": every whole frame below the limit";
        }
    }
}

TEST (DrivenReliabilityAtASizeLimit, AFileAtItsVolumesSizeLimitStopsTheTakeNamingItsCause)
{
    TestRun run;
    run.test = "DrivenReliability.DISABLED_AFileAtItsVolumesSizeLimitStopsTheTakeNamingItsCause";
    run.seconds = 300;   // only a take that never ends needs this long
    const auto [end, output] = runInNewProcess (run);

    if (end.exitCode == 127)
        GTEST_SKIP() << "this test program cannot start itself again here (an emulated program without binfmt_misc)";

    EXPECT_TRUE (end.finished()) << "the take at the size limit " << end.describe() << "\n" << output;
    EXPECT_NE (output.find ("[  PASSED  ] 1 test."), std::string::npos) << output;
}

//==============================================================================
// A disk slower than the take: the writer thread is held, a queue fills, and the take stops
// at the first block that finds no room, with one box that counts the channels being
// recorded (a channel whose file could not be made is not one); everything queued before
// it reaches the files, and the files agree with the count of recorded bytes.
TEST_F (DrivenReliability, AFullQueueStopsTheTakeWithOneBoxAndKeepsEverythingQueued)
{
    struct Case { const char* blocked; int channels; };
    const Case cases[] = { { nullptr, 12 }, { "Track05.wav", 11 } };

    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 24));
    mc->buttonClicked (&mc->stopButton);
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0; }));
    const auto hasRoom = driver->hasRoom;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channels);
        closeAlerts();
        folder.deleteRecursively();
        driver->hasRoom = hasRoom;

        // A folder where a channel's file must go: that channel has no file (asked whether
        // to replace it, the answer is yes).
        juce::StringArray asked;

        if (c.blocked != nullptr)
        {
            ASSERT_TRUE (folder.getChildFile ("Track").getChildFile (c.blocked).createDirectory());
            answerNextAlert (1, asked);
        }

        ASSERT_TRUE (audioFlows());
        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
        const auto takeStart = driver->framesDelivered();

        if (c.blocked != nullptr)
        {
            EXPECT_EQ (asked, juce::StringArray ("File(s) already exists.|Overwrite?"));
            pumpFor (50);
            const auto alerts = openAlerts();
            ASSERT_EQ (alerts.size(), 1);
            EXPECT_TRUE (alerts[0].startsWith ("Warning|These files could not be created and are not recorded:\n"))
                << alerts[0];
            closeAlerts();
        }

        ASSERT_TRUE (mc->writerThread.stopThread (5000));
        driver->hasRoom = nullptr;   // as a sound card, which does not wait for the disk

        juce::StringArray seen;
        answerNextAlert (1, seen);
        ASSERT_TRUE (pumpUntil ([&] { driver->process (1); return seen.size() == 1; }, 15000)) << "no box for the full queue";
        ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
        ASSERT_TRUE (mc->writerThread.startThread());
        pumpFor (300);

        EXPECT_EQ (seen, juce::StringArray ("Disk write error|There was an error while writing on disk.\n"
                                            "Make sure your disk is fast enough to record "
                                            + juce::String (c.channels) + " channels."));
        EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");

        const auto report = vcard::checkFiles (takeFiles(), {});
        ASSERT_EQ (report.files.size(), (size_t) c.channels);
        EXPECT_TRUE (report.clean && report.sameStart && report.sameLength) << vcard::toJson (report);
        const auto frames = report.files[0].wav.frames;

        for (const auto& file : report.files)
            EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path;

        EXPECT_EQ (report.startFrame, takeStart) << "from the first block after Record";
        EXPECT_LT ((juce::int64) frames, driver->framesDelivered() - takeStart) << "the refused block is not in the files";
        EXPECT_EQ (mc->bytesRecorded.load(), (juce::int64) frames * 3 * c.channels);
    }
}

//==============================================================================
// A device that stops playing (unplugged, lost) ends the take by itself, with one box, and
// every frame it delivered while recording is in the files.
TEST_F (DrivenReliability, AVanishedDeviceStopsTheTakeWithOneBoxAndKeepsEveryFrameItDelivered)
{
    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 16));
    const auto recorded = deliver (0.5);
    driver->vanish();

    ASSERT_TRUE (pumpUntil ([&] { return ! mc->isRecording && openAlerts().size() > 0; }));
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
    pumpFor (300);   // no second box follows

    EXPECT_EQ (openAlerts(), juce::StringArray ("Recording stopped|The input device \"Twelve Channel Card\" stopped.\n"
                                                "Everything recorded up to that moment was saved."));
    EXPECT_TRUE (mc->recordButton.isEnabled());
    EXPECT_FALSE (mc->stopButton.isEnabled());

    const auto report = vcard::checkFiles (takeFiles(), {});
    ASSERT_EQ (report.files.size(), 12u);
    EXPECT_TRUE (report.clean && report.sameLength) << vcard::toJson (report);

    for (const auto& file : report.files)
    {
        EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path;
        EXPECT_EQ (file.wav.frames, (uint64_t) recorded) << file.wav.path;
    }
}
