#include "CaptureClock.h"

#include <algorithm>

namespace core
{

namespace
{
    // How fast the origin may creep later: far above a sound card's clock error.
    constexpr double originCreep = 300.0e-6;
}

int captureBlockSize (double sampleRate) noexcept
{
    const auto wanted = 0.04 * (sampleRate > 0.0 ? sampleRate : 48000.0);
    int size = 256;

    while (size < wanted && size < 4096)
        size *= 2;

    return size;
}

void CaptureClock::reset (double sampleRate, double ringFrames) noexcept
{
    framesPerMs = sampleRate > 0.0 ? sampleRate / 1000.0 : 0.0;
    ring = ringFrames;
    started = false;
}

bool CaptureClock::blockArrived (double nowMs, int numFrames) noexcept
{
    if (framesPerMs <= 0.0 || ring <= 0.0)
        return false;

    if (! started)
    {
        started = true;
        delivered = numFrames;
        lastMs = nowMs;
        originMs = nowMs - delivered / framesPerMs;
        return false;
    }

    originMs += std::max (0.0, nowMs - lastMs) * originCreep;
    lastMs = nowMs;

    // Frames waiting in the driver when this block was read, at the least.
    const auto waiting = (nowMs - originMs) * framesPerMs - delivered;
    delivered += numFrames;
    const auto bound = nowMs - delivered / framesPerMs;

    if (waiting > ring)
    {
        // The driver skipped ahead (or refilled the ring): measure on from here.
        originMs = bound;
        return true;
    }

    originMs = std::min (originMs, bound);
    return false;
}

} // namespace core
