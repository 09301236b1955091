#include "core/SampleConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <algorithm>
#include <random>
#include <vector>

namespace
{
/** What a float sample must become: scaled by 2^(bits-1), rounded to nearest (halves to
    even), held within the file's range, NaN as silence, in the top `bits` bits. */
int expectedInt (float sample, int bits)
{
    const double full = std::ldexp (1.0, bits - 1);
    const double x = (double) sample * full;
    const double y = std::isnan (x) ? 0.0 : (x <= -full ? -full : (x >= full - 1.0 ? full - 1.0 : std::nearbyint (x)));
    return (int) (std::uint32_t) ((std::int64_t) y * (std::int64_t (1) << (32 - bits)));
}
} // namespace

TEST (SampleConversion, EveryIntegerTheDeviceLayerMakesAFloatOfComesBackExactly)
{
    // The device layer divides an N-bit integer by 2^(N-1): a file of N bits must hold that
    // integer again, for every one of them (all of 16 and 24 bits, a sweep of 32).
    for (const int bits : { 16, 24, 32 })
    {
        SCOPED_TRACE (testing::Message() << bits << " bits");
        const std::int64_t count = std::int64_t (1) << bits;
        const std::int64_t step = bits == 32 ? 65521 : 1;   // a prime stride through the 32-bit values
        constexpr int chunk = 65536;
        std::vector<float> in (chunk);
        std::vector<int> out (chunk);

        for (std::int64_t first = 0; first < count; first += chunk * step)
        {
            int n = 0;

            for (; n < chunk && first + n * step < count; ++n)
                in[(size_t) n] = (float) std::ldexp ((double) (first + n * step - count / 2), 1 - bits);

            core::floatsToInt32 (out.data(), in.data(), n, bits);

            for (int i = 0; i < n; ++i)
            {
                const auto k = first + i * step - count / 2;

                // Above 24 bits a float does not hold every integer: it holds the rounded one.
                if (bits > 24)
                    ASSERT_EQ (out[(size_t) i], expectedInt (in[(size_t) i], bits)) << k;
                else
                    ASSERT_EQ (out[(size_t) i], (int) (std::uint32_t) (k * (std::int64_t (1) << (32 - bits)))) << k;
            }
        }
    }
}

TEST (SampleConversion, AnyFloatIsRoundedHeldInRangeOrSilencedAsSpecifiedAtAnyLengthAndOffset)
{
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> audio (-1.2f, 1.2f);
    std::uniform_int_distribution<int> exponent (-149, 127);
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = { 0.0f, -0.0f, 1.0f, -1.0f, std::nextafter (1.0f, 0.0f), std::nextafter (-1.0f, -2.0f),
                            inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min() };

    for (const int bits : { 16, 24, 32 })
    {
        // Halfway between two steps, and just either side: rounding to even decides.
        std::vector<float> signal;

        for (int k = -40; k < 40; ++k)
            for (const double offset : { 0.5, 0.5 - 1.0e-3, 0.5 + 1.0e-3, 0.0 })
                signal.push_back ((float) std::ldexp ((double) k * 97 + offset, 1 - bits));

        for (const auto e : edges)
            signal.push_back (e);

        for (int i = 0; i < 4000; ++i)
            signal.push_back (i % 2 == 0 ? audio (random) : std::ldexp (audio (random), exponent (random)));

        std::shuffle (signal.begin(), signal.end(), random);

        // Every length and start offset, so that the wide steps and the tails all meet every value.
        for (const int offset : { 0, 1, 3 })
            for (const int length : { 0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 1000, (int) signal.size() - 3 })
            {
                SCOPED_TRACE (testing::Message() << bits << " bits, " << length << " samples from " << offset);
                std::vector<int> out ((size_t) length + 1, 0x5a5a5a5a);
                core::floatsToInt32 (out.data(), signal.data() + offset, length, bits);

                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (out[(size_t) i], expectedInt (signal[(size_t) (offset + i)], bits))
                        << "sample " << signal[(size_t) (offset + i)];

                EXPECT_EQ (out[(size_t) length], 0x5a5a5a5a) << "written past the end";
            }
    }
}

TEST (SampleConversion, PcmBytesAreTheIntegersTopBytesLittleEndianOrTheFloatsThemselves)
{
    std::mt19937 random (99);
    std::uniform_real_distribution<float> audio (-1.1f, 1.1f);
    std::vector<float> signal (3000);

    for (auto& s : signal)
        s = audio (random);

    signal[5] = std::numeric_limits<float>::quiet_NaN();
    signal[6] = -1.0f;

    for (const int bits : { 16, 24, 32 })
        for (const int length : { 0, 1, 3, 4, 5, 8, 1023, 1024, 1025, 2999 })
        {
            SCOPED_TRACE (testing::Message() << bits << " bits, " << length << " samples");
            const auto bytes = bits / 8;
            constexpr std::uint8_t untouched = 0xa5;
            std::vector<std::uint8_t> out ((size_t) (length * bytes + core::pcmSlackBytes + 8), untouched);

            ASSERT_EQ (core::floatsToPcm (out.data(), signal.data() + 1, length, bits), length * bytes);

            for (int i = 0; i < length; ++i)
            {
                const auto sample = signal[(size_t) i + 1];
                std::uint32_t word;

                if (bits == 32)
                    std::memcpy (&word, &sample, 4);
                else
                    word = (std::uint32_t) expectedInt (sample, bits) >> (32 - bits);

                for (int b = 0; b < bytes; ++b)
                    ASSERT_EQ (out[(size_t) (i * bytes + b)], (std::uint8_t) (word >> (8 * b))) << "sample " << i << " byte " << b;
            }

            for (auto i = (size_t) (length * bytes + core::pcmSlackBytes); i < out.size(); ++i)
                ASSERT_EQ (out[i], untouched) << "written beyond the slack at " << i;
        }
}
