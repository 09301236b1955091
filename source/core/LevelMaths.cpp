#include "LevelMaths.h"

#include <algorithm>
#include <cmath>

#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
 #define VR_LEVELS_AVX2 1
#else
 #define VR_LEVELS_AVX2 0
#endif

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

//==============================================================================
namespace
{
/** One sample through the follower: the reference every faster path must match exactly. */
inline float followSample (float envelope, float sample, float attack, float release) noexcept
{
    const auto x = std::abs (sample);
    return std::fma (envelope - x, envelope < x ? attack : release, x);
}

/** Four channels side by side: each sample depends on the one before, so a single channel
    waits on every multiply-add; four independent chains keep the processor busy. */
void followFourAtATime (LevelFollower* const* followers, const float* const* channels,
                        int numChannels, int numSamples) noexcept
{
    int c = 0;

    for (; c + 4 <= numChannels; c += 4)
    {
        auto& f0 = *followers[c];
        auto& f1 = *followers[c + 1];
        auto& f2 = *followers[c + 2];
        auto& f3 = *followers[c + 3];
        const auto* s0 = channels[c];
        const auto* s1 = channels[c + 1];
        const auto* s2 = channels[c + 2];
        const auto* s3 = channels[c + 3];
        auto e0 = f0.envelope, e1 = f1.envelope, e2 = f2.envelope, e3 = f3.envelope;

        for (int i = 0; i < numSamples; ++i)
        {
            e0 = followSample (e0, s0[i], f0.attack, f0.release);
            e1 = followSample (e1, s1[i], f1.attack, f1.release);
            e2 = followSample (e2, s2[i], f2.attack, f2.release);
            e3 = followSample (e3, s3[i], f3.attack, f3.release);
        }

        f0.envelope = e0;
        f1.envelope = e1;
        f2.envelope = e2;
        f3.envelope = e3;
    }

    for (; c < numChannels; ++c)
        followLevel (*followers[c], channels[c], numSamples);
}

#if VR_LEVELS_AVX2
#define VR_AVX2 __attribute__ ((target ("avx2,fma")))

/** followSample on eight channels in the lanes of one register. The same operations in the
    same order, each rounded once as in single precision: the same results. The coefficient
    is chosen by the sign of envelope - x rather than by a comparison: the difference of two
    floats is negative exactly when the first is smaller, and where it is zero or NaN the
    result (x, or NaN) does not depend on the coefficient. */
VR_AVX2 inline __m256 followEightSamples (__m256 envelope, __m256 samples, __m256 attack, __m256 release) noexcept
{
    const auto magnitudeBits = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const auto x = _mm256_and_ps (samples, magnitudeBits);
    const auto difference = _mm256_sub_ps (envelope, x);
    return _mm256_fmadd_ps (difference, _mm256_blendv_ps (release, attack, difference), x);
}

/** Four samples of channel `low` in the low half of a register, those of `high` in the high
    half: the halves come from memory, which spares the shuffle unit a cross-lane step. */
VR_AVX2 inline __m256 loadHalves (const float* low, const float* high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (low)), _mm_loadu_ps (high), 1);
}

/** Four samples of eight channels, the halves of r0..r3 holding channels 0-3 and 4-7, turned
    so that out[j] holds sample j of every channel (lane k: channel k). */
VR_AVX2 inline void transposeFour (__m256 r0, __m256 r1, __m256 r2, __m256 r3, __m256* out) noexcept
{
    const auto t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
    const auto t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);

    out[0] = _mm256_shuffle_ps (t0, t2, 0x44);
    out[1] = _mm256_shuffle_ps (t0, t2, 0xee);
    out[2] = _mm256_shuffle_ps (t1, t3, 0x44);
    out[3] = _mm256_shuffle_ps (t1, t3, 0xee);
}

/** Eight samples of eight channels, turned so that each register holds one sample of
    every channel (lane k: channel k). */
VR_AVX2 inline void loadTransposed (const float* const* s, int i, __m256 (&out)[8]) noexcept
{
    for (int half = 0; half < 8; half += 4)
        transposeFour (loadHalves (s[0] + i + half, s[4] + i + half), loadHalves (s[1] + i + half, s[5] + i + half),
                       loadHalves (s[2] + i + half, s[6] + i + half), loadHalves (s[3] + i + half, s[7] + i + half),
                       out + half);
}

