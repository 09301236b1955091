/*
 * Checks the envelope follower behind a level meter and the mapping of a level onto the meter's
 * decibel range. A follower carries its envelope from one block to the next, so the tests feed
 * blocks in sequence and look at the state left behind. The single-channel tests cover timing,
 * sign and block borders; the last two run many channels at once and compare them, bit for bit,
 * with a plain per-sample loop and with the single-channel call.
 */
#include "core/LevelMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Advances the caller's follower through a block of one constant value and returns the envelope at
// its end, so successive calls continue the same signal.
float feed (core::LevelFollower& follower, float value, int numSamples)
{
    const std::vector<float> block ((size_t) numSamples, value);
    return core::followLevel (follower, block.data(), numSamples);
}

} // namespace

//==============================================================================
TEST (LevelFollower, StartsAtRestWithCoefficientsBetweenZeroAndOne)
{
    // A coefficient is the share of the distance to the input that remains after a sample, so the
    // smaller one, attack, is the faster.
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
        // At 48 kHz this is 480 samples, fed below as 432 and then 48. After nine tenths of the
        // time 0.01^0.9 = 0.016 of the step remains, an envelope of 0.984, just under the 0.985
        // allowed.
        const auto tenMs = (int) std::lround (rate * 0.010);

        EXPECT_LT (feed (f, 1.0f, tenMs - tenMs / 10), 0.985f);
        EXPECT_NEAR (feed (f, 1.0f, tenMs / 10), 0.99f, 0.0005f);

        // Another 200 ms brings the envelope to practically 1, so that the fall measured next
        // starts from the full level.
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
    // Two envelopes stuck at 0 would pass the comparison above; this one shows that the follower
    // moved.
    EXPECT_GT (negative.envelope, 0.6f);
}

TEST (LevelFollower, AnInputEqualToTheEnvelopeHoldsIt)
{
    // With no distance between input and envelope the coefficient has nothing to scale, so the
    // value must hold exactly, without rounding drift.
    auto f = core::makeLevelFollower (48000.0);
    f.envelope = 0.5f;
    EXPECT_EQ (feed (f, 0.5f, 1000), 0.5f);
    EXPECT_EQ (feed (f, -0.5f, 1000), 0.5f);
}

TEST (LevelFollower, StateCarriesAcrossBlocks)
{
    std::vector<float> signal (2000);
    // The drop in amplitude at sample 800 makes both attack and release matter. It falls inside
    // the block of 360 below, which covers samples 640 to 999.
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

    // The envelopes are comparable only if the pieces add up to the whole signal.
    ASSERT_EQ (done, (int) signal.size());
    EXPECT_EQ (split.envelope, whole.envelope);
}

//==============================================================================
TEST (MeterFraction, MapsLinearLevelsOntoTheMetersDecibelRange)
{
    struct Case { float level, minDb, maxDb, expected; };

    // A level of 0.1 is -20 dB, 22 dB above a floor of -42, hence 22/42; 0.031623 is -30 dB, hence
    // 30/54 on the range from -60 to -6. Levels beyond either end are clamped, and zero, negative
    // and NaN levels read as empty.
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

//==============================================================================
namespace
{
/** The follower exactly as described, one channel and one sample at a time. */
float referenceFollow (float envelope, const float* samples, int numSamples, float attack, float release)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = std::fabs (samples[i]);
        // The fused form rounds once, so code compared by bits has to round the same way. From
        // envelope 0 and input 1, an attack of 0.99 gives -1 * 0.99 + 1 = 0.01. An infinite input
        // turns a finite envelope into NaN (minus infinity plus infinity), and it stays NaN from
        // then on.
        envelope = std::fma (envelope - x, envelope < x ? attack : release, x);
    }

    return envelope;
}

bool sameBits (float a, float b)
{
    // Any NaN matches any other, whatever its payload, while memcmp tells 0 from -0, which ==
    // would not.
    return std::isnan (a) ? std::isnan (b) : std::memcmp (&a, &b, sizeof a) == 0;
}

/** Audio-like noise, values of every magnitude, or the awkward ones: zeros of both signs,
    subnormals, infinities, NaN and samples equal to the envelope. */
std::vector<float> makeSignal (int kind, int numSamples, float envelope, std::mt19937& random)
{
    std::uniform_real_distribution<float> audio (-1.0f, 1.0f);
    // These exponents span float from its smallest subnormal, 2^-149, up to 2^127; scaled by at
    // most 1 in magnitude, the result stays finite.
    std::uniform_int_distribution<int> exponent (-149, 127);
    // NaN enters this list through the envelope, once an earlier block has left one there.
    const float edges[] = { 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1.0e-40f, 1.0f, -1.0f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), envelope, -envelope, 0.5f };
    std::vector<float> s ((size_t) numSamples);

    for (auto& v : s)
    {
        switch (kind)
        {
            case 0:  v = audio (random); break;
            case 1:  v = std::ldexp (audio (random), exponent (random)); break;
            case 2:  v = edges[random() % std::size (edges)]; break;
            default: v = audio (random) * 1.0e-38f; break;   // decays into subnormal envelopes
        }
    }

    return s;
}
} // namespace

