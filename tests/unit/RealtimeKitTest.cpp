// An ordinary user has no right to real-time scheduling (RLIMIT_RTPRIO 0): the recorder then
// asks the desktop's RealtimeKit. Each case records the virtual card as an ordinary user with
// that limit (the user nobody when the test runs as root, else this user), in a process of its
// own, against a stand-in RealtimeKit on a private bus that really makes the threads
// SCHED_FIFO, refuses, or is not there.
#include "ChildProcess.h"
#include "PrivateSystemBus.h"
#include "RealtimeKit.h"

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>

using namespace testing_support;

namespace
{
// What the stand-in (tests/systembus/rtkit_standin.cpp) states.
constexpr int standinMaxPriority = 20;
constexpr rlim_t standinRttimeUSecMax = 200000;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// The helper's question is at most three calls on one connection, each bounded by the
// recorder's own timeout; one more allows for the connection and the helper's wake-up.
constexpr int answerMs = 4 * realtimekit::callTimeoutMs;

const char* const caseVariable = "VR_RT_CASE";

struct Scheduling
{
    int policy = -1, priority = -1;
};

Scheduling schedulingOf (int tid)
{
    sched_param param {};
    Scheduling s;
    s.policy = sched_getscheduler (tid) & ~SCHED_RESET_ON_FORK;   // RealtimeKit sets that flag

    if (sched_getparam (tid, &param) == 0)
        s.priority = param.sched_priority;

    return s;
}

bool settled (AudioThreadPriority::Outcome o)
{
    return o == AudioThreadPriority::Outcome::realtime || o == AudioThreadPriority::Outcome::normal;
}

//==============================================================================
struct RtCase
{
    const char* name;
    PrivateSystemBus::Standin standin;
    const char* reason;   // the stderr line after "RLIMIT_RTPRIO is 0 and ", a reason following a ": "; null: no line
};

void PrintTo (const RtCase& c, std::ostream* os)
{
    *os << c.name;
}

class AsAnOrdinaryUser : public ::testing::TestWithParam<RtCase> {};

/** The line the recorder says when no real-time scheduling can be had. */
const juce::String normalPriority = "Vorlan Recorder: the audio and disk threads run at normal priority "
                                    "(no real-time rights: RLIMIT_RTPRIO is 0 and ";
} // namespace

