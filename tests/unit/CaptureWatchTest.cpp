// The capture watch on its own, at machine speed: what a take is told it lost, and when the
// device counts as stopped. The real device's stalls and losses are in ReliabilityTest.cpp.
#include "CaptureWatch.h"

#include <gtest/gtest.h>

namespace
{
constexpr std::int64_t s = 1'000'000'000;

/** A device that plays or not, at a rate, block size and latency of the test's choosing. */
class StubDevice final : public juce::AudioIODevice
{
public:
    StubDevice (double rate, int block, int latency) : AudioIODevice ("Stub", "Stub"), rate (rate), block (block), latency (latency) {}

    juce::StringArray getOutputChannelNames() override          { return {}; }
    juce::StringArray getInputChannelNames() override           { return { "1" }; }
    juce::Array<double> getAvailableSampleRates() override      { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override         { return { block }; }
    int getDefaultBufferSize() override                         { return block; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override                                       {}
    bool isOpen() override                                      { return true; }
    void start (juce::AudioIODeviceCallback*) override          {}
    void stop() override                                        {}
    bool isPlaying() override                                   { return playing; }
    juce::String getLastError() override                        { return {}; }
    int getCurrentBufferSizeSamples() override                  { return block; }
    double getCurrentSampleRate() override                      { return rate; }
    int getCurrentBitDepth() override                           { return 32; }
    juce::BigInteger getActiveOutputChannels() const override   { return {}; }
    juce::BigInteger getActiveInputChannels() const override    { return 1; }
    int getOutputLatencyInSamples() override                    { return 0; }
    int getInputLatencyInSamples() override                     { return latency; }

    bool playing = true;

private:
    double rate;
    int block, latency;
};
} // namespace

//==============================================================================
TEST (CaptureWatch, ASleepDuringATakeIsOneDropoutWithItsLengthSaidOnce)
{
    std::int64_t slept = 0;
    CaptureWatch watch;
    watch.readSleepClocks = [&] { return core::SleepClocks { 100 * s, 100 * s + slept }; };

    StubDevice device (48000.0, 1024, 0);
    slept = 7 * s;   // before the take: none of its business
    watch.startTake (device);
    watch.lookForSleep();
    EXPECT_EQ (watch.dropouts(), 0);

    slept += 5 * s;
    watch.lookForSleep();
    watch.lookForSleep();
    EXPECT_EQ (watch.dropouts(), 1);

    const auto [dropouts, sleptNs] = watch.takeLosses();
    EXPECT_EQ (dropouts, 1);
    EXPECT_EQ (sleptNs, 5 * s);

    const auto again = watch.takeLosses();
    EXPECT_EQ (again.dropouts, 0) << "said once";
    EXPECT_EQ (again.sleptNs, 0);

    // A sleep between takes belongs to neither: the next take starts from none.
    slept += 3 * s;
    watch.lookForSleep();
    watch.startTake (device);
    watch.lookForSleep();
    slept += 1 * s;
    watch.lookForSleep();
    const auto next = watch.takeLosses();
    EXPECT_EQ (next.dropouts, 1);
    EXPECT_EQ (next.sleptNs, 1 * s);
}

//==============================================================================
namespace
{
struct RingCase
{
    const char* what;
    int block, latency;
    double expectedRing;
};

class TheRingMeasuredBy : public ::testing::TestWithParam<RingCase> {};

void PrintTo (const RingCase& c, std::ostream* os) { *os << c.what; }
} // namespace

// No kernel driver here: the ring is what JUCE's figures for the device make of it.
TEST_P (TheRingMeasuredBy, FollowsTheDevicesFigures)
{
    const auto& c = GetParam();
    StubDevice device (48000.0, c.block, c.latency);
    CaptureWatch watch;
    EXPECT_EQ (watch.ringFrames(), 0.0);
    watch.startTake (device);
    EXPECT_EQ (watch.ringFrames(), c.expectedRing);
}

INSTANTIATE_TEST_SUITE_P (CaptureWatch, TheRingMeasuredBy, ::testing::Values (
    RingCase { "a latency: the latency and the period",  1024, 3072, 4096.0 },
    RingCase { "no latency: four periods",                512,    0, 2048.0 }));

//==============================================================================
namespace
{
struct GapCase
{
    const char* what;
    bool startTake, recording;
    int expectedDropouts;
};

class ABlockLaterThanTheRing : public ::testing::TestWithParam<GapCase> {};

void PrintTo (const GapCase& c, std::ostream* os) { *os << c.what; }
} // namespace

TEST_P (ABlockLaterThanTheRing, IsADropoutOnlyInATake)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int block = 48;
    StubDevice device (rate, block, 0);
    CaptureWatch watch;

    if (c.startTake)
        watch.startTake (device);

    // The first block starts the measure; the next comes far later than the ring could
    // hold since then. A busier machine only makes it later.
    watch.blockArrived (block, c.recording);
    juce::Thread::sleep ((int) (25.0 * (4 * block) * 1000.0 / rate));
    watch.blockArrived (block, c.recording);

    EXPECT_EQ (watch.dropouts(), c.expectedDropouts);
    EXPECT_EQ (watch.takeLosses().dropouts, c.expectedDropouts);
}

INSTANTIATE_TEST_SUITE_P (CaptureWatch, ABlockLaterThanTheRing, ::testing::Values (
    GapCase { "in a take",                         true,  true,  1 },
    GapCase { "outside a take",                    true,  false, 0 },
    GapCase { "before any take measures nothing",  false, true,  0 }));

//==============================================================================
TEST (CaptureWatch, ADeviceThatIsGoneOrNotPlayingHasStopped)
{
    StubDevice device (48000.0, 1024, 0);
    CaptureWatch watch;
    watch.startTake (device);

    EXPECT_FALSE (watch.deviceStopped (&device));
    EXPECT_TRUE (watch.deviceStopped (nullptr));

    device.playing = false;
    EXPECT_TRUE (watch.deviceStopped (&device));
}
