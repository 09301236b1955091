#include "core/CaptureClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

//==============================================================================
// A paced capture device as ALSA's boundary stop threshold makes it: production runs on at
// the device's own clock, a reader that falls behind by more than the ring loses the
// oldest frames silently. The reader reads a block as soon as one is there, then does its
// work (and stalls where the case says) before it asks for the next.
namespace
{
    struct Case
    {
        const char* what;
        double seconds;
        double clockError;                 // the device's clock against the computer's
        std::map<int, double> stallsMs;    // block index -> extra time the reader is away after it
        int expectedLosses;
    };

    struct Outcome { int lost = 0, detected = 0; };

    Outcome simulate (const Case& c)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 1024, ring = 4 * block;
        const double framesPerMs = rate * (1.0 + c.clockError) / 1000.0;

        std::mt19937 random (7);
        std::uniform_real_distribution<double> handOver (0.0, 0.3), work (0.1, 2.0);

        core::CaptureClock clock;
        clock.reset (rate, ring);   // the nominal rate: the recorder knows no better

        Outcome outcome;
        double consumed = 0.0, skipped = 0.0, readyMs = 5.0;
        const auto blocks = (int) (c.seconds * rate / block);

        for (int i = 0; i < blocks; ++i)
        {
            const auto availableMs = (consumed + skipped + block) / framesPerMs;
            const auto readMs = std::max (readyMs, availableMs);
            const auto waiting = std::floor (readMs * framesPerMs) - skipped - consumed;

            if (waiting > ring)
            {
                skipped += waiting - ring;
                ++outcome.lost;
            }

            consumed += block;
            const auto arrivalMs = readMs + handOver (random);

            if (clock.blockArrived (arrivalMs, block))
                ++outcome.detected;

            const auto stall = c.stallsMs.find (i);
            readyMs = arrivalMs + work (random) + (stall != c.stallsMs.end() ? stall->second : 0.0);
        }

        return outcome;
    }
}

TEST (CaptureClock, CountsEveryOverflowOfTheRingAndNothingElse)
{
    // The ring holds 4096 frames, 85.3 ms at 48 kHz.
    const Case cases[] = {
        { "steady reading",                          600.0, 0.0,      {},                          0 },
        { "a device clock 200 ppm fast, an hour",   3600.0, 200.0e-6, {},                          0 },
        { "a device clock 200 ppm slow, an hour",   3600.0, -200.0e-6, {},                         0 },
        // A time daemon slews the computer's clock by up to 500 ppm; a cheap card adds its own.
        { "clocks 550 ppm apart (fast), three hours", 10800.0, 550.0e-6, {},                       0 },
        { "clocks 550 ppm apart (slow), three hours", 10800.0, -550.0e-6, {},                      0 },
        // Hours into a take, a loss just longer than the ring is still a loss.
        { "2 ms past the ring, two hours in, fast",  7300.0, 550.0e-6, { { 337500, 87.5 } },       1 },
        { "2 ms past the ring, two hours in, slow",  7300.0, -550.0e-6, { { 337500, 87.5 } },      1 },
        { "just short of it, two hours in, slow",    7300.0, -550.0e-6, { { 337500, 78.0 } },      0 },
        { "a stall the ring still holds",             10.0, 0.0,      { { 100, 80.0 } },           0 },
        { "a stall 3 ms longer than the ring",        10.0, 0.0,      { { 100, 88.0 } },           1 },
        { "the process stopped for a second",         10.0, 0.0,      { { 100, 1000.0 } },         1 },
        { "two stalls, each shorter than the ring",   10.0, 0.0,      { { 100, 60.0 }, { 101, 60.0 } }, 1 },
        { "three losses far apart, slow clock",      120.0, -200.0e-6, { { 500, 200.0 }, { 2000, 90.0 },
                                                                         { 5000, 1500.0 } },   3 },
        { "stalls just short of it, again and again", 60.0, 0.0,      { { 100, 75.0 }, { 400, 75.0 },
                                                                         { 700, 75.0 }, { 1000, 75.0 } }, 0 },
    };

    for (const auto& c : cases)
    {
        const auto outcome = simulate (c);
        EXPECT_EQ (outcome.lost, c.expectedLosses) << c.what << ": the model itself";
        EXPECT_EQ (outcome.detected, outcome.lost) << c.what;
    }
}

TEST (CaptureClock, MeasuresNothingWithoutARateOrRingAndStartsOverOnReset)
{
    core::CaptureClock clock;
    EXPECT_FALSE (clock.blockArrived (0.0, 1024));
    EXPECT_FALSE (clock.blockArrived (10000.0, 1024));   // never reset: nothing to measure by

    clock.reset (48000.0, 4096);
    EXPECT_FALSE (clock.blockArrived (20000.0, 1024));   // the first block only starts the clock
    EXPECT_TRUE (clock.blockArrived (21000.0, 1024));    // a second late
    EXPECT_FALSE (clock.blockArrived (21001.0, 1024));   // catching up is no second loss

    clock.reset (48000.0, 4096);
    EXPECT_FALSE (clock.blockArrived (30000.0, 1024));   // after a reset the gap before it is no loss

    clock.reset (0.0, 4096);
    clock.blockArrived (0.0, 1024);
    EXPECT_FALSE (clock.blockArrived (5000.0, 1024));
}

TEST (CaptureClock, AsksForAboutFortyMillisecondsAsAPowerOfTwoThatJuceOffers)
{
    const std::pair<double, int> cases[] = {
        { 0.0, 2048 }, { 8000.0, 512 }, { 22050.0, 1024 }, { 44100.0, 2048 }, { 48000.0, 2048 },
        { 88200.0, 4096 }, { 96000.0, 4096 }, { 192000.0, 4096 }, { 384000.0, 4096 },
    };

    for (const auto& [rate, size] : cases)
        EXPECT_EQ (core::captureBlockSize (rate), size) << rate;
}

TEST (CaptureClock, OpensAtTheRateAskedForElseAsJuceWouldChoose)
{
    const std::vector<double> usual { 44100, 48000, 88200, 96000, 176400, 192000 };
    const std::vector<double> high { 192000, 96000, 88200 };
    const std::vector<double> low { 32000, 22050, 8000 };

    struct Case { const std::vector<double>* rates; double requested, deviceRate, expected; };
    const Case cases[] = {
        { &usual, 96000, 0, 96000 },     // asked for and offered
        { &usual, 96000, 48000, 96000 }, // what is asked for wins over what runs
        { &usual, 50000, 0, 44100 },     // not offered: the lowest from 44.1 kHz
        { &usual, 0, 0, 44100 },
        { &usual, 0, 88200, 88200 },     // the device's own, when offered
        { &usual, 0, 12345, 44100 },     // ... and only then
        { &high, 0, 0, 88200 },          // the lowest from 44.1 kHz, in any order
        { &low, 0, 0, 32000 },           // none that high: the first offered
        { &low, 22050, 0, 22050 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (core::openingRate (*c.rates, c.requested, c.deviceRate), c.expected)
            << c.requested << " " << c.deviceRate;

    EXPECT_EQ (core::openingRate ({}, 48000, 48000), 0.0);
}
