#include "LevelMaths.h"

#include <cmath>

namespace core
{

// ln (0.01): the time constant below is the time to cover 99 % of a step.
static constexpr float logOnePercent = -4.6051702f;

LevelFollower makeLevelFollower (double sampleRate) noexcept
{
    const auto fs = (float) sampleRate;

    LevelFollower follower;
    follower.attack  = std::exp (logOnePercent / ((fs * 10) * 0.001f));
    follower.release = std::exp (logOnePercent / ((fs * 1000) * 0.001f));
    return follower;
}

float followLevel (LevelFollower& follower, const float* samples, int numSamples) noexcept
{
    auto envelope = follower.envelope;
    const auto attack = follower.attack;
    const auto release = follower.release;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = std::abs (samples[i]);
        envelope = std::fma (envelope - x, envelope < x ? attack : release, x);
    }

    follower.envelope = envelope;
    return envelope;
}

float meterFraction (float level, float minDb, float maxDb) noexcept
{
    // Written so that a NaN level reads as silence rather than poisoning the meter.
    level = level > 0.0f ? (level < 1.0f ? level : 1.0f) : 0.0f;

    auto db = 20.0f * std::log10 (level);
    db = db < minDb ? minDb : (db > maxDb ? maxDb : db);

    return (db - minDb) / (maxDb - minDb);
}

} // namespace core
