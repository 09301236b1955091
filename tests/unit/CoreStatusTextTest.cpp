/*
 * Pins the wording and rounding of the recorder's status texts (disk space, time remaining, space
 * occupied, elapsed time) and the byte arithmetic that goes with them. The tests call the core
 * functions directly with plain numbers, so they share no state and need neither a window nor a
 * device. Most of them compare a whole string, which makes a change of unit, spacing or decimals
 * fail here.
 */
#include "core/StatusText.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (StatusText, DiskSpaceInMegabytesWithTwoDecimals)
{
    // A megabyte is 1048576 bytes, so 524288 gives 0.50. Zero free bytes leave the figure out
    // altogether, while a single byte already shows 0.00.
    const std::pair<juce::int64, const char*> cases[] = {
        { 0,                 "Disk space: " },
        { 1,                 "Disk space: 0.00 Mb" },
        { 524288,            "Disk space: 0.50 Mb" },
        { 1073741824,        "Disk space: 1024.00 Mb" },
        { 107374182400,      "Disk space: 102400.00 Mb" },
        { 1099511627776,     "Disk space: 1048576.00 Mb" },
    };

    for (const auto& [free, text] : cases)
        EXPECT_EQ (core::diskSpaceText (free), text) << free;
}

TEST (StatusText, BytesPerSecondAndPerBlock)
{
    // Bytes per sample times rate times channels: 24 bits are 3 bytes, and 3 * 48000 * 8 =
    // 1152000.
    EXPECT_EQ (core::bytesPerSecond (24, 48000.0f, 8), 1152000.0f);
    EXPECT_EQ (core::bytesPerSecond (16, 44100.0f, 2), 176400.0f);
    EXPECT_EQ (core::bytesPerSecond (16, 0.0f, 2), 0.0f);
    EXPECT_EQ (core::bytesPerSecond (24, 48000.0f, 0), 0.0f);

    EXPECT_EQ (2 * core::bytesForBlock (512, 24), 3072);
    EXPECT_EQ (2 * core::bytesForBlock (512, 16), 2048);
    EXPECT_EQ (core::bytesForBlock (100, 20), 200);   // whole bytes per sample
    // 3 * 2^30 is past the signed 32-bit range, so the product has to be formed in 64 bits.
    EXPECT_EQ (core::bytesForBlock (1 << 30, 24), 3221225472LL);
}

TEST (StatusText, TimeRemainingInSecondsMinutesOrHours)
{
    // The free space as the volume reports it: a take's written bytes are out of it already,
    // so nothing is subtracted again and the figure cannot go below zero.
    struct Case { juce::int64 free; float bytesPerSec; const char* text; };

    // The seconds left pick the unit: 119 / 2 = 59.5 stays in seconds, 7198 / 2 = 3599 reads as
    // 59.98 minutes, and from 3600 on it is hours. A rate of zero or less gives dots instead of a
    // quotient.
    const Case cases[] = {
        { 107374182400, 1152000.0f, "25.89 Hours" },
        { 119,          2.0f,       "59.5 Sec" },
        { 120,          2.0f,       "1.00 Min" },
        { 7198,         2.0f,       "59.98 Min" },
        { 7200,         2.0f,       "1.00 Hours" },
        { 7320,         2.0f,       "1.02 Hours" },
        { 0,            2.0f,       "0 Sec" },
        { 0,            4.0f,       "0 Sec" },
        { 1000,         0.0f,       "..." },
        { 1000,         -5.0f,      "..." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (core::timeRemainingText (c.free, c.bytesPerSec), juce::String ("Time remaining (rec): ") + c.text)
            << c.free << " at " << c.bytesPerSec;
}

TEST (StatusText, SpaceOccupiedInMegabytes)
{
    EXPECT_EQ (core::spaceOccupiedText (0), "Space occupied: 0.00 Mb");
    EXPECT_EQ (core::spaceOccupiedText (3072), "Space occupied: 0.00 Mb");
    EXPECT_EQ (core::spaceOccupiedText (524288), "Space occupied: 0.50 Mb");
    EXPECT_EQ (core::spaceOccupiedText (1073741824), "Space occupied: 1024.00 Mb");
}

TEST (StatusText, SmallBlocksStillCountBeyondEightGigabytes)
{
    // 2^33 bytes, where a float accumulator can no longer add blocks below 512 bytes.
    juce::int64 recorded = (juce::int64 (1) << 33) + 5120;
    EXPECT_EQ (core::spaceOccupiedText (recorded), "Space occupied: 8192.00 Mb");

    // Each block adds 64 * 2 = 128 bytes, eight add 1024. The excess over 2^33 grows from 5120 to
    // 6144 bytes, 0.0049 to 0.0059 Mb, and so crosses the rounding edge at 0.005.
    for (int block = 0; block < 8; ++block)
        recorded += core::bytesForBlock (64, 16);

    EXPECT_EQ (core::spaceOccupiedText (recorded), "Space occupied: 8192.01 Mb");
}

//==============================================================================
TEST (StatusText, CounterShowsHoursMinutesSecondsAndTruncatedTenths)
{
    // Tenths are cut, not rounded: 3723480 ms is 1 h 2 min 3.48 s and shows 3.4. Hours take a
    // third digit at 100.
    const std::pair<juce::uint32, const char*> cases[] = {
        { 0,          "00:00:00.0" },
        { 99,         "00:00:00.0" },
        { 199,        "00:00:00.1" },
        { 59999,      "00:00:59.9" },
        { 60000,      "00:01:00.0" },
        { 3723480,    "01:02:03.4" },
        { 359999900,  "99:59:59.9" },
        { 360000000,  "100:00:00.0" },
    };

    for (const auto& [elapsed, text] : cases)
    {
        EXPECT_EQ (core::counterText (0, elapsed), text) << elapsed;
        EXPECT_EQ (core::counterText (1000, 1000 + elapsed), text) << elapsed;
    }
}

TEST (StatusText, CounterSurvivesAWrapOfTheMillisecondCounter)
{
    // Unsigned subtraction carries across the wrap: 256 ms up to it and 500 after make 756 ms.
    EXPECT_EQ (core::counterText (0xffffff00u, 500u), "00:00:00.7");
    EXPECT_EQ (core::counterText (0xffffffffu - 3723479u, 1u), "01:02:03.4");
}