TEST (LevelFollowers, ManyChannelsAtOnceEndExactlyWhereThePerSampleFollowerEnds)
{
    std::mt19937 random (20240611);
    // Neighbouring channels get different rates, so a coefficient applied to the wrong channel
    // shows up.
    const double rates[] = { 44100.0, 48000.0, 96000.0, 8000.0 };

    // Counts on both sides of 8 and 32 give code that works in groups full groups as well as
    // leftovers; a block of 0 samples must leave the envelopes as they were.
    for (const int numChannels : { 1, 2, 3, 7, 8, 9, 16, 20, 31, 32, 33, 128 })
    {
        for (const int numSamples : { 0, 1, 7, 8, 9, 64, 65, 512, 1001 })
        {
            SCOPED_TRACE (testing::Message() << numChannels << " channels x " << numSamples << " samples");
            std::vector<core::LevelFollower> followers, expected;

            for (int c = 0; c < numChannels; ++c)
            {
                auto f = core::makeLevelFollower (rates[c % 4]);
                // Every fifth channel starts at rest, the others between 1 and 2^-139, which
                // reaches into the subnormals.
                f.envelope = c % 5 == 0 ? 0.0f : std::ldexp (1.0f, -(int) (random() % 140));
                followers.push_back (f);
            }

            expected = followers;

            // Three blocks in a row: the state carries from one to the next.
            for (int block = 0; block < 3; ++block)
            {
                std::vector<std::vector<float>> signals;
                std::vector<const float*> channels;
                std::vector<core::LevelFollower*> pointers;

                // The kind shifts by one with each block, so a channel meets three of the four
                // kinds while its state carries on.
                for (int c = 0; c < numChannels; ++c)
                    signals.push_back (makeSignal ((c + block) % 4, numSamples, followers[(size_t) c].envelope, random));

                for (int c = 0; c < numChannels; ++c)
                {
                    channels.push_back (signals[(size_t) c].data());
                    pointers.push_back (&followers[(size_t) c]);
                    auto& e = expected[(size_t) c];
                    // The reference keeps its own state and never reads the result under test, so
                    // an error cannot leak into what is expected.
                    e.envelope = referenceFollow (e.envelope, channels.back(), numSamples, e.attack, e.release);
                }

                core::followLevels (pointers.data(), channels.data(), numChannels, numSamples);

                for (int c = 0; c < numChannels; ++c)
                {
                    // Stops at the first difference: later blocks start from this envelope and
                    // would only repeat the error.
                    ASSERT_TRUE (sameBits (followers[(size_t) c].envelope, expected[(size_t) c].envelope))
                        << "channel " << c << " block " << block << ": " << followers[(size_t) c].envelope
                        << " instead of " << expected[(size_t) c].envelope;
                    EXPECT_EQ (followers[(size_t) c].attack, expected[(size_t) c].attack);
                    EXPECT_EQ (followers[(size_t) c].release, expected[(size_t) c].release);
                }
            }
        }
    }
}

TEST (LevelFollowers, OneChannelAloneAndAmongOthersGiveTheSameEnvelope)
{
    // followLevel is what the rest of the code compares against: it must agree too.
    std::mt19937 random (7);
    std::vector<std::vector<float>> signals;
    std::vector<core::LevelFollower> together;

    for (int c = 0; c < 11; ++c)
    {
        signals.push_back (makeSignal (c % 3, 300, 0.25f, random));
        together.push_back (core::makeLevelFollower (48000.0));
    }

    // Copied before the joint run, so both sets start from the same state.
    auto alone = together;
    std::vector<core::LevelFollower*> pointers;
    std::vector<const float*> channels;

    for (int c = 0; c < 11; ++c)
    {
        pointers.push_back (&together[(size_t) c]);
        channels.push_back (signals[(size_t) c].data());
    }

    core::followLevels (pointers.data(), channels.data(), 11, 300);

    // Channels 2, 5 and 8 may hold infinities and end as NaN, which a plain == would report as a
    // difference.
    for (int c = 0; c < 11; ++c)
        EXPECT_TRUE (sameBits (core::followLevel (alone[(size_t) c], channels[(size_t) c], 300), together[(size_t) c].envelope))
            << "channel " << c;
}
