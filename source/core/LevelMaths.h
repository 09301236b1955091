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

/** The fill (0 = empty, 1 = full) of a meter spanning minDb..maxDb for a linear level. */
float meterFraction (float level, float minDb, float maxDb) noexcept;

} // namespace core
