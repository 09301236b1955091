/*
 * Checks the arithmetic that turns a take's channel count and sample rate, and the system's memory
 * figures, into byte counts and then into text for the user. Apart from the parsing test, the
 * cases stand in tables and a failure prints the row it came from. One test also reads the figures
 * of the running process, so it needs a system that reports its available memory.
 */
#include "core/QueueMemory.h"

#include <gtest/gtest.h>

namespace
{
constexpr juce::int64 MiB = 1024 * 1024;
} // namespace

//==============================================================================
TEST (QueueMemory, ATakeNeedsFiveSecondsOfFloatsPerChannelAndItsExtras)
{
    // Each channel costs five seconds of four-byte floats plus 65536 bytes: one channel at 48000
    // needs 240000 * 4 + 65536 = 1025536. The extras are counted per channel, so no channels need
    // nothing.
    struct Case { int channels; double rate; juce::int64 bytes; };
    const Case cases[] = {
        { 1,   48000.0,  240000 * 4 + 65536 },
        { 2,   44100.0,  2 * (220500 * 4 + 65536) },
        { 160, 96000.0,  160 * (480000 * 4 + 65536) },
        { 512, 192000.0, 512 * (960000LL * 4 + 65536) },   // past 2 GiB: no int overflow
        { 0,   48000.0,  0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (core::takeQueueBytes (c.channels, c.rate), c.bytes) << c.channels << " at " << c.rate;
}

TEST (QueueMemory, TheLeastRoomUnderAnyBoundLessAMarginIsUsable)
{
    constexpr auto unlimited = std::numeric_limits<juce::int64>::max();

    struct Case
    {
        const char* what;
        core::MemoryRoom room;
        juce::int64 usable;
    };

    // The room lists available memory, then limit and use for address space, then limit and use
    // for data; a bound of -1 is unknown and drops out. The margin is the larger of 64 MiB and a
    // quarter of the least room: in the last row 600 - 88 = 512 MiB is least, 128 are kept and 384
    // remain.
    const Case cases[] = {
        { "no bound known",                      { -1, -1, 0, -1, 0 },                            unlimited },
        { "8 GiB available: a quarter kept",     { 8192 * MiB, -1, 0, -1, 0 },                    6144 * MiB },
        { "100 MiB available: 64 MiB kept",      { 100 * MiB, -1, 0, -1, 0 },                     36 * MiB },
        { "less than the margin",                { 50 * MiB, -1, 0, -1, 0 },                      0 },
        { "address space, less what is used",    { 8192 * MiB, 1000 * MiB, 744 * MiB, -1, 0 },    192 * MiB },
        { "address space used past its limit",   { 8192 * MiB, 1000 * MiB, 1100 * MiB, -1, 0 },   0 },
        { "the data limit is the least",         { 8192 * MiB, 4096 * MiB, 0, 600 * MiB, 88 * MiB }, 384 * MiB },
    };

    for (const auto& c : cases)
        EXPECT_EQ (core::usableBytes (c.room), c.usable) << c.what;
}

TEST (QueueMemory, FiguresAreReadFromTheProcFilesInBytes)
{
    const juce::String meminfo ("MemTotal:       16318424 kB\n"
                                "MemFree:         1229188 kB\n"
                                "MemAvailable:    9876543 kB\n"
                                "Buffers:          444444 kB\n");
    // A kB in these files counts 1024 bytes. A missing key and a value that is no number both give
    // -1, which is also how a room marks an unknown bound.
    EXPECT_EQ (core::procFigureBytes (meminfo, "MemAvailable"), 9876543LL * 1024);
    EXPECT_EQ (core::procFigureBytes (meminfo, "MemTotal"), 16318424LL * 1024);
    EXPECT_EQ (core::procFigureBytes (meminfo, "Mem"), -1) << "a whole key only";
    EXPECT_EQ (core::procFigureBytes (meminfo, "SwapFree"), -1);
    EXPECT_EQ (core::procFigureBytes ("VmSize:\t  123456 kB\nVmData:\t   2048 kB\n", "VmData"), 2048LL * 1024);
    EXPECT_EQ (core::procFigureBytes ("Name:\tVorlanRecorder\n", "Name"), -1) << "not a figure";

    // This process has a size, and this system says what it has available.
    const auto room = core::readMemoryRoom();
    EXPECT_GT (room.addressSpaceUsed, 0);
    EXPECT_GT (room.dataUsed, 0);
    EXPECT_GT (room.systemAvailable, 0);
}

TEST (QueueMemory, FiguresForTheUser)
{
    // Megabytes are rounded up, so one byte over 317 MiB reads as 318. From 10240 MiB on the text
    // changes to gigabytes with one decimal.
    const std::pair<juce::int64, const char*> cases[] = {
        { 0,                   "0 MB" },
        { 1,                   "1 MB" },      // never "0 MB" for what is needed
        { 192 * MiB,           "192 MB" },
        { 317 * MiB + 1,       "318 MB" },
        { 10239 * MiB,         "10239 MB" },
        { 10240 * MiB,         "10.0 GB" },
        { 24 * 1024 * MiB + 512 * MiB, "24.5 GB" },
    };

    for (const auto& [bytes, text] : cases)
        EXPECT_EQ (core::memoryText (bytes), text) << bytes;
}
