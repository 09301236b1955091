#pragma once

namespace core
{

/** Turns float samples (full scale +-1) into 32-bit integer samples exactly as JUCE's
    audio format writers do before they pack them into a file: -1 and below give the
    lowest integer, 1 and above the highest, the rest 2147483647 x the sample rounded to
    the nearest integer (halves to even). A NaN gives silence. Several samples at a time. */
void floatsToInt32 (int* dest, const float* src, int numSamples) noexcept;

} // namespace core
