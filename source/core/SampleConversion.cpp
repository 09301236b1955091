#include "SampleConversion.h"

#include <cmath>
#include <cstdint>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace core
{

namespace
{
struct Scale
{
    explicit Scale (int bits) noexcept
        : shift (32 - (bits < 2 ? 2 : (bits > 32 ? 32 : bits))),
          full (std::ldexp (1.0, 31 - shift)),
          largest (full - 1.0)
    {
    }

    int shift;         // the file keeps the top (32 - shift) bits
    double full;       // 2^(bits-1): what the device layer divided by
    double largest;    // the largest positive value at this resolution
};

inline int toInt32 (float sample, const Scale& s) noexcept
{
    const double x = (double) sample * s.full;   // exact: a float times a power of two

    if (std::isnan (x))
        return 0;

    // The default rounding: to nearest, halves to even.
    const auto y = x <= -s.full ? -s.full : (x >= s.largest ? s.largest : std::nearbyint (x));
    return (int) (std::uint32_t) ((std::int64_t) y * (std::int64_t (1) << s.shift));
}

#if defined (__SSE2__)
/** Two samples widened to double: the same scaling, limits and rounding as toInt32, the
    result (before the shift) in the low two lanes. */
inline __m128i twoToInt (__m128d x, const Scale& s) noexcept
{
    auto y = _mm_mul_pd (x, _mm_set1_pd (s.full));
    const auto atOrBelowFull = _mm_cmple_pd (y, _mm_set1_pd (-s.full));          // false for NaN
    y = _mm_min_pd (_mm_set1_pd (s.largest), y);                                  // keeps a NaN
    y = _mm_or_pd (_mm_and_pd (atOrBelowFull, _mm_set1_pd (-s.full)), _mm_andnot_pd (atOrBelowFull, y));
    y = _mm_and_pd (y, _mm_cmpord_pd (y, y));                                     // NaN to 0
    return _mm_cvtpd_epi32 (y);   // rounds to nearest even, as the processor is left set
}
#endif
} // namespace

void floatsToInt32 (int* dest, const float* src, int numSamples, int bits) noexcept
{
    const Scale scale (bits);
    int i = 0;

   #if defined (__SSE2__)
    const auto shift = _mm_cvtsi32_si128 (scale.shift);

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (src + i);
        const auto low = twoToInt (_mm_cvtps_pd (x), scale);
        const auto high = twoToInt (_mm_cvtps_pd (_mm_movehl_ps (x, x)), scale);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), _mm_sll_epi32 (_mm_unpacklo_epi64 (low, high), shift));
    }
   #endif

    for (; i < numSamples; ++i)
        dest[i] = toInt32 (src[i], scale);
}

} // namespace core
