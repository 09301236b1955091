// What a take keeps when the process dies, the device goes away or the machine falls
// behind; real virtual cards through the real ALSA path, files read back. The disk's
// faults are driven at machine speed in BlockReliabilityTest.cpp.
#include "AppFixture.h"
#include "core/CaptureClock.h"
#include "core/FileSync.h"

#include <optional>
#include <sched.h>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
constexpr int rate = 48000;
constexpr int failAfterMs = 2500;

class Reliability : public TakeTest
{
protected:
    void SetUp() override
    {
        auto failing = card ("vc_failing", "Failing Card", 4);
        failing.failAfterMs = failAfterMs;

        openWindow ({ card ("vc_twelve", "Twelve Channel Card", 12), failing,
                      card ("vc_many", "Thirty-Two Channel Card", 32),
                      card ("vc_more", "Sixty-Four Channel Card", 64) });
    }

    /** Opens the card at 48 kHz with every channel ticked and starts recording once audio flows. */
    void startRecording (const juce::String& cardName, int bits = 24)
    {
        ASSERT_TRUE (pickDevice (*mc, cardName));
        if ((int) mc->deviceManager.getCurrentAudioDevice()->getCurrentSampleRate() != rate)
            mc->SRcombo.setSelectedId (rate, juce::sendNotificationSync);

        mc->bitsCombo.setSelectedId (bits, juce::dontSendNotification);
        ASSERT_EQ ((int) mc->deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), rate);
        // Select all stays ticked across a device change while the new strips are not.
        mc->checkALL->setToggleState (false, juce::sendNotificationSync);
        mc->checkALL->setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (waitForAudio (*mc));
        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
    }

};
} // namespace

//==============================================================================
TEST_F (Reliability, AtAnyMomentOfARecordingTheFilesAreValidAndNearlyUpToDate)
{
    // A copy taken while the recording runs holds what a killed process leaves behind:
    // what the writer handed to the system, not what it still kept in memory.
    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card"));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto snapshots = home().getChildFile ("snapshots");
    double worstLagS = 0.0;

    for (const auto pauseMs : { 310, 470, 230, 650, 380, 520, 290, 700 })
    {
        pumpFor (pauseMs);
        const auto elapsedS = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        snapshots.deleteRecursively();
        ASSERT_TRUE (folder.getChildFile ("Track").copyDirectoryTo (snapshots));

        std::vector<std::string> copies;
        for (const auto& f : snapshots.findChildFiles (juce::File::findFiles, false, "*.wav"))
            copies.push_back (f.getFullPathName().toStdString());

        ASSERT_EQ (copies.size(), 12u);
        vcard::CheckOptions prefix;
        prefix.allowPrefix = true;
        const auto report = vcard::checkFiles (copies, prefix);
        ASSERT_TRUE (report.clean) << "at " << elapsedS << " s: " << vcard::toJson (report);

        for (const auto& file : report.files)
        {
            const auto headerFrames = file.wav.headerDataBytes / 3;
            // The header never claims audio the file does not hold, and what it claims is gap-free.
            EXPECT_LE (file.wav.headerDataBytes, file.wav.fileDataBytes) << file.wav.path;
            EXPECT_LE (headerFrames, file.tracks[0].validPrefix) << file.wav.path;

            const auto lagS = elapsedS - (double) headerFrames / rate;
            worstLagS = juce::jmax (worstLagS, lagS);
            if (elapsedS > 1.5)
            {
                EXPECT_LT (lagS, 1.5) << file.wav.path << " at " << elapsedS << " s";
            }
        }
    }

    RecordProperty ("worst_header_lag_s", juce::String (worstLagS, 3).toStdString());
    std::cout << "worst header lag behind the recording: " << worstLagS << " s\n";

    // And the finished files are exact, headers included.
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    const auto report = vcard::checkFiles (takeFiles(), {});
    EXPECT_TRUE (report.clean && report.sameLength) << vcard::toJson (report);
    for (const auto& file : report.files)
        EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path;
}

//==============================================================================
TEST_F (Reliability, AFinishedTakesFolderThenItsParentAreSyncedWithTheSystemsReason)
{
    const auto take = home().getChildFile ("sync/Take");
    ASSERT_TRUE (take.createDirectory());

    juce::Array<juce::File> synced;
    const auto failed = core::syncFolders (take, [&] (const juce::File& f) { synced.add (f); return f == take ? EIO : 0; });
    EXPECT_EQ (synced, juce::Array<juce::File> ({ take, take.getParentDirectory() }));
    EXPECT_EQ (failed, juce::Array<core::FileFailure> ({ { take, core::FinishStep::sync, EIO } }));

    // The real thing on real folders, and on a file that is gone.
    EXPECT_TRUE (core::syncFolders (take).isEmpty());
    EXPECT_EQ (core::syncToStorage (take.getChildFile ("Gone.wav")), ENOENT);
    EXPECT_EQ (core::syncToStorage (take), 0);
}

