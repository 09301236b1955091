// The machine must not sleep while a take runs, and when it sleeps anyway the gap is told:
// the sleep inhibitor against a stand-in logind on a private bus, and takes on virtual
// cards whose clocks are made to show a sleep.
#include "PrivateSystemBus.h"
#include "core/SleepWatch.h"

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
constexpr std::int64_t s = 1'000'000'000;   // nanoseconds

const juce::String asked = "inhibit sleep|Vorlan Recorder|Recording|block";

class SleepTake : public TakeTest
{
protected:
    void SetUp() override
    {
        auto failing = card ("vc_failing", "Failing Card", 2);
        failing.failAfterMs = 2500;
        openWindow ({ card ("vc_two", "Two Channel Card", 2), failing });
    }

    void startRecording (const juce::String& cardName = "Two Channel Card")
    {
        if (mc->deviceAsioCombo.getText() != "ALSA - " + cardName)
        {
            ASSERT_TRUE (pickDevice (*mc, cardName));
        }

        mc->checkALL->setToggleState (false, juce::sendNotificationSync);
        mc->checkALL->setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (waitForAudio (*mc));
        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
    }

    void expectCleanFilesAndNoBox()
    {
        EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");
        const auto report = vcard::checkFiles (takeFiles(), {});
        EXPECT_EQ (report.files.size(), 2u);
        EXPECT_TRUE (report.clean && report.sameLength) << vcard::toJson (report);
    }
};
} // namespace

//==============================================================================
TEST_F (SleepTake, SleepIsHeldOffExactlyWhileATakeRunsAndLetGoAtQuit)
{
    PrivateSystemBus bus (PrivateSystemBus::Standin::grants);
    if (bus.failure.isNotEmpty())
        GTEST_SKIP() << bus.failure;

    ASSERT_NO_FATAL_FAILURE (startRecording());
    ASSERT_TRUE (pumpUntil ([&] { return mc->sleepInhibitor.isHeld(); })) << bus.events().joinIntoString (";");
    EXPECT_EQ (bus.events(), juce::StringArray ("ready", asked));

    // Held for the whole take: logind still has its end open when the take has run a while.
    pumpFor (1000);
    EXPECT_TRUE (mc->sleepInhibitor.isHeld());
    EXPECT_EQ (bus.events(), juce::StringArray ("ready", asked));

    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    EXPECT_FALSE (mc->sleepInhibitor.isHeld());
    ASSERT_TRUE (bus.waitForEvent ("released 1")) << bus.events().joinIntoString (";");
    expectCleanFilesAndNoBox();

    // Asked again for the next take, and let go when the application quits in the middle of it.
    folder.deleteRecursively();
    ASSERT_NO_FATAL_FAILURE (startRecording());
    ASSERT_TRUE (pumpUntil ([&] { return mc->sleepInhibitor.isHeld(); })) << bus.events().joinIntoString (";");
    pumpFor (300);
    mc = nullptr;
    ASSERT_TRUE (bus.waitForEvent ("released 2")) << bus.events().joinIntoString (";");
    EXPECT_EQ (bus.events(), juce::StringArray ("ready", asked, "released 1", asked, "released 2"));
}

//==============================================================================
struct NoLockCase
{
    enum class SystemBus { missing, silent, ours };

    const char* name;
    SystemBus systemBus;
    PrivateSystemBus::Standin logind;            // on our bus
    std::vector<juce::String> expectedEvents;    // the stand-in's
};

void PrintTo (const NoLockCase& c, std::ostream* os)
{
    *os << c.name;
}

/** A socket that takes connections and never says a word, as a hung bus daemon does:
    sd-bus waits 90 s for its greeting, whatever the call's own timeout. */
class SilentSocket
{
public:
    explicit SilentSocket (const juce::File& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
        ok = fd >= 0 && bind (fd, (const sockaddr*) &address, sizeof (address)) == 0 && listen (fd, 8) == 0;
    }

    ~SilentSocket()
    {
        if (fd >= 0)
            close (fd);
    }

