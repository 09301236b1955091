// What a take keeps when the disk refuses a write, a flush or a close: the recording path
// driven block by block at machine speed (BlockDriver), the disk's faults through the
// recording stream's system calls, files read back.
#include "BlockDriverFixture.h"
#include "FaultyDisk.h"
#include "core/FileSync.h"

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
// A full disk during the take has its own box ("Disk write error"); what the refused writes
// cost the files is not said again after the overlay, but a failure of another kind is.
TEST_F (DrivenReliability, AWriteRefusedDuringTheTakeIsSaidOnceAndAFailedSyncAfterIt)
{
    using testing_support::Fault;
    std::atomic<bool> armed { false };
    const testing_support::ScopedSystemCalls disk (testing_support::faultyCalls (
        { { "Track03.wav", Fault::At::fullDisk, ENOSPC }, { "Track05.wav", Fault::At::fsync, EIO } }, armed));

    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 24));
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

    EXPECT_EQ (seen, juce::StringArray ("Disk write error|There was an error while writing on disk.\n"
                                        "Make sure your disk is fast enough to record 12 channels."));
    EXPECT_EQ (openAlerts(), juce::StringArray ("Not safely stored|The disk reported an error while storing the "
                                                "recording for good, in " + folder.getChildFile ("Track").getFullPathName()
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
        EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path << ": header " << file.wav.headerDataBytes
                                                   << " bytes, file " << file.wav.fileDataBytes;
        EXPECT_EQ (file.tracks[0].validPrefix, file.tracks[0].samples) << file.wav.path;
    }

    EXPECT_LT (report.files[2].wav.frames, report.files[0].wav.frames) << "Track03.wav kept audio the disk refused";
}


//==============================================================================
// A disk slower than the take: the writer thread is held, a queue fills, and the take stops
// at the first block that finds no room, with one box; everything queued before it reaches
// the files, and the files agree with the count of recorded bytes.
TEST_F (DrivenReliability, AFullQueueStopsTheTakeWithOneBoxAndKeepsEverythingQueued)
{
    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 24));
    const auto takeStart = driver->framesDelivered();
    ASSERT_TRUE (mc->writerThread.stopThread (5000));
    driver->hasRoom = nullptr;   // as a sound card, which does not wait for the disk

    juce::StringArray seen;
    answerNextAlert (1, seen);
    ASSERT_TRUE (pumpUntil ([&] { driver->process (1); return seen.size() == 1; }, 15000)) << "no box for the full queue";
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
    ASSERT_TRUE (mc->writerThread.startThread());
    pumpFor (300);

    EXPECT_EQ (seen, juce::StringArray ("Disk write error|There was an error while writing on disk.\n"
                                        "Make sure your disk is fast enough to record 12 channels."));
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");

    const auto report = vcard::checkFiles (takeFiles(), {});
    ASSERT_EQ (report.files.size(), 12u);
    EXPECT_TRUE (report.clean && report.sameStart && report.sameLength) << vcard::toJson (report);
    const auto frames = report.files[0].wav.frames;

    for (const auto& file : report.files)
        EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path;

    EXPECT_EQ (report.startFrame, takeStart) << "from the first block after Record";
    EXPECT_LT ((juce::int64) frames, driver->framesDelivered() - takeStart) << "the refused block is not in the files";
    EXPECT_EQ (mc->bytesRecorded.load(), (juce::int64) frames * 3 * 12);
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
