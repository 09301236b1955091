#include "SampleConversion.h"

#include <cmath>
#include <limits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace core
{

namespace
{
constexpr double fullScale = std::numeric_limits<int>::max();

inline int floatToInt32 (float sample) noexcept
{
    const double x = sample;

    if (x <= -1.0)
        return std::numeric_limits<int>::min();

    if (x >= 1.0)
        return std::numeric_limits<int>::max();

    if (std::isnan (x))
        return 0;

    return (int) std::nearbyint (fullScale * x);   // the default rounding: to nearest, halves to even
}

#if defined (__SSE2__)
/** Two samples widened to double: the same product, limits and rounding as floatToInt32,
    the result in the low two lanes. */
inline __m128i twoToInt32 (__m128d x) noexcept
{
    const auto scale = _mm_set1_pd (fullScale);
    const auto atOrBelowMinusOne = _mm_cmple_pd (x, _mm_set1_pd (-1.0));   // false for NaN
    auto y = _mm_min_pd (scale, _mm_mul_pd (x, scale));                      // keeps a NaN, caps at 1
    y = _mm_or_pd (_mm_and_pd (atOrBelowMinusOne, _mm_set1_pd (-2147483648.0)), _mm_andnot_pd (atOrBelowMinusOne, y));
    y = _mm_and_pd (y, _mm_cmpord_pd (y, y));                                  // NaN to 0
    return _mm_cvtpd_epi32 (y);   // rounds to nearest even, as the processor is left set
}
#endif
} // namespace

void floatsToInt32 (int* dest, const float* src, int numSamples) noexcept
{
    int i = 0;

   #if defined (__SSE2__)
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (src + i);
        const auto low = twoToInt32 (_mm_cvtps_pd (x));
        const auto high = twoToInt32 (_mm_cvtps_pd (_mm_movehl_ps (x, x)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), _mm_unpacklo_epi64 (low, high));
    }
   #endif

    for (; i < numSamples; ++i)
        dest[i] = floatToInt32 (src[i]);
}

} // namespace core