    bool ok = false;

private:
    int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

class WithoutTheLock : public SleepTake, public ::testing::WithParamInterface<NoLockCase> {};

TEST_P (WithoutTheLock, TheTakeRecordsAndNothingIsSaid)
{
    const auto& c = GetParam();
    const auto address = testScratchFolder().getChildFile ("system-bus");
    std::unique_ptr<PrivateSystemBus> bus;
    std::unique_ptr<SilentSocket> silent;

    if (c.systemBus == NoLockCase::SystemBus::ours)
    {
        bus = std::make_unique<PrivateSystemBus> (c.logind);
        if (bus->failure.isNotEmpty())
            GTEST_SKIP() << bus->failure;
    }
    else
    {
        setenv ("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + address.getFullPathName()).toRawUTF8(), 1);

        if (c.systemBus == NoLockCase::SystemBus::silent)
        {
            // Only a recorder that can load libsystemd asks the bus at all (an emulated arm64
            // run may have none of its own architecture): without it there is nothing to hold up.
            if (auto* library = ::dlopen ("libsystemd.so.0", RTLD_LAZY | RTLD_LOCAL))
                ::dlclose (library);
            else
                GTEST_SKIP() << "libsystemd.so.0 cannot be loaded here, so nothing asks the bus";

            silent = std::make_unique<SilentSocket> (address);
            ASSERT_TRUE (silent->ok) << address.getFullPathName();
        }
    }

    ASSERT_NO_FATAL_FAILURE (startRecording());

    // A bus that does not answer holds up neither Record nor the take: the question is
    // still on its way while the take runs. Otherwise the answer is in by now.
    if (silent != nullptr)
        EXPECT_TRUE (mc->sleepInhibitor.isAsking());
    else
        ASSERT_TRUE (pumpUntil ([&] { return ! mc->sleepInhibitor.isAsking(); })) << "the question was never answered";

    pumpFor (1500);
    EXPECT_TRUE (mc->isRecording);
    EXPECT_FALSE (mc->sleepInhibitor.isHeld());
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    pumpFor (300);
    expectCleanFilesAndNoBox();

    if (silent != nullptr)
    {
        EXPECT_TRUE (mc->sleepInhibitor.isAsking()) << "the test shows nothing unless the bus is still silent";
    }

    if (bus != nullptr)
    {
        EXPECT_EQ (bus->events(), juce::StringArray (c.expectedEvents.data(), (int) c.expectedEvents.size()));
    }
}

INSTANTIATE_TEST_SUITE_P (Sleep, WithoutTheLock, ::testing::Values (
    NoLockCase { "NoSystemBus", NoLockCase::SystemBus::missing, {}, {} },
    NoLockCase { "ASystemBusThatNeverAnswers", NoLockCase::SystemBus::silent, {}, {} },
    NoLockCase { "NoLogindOnTheBus", NoLockCase::SystemBus::ours, PrivateSystemBus::Standin::none, {} },
    NoLockCase { "LogindRefuses", NoLockCase::SystemBus::ours, PrivateSystemBus::Standin::refuses,
                 { "ready", asked, "refused" } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct SleptCase
{
    const char* name;
    const char* cardName;
    const char* expectedBox;
};

void PrintTo (const SleptCase& c, std::ostream* os)
{
    *os << c.name;
}

class ASleepDuringATake : public SleepTake, public ::testing::WithParamInterface<SleptCase>
{
protected:
    std::int64_t sleptSoFar = 0;   // what the clocks the hub reads show as slept
};

TEST_P (ASleepDuringATake, IsOneDropoutAndTheBoxSaysHowLong)
{
    const auto& c = GetParam();

    // The clocks as a suspended machine leaves them: boot time ahead of monotonic time by
    // what was slept.
    mc->captureWatch.readSleepClocks = [this]
    {
        auto clocks = core::readSleepClocks();
        clocks.boottimeNs += sleptSoFar;
        return clocks;
    };

    ASSERT_NO_FATAL_FAILURE (startRecording (c.cardName));
    pumpFor (300);
    sleptSoFar = 5 * s;

    // Stopped by the user, or by the device that stopped: the one box after it says it.
    if (juce::String (c.cardName) == "Two Channel Card")
    {
        ASSERT_TRUE (pumpUntil ([&] { return mc->captureWatch.dropouts() > 0; }));
        ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    }
    else
    {
        ASSERT_TRUE (pumpUntil ([&] { return ! mc->isRecording && ! openAlerts().isEmpty(); }, 15000));
        ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
    }

    pumpFor (300);
    EXPECT_EQ (openAlerts(), juce::StringArray (c.expectedBox));

    // Told once, in its own take: the machine sleeps again between takes, which is no
    // take's dropout, and the next take has nothing to say.
    closeAlerts();
    sleptSoFar += 3 * s;
    pumpFor (300);
    folder.deleteRecursively();
    ASSERT_NO_FATAL_FAILURE (startRecording ("Two Channel Card"));
    pumpFor (1000);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    pumpFor (300);
    expectCleanFilesAndNoBox();
}

INSTANTIATE_TEST_SUITE_P (Sleep, ASleepDuringATake, ::testing::Values (
    SleptCase { "StoppedByTheUser", "Two Channel Card",
                "Dropouts|This recording has 1 dropout(s): the computer did not keep up with the input device, "
                "and the audio of those moments is missing from the files.\n"
                "The computer slept for 5.0 s during the recording." },
    SleptCase { "TheDeviceStoppedAfterIt", "Failing Card",
                "Recording stopped|The input device \"Failing Card\" stopped.\n"
                "Everything recorded up to that moment was saved.\n"
                "The recording also has 1 dropout(s), where the computer did not keep up with the input device.\n"
                "The computer slept for 5.0 s during the recording." }),
    [] (const auto& info) { return std::string (info.param.name); });
