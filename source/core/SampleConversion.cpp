#include "SampleConversion.h"

#include <cmath>
#include <cstdint>

#if defined (__SSE2__)
 #include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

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
 #define VR_AVX2 __attribute__ ((target ("avx2")))

/** The same scaling, limits and rounding as toInt32, in single precision: a float times a
    power of two is exact, and below 2^31 converting rounds to nearest even, as the processor
    is left set. At 32 bits the largest value, 2^31 - 1, is no float: at or above 2^31 the
    conversion's overflow value is replaced by it (at fewer bits such values are clamped already). */
struct FloatScale
{
    explicit FloatScale (const Scale& s) noexcept
        : full ((float) s.full), lowest ((float) -s.full), largest ((float) std::min (s.largest, 2147483520.0)),
          largestInt ((int) s.largest)
    {
    }

    float full, lowest, largest;
    int largestInt;   // what a value at or above 2^31 (infinity at any resolution) gives
};

inline __m128i fourToInt (__m128 x, const FloatScale& s, __m128i shift) noexcept
{
    auto y = _mm_mul_ps (x, _mm_set1_ps (s.full));
    const auto overflows = _mm_castps_si128 (_mm_cmpge_ps (y, _mm_set1_ps (2147483648.0f)));
    const auto ordered = _mm_castps_si128 (_mm_cmpord_ps (y, y));
    y = _mm_max_ps (_mm_min_ps (y, _mm_set1_ps (s.largest)), _mm_set1_ps (s.lowest));   // a NaN becomes the lowest
    const auto i = _mm_or_si128 (_mm_andnot_si128 (overflows, _mm_cvtps_epi32 (y)), _mm_and_si128 (overflows, _mm_set1_epi32 (s.largestInt)));
    return _mm_sll_epi32 (_mm_and_si128 (i, ordered), shift);
}

VR_AVX2 inline __m256i eightToInt (__m256 x, const FloatScale& s, __m128i shift) noexcept
{
    auto y = _mm256_mul_ps (x, _mm256_set1_ps (s.full));
    const auto overflows = _mm256_castps_si256 (_mm256_cmp_ps (y, _mm256_set1_ps (2147483648.0f), _CMP_GE_OQ));
    const auto ordered = _mm256_castps_si256 (_mm256_cmp_ps (y, y, _CMP_ORD_Q));
    y = _mm256_max_ps (_mm256_min_ps (y, _mm256_set1_ps (s.largest)), _mm256_set1_ps (s.lowest));
    const auto i = _mm256_blendv_epi8 (_mm256_cvtps_epi32 (y), _mm256_set1_epi32 (s.largestInt), overflows);
    return _mm256_sll_epi32 (_mm256_and_si256 (i, ordered), shift);
}

VR_AVX2 int convertEightAtATime (int* dest, const float* src, int numSamples, const FloatScale& s, __m128i shift) noexcept
{
    int i = 0;

    for (; i + 8 <= numSamples; i += 8)
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dest + i), eightToInt (_mm256_loadu_ps (src + i), s, shift));

    return i;
}

const bool canUseAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#endif
} // namespace

void floatsToInt32 (int* dest, const float* src, int numSamples, int bits) noexcept
{
    const Scale scale (bits);
    int i = 0;

   #if defined (__SSE2__)
    const FloatScale floatScale (scale);
    const auto shift = _mm_cvtsi32_si128 (scale.shift);

    if (canUseAvx2)
        i = convertEightAtATime (dest, src, numSamples, floatScale, shift);

    for (; i + 4 <= numSamples; i += 4)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), fourToInt (_mm_loadu_ps (src + i), floatScale, shift));
   #endif

    for (; i < numSamples; ++i)
        dest[i] = toInt32 (src[i], scale);
}

namespace
{
/** The top `bytes` bytes of each integer, little-endian, four integers at a time where the
    processor has byte shuffles; stores 16 bytes a step, up to pcmSlackBytes past the end. */
#if defined (__SSE2__)
__attribute__ ((target ("ssse3"))) int packFour (std::uint8_t* dest, const int* src, int numSamples, int bytes) noexcept
{
    const auto order = bytes == 3 ? _mm_setr_epi8 (1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1)
                                  : _mm_setr_epi8 (2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i * bytes),
                          _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i)), order));

    return i;
}

const bool canShuffleBytes = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("ssse3") != 0;
}();
#endif

void packTopBytes (std::uint8_t* dest, const int* src, int numSamples, int bytes) noexcept
{
    int i = 0;

   #if defined (__SSE2__)
    if (canShuffleBytes)
        i = packFour (dest, src, numSamples, bytes);
   #endif

    for (; i < numSamples; ++i)
        for (int b = 0; b < bytes; ++b)
            dest[i * bytes + b] = (std::uint8_t) ((std::uint32_t) src[i] >> (8 * (4 - bytes + b)));
}
} // namespace

int floatsToPcm (void* dest, const float* src, int numSamples, int bits) noexcept
{
    auto* out = static_cast<std::uint8_t*> (dest);

    if (bits == 32)
    {
        std::memcpy (out, src, (size_t) numSamples * sizeof (float));   // little-endian, as the file is
        return numSamples * 4;
    }

    const auto bytes = bits / 8;
    constexpr int chunk = 1024;   // the integers stay in the first-level cache
    int integers[chunk];

    for (int done = 0; done < numSamples; done += chunk)
    {
        const auto count = std::min (chunk, numSamples - done);
        floatsToInt32 (integers, src + done, count, bits);
        packTopBytes (out + done * bytes, integers, count, bytes);
    }

    return numSamples * bytes;
}

} // namespace core
