// The ring the kernel's driver granted, read as the driver reports it in /proc/asound.
#include "TestFolders.h"
#include "core/AlsaRing.h"

#include <gtest/gtest.h>

namespace
{
// The line break straight after the number ends the pid, which is what tells 4242 from 42420.
juce::String statusOf (int pid)
{
    return "state: RUNNING\nowner_pid   : " + juce::String (pid) + "\ntrigger_time: 1.5\n";
}

// The period of 2048 stands beside a buffer of 6144, three periods, so a reader that took the
// wrong size line would answer 2048.
const juce::String hwParams ("access: RW_INTERLEAVED\nformat: S32_LE\nsubformat: STD\nchannels: 18\n"
                             "rate: 48000 (48000/1)\nperiod_size: 2048\nbuffer_size: 6144\n");
} // namespace

TEST (AlsaRing, ReadsTheBufferSizeOfASubstreamThisProcessOwns)
{
    // Each row is asked about pid 4242, and 0 means no ring was found. As 42420 begins with 4242,
    // a comparison by prefix would answer 6144 in that row.
    const struct { const char* what; juce::String status, params; int expected; } cases[] = {
        { "ours, running",            statusOf (4242), hwParams,               6144 },
        { "another process's",        statusOf (4243), hwParams,               0 },
        { "closed",                   "closed\n",      "closed\n",             0 },
        { "ours, no parameters yet",  statusOf (4242), "closed\n",             0 },
        { "a pid that only begins so", "owner_pid   : 42420\n", hwParams,      0 },
        { "garbage size",             statusOf (4242), "buffer_size: lots\n",  0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (core::capturedRingOf (c.status, c.params, 4242), c.expected) << c.what;
}

TEST (AlsaRing, FindsTheCaptureSubstreamAmongEveryCardsStreams)
{
    const auto proc = testScratchFolder().getChildFile ("asound");
    // A failed ASSERT in here leaves the lambda, not the test: the lines after the call still run.
    const auto put = [&] (const juce::String& path, const juce::String& status, const juce::String& params)
    {
        const auto sub = proc.getChildFile (path);
        ASSERT_TRUE (sub.createDirectory());
        ASSERT_TRUE (sub.getChildFile ("status").replaceWithText (status));
        ASSERT_TRUE (sub.getChildFile ("hw_params").replaceWithText (params));
    };

    put ("card0/pcm0p/sub0", statusOf (77), "buffer_size: 1024\n");     // playback: not ours to read
    put ("card0/pcm0c/sub0", "closed\n", "closed\n");
    put ("card1/pcm0c/sub0", statusOf (78), "buffer_size: 512\n");      // another program's
    put ("card1/pcm0c/sub1", statusOf (77), "period_size: 2048\nbuffer_size: 8192\n");

    // Pid 77 owns two substreams: 1024 would mean the playback one was read, while 8192 lies
    // behind a closed substream and one of pid 78. A pid that owns nothing and a missing folder
    // both give 0.
    EXPECT_EQ (core::grantedCaptureRing (proc, 77), 8192);
    EXPECT_EQ (core::grantedCaptureRing (proc, 79), 0);
    EXPECT_EQ (core::grantedCaptureRing (proc.getChildFile ("missing"), 77), 0);
    proc.deleteRecursively();
}
