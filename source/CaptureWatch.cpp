#include "CaptureWatch.h"
#include "core/AlsaRing.h"

#include <unistd.h>

static_assert (std::atomic<double>::is_always_lock_free, "the audio thread must not lock");

//==============================================================================
void CaptureWatch::blockArrived (int numFrames, bool recording) noexcept
{
    // The device watch sees the device alive by this count.
    callbackCount.fetch_add (1, std::memory_order_relaxed);

    if (const auto epoch = captureClockEpoch.load (std::memory_order_acquire); epoch != captureClockSeen)
    {
        captureClockSeen = epoch;
        captureClock.reset (captureRate.load (std::memory_order_relaxed),
                            captureRingFrames.load (std::memory_order_relaxed));
    }

    if (captureClock.blockArrived (juce::Time::getMillisecondCounterHiRes(), numFrames) && recording)
        dropoutCount.fetch_add (1, std::memory_order_relaxed);
}

//==============================================================================
void CaptureWatch::startTake (juce::AudioIODevice& device)
{
    const auto now = juce::Time::getMillisecondCounter();
    watchedCallbacks = callbackCount.load (std::memory_order_relaxed);
    lastProgressMs = lastWatchMs = now;

    // The driver's ring holds this much audio between reads. A kernel driver says what it
    // granted; for ALSA's plug-in devices JUCE's latency (the granted period times one less
    // than the granted count of periods) plus the period asked for is the best there is.
    const auto period = device.getCurrentBufferSizeSamples();
    const auto latency = device.getInputLatencyInSamples();
    const auto granted = core::grantedCaptureRing (juce::File ("/proc/asound"), (int) ::getpid());
    captureRate = device.getCurrentSampleRate();
    captureRingFrames = granted > 0 ? granted : (latency > 0 ? latency + period : 4 * period);
    captureClockEpoch.fetch_add (1, std::memory_order_release);
    dropoutCount = 0;
    sleptNs = 0;
    sleepWatch.reset();
}

void CaptureWatch::lookForSleep()
{
    if (const auto slept = sleepWatch.sleptNs (readSleepClocks()); slept > 0)
    {
        sleptNs += slept;
        ++dropoutCount;
    }
}

bool CaptureWatch::deviceStopped (juce::AudioIODevice* device)
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto callbacks = callbackCount.load (std::memory_order_relaxed);

    if (callbacks != watchedCallbacks || now - lastWatchMs > lateTickMs)
        lastProgressMs = now;

    watchedCallbacks = callbacks;
    lastWatchMs = now;

    // JUCE's ALSA backend reports a lost device only by no longer playing, and a device
    // that stalls without an error only by delivering nothing.
    return device == nullptr || ! device->isPlaying() || now - lastProgressMs > stallLimitMs;
}

CaptureWatch::Losses CaptureWatch::takeLosses() noexcept
{
    return { dropoutCount.exchange (0), sleptNs.exchange (0) };
}