//==============================================================================
TEST_F (Reliability, ALostDeviceStopsTheTakeWithOneBoxAndKeepsEverythingUpToTheFault)
{
    ASSERT_NO_FATAL_FAILURE (startRecording ("Failing Card"));

    // A stall longer than the driver's ring buffer first: a dropout, told in the same box.
    const auto ringFrames = mc->captureWatch.ringFrames();
    const auto blockFrames = mc->deviceManager.getCurrentAudioDevice()->getCurrentBufferSizeSamples();
    ASSERT_GT (ringFrames, 0.0);
    pumpFor (800);
    {
        const juce::ScopedLock held (mc->deviceManager.getAudioCallbackLock());
        juce::Thread::sleep ((int) ((ringFrames + 3 * blockFrames) * 1000.0 / rate));
    }

    // The card fails 2.5 s after it started; the app must notice by itself, without a click.
    ASSERT_TRUE (pumpUntil ([&] { return ! mc->isRecording && openAlerts().size() > 0; }, 15000));
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
    pumpFor (500);   // no second box follows

    EXPECT_EQ (openAlerts(), juce::StringArray ("Recording stopped|The input device \"Failing Card\" stopped.\n"
                                                "Everything recorded up to that moment was saved.\n"
                                                "The recording also has 1 dropout(s), where the computer "
                                                "did not keep up with the input device."));
    EXPECT_TRUE (mc->recordButton.isEnabled());
    EXPECT_FALSE (mc->stopButton.isEnabled());
    EXPECT_TRUE (mc->deviceAsioCombo.isEnabled());

    const auto report = vcard::checkFiles (takeFiles(), {});
    ASSERT_EQ (report.files.size(), 4u);
    EXPECT_TRUE (report.sameLength) << vcard::toJson (report);

    // Frames count from the card's start, so the fault is at a known frame; what was read
    // before it is all there (at most the ring buffer the driver still held is missing).
    const auto faultFrame = (int64_t) failAfterMs * rate / 1000;
    for (const auto& file : report.files)
    {
        EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path;
        EXPECT_EQ (file.tracks[0].breaks.size(), 1u) << "the dropout and nothing else: " << file.wav.path;
        EXPECT_TRUE (file.tracks[0].undecodable.empty() && file.tracks[0].repeated.empty()) << file.wav.path;
        EXPECT_LT (file.tracks[0].lastFrame, faultFrame) << file.wav.path;
        EXPECT_GE (file.tracks[0].lastFrame, faultFrame - (int64_t) ringFrames - blockFrames) << file.wav.path;
        std::cout << file.wav.path << ": frames " << file.tracks[0].firstFrame << ".." << file.tracks[0].lastFrame
                  << ", fault at " << faultFrame << "\n";
    }

    // Still usable: another card records cleanly, and nothing more is said.
    closeAlerts();
    folder.deleteRecursively();
    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 16));
    pumpFor (1500);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    pumpFor (300);
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");
    const auto again = vcard::checkFiles (takeFiles(), {});
    EXPECT_EQ (again.files.size(), 12u);
    EXPECT_TRUE (again.clean) << vcard::toJson (again);
}

TEST_F (Reliability, ADeviceThatDeliversNothingForSecondsIsTreatedAsLost)
{
    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 16));
    pumpFor (500);

    // No error from the driver, only no audio: the callback is held by another thread
    // while this one goes on running the message loop.
    std::atomic<bool> release { false };
    std::thread staller ([&]
    {
        const juce::ScopedLock held (mc->deviceManager.getAudioCallbackLock());
        while (! release)
            juce::Thread::sleep (5);
    });

    const auto stalled = juce::Time::getMillisecondCounter();
    const auto noticed = pumpUntil ([&] { return ! mc->isRecording; }, 10000);
    const auto afterMs = juce::Time::getMillisecondCounter() - stalled;
    release = true;
    staller.join();
    ASSERT_TRUE (noticed);
    std::cout << "a silent device was noticed after " << afterMs << " ms\n";
    EXPECT_GE (afterMs, 2000u) << "a device is given time before it counts as lost";

    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
    pumpFor (500);
    const auto alerts = openAlerts();
    ASSERT_EQ (alerts.size(), 1) << alerts.joinIntoString (";");
    EXPECT_TRUE (alerts[0].startsWith ("Recording stopped|The input device \"Twelve Channel Card\" stopped."));

    const auto report = vcard::checkFiles (takeFiles(), {});
    EXPECT_EQ (report.files.size(), 12u);
    EXPECT_TRUE (report.clean && report.sameLength) << vcard::toJson (report);
}