/** Groups x 8 channels, one per lane, `count` of them real. Each group is one chain of
    dependent multiply-adds; the groups' chains are interleaved eight samples at a time,
    so the processor works on several while each waits on its last result. */
template <int Groups>
VR_AVX2 void followChannelGroups (LevelFollower* const* followers, const float* const* channels,
                                  int count, int numSamples) noexcept
{
    constexpr int lanes = 8 * Groups;

    // Unused lanes follow a copy of the first channel; their results are dropped.
    const float* s[lanes];
    alignas (32) float e[lanes], a[lanes], r[lanes];

    for (int k = 0; k < lanes; ++k)
    {
        const auto source = k < count ? k : 0;
        s[k] = channels[source];
        e[k] = followers[source]->envelope;
        a[k] = followers[source]->attack;
        r[k] = followers[source]->release;
    }

    __m256 envelope[Groups], attack[Groups], release[Groups];

    for (int g = 0; g < Groups; ++g)
    {
        envelope[g] = _mm256_load_ps (e + 8 * g);
        attack[g] = _mm256_load_ps (a + 8 * g);
        release[g] = _mm256_load_ps (r + 8 * g);
    }

    int i = 0;

    for (; i + 8 <= numSamples; i += 8)
    {
        for (int g = 0; g < Groups; ++g)
        {
            __m256 samples[8];
            loadTransposed (s + 8 * g, i, samples);

            for (const auto& sample : samples)
                envelope[g] = followEightSamples (envelope[g], sample, attack[g], release[g]);
        }
    }

    for (; i < numSamples; ++i)
        for (int g = 0; g < Groups; ++g)
        {
            const auto* t = s + 8 * g;
            envelope[g] = followEightSamples (envelope[g], _mm256_set_ps (t[7][i], t[6][i], t[5][i], t[4][i],
                                                                          t[3][i], t[2][i], t[1][i], t[0][i]),
                                              attack[g], release[g]);
        }

    for (int g = 0; g < Groups; ++g)
        _mm256_store_ps (e + 8 * g, envelope[g]);

    for (int k = 0; k < count; ++k)
        followers[k]->envelope = e[k];
}

/** Up to 32 channels in as few interleaved groups of eight as hold them. */
VR_AVX2 void followUpToThirtyTwo (LevelFollower* const* followers, const float* const* channels,
                                  int count, int numSamples) noexcept
{
    switch ((count + 7) / 8)
    {
        case 1:  followChannelGroups<1> (followers, channels, count, numSamples); break;
        case 2:  followChannelGroups<2> (followers, channels, count, numSamples); break;
        case 3:  followChannelGroups<3> (followers, channels, count, numSamples); break;
        default: followChannelGroups<4> (followers, channels, count, numSamples); break;
    }
}

// Baseline x86-64 has no fused multiply-add instruction: std::fma is then a library call.
const bool canUseAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}();
#endif
} // namespace

float followLevel (LevelFollower& follower, const float* samples, int numSamples) noexcept
{
    auto envelope = follower.envelope;

    for (int i = 0; i < numSamples; ++i)
        envelope = followSample (envelope, samples[i], follower.attack, follower.release);

    follower.envelope = envelope;
    return envelope;
}

void followLevels (LevelFollower* const* followers, const float* const* channels,
                   int numChannels, int numSamples) noexcept
{
   #if VR_LEVELS_AVX2
    if (canUseAvx2)
    {
        for (int c = 0; c < numChannels; c += levelLanes)
            followUpToThirtyTwo (followers + c, channels + c, std::min (levelLanes, numChannels - c), numSamples);

        return;
    }
   #endif

    followFourAtATime (followers, channels, numChannels, numSamples);
}

//==============================================================================
float meterFraction (float level, float minDb, float maxDb) noexcept
{
    // Written so that a NaN level reads as silence rather than poisoning the meter.
    level = level > 0.0f ? (level < 1.0f ? level : 1.0f) : 0.0f;

    auto db = 20.0f * std::log10 (level);
    db = db < minDb ? minDb : (db > maxDb ? maxDb : db);

    return (db - minDb) / (maxDb - minDb);
}

} // namespace core
