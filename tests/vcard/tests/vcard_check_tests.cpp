// The checker against files with known damage: every kind of jump must be found
// and located, and a clean file must pass in every WAV flavour.

#include "VirtualCards.h"
#include "vcard_check.h"
#include "vcard_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace
{

//==============================================================================
/** The frame numbers of a recording: a clean run with one edit applied. */
std::vector<int64_t> framesWithEdit (int64_t first, int64_t count, const std::string& edit, int64_t at, int64_t size)
{
    // The edits below work on frame numbers, not samples, so a single edited list can feed any
    // channel and both the 24-bit and the 16-bit pattern.
    std::vector<int64_t> frames;

    for (int64_t f = first; f < first + count; ++f)
        frames.push_back (f);

    // Here at is an absolute frame number, not an index: with first = 1000003 and at = 1005003 the
    // edit starts at index 5000.
    const auto pos = frames.begin() + (at - first);

    // A cut drops frames at to at + size - 1, so the list ends up size entries shorter than count.
    // Any other edit name than the three tested here leaves the run whole.
    if (edit == "cut")
        frames.erase (pos, pos + size);
    else if (edit == "repeat")
    {
        // The block is copied out first because a vector may not insert a range of its own
        // elements: the insertion moves or reallocates what the iterators point at. The copy goes
        // right behind the original, so size 100 at 9000 plays 9000 to 9099 twice in a row.
        const std::vector<int64_t> block (pos, pos + size);
        frames.insert (pos + size, block.begin(), block.end());
    }
    else if (edit == "swap")
        std::swap (*pos, *(pos + 1));

    return frames;
}

/** The card's 24-bit values (the checker's scale) for these frames. */
std::vector<int32_t> patternOf (unsigned channel, const std::vector<int64_t>& frames)
{
    // The values stay in 24-bit scale whatever format is written later; writeWav does the
    // conversion to the stored sample size.
    std::vector<int32_t> values;

    for (auto f : frames)
        values.push_back (vcard_pattern_value24 (channel, (uint64_t) f));

    return values;
}

/** What a 16-bit source delivers for these frames, in the same scale. */
std::vector<int32_t> coarsePatternOf (unsigned channel, const std::vector<int64_t>& frames)
{
    std::vector<int32_t> values;

    // Times 256 puts the 16-bit value in the upper 16 of the 24 bits and leaves the low byte zero.
    // One 16-bit step is therefore 256 in this scale, which is the step size the tests use for
    // coarse sources.
    for (auto f : frames)
        values.push_back (vcard_pattern_value (channel, (uint64_t) f) * 256);

    return values;
}

//==============================================================================
struct WavSpec
{
    // The test tables fill this struct by position, so the order of the fields matters. Float
    // samples are written as four bytes each, so isFloat needs bits = 32.
    int bits = 16;
    bool isFloat = false;
    bool extensible = false;
    bool rf64 = false;
    // Zero is a real value here, a header that claims no data, which is why the default has to be
    // negative.
    int64_t declaredDataBytes = -1;  // -1: the true size
    bool listChunkAfterData = false;
};

// Appends the lowest bytes of v in little-endian order, as WAV requires: put (out, 0x1234, 2) adds
// 0x34 and then 0x12. Higher bits are dropped silently, and bytes may be at most 8.
void put (std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back ((uint8_t) (v >> (8 * k)));
}

// Copies exactly four characters without a terminator, so an id must be padded to four, as in "fmt
// " with its trailing space.
void tag (std::vector<uint8_t>& out, const char* id) { out.insert (out.end(), id, id + 4); }

/** Writes [channel][frame] pattern values (24-bit scale) the way a WAV writer would store
    them: a 16-bit file holds them rounded to nearest. */
void writeWav (const fs::path& path, const std::vector<std::vector<int32_t>>& channels, const WavSpec& spec)
{
    // At least one channel is needed, and the first one sets the frame count, so the others must
    // be no shorter.
    const int numChannels = (int) channels.size();
    const size_t frames = channels[0].size();
    const int bytesPerSample = spec.bits / 8;
    std::vector<uint8_t> data;

    // Frames on the outside and channels on the inside give the interleaved order of a WAV file:
    // all channels of frame 0, then all of frame 1.
    for (size_t f = 0; f < frames; ++f)
    {
        for (const auto& ch : channels)
        {
            if (spec.isFloat)
            {
                // Dividing by 2^23 maps -8388608 to -1.0 and 4194304 to 0.5. A float has 24
                // significant bits, so every 24-bit value survives this exactly and the checker
                // can ask for the same value back.
                const float x = (float) (ch[f] / 8388608.0);
                uint32_t raw;
                std::memcpy (&raw, &x, 4);
                put (data, raw, 4);
            }
            else
            {
                // The factor is 1 for 24 bits and 256 for 32 bits, where the low byte stays zero.
                // The 16-bit case must branch off first, since its shift count would be negative.
                const int32_t v = spec.bits == 16 ? vcard_pattern_coarse (ch[f]) : ch[f] * (1 << (spec.bits - 24));
                // Going through uint32_t keeps the two's complement bits, and put then takes as
                // many low bytes as the format has: -1 in a 24-bit file becomes ff ff ff.
                put (data, (uint64_t) (uint32_t) v, bytesPerSample);
            }
        }
    }

    // The fmt chunk is built apart from the file because its size has to be written before it: 16
    // bytes in the plain form, 40 in the extensible one.
    std::vector<uint8_t> fmt;
    // These are the standard WAV format codes: 1 for integer PCM, 3 for IEEE float and 0xfffe for
    // extensible, which moves the real code into the sub-format further down.
    put (fmt, spec.extensible ? 0xfffe : (spec.isFloat ? 3 : 1), 2);
    put (fmt, (uint64_t) numChannels, 2);
    put (fmt, 48000, 4);
    put (fmt, (uint64_t) (48000 * numChannels * bytesPerSample), 4);
    put (fmt, (uint64_t) (numChannels * bytesPerSample), 2);
    put (fmt, (uint64_t) spec.bits, 2);

    if (spec.extensible)
    {
        // The extension size counts what follows this field: 2 bytes of valid bits, 4 of channel
        // mask, and a 16-byte sub-format made of the 2-byte code and the 14-byte tail.
        put (fmt, 22, 2);
        put (fmt, (uint64_t) spec.bits, 2);
        put (fmt, 0, 4);
        put (fmt, spec.isFloat ? 3 : 1, 2);
        static const uint8_t guidTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        fmt.insert (fmt.end(), guidTail, guidTail + sizeof guidTail);
    }

    // Only the size in the header can be made to lie. The samples are written in full either way,
    // which is how a stale header is imitated.
    const uint64_t declared = spec.declaredDataBytes >= 0 ? (uint64_t) spec.declaredDataBytes : data.size();
    std::vector<uint8_t> file;
    tag (file, spec.rf64 ? "RF64" : "RIFF");
    put (file, spec.rf64 ? 0xffffffffu : 0, 4); // RIFF size is not checked
    tag (file, "WAVE");

    // RF64 keeps the real sizes as 64-bit numbers in this chunk, which comes before fmt, while the
    // 32-bit size fields hold 0xffffffff. The chunk size of 28 is three 8-byte fields plus a
    // 4-byte table length of zero.
    if (spec.rf64)
    {
        tag (file, "ds64");
        put (file, 28, 4);
        put (file, 0, 8);
        put (file, declared, 8);
        put (file, frames, 8);
        put (file, 0, 4);
    }

    tag (file, "fmt ");
    put (file, fmt.size(), 4);
    file.insert (file.end(), fmt.begin(), fmt.end());
    tag (file, "data");
    put (file, spec.rf64 ? 0xffffffffu : declared, 4);
    file.insert (file.end(), data.begin(), data.end());

    // RIFF chunks start at even offsets, so an odd amount of data gets one pad byte. The declared
    // size does not include it.
    if (data.size() % 2 != 0)
        file.push_back (0);

    // The 12 bytes added here are not audio. A reader that took everything behind the data header
    // as samples would count too many frames, which the frame count in ReadFormats would show.
    if (spec.listChunkAfterData)
    {
        tag (file, "LIST");
        put (file, 4, 4);
        tag (file, "INFO");
    }

    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file can be read as soon as the function returns.
    std::ofstream (path, std::ios::binary).write ((const char*) file.data(), (std::streamsize) file.size());
}

// Gives each test its own empty directory and removes it afterwards, so file names such as
// Track01.wav can be used again in other tests. The process id in the name keeps test processes
// that run side by side apart.
class CheckerFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vcard_check_tests_" + std::to_string (::getpid()));
        fs::create_directories (dir);
    }

    void TearDown() override { fs::remove_all (dir); }

    // Only builds the path and creates nothing, so it also serves to name a file that is meant to
    // be absent.
    std::string file (const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

//==============================================================================
struct DamageCase
{
    const char* name;
    const char* edit;
    // Both at and the expected ranges are offsets from the first frame of the recording, and the
    // ranges include their last frame: a cut of 15 at 5000 is { 5000, 5014 }.
    int64_t at, size;
    std::vector<std::pair<int64_t, int64_t>> missing, repeated;
};

class DecodeDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P (DecodeDamage, FindsAndLocatesEveryJump)
{
    const auto& c = GetParam();
    const int64_t first = 1000003; // not block aligned, far from zero
    // The offset becomes an absolute frame number here. Since 1000003 is 3 past a multiple of 16,
    // blocks start at offsets 13, 29, 45 and so on; 5005 = 13 + 16 * 312 is one of them, which is
    // what the "Aligned" case names refer to.
    const auto frames = framesWithEdit (first, 200000, c.edit, first + c.at, c.size);
    const auto report = vcard::decodeTrack (patternOf (7, frames), 7);

    // Turns the absolute frame numbers of the report back into the offsets used in the table.
    auto asPairs = [] (const std::vector<vcard::FrameRange>& ranges)
    {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (auto& r : ranges)
            out.emplace_back (r.first - 1000003, r.last - 1000003);
        return out;
    };

    EXPECT_EQ (report.channel, 7);
    EXPECT_EQ (report.firstFrame, first);
    EXPECT_EQ (asPairs (report.missing), c.missing);
    EXPECT_EQ (asPairs (report.repeated), c.repeated);
    // Compared with the edit name and not with the range lists, because a swap loses and repeats
    // nothing, so both lists are empty, yet it must still count as damage.
    EXPECT_EQ (report.clean, std::string (c.edit) == "none");
    EXPECT_EQ (report.breaks.empty(), std::string (c.edit) == "none");
    // A jump on its own must not make samples look broken or as if they came from another channel.
    EXPECT_EQ (report.foreignSamples, 0u);
    EXPECT_TRUE (report.undecodable.empty());
}

// Offsets are relative to the first frame, which is 1000003 (so offset 13 is a block start).
INSTANTIATE_TEST_SUITE_P (Vcard, DecodeDamage, ::testing::Values (
    DamageCase { "clean",            "none",   0,     0,       {},                          {} },
    DamageCase { "cut1",             "cut",    5000,  1,       { { 5000, 5000 } },          {} },
    DamageCase { "cut15",            "cut",    5000,  15,      { { 5000, 5014 } },          {} },
    DamageCase { "cut16Aligned",     "cut",    5005,  16,      { { 5005, 5020 } },          {} },
    DamageCase { "cut256Aligned",    "cut",    5005,  256,     { { 5005, 5260 } },          {} },
    DamageCase { "cut65536Aligned",  "cut",    5005,  65536,   { { 5005, 70540 } },         {} },
    DamageCase { "cut4096Aligned",   "cut",    45,    4096,    { { 45, 4140 } },            {} },
    DamageCase { "cutLarge",         "cut",    100,   100001,  { { 100, 100100 } },         {} },
    DamageCase { "repeat1",          "repeat", 9000,  1,       {},                          { { 9000, 9000 } } },
    DamageCase { "repeat16Aligned",  "repeat", 9005,  16,      {},                          { { 9005, 9020 } } },
    DamageCase { "repeat512Aligned", "repeat", 9005,  512,     {},                          { { 9005, 9516 } } },
    DamageCase { "repeat4096Aligned","repeat", 9005,  4096,    {},                          { { 9005, 13100 } } },
    DamageCase { "repeat100",        "repeat", 9000,  100,     {},                          { { 9000, 9099 } } },
    DamageCase { "swap",             "swap",   7000,  0,       {},                          {} },
    DamageCase { "cutNearEnd",       "cut",    199990, 3,      { { 199990, 199992 } },      {} },
    DamageCase { "cut256Unaligned",  "cut",    1000,  256,     { { 1000, 1255 } },          {} }),
    [] (const auto& param) { return std::string (param.param.name); });

TEST (DecodeTrack, JumpOfAMultipleOf16AtAnyPlaceHasItsExactSize)
{
    // Where the jump lies may read either way for a few samples; its size may not.
    for (int64_t at : { 5001, 5007, 5012 })
    {
        // With a multiple of 16 the place within the block runs on unbroken across the jump:
        // cutting 16 at 5001 puts frame 5017 next to 5000, and both 5001 and 5017 are 9 past a
        // block start. Only the block number gives the jump away.
        for (int64_t size : { 16, 256, 65536 })
        {
            const auto report = vcard::decodeTrack (patternOf (3, framesWithEdit (0, 100000, "cut", at, size)), 3);
            ASSERT_EQ (report.missing.size(), 1u) << at << " " << size;
            EXPECT_EQ (report.missing[0].last - report.missing[0].first + 1, size);
            EXPECT_LT (std::abs (report.missing[0].first - at), 16) << at << " " << size;
        }
    }
}

TEST (PatternSignal, BlockMixIsABijection)
{
    // The round trip is tried at both ends and in between. Block 62501 starts at frame 1000016,
    // the first full block of the DecodeDamage recordings.
    for (uint64_t block : { UINT64_C (0), UINT64_C (1), UINT64_C (2), UINT64_C (4096), UINT64_C (62501),
                            (UINT64_C (1) << 47) + 3, VCARD_BLOCK_MASK })
    {
        EXPECT_EQ (vcard_block_unmix (vcard_block_mix (block)), block) << block;
        EXPECT_NE (vcard_block_mix (block), vcard_block_mix (block + 1));
    }
}

TEST (DecodeTrack, JumpWithinTheFirstBlockLeavesTheHeadUndecodable)
{
    // Too few samples before the jump to name their block; the file is still not clean.
    // (The last sample or two before a jump may read either way: 3 bits agree 1 time in 8.)
    for (const auto& [at, size] : std::vector<std::pair<int64_t, int64_t>> { { 5, 65536 }, { 13, 4096 }, { 3, 16 } })
    {
        const auto report = vcard::decodeTrack (patternOf (1, framesWithEdit (0, 70000, "cut", at, size)), 1);
        EXPECT_FALSE (report.clean);
        ASSERT_EQ (report.undecodable.size(), 1u) << at;
        EXPECT_EQ (report.undecodable[0].first, 0u);
        const auto headLength = (int64_t) report.undecodable[0].last + 1;
        EXPECT_GE (headLength, at - 2);
        // If the undecodable head ends before the jump, the samples in between were read as part
        // of the later run, which then starts that much earlier. For a cut of 65536 at 5, a head
        // of 5 samples gives first frame 65541 and a head of 4 gives 65540.
        EXPECT_EQ (report.firstFrame, at + size - (at - headLength));
        // The prefix counts from the first sample, and that one is already undecodable here.
        EXPECT_EQ (report.validPrefix, 0u);
    }
}

TEST (DecodeTrack, ReadsVeryLateFrameNumbers)
{
    // The number needs more than 32 bits: cut down to 32, it would read as 12345.
    const int64_t first = (int64_t (1) << 44) + 12345; // about three years at 192 kHz
    const auto report = vcard::decodeTrack (patternOf (255, framesWithEdit (first, 5000, "none", first, 0)), 255);
    EXPECT_TRUE (report.clean);
    EXPECT_EQ (report.firstFrame, first);
    EXPECT_EQ (report.lastFrame, first + 4999);
}

TEST (DecodeTrack, FlagsSamplesOfAnotherChannelAndBrokenSamples)
{
    auto values = patternOf (4, framesWithEdit (0, 3000, "none", 0, 0));
    values[1000] = vcard_pattern_value24 (5, 1000);  // a neighbouring channel leaked in
    values[2000] = vcard::notAPatternValue;          // e.g. a 32-bit sample with its low byte set
    // An odd 16-bit value goes down and an even one goes up, so only its lowest bit flips and it
    // cannot leave the 16-bit range: 32767 is odd and drops, -32768 is even and rises.
    values[2500] += (vcard_pattern_value (4, 2500) & 1) != 0 ? -256 : 256;   // its 16-bit part one step off

    const auto report = vcard::decodeTrack (values, 4);
    EXPECT_FALSE (report.clean);
    EXPECT_EQ (report.channel, 4);
    // The leaked sample counts both as foreign and as undecodable, hence one here and three below.
    // The three lie apart, so each forms a range of its own.
    EXPECT_EQ (report.foreignSamples, 1u);
    EXPECT_EQ (report.undecodable.size(), 3u);
    EXPECT_EQ (report.validPrefix, 1000u);
    EXPECT_TRUE (report.repeated.empty());
}

TEST (DecodeTrack, WrongChannelIsNotClean)
{
    // The track is a perfect recording of channel 2 checked against 3. The report names the
    // channel it found, and since no sample belongs to the expected one, the valid prefix is
    // empty.
    const auto report = vcard::decodeTrack (patternOf (2, framesWithEdit (0, 3000, "none", 0, 0)), 3);
    EXPECT_EQ (report.channel, 2);
    EXPECT_TRUE (report.decoded);
    EXPECT_FALSE (report.clean);
    EXPECT_EQ (report.validPrefix, 0u);
}

TEST (DecodeTrack, TooShortOrSilentTracksAreNotDecoded)
{
    // Ten frames are less than one block of 16, so even faultless samples cannot pass.
    EXPECT_FALSE (vcard::decodeTrack (patternOf (0, framesWithEdit (0, 10, "none", 0, 0)), 0).clean);
    const auto silent = vcard::decodeTrack (std::vector<int32_t> (1000, 0), 0);
    EXPECT_FALSE (silent.clean);
    EXPECT_EQ (silent.channel, -1); // zero fails the parity: no channel's pattern
}

TEST (PatternSignal, EveryChannelSweepsTheWholeRangeInBothPolarities)
{
    for (unsigned channel : { 0u, 1u, 63u, 128u, 255u })
    {
        int32_t lowest = INT32_MAX, highest = INT32_MIN;
        std::vector<int> regions (16, 0);   // sixteenths of the range

        for (uint64_t frame = 0; frame < 4096; ++frame)
        {
            const auto w = vcard_pattern_value24 (channel, frame);
            ASSERT_GE (w, -8388608);
            ASSERT_LE (w, 8388607);
            ASSERT_EQ (vcard_pattern_coarse (w), vcard_pattern_value (channel, frame));   // rounds to its 16-bit part
            lowest = std::min (lowest, w);
            highest = std::max (highest, w);
            // Shifting by 20 splits the 2^24 values into 16 equal parts: -8388608 lands in 0 and
            // 8388607 in 15. The range checks above must come first, as a value outside would
            // index past the vector.
            ++regions[(size_t) ((w + 8388608) >> 20)];
        }

        EXPECT_LT (lowest, -8388608 + 65536 * 2) << channel;   // within 1/64 of full scale
        EXPECT_GT (highest, 8388607 - 65536 * 2) << channel;
        EXPECT_EQ (std::count (regions.begin(), regions.end(), 0), 0) << channel;
    }
}

TEST (DecodeTrack, ASingleStepAnywhereInTheRangeIsFound)
{
    // Each sample in turn one step too high or too low: in the last of 24 bits for a 24-bit
    // source, in the last of 16 for a 16-bit one.
    const auto frames = framesWithEdit (4000, 1200, "none", 0, 0);

    for (const bool fine : { true, false })
    {
        const auto clean = fine ? patternOf (9, frames) : coarsePatternOf (9, frames);
        const int32_t step = fine ? 1 : 256;
        // The unchanged values must pass first, otherwise the failures expected below would prove
        // nothing.
        ASSERT_TRUE (vcard::decodeTrack (clean, 9).clean);

        // The stride of 3 shares no factor with the block length of 16, so every place within a
        // block is hit once in 48 samples while the run stays short.
        for (size_t i = 0; i < clean.size(); i += 3)
        {
            for (const int32_t sign : { 1, -1 })
            {
                // A fresh copy for each trial keeps exactly one sample wrong at a time.
                auto values = clean;
                values[i] += sign * step;
                const auto report = vcard::decodeTrack (values, 9);
                ASSERT_FALSE (report.clean) << "sample " << i << " value " << clean[i] << " fine " << fine;
            }
        }
    }
}

TEST (DecodeTrack, PositivesAtOrAboveHalfScaleOneStepLowAreFound)
{
    // What a writer scaling by 2^31 - 1 instead of 2^31 did to every format.
    const auto frames = framesWithEdit (0, 48000, "none", 0, 0);

    for (const bool fine : { true, false })
    {
        auto values = fine ? patternOf (3, frames) : coarsePatternOf (3, frames);
        const int32_t step = fine ? 1 : 256;

        // Half scale is 2^22 in 24-bit values, so 4194304 becomes 4194303 in the fine case, while
        // negative and smaller positive samples stay exact.
        for (auto& v : values)
            if (v >= (1 << 22))
                v -= step;

        // Every 16-frame block has samples in that range, so nothing decodes from the first.
        const auto report = vcard::decodeTrack (values, 3);
        EXPECT_FALSE (report.clean) << fine;
        EXPECT_LT (report.validPrefix, 16u) << fine;
    }
}

//==============================================================================
struct FormatCase { const char* name; WavSpec spec; };

class ReadFormats : public CheckerFiles, public ::testing::WithParamInterface<FormatCase> {};

TEST_P (ReadFormats, CleanRecordingPassesInEveryFlavour)
{
    const auto& c = GetParam();
    const auto path = file (std::string ("take-Track03.wav"));
    const auto frames = framesWithEdit (777, 4001, "none", 0, 0);
    writeWav (path, { patternOf (2, frames), patternOf (3, frames) }, c.spec);

    // No expected channel is given, so the first track is held against channel 0 although it
    // carries 2. The file itself is read without error, and the status of 1 comes from the tracks
    // alone.
    const auto report = vcard::checkFiles ({ path }, {});
    ASSERT_EQ (report.files.size(), 1u);
    const auto& f = report.files[0];
    EXPECT_EQ (f.wav.error, "");
    EXPECT_EQ (f.wav.bits, c.spec.bits);
    EXPECT_EQ (f.wav.isFloat, c.spec.isFloat);
    EXPECT_EQ (f.wav.container, c.spec.rf64 ? "RF64" : "RIFF");
    EXPECT_EQ (f.wav.frames, 4001u);
    EXPECT_TRUE (f.wav.headerLengthMatches);
    ASSERT_EQ (f.tracks.size(), 2u);
    EXPECT_EQ (f.tracks[0].channel, 2); // a stereo file starts at channel 0 unless told otherwise
    EXPECT_FALSE (f.tracks[0].clean);
    EXPECT_EQ (vcard::exitStatus (report), 1);

    vcard::CheckOptions options;
    // The key is the path exactly as it is passed to checkFiles. The number is for the first track
    // and the second takes the next one, 3, which is why the whole file now passes.
    options.expectedChannels[path] = 2;
    const auto told = vcard::checkFiles ({ path }, options);
    EXPECT_EQ (vcard::exitStatus (told), 0) << vcard::toJson (told);
    EXPECT_EQ (told.startFrame, 777);
    EXPECT_EQ (told.files[0].tracks[0].fine, c.spec.bits != 16);   // a 16-bit file keeps the 16-bit part
}

INSTANTIATE_TEST_SUITE_P (Vcard, ReadFormats, ::testing::Values (
    FormatCase { "pcm16",       { 16, false, false, false, -1, false } },
    FormatCase { "pcm24",       { 24, false, false, false, -1, false } },
    FormatCase { "pcm32",       { 32, false, false, false, -1, false } },
    FormatCase { "float32",     { 32, true,  false, false, -1, false } },
    FormatCase { "extensible24",{ 24, false, true,  false, -1, false } },
    FormatCase { "extensibleF", { 32, true,  true,  false, -1, false } },
    FormatCase { "rf64pcm24",   { 24, false, false, true,  -1, false } },
    FormatCase { "listAfterData", { 16, false, false, false, -1, true } }),
    [] (const auto& param) { return std::string (param.param.name); });

TEST_F (CheckerFiles, HeaderThatDisagreesWithTheFileIsADefectUnlessAPrefixIsAllowed)
{
    const auto path = file ("Track01.wav");
    WavSpec stale;
    stale.declaredDataBytes = 0; // never rewritten, as after a crash
    writeWav (path, { patternOf (0, framesWithEdit (0, 3000, "none", 0, 0)) }, stale);

    const auto strict = vcard::checkFiles ({ path }, {});
    EXPECT_FALSE (strict.files[0].wav.headerLengthMatches);
    // 3000 mono frames of 2 bytes each, although the header claims none.
    EXPECT_EQ (strict.files[0].wav.fileDataBytes, 6000u);
    EXPECT_EQ (strict.files[0].wav.frames, 3000u); // the samples come from what the file holds
    EXPECT_EQ (vcard::exitStatus (strict), 1);

    vcard::CheckOptions prefix;
    prefix.allowPrefix = true;
    EXPECT_EQ (vcard::exitStatus (vcard::checkFiles ({ path }, prefix)), 0);
}

TEST_F (CheckerFiles, TornTailPassesOnlyAsAPrefix)
{
    auto values = patternOf (1, framesWithEdit (0, 3000, "none", 0, 0));
    // Zero is not a valid pattern value, so the 500 added samples cannot decode and the valid
    // prefix ends at 3000.
    values.resize (3500, 0); // zeros where the writer never got to
    const auto path = file ("Track02.wav");
    writeWav (path, { values }, {});

    const auto strict = vcard::checkFiles ({ path }, {});
    EXPECT_EQ (vcard::exitStatus (strict), 1);
    EXPECT_EQ (strict.files[0].tracks[0].validPrefix, 3000u);

    vcard::CheckOptions prefix;
    prefix.allowPrefix = true;
    EXPECT_EQ (vcard::exitStatus (vcard::checkFiles ({ path }, prefix)), 0);
}

TEST_F (CheckerFiles, SetMustShareStartAndLength)
{
    writeWav (file ("a-Track01.wav"), { patternOf (0, framesWithEdit (100, 3000, "none", 0, 0)) }, {});
    writeWav (file ("a-Track02.wav"), { patternOf (1, framesWithEdit (100, 3000, "none", 0, 0)) }, {});
    // The start is 512 frames later, a whole number of blocks, so the places within the blocks
    // line up with the first file and only the block numbers differ.
    writeWav (file ("b-Track02.wav"), { patternOf (1, framesWithEdit (612, 3000, "none", 0, 0)) }, {});
    writeWav (file ("c-Track02.wav"), { patternOf (1, framesWithEdit (100, 2999, "none", 0, 0)) }, {});

    const auto same = vcard::checkFiles ({ file ("a-Track01.wav"), file ("a-Track02.wav") }, {});
    EXPECT_TRUE (same.sameStart && same.sameLength && same.clean);
    EXPECT_EQ (same.startFrame, 100);

    const auto late = vcard::checkFiles ({ file ("a-Track01.wav"), file ("b-Track02.wav") }, {});
    EXPECT_FALSE (late.sameStart);
    EXPECT_EQ (vcard::exitStatus (late), 1);

    const auto shorter = vcard::checkFiles ({ file ("a-Track01.wav"), file ("c-Track02.wav") }, {});
    EXPECT_TRUE (shorter.sameStart);
    EXPECT_FALSE (shorter.sameLength);
    EXPECT_EQ (vcard::exitStatus (shorter), 1);

    // Allowing a prefix forgives the one frame at the end that the shorter file lacks.
    vcard::CheckOptions prefix;
    prefix.allowPrefix = true;
    EXPECT_EQ (vcard::exitStatus (vcard::checkFiles ({ file ("a-Track01.wav"), file ("c-Track02.wav") }, prefix)), 0);
}

TEST_F (CheckerFiles, InexactSamplesAndUnreadableFiles)
{
    auto values = patternOf (0, framesWithEdit (0, 2000, "none", 0, 0));
    writeWav (file ("Track01.wav"), { values }, WavSpec { 24, false, false, false, -1, false });

    // one step off in the lowest bit of one 24-bit sample
    std::fstream patch (file ("Track01.wav"), std::ios::in | std::ios::out | std::ios::binary);
    // The plain header takes 44 bytes (12 for RIFF, 24 for fmt, 8 for data) and each mono sample
    // 3, so sample 500 starts at byte 1544, lowest byte first.
    patch.seekg (44 + 3 * 500);
    const auto lowByte = (char) (patch.get() ^ 1);
    // The read moved the position on by one byte, and a file stream needs a seek between reading
    // and writing.
    patch.seekp (44 + 3 * 500);
    patch.put (lowByte);
    // Closing flushes the changed byte to disk before the checker opens the file.
    patch.close();

    const auto report = vcard::checkFiles ({ file ("Track01.wav") }, {});
    ASSERT_EQ (report.files[0].tracks[0].undecodable.size(), 1u);
    EXPECT_EQ (report.files[0].tracks[0].undecodable[0].first, 500u);
    EXPECT_EQ (vcard::exitStatus (report), 1);

    std::ofstream (file ("junk.wav")) << "not a wave file at all";
    // The first file is damaged, which alone gives 1; a file that cannot be read outranks that and
    // gives 2.
    EXPECT_EQ (vcard::exitStatus (vcard::checkFiles ({ file ("Track01.wav"), file ("junk.wav") }, {})), 2);
    EXPECT_EQ (vcard::exitStatus (vcard::checkFiles ({ file ("absent.wav") }, {})), 2);
}

TEST (ChannelFromFileName, NumberSuffixIsOneBased)
{
    // Leading zeros are accepted, and digits in a directory name do not count. Track0 has no
    // channel because the numbers start at 1, and a number as large as 12345 is refused as well.
    const std::vector<std::pair<std::string, int>> cases = {
        { "Track12.wav", 11 }, { "/x/y/Take 3-Track001.wav", 0 }, { "rec_256.wav", 255 },
        { "noname.wav", -1 }, { "Track0.wav", -1 }, { "Track12345.wav", -1 }, { "dir9/file.wav", -1 },
    };

    for (const auto& [name, channel] : cases)
        EXPECT_EQ (vcard::channelFromFileName (name), channel) << name;
}

TEST_F (CheckerFiles, JsonCarriesTheFindings)
{
    // Track05 in the name makes 4 the expected channel, so the cut is the only defect to report.
    writeWav (file ("Track05.wav"), { patternOf (4, framesWithEdit (0, 5000, "cut", 1000, 256)) }, {});
    const auto json = vcard::toJson (vcard::checkFiles ({ file ("Track05.wav") }, {}));
    EXPECT_NE (json.find ("\"missing\": [[1000, 1255]]"), std::string::npos) << json;
    EXPECT_NE (json.find ("\"expected_channel\": 4"), std::string::npos);
    EXPECT_NE (json.find ("\"clean\": false"), std::string::npos);
}

//==============================================================================
TEST (VirtualCards, AsoundrcTextMatchesThePythonModule)
{
    // These cards and the JSON below must describe the same three devices. Fields set in neither
    // place fall back to the defaults of each side, so the comparison covers those as well.
    std::vector<vcard::Card> cards (3);
    cards[0].id = "vc_a"; cards[0].name = "Vorlan Test A"; cards[0].channels = 12;
    cards[0].rates = { 48000, 96000 };
    cards[1].id = "vc_b"; cards[1].name = "Sine B"; cards[1].channels = 3; cards[1].signal = "sine";
    cards[1].levels = { 0.5, 0.25, 0.1 }; cards[1].frequency = 440.5; cards[1].failAfterMs = 1500;
    cards[2].id = "vc_c"; cards[2].name = "C"; cards[2].channels = 1; cards[2].signal = "silence";
    cards[2].formats = { "S16_LE" }; cards[2].unplugFile = "/tmp/gone"; cards[2].callLog = "/tmp/calls.log";

    const std::string json = R"([{"id": "vc_a", "name": "Vorlan Test A", "channels": 12, "rates": [48000, 96000]},)"
                             R"( {"id": "vc_b", "name": "Sine B", "channels": 3, "signal": "sine", "levels": [0.5, 0.25, 0.1],)"
                             R"( "frequency": 440.5, "fail_after_ms": 1500},)"
                             R"( {"id": "vc_c", "name": "C", "channels": 1, "signal": "silence", "formats": ["S16_LE"],)"
                             R"( "unplug_file": "/tmp/gone", "call_log": "/tmp/calls.log"}])";
    // The JSON goes through the shell in single quotes, so it must not contain one itself.
    // VCARD_PY has to be a string literal, as it is joined to its neighbours at compile time.
    const std::string command = "python3 '" VCARD_PY "' --plugin /p/lib.so --cards '" + json + "'";

    std::string fromPython;
    // The pipe is closed with pclose on every way out, including a failed assertion; a null
    // pointer is never handed to it.
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    ASSERT_NE (pipe, nullptr);
    char buf[4096];

    for (size_t n; (n = fread (buf, 1, sizeof buf, pipe.get())) > 0;)
        fromPython.append (buf, n);

    const auto fromCpp = vcard::asoundrcText ("/p/lib.so", cards);
    EXPECT_EQ (fromCpp, fromPython);
    EXPECT_NE (fromCpp.find ("description \"Sine B|IOIDInput\""), std::string::npos);
    // 0.5 and 0.25 are exact in binary and print short, while 0.1 shows its 17 significant digits.
    // Both sides must format doubles alike for the texts to match.
    EXPECT_NE (fromCpp.find ("level [ 0.5 0.25 0.10000000000000001 ]"), std::string::npos);
    EXPECT_NE (fromCpp.find ("call_log \"/tmp/calls.log\""), std::string::npos);
}

} // namespace