//==============================================================================
TEST_F (Reliability, AStalledAudioThreadCountsOneDropoutAndStopSaysSo)
{
    ASSERT_NO_FATAL_FAILURE (startRecording ("Twelve Channel Card", 16));
    pumpFor (800);

    double heldMs = 0.0;

    {
        // The device's callback waits on this lock: the audio thread is held for a second,
        // far longer than the driver's ring buffer, while the card keeps running.
        const juce::ScopedLock held (mc->deviceManager.getAudioCallbackLock());
        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::Thread::sleep (1000);
        heldMs = juce::Time::getMillisecondCounterHiRes() - start;
    }

    pumpFor (800);
    EXPECT_TRUE (mc->isRecording) << "a one-second stall is no lost device";
    EXPECT_TRUE (openAlerts().isEmpty()) << "nothing is said before Stop";
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    EXPECT_EQ (openAlerts(), juce::StringArray ("Dropouts|This recording has 1 dropout(s): the computer did not keep "
                                                "up with the input device, and the audio of those moments is "
                                                "missing from the files."));

    // The files are valid, with exactly the one gap that was reported: what the driver's ring
    // could not hold of the time the reader was away, give or take the block the reader was
    // in and the one it woke up to.
    const auto ringFrames = mc->captureWatch.ringFrames();
    const auto blockFrames = mc->deviceManager.getCurrentAudioDevice()->getCurrentBufferSizeSamples();
    ASSERT_GT (ringFrames, 0.0);
    const auto expectedLost = heldMs / 1000.0 * rate - ringFrames;
    const auto report = vcard::checkFiles (takeFiles(), {});
    ASSERT_EQ (report.files.size(), 12u);
    for (const auto& file : report.files)
    {
        EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path;
        ASSERT_EQ (file.tracks[0].breaks.size(), 1u) << vcard::toJson (report);
        const auto lost = file.tracks[0].breaks[0].found - file.tracks[0].breaks[0].expected;
        EXPECT_NEAR ((double) lost, expectedLost, 2.0 * blockFrames)
            << file.wav.path << ": held " << heldMs << " ms, ring " << ringFrames << " frames, block " << blockFrames;
    }

    // The count belongs to that take: the next one starts from none.
    closeAlerts();
    folder.deleteRecursively();
    mc->buttonClicked (&mc->recordButton);
    pumpFor (1000);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");
}

// Two minutes in the suite; VR_LONG_TAKE_SECONDS=1800 makes it the half-hour take (about
// 17 GB in the test's HOME: build/tests/homes).
TEST_F (Reliability, ALongRecordingOfSixtyFourChannelsHasNoDropouts)
{
    const auto seconds = juce::jmax (10, juce::SystemStats::getEnvironmentVariable ("VR_LONG_TAKE_SECONDS", "120").getIntValue());
    ASSERT_NO_FATAL_FAILURE (startRecording ("Sixty-Four Channel Card", 24));
    pumpFor (seconds * 1000);
    const auto reported = mc->captureWatch.dropouts();
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    const auto report = vcard::checkFiles (takeFiles(), {});
    ASSERT_EQ (report.files.size(), 64u);
    const auto gaps = (int) report.files[0].tracks[0].breaks.size();
    std::cout << seconds << " s of 64 channels: " << report.files[0].wav.frames << " frames, "
              << gaps << " gap(s) in the files, " << reported << " dropout(s) reported\n";

    // Every count is a real loss and every loss is counted; on a machine that keeps up there are none.
    EXPECT_EQ (reported, gaps);
    EXPECT_EQ (gaps, 0) << "the machine itself lost audio (the files have gaps): a loaded host";
    EXPECT_TRUE (report.clean && report.sameLength) << vcard::toJson (report);
    EXPECT_GE (report.files[0].wav.frames, (uint64_t) (seconds - 1) * rate);
    EXPECT_EQ (openAlerts().size(), reported > 0 ? 1 : 0) << openAlerts().joinIntoString (";");
}

