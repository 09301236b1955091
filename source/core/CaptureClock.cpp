/*
 * Chooses the rate and block size for opening a device, then watches block arrival times for lost
 * audio. The clock needs reset() with a rate and ring above 0; the first block after it only sets
 * the origin, and each later one is tested against the earliest bound before it adds its own.
 */
#include "CaptureClock.h"

#include <algorithm>

namespace core
{

int captureBlockSize (double sampleRate) noexcept
{
    // At 48000 Hz this is 1920 frames, so the doubling ends at 2048; at 192000 Hz it is 7680 and
    // the size stops at 4096.
    const auto wanted = 0.04 * (sampleRate > 0.0 ? sampleRate : 48000.0);
    int size = 256;

    while (size < wanted && size < 4096)
        size *= 2;

    return size;
}

double openingRate (const std::vector<double>& rates, double requested, double deviceRate) noexcept
{
    const auto offered = [&rates] (double r) { return r > 0.0 && std::find (rates.begin(), rates.end(), r) != rates.end(); };

    if (offered (requested))
        return requested;

    if (offered (deviceRate))
        return deviceRate;

    double lowestFrom44k = 0.0;

    for (auto r : rates)
        if (r >= 44100.0 && (lowestFrom44k <= 0.0 || r < lowestFrom44k))
            lowestFrom44k = r;

    return lowestFrom44k > 0.0 ? lowestFrom44k : (rates.empty() ? 0.0 : rates.front());
}

void CaptureClock::reset (double sampleRate, double ringFrames) noexcept
{
    framesPerMs = sampleRate > 0.0 ? sampleRate / 1000.0 : 0.0;
    ring = ringFrames;
    started = false;
}

void CaptureClock::startWindow (double nowMs, double bound) noexcept
{
    olderBound = newerBound = bound;
    newerSinceMs = nowMs;
}

bool CaptureClock::blockArrived (double nowMs, int numFrames) noexcept
{
    if (framesPerMs <= 0.0 || ring <= 0.0)
        return false;

    if (! started)
    {
        started = true;
        delivered = numFrames;
        startWindow (nowMs, nowMs - delivered / framesPerMs);
        return false;
    }

    // Frames waiting in the driver when this block was read, at the least.
    const auto originMs = std::min (olderBound, newerBound);
    // This block is not in delivered yet. At 48 frames per ms, a ring of 8192, 2048 frames
    // delivered and 250 ms since the origin, 12000 - 2048 = 9952 are waiting: a loss.
    const auto waiting = (nowMs - originMs) * framesPerMs - delivered;
    delivered += numFrames;
    const auto bound = nowMs - delivered / framesPerMs;

    if (waiting > ring)
    {
        // The driver skipped ahead (or refilled the ring): measure on from here.
        startWindow (nowMs, bound);
        return true;
    }

    newerBound = std::min (newerBound, bound);

    // Rotating the halves lets old bounds expire after about one window without a list of past
    // blocks.
    if (nowMs - newerSinceMs >= windowMs / 2)
    {
        olderBound = newerBound;
        newerBound = bound;
        newerSinceMs = nowMs;
    }

    return false;
}

} // namespace core
