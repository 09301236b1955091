#pragma once

namespace core
{

//==============================================================================
/** Peak envelope state of one input channel; a plain record the audio thread updates. */
struct LevelFollower
{
    float envelope = 0.0f;  /**< current output, linear amplitude */
    float attack = 0.0f;    /**< coefficient while the input is above the envelope */
    float release = 0.0f;   /**< coefficient while the input is at or below it */
};

/** A follower at rest that covers 99 % of a rising step in 10 ms and of a falling step in 1000 ms. */
LevelFollower makeLevelFollower (double sampleRate) noexcept;

/** Runs the samples through the follower and returns the envelope after the last one. */
float followLevel (LevelFollower& follower, const float* samples, int numSamples) noexcept;

/** Runs each of numChannels channels through its own follower, several channels at once
    where the processor allows; every follower ends exactly (bit for bit) where
    followLevel on that channel alone would leave it. */
void followLevels (LevelFollower* const* followers, const float* const* channels,
                   int numChannels, int numSamples) noexcept;

/** How many channels followLevels works on side by side at most; callers that group
    channels gain nothing from larger groups. */
constexpr int levelLanes = 32;

/** The fill (0 = empty, 1 = full) of a meter spanning minDb..maxDb for a linear level. */
float meterFraction (float level, float minDb, float maxDb) noexcept;

} // namespace core
