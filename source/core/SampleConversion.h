#pragma once

namespace core
{

/** Turns float samples (full scale +-1) into the 32-bit integers that JUCE's audio format
    writers pack into a file of `bits` bits (16, 24 or 32) by keeping the top `bits` bits.

    It is the exact inverse of the device layer's integer-to-float conversion, which divides
    an N-bit integer by 2^(N-1): a sample is scaled by 2^(bits-1) and rounded to the nearest
    integer (halves to even), -1 and below give the most negative value, values at or above
    the largest positive step give the largest positive value, NaN gives silence. So a file
    of the device's own resolution holds exactly the device's integers, and a narrower one
    holds them rounded to nearest. Several samples at a time.
*/
void floatsToInt32 (int* dest, const float* src, int numSamples, int bits) noexcept;

} // namespace core

namespace core
{

/** How many bytes floatsToPcm may write past the end of its output: it stores whole
    registers, so the destination needs this much room beyond its samples. */
constexpr int pcmSlackBytes = 16;

/** Turns float samples into the little-endian bytes of a PCM WAV file's data: for 16 and
    24 bits the integers of floatsToInt32, their top bytes; for 32 bits the floats
    themselves (JUCE's 32-bit WAV files hold floats), on a little-endian machine.
    Returns the bytes written. */
int floatsToPcm (void* dest, const float* src, int numSamples, int bits) noexcept;

} // namespace core