//==============================================================================
TEST_F (Reliability, TheAudioThreadRunsWithRealTimeScheduling)
{
    // An ordinary user gets real-time scheduling only from a limit that grants it.
    rlimit limit {};

    if (::geteuid() != 0 && (getrlimit (RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur < (rlim_t) AudioThreadPriority::preferredPriority))
        GTEST_SKIP() << "this user may not have real-time priority " << AudioThreadPriority::preferredPriority
                     << " (RLIMIT_RTPRIO is " << (long long) limit.rlim_cur << ")";

    ASSERT_TRUE (pickDevice (*mc, "Twelve Channel Card"));
    ASSERT_TRUE (waitForAudio (*mc));

    const auto tid = mc->audioThreadPriority.threadId();
    ASSERT_GT (tid, 0);
    ASSERT_NE (tid, (int) gettid()) << "the audio thread is not the message thread";
    sched_param param {};
    ASSERT_EQ (sched_getparam (tid, &param), 0);
    EXPECT_EQ (sched_getscheduler (tid), SCHED_FIFO);
    EXPECT_EQ (param.sched_priority, AudioThreadPriority::preferredPriority);
    EXPECT_EQ (juce::File ("/proc/self/task/" + juce::String (tid) + "/comm").loadFileAsString().trim(),
               AudioThreadPriority::threadName);

    // The disk writer, whose lock the audio thread takes to wake it, gets real-time
    // scheduling too once there is something to write, below the audio thread.
    mc->checkALL->setToggleState (true, juce::sendNotificationSync);
    mc->buttonClicked (&mc->recordButton);
    int policy = -1;
    ASSERT_EQ (pthread_getschedparam ((pthread_t) mc->writerThread.getThreadId(), &policy, &param), 0);
    EXPECT_EQ (policy, SCHED_FIFO);
    EXPECT_EQ (param.sched_priority, AudioThreadPriority::writerPriority);
    mc->buttonClicked (&mc->stopButton);
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0; }));

    // A new device brings a new thread, which is promoted too.
    ASSERT_TRUE (pickDevice (*mc, "Thirty-Two Channel Card"));
    ASSERT_TRUE (pumpUntil ([&] { return mc->audioThreadPriority.threadId() != tid; }));
    EXPECT_EQ (sched_getscheduler (mc->audioThreadPriority.threadId()), SCHED_FIFO);
}

namespace
{
struct Scheduling { int policy = -1, priority = -1; };

/** What a new thread gets from promoteCallingThread() in a child process of an unprivileged
    user with the given RLIMIT_RTPRIO; nothing when that limit cannot be set up here. */
std::optional<Scheduling> scheduleAsUnprivileged (rlim_t rtprioLimit)
{
    int report[2];

    if (pipe (report) != 0)
        return {};

    const auto child = fork();

    if (child == 0)
    {
        const rlimit limit { rtprioLimit, rtprioLimit };
        int got[2] = { -1, -1 };

        if (setrlimit (RLIMIT_RTPRIO, &limit) != 0)
            got[0] = -3;
        else if (::geteuid() != 0 || (setgid (65534) == 0 && setuid (65534) == 0))  // root becomes nobody
        {
            AudioThreadPriority priority;
            std::thread audio ([&]
            {
                priority.promoteCallingThread();
                sched_param param {};
                sched_getparam (0, &param);
                got[0] = priority.threadId() == (int) gettid() ? sched_getscheduler (0) : -2;
                got[1] = param.sched_priority;
            });
            audio.join();
        }

        _exit (write (report[1], got, sizeof got) == (ssize_t) sizeof got ? 0 : 1);
    }

    close (report[1]);
    int got[2] = { -1, -1 };
    const auto bytes = child > 0 ? read (report[0], got, sizeof got) : 0;
    close (report[0]);

    if (child > 0)
        waitpid (child, nullptr, 0);

    if (bytes != (ssize_t) sizeof got || got[0] == -3)
        return {};

    return Scheduling { got[0], got[1] };
}
} // namespace

TEST (AudioThreadPriority, WithoutThePrivilegeTheThreadQuietlyKeepsNormalPriority)
{
    const auto got = scheduleAsUnprivileged (0);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->policy, SCHED_OTHER);
    EXPECT_EQ (got->priority, 0);
}

TEST (AudioThreadPriority, AnUnprivilegedUserGetsWhatItsLimitGrants)
{
    struct Case { rlim_t limit; int priority; };
    const Case cases[] = {
        { 10, 10 },                                          // a lower grant is used
        { 99, AudioThreadPriority::preferredPriority },      // a higher one is not needed
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.limit);
        const auto got = scheduleAsUnprivileged (c.limit);

        if (! got.has_value())
            GTEST_SKIP() << "raising RLIMIT_RTPRIO's hard limit needs CAP_SYS_RESOURCE, which this machine withholds";

        EXPECT_EQ (got->policy, SCHED_FIFO);
        EXPECT_EQ (got->priority, c.priority);
    }
}
