#include "core/LevelMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

float feed (core::LevelFollower& follower, float value, int numSamples)
{
    const std::vector<float> block ((size_t) numSamples, value);
    return core::followLevel (follower, block.data(), numSamples);
}

} // namespace

//==============================================================================
TEST (LevelFollower, StartsAtRestWithCoefficientsBetweenZeroAndOne)
{
    const auto f = core::makeLevelFollower (48000.0);
    EXPECT_EQ (f.envelope, 0.0f);
    EXPECT_GT (f.attack, 0.0f);
    EXPECT_LT (f.attack, f.release);
    EXPECT_LT (f.release, 1.0f);
}

TEST (LevelFollower, StepReaches99PercentIn10msAndFallsTo1PercentIn1000ms)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto f = core::makeLevelFollower (rate);
        const auto tenMs = (int) std::lround (rate * 0.010);

        EXPECT_LT (feed (f, 1.0f, tenMs - tenMs / 10), 0.985f);
        EXPECT_NEAR (feed (f, 1.0f, tenMs / 10), 0.99f, 0.0005f);

        feed (f, 1.0f, tenMs * 20);
        EXPECT_NEAR (f.envelope, 1.0f, 1.0e-4f);

        EXPECT_NEAR (feed (f, 0.0f, (int) std::lround (rate)), 0.01f, 0.0005f);
    }
}

TEST (LevelFollower, FollowsTheMagnitudeOfNegativeSamples)
{
    auto positive = core::makeLevelFollower (44100.0);
    auto negative = positive;

    EXPECT_EQ (feed (positive, 0.7f, 300), feed (negative, -0.7f, 300));
    EXPECT_GT (negative.envelope, 0.6f);
}

TEST (LevelFollower, AnInputEqualToTheEnvelopeHoldsIt)
{
    auto f = core::makeLevelFollower (48000.0);
    f.envelope = 0.5f;
    EXPECT_EQ (feed (f, 0.5f, 1000), 0.5f);
    EXPECT_EQ (feed (f, -0.5f, 1000), 0.5f);
}

TEST (LevelFollower, StateCarriesAcrossBlocks)
{
    std::vector<float> signal (2000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (float) std::sin ((double) i * 0.05) * (i < 800 ? 0.9f : 0.1f);

    auto whole = core::makeLevelFollower (48000.0);
    auto split = whole;
    core::followLevel (whole, signal.data(), (int) signal.size());

    int done = 0;
    for (const int n : { 0, 1, 127, 512, 360, 1000 })
    {
        core::followLevel (split, signal.data() + done, n);
        done += n;
    }

    ASSERT_EQ (done, (int) signal.size());
    EXPECT_EQ (split.envelope, whole.envelope);
}

//==============================================================================
TEST (MeterFraction, MapsLinearLevelsOntoTheMetersDecibelRange)
{
    struct Case { float level, minDb, maxDb, expected; };

    const Case cases[] = {
        { 0.0f,       -42.0f,  0.0f, 0.0f },
        { 1.0f,       -42.0f,  0.0f, 1.0f },
        { 3.5f,       -42.0f,  0.0f, 1.0f },
        { -0.5f,      -42.0f,  0.0f, 0.0f },
        { 0.1f,       -42.0f,  0.0f, 22.0f / 42.0f },
        { 0.5f,       -42.0f,  0.0f, (42.0f - 6.0206f) / 42.0f },
        { 0.00794f,   -42.0f,  0.0f, 0.0f },
        { 0.001f,     -42.0f,  0.0f, 0.0f },
        { 0.001f,     -60.0f, -6.0f, 0.0f },
        { 0.6f,       -60.0f, -6.0f, 1.0f },
        { 0.031623f,  -60.0f, -6.0f, 30.0f / 54.0f },
        { std::nanf (""), -42.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.level << " in " << c.minDb << ".." << c.maxDb);
        EXPECT_NEAR (core::meterFraction (c.level, c.minDb, c.maxDb), c.expected, 1.0e-4f);
    }
}