//==============================================================================
TEST_P (AsAnOrdinaryUser, TheThreadsGetWhatRealtimeKitGrantsAndEveryFrameIsRecorded)
{
    const auto& c = GetParam();

    // Root records as nobody; an ordinary user as itself (the stand-in then runs through sudo).
    const auto asRoot = geteuid() == 0;

    // nobody reaches the bus's socket through this process's scratch folder, and gets a
    // home of its own and a copy of the X server's key.
    const auto scratch = testScratchFolder();
    ASSERT_EQ (::chmod (scratch.getFullPathName().toRawUTF8(), 0711), 0);
    PrivateSystemBus bus (c.standin, PrivateSystemBus::Service::realtimeKit);

    if (bus.failure.isNotEmpty())
        GTEST_SKIP() << bus.failure;

    const auto homes = scratch.getChildFile ("homes");
    ASSERT_TRUE (homes.createDirectory());

    if (asRoot)
    {
        ASSERT_EQ (::chown (homes.getFullPathName().toRawUTF8(), nobody, nogroup), 0);
    }

    std::vector<std::pair<std::string, std::string>> environment {
        { "VR_TEST_HOMES", homes.getFullPathName().toStdString() },
        { "DBUS_SYSTEM_BUS_ADDRESS", bus.address().toStdString() },
        { caseVariable, c.name } };

    if (const auto key = juce::File (juce::SystemStats::getEnvironmentVariable ("XAUTHORITY", {})); asRoot && key.existsAsFile())
    {
        const auto copy = scratch.getChildFile ("Xauthority");
        ASSERT_TRUE (key.copyFileTo (copy));
        ASSERT_EQ (::chown (copy.getFullPathName().toRawUTF8(), nobody, nogroup), 0);
        environment.emplace_back ("XAUTHORITY", copy.getFullPathName().toStdString());
    }

    TestRun run;
    run.test = "RealtimeKitAsNobody.DISABLED_RecordsATakeAndChangesTheDevice";
    run.environment = environment;
    run.seconds = 120;
    run.beforeStart = [asRoot]
    {
        // An ordinary user's limit, whatever this process had: lowering it needs no right.
        const rlimit none { 0, 0 };

        if (setrlimit (RLIMIT_RTPRIO, &none) != 0
            || (asRoot && (setgroups (0, nullptr) != 0 || setgid (nogroup) != 0 || setuid (nobody) != 0)))
            _exit (126);
    };

    const auto [end, output] = runInNewProcess (run);

    if (end.exitCode == 127)
        GTEST_SKIP() << "this test program cannot start itself again here (an emulated program without binfmt_misc)";

    ASSERT_TRUE (end.finished()) << "the recording as an ordinary user " << end.describe() << ":\n" << output;

    // Which threads were asked for: the child names its process and threads.
    std::smatch found;
    ASSERT_TRUE (std::regex_search (output, found, std::regex ("threads pid=(\\d+) audio=(\\d+) writer=(\\d+) audio2=(\\d+)")))
        << output;
    const juce::String pid (found[1].str()), audio (found[2].str()), writer (found[3].str()), audio2 (found[4].str());

    juce::StringArray said;

    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains ("normal priority"))
            said.add (line);

    // Every question answered as the case says, each for a thread of the recorder at the
    // priority of its role: the writer once, each audio thread the device ran on (the device
    // may be opened more than once at a change) at the service's highest.
    const auto events = bus.events();

    if (c.standin == PrivateSystemBus::Standin::none)
    {
        EXPECT_TRUE (events.isEmpty()) << events.joinIntoString (";");
    }
    else
    {
        const juce::String answer = c.standin == PrivateSystemBus::Standin::grants ? "granted" : "refused Operation not permitted";
        ASSERT_TRUE (events.size() >= 7 && events.size() % 2 == 1 && events[0] == "ready") << events.joinIntoString (";");
        juce::StringArray asked;
        int writerAsked = 0;

        for (int i = 1; i < events.size(); i += 2)
        {
            const auto words = juce::StringArray::fromTokens (events[i], " ", "");
            ASSERT_EQ (words.size(), 4) << events[i];
            EXPECT_EQ (words[0], "realtime");
            EXPECT_EQ (words[1], pid);
            EXPECT_EQ (words[3], juce::String (words[2] == writer ? AudioThreadPriority::writerPriority : standinMaxPriority))
                << events[i];
            EXPECT_EQ (events[i + 1], answer);
            asked.add (words[2]);
            writerAsked += words[2] == writer ? 1 : 0;
        }

        for (const auto& thread : { audio, writer, audio2 })
            EXPECT_TRUE (asked.contains (thread)) << thread << " not asked for: " << events.joinIntoString (";");

        EXPECT_EQ (writerAsked, 1) << events.joinIntoString (";");
    }

    if (c.reason == nullptr)
    {
        EXPECT_TRUE (said.isEmpty()) << said.joinIntoString ("\n");
    }
    else
    {
        // Once, though three threads were refused.
        ASSERT_EQ (said.size(), 1) << output;
        const auto expected = normalPriority + c.reason;

        if (expected.endsWith (": "))   // the bus's reason follows
        {
            EXPECT_TRUE (said[0].startsWith (expected) && said[0].endsWith (")")) << said[0];
            EXPECT_GT (said[0].length(), expected.length() + 1) << "no reason given: " << said[0];
        }
        else
        {
            EXPECT_EQ (said[0], expected + ")");
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RealtimeKit, AsAnOrdinaryUser, ::testing::Values (
    RtCase { "Grants", PrivateSystemBus::Standin::grants, nullptr },
    RtCase { "IsNotOnTheBus", PrivateSystemBus::Standin::none, "RealtimeKit is not available: " },
    RtCase { "Refuses", PrivateSystemBus::Standin::refuses, "RealtimeKit refused: Operation not permitted" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
/** The recording as an ordinary user, run by the test above in a process of its own. */
class RealtimeKitAsNobody : public TakeTest
{
protected:
    void SetUp() override
    {
        openWindow ({ card ("vc_two", "Two Channel Card", 2), card ("vc_other", "Other Two Channel Card", 2) });
    }

    /** The thread's scheduling once the helper has an answer for it. */
    Scheduling answered (std::function<AudioThreadPriority::Outcome()> outcome, int tid)
    {
        EXPECT_TRUE (pumpUntil ([&] { return settled (outcome()); }, answerMs)) << "no answer for thread " << tid;
        return schedulingOf (tid);
    }
};

TEST_F (RealtimeKitAsNobody, DISABLED_RecordsATakeAndChangesTheDevice)
{
    ASSERT_NE (geteuid(), 0u) << "root may make its threads real-time without RealtimeKit";
    rlimit limit {};
    ASSERT_EQ (getrlimit (RLIMIT_RTPRIO, &limit), 0);
    ASSERT_EQ (limit.rlim_cur, 0u) << "this user could have real-time scheduling without RealtimeKit";

    const auto c = juce::SystemStats::getEnvironmentVariable (caseVariable, {});
    const auto granted = c == "Grants";
    const auto expectAudio = granted ? Scheduling { SCHED_FIFO, standinMaxPriority } : Scheduling { SCHED_OTHER, 0 };
    const auto expectWriter = granted ? Scheduling { SCHED_FIFO, AudioThreadPriority::writerPriority } : Scheduling { SCHED_OTHER, 0 };
    auto& priority = mc->audioThreadPriority;
    const auto audioOutcome = [&] { return priority.audioOutcome(); };

    ASSERT_TRUE (pickDevice (*mc, "Two Channel Card"));
    ASSERT_TRUE (waitForAudio (*mc));
    const auto audio = priority.threadId();
    ASSERT_GT (audio, 0);
    const auto got = answered (audioOutcome, audio);
    EXPECT_EQ (got.policy, expectAudio.policy);
    EXPECT_EQ (got.priority, expectAudio.priority);

    // The service refuses a process without a bound on its real-time CPU time: the one it
    // states is set before asking, and kept.
    ASSERT_EQ (getrlimit (RLIMIT_RTTIME, &limit), 0);
    const auto bounded = c == "IsNotOnTheBus" ? RLIM_INFINITY : standinRttimeUSecMax;
    EXPECT_EQ (limit.rlim_cur, bounded);
    EXPECT_EQ (limit.rlim_max, bounded);

    // The writer is asked for at Record, while the take runs.
    mc->checkALL->setToggleState (true, juce::sendNotificationSync);
    mc->buttonClicked (&mc->recordButton);
    ASSERT_TRUE (mc->isRecording);
    const auto writer = mc->writerThread.kernelThreadId();
    ASSERT_GT (writer, 0);
    const auto gotWriter = answered ([&] { return priority.writerOutcome(); }, writer);
    EXPECT_EQ (gotWriter.policy, expectWriter.policy);
    EXPECT_EQ (gotWriter.priority, expectWriter.priority);
    pumpFor (1500);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    const auto report = vcard::checkFiles (takeFiles(), {});
    EXPECT_EQ (report.files.size(), 2u);
    EXPECT_TRUE (report.clean && report.sameLength) << vcard::toJson (report);
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");

    // A new device brings a new audio thread, asked for in the same way.
    ASSERT_TRUE (pickDevice (*mc, "Other Two Channel Card"));
    ASSERT_TRUE (pumpUntil ([&] { return priority.threadId() != audio; }, 15000));
    const auto audio2 = priority.threadId();
    const auto got2 = answered (audioOutcome, audio2);
    EXPECT_EQ (got2.policy, expectAudio.policy);
    EXPECT_EQ (got2.priority, expectAudio.priority);

    std::cout << "threads pid=" << getpid() << " audio=" << audio << " writer=" << writer << " audio2=" << audio2 << std::endl;
}
