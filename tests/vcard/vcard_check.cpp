/*
 * Reads WAV files, turns their samples back into frame numbers of the test pattern and judges
 * whether a recording is whole. checkFiles drives the work: readWav parses each path's container
 * and scales the samples through patternValueOf, then decodeTrack takes a readable file one
 * channel at a time. There TrackDecoder cuts the samples into runs of consecutive frame numbers,
 * from which gaps, repeats and jumps are worked out. The track verdicts combine into a SetReport,
 * which toJson prints and exitStatus turns into a process status. Nothing is kept between calls;
 * results travel in the report structures.
 */
#include "vcard_check.h"
#include "vcard_signal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vcard
{

//==============================================================================
namespace
{
    // Values are put together byte by byte, so the result depends neither on the host's byte order
    // nor on the alignment of p.
    uint32_t le16 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8); }
    uint32_t le32 (const uint8_t* p) { return le16 (p) | (le16 (p + 2) << 16); }
    uint64_t le64 (const uint8_t* p) { return (uint64_t) le32 (p) | ((uint64_t) le32 (p + 4) << 32); }

    constexpr int formatPcm = 1, formatFloat = 3, formatExtensible = 0xfffe;

    /** True when the bytes from `pos` to the end are whole chunks (what may follow a data chunk). */
    bool onlyChunksFollow (const std::vector<uint8_t>& bytes, uint64_t pos)
    {
        while (pos + 8 <= bytes.size())
            pos += 8 + le32 (&bytes[pos + 4]) + (le32 (&bytes[pos + 4]) & 1u);

        return pos == bytes.size() || pos == bytes.size() + 1; // a missing final pad byte is common
    }
}

// Each format is brought to one integer scale in which 1.0 is 8388608, so a single comparison
// serves them all. The 16-bit bytes 02 00, the 24-bit bytes 00 02 00 and the 32-bit bytes 00 00 02
// 00 all read as 512. Any integer width other than 16 or 24 is taken as 32; readWav lets no other
// width through.
int32_t patternValueOf (const uint8_t* p, int bits, bool isFloat)
{
    constexpr int32_t lowest = VCARD_PATTERN_MIN * 256, highest = VCARD_PATTERN_MAX * 256 + 255;

    if (isFloat)
    {
        float f;
        uint32_t raw = le32 (p);
        std::memcpy (&f, &raw, sizeof f);
        const double x = (double) f * 8388608.0;

        // The finite and range tests must precede the cast below, because converting a NaN or an
        // out-of-range double to int32_t is undefined. The floor test rejects values that lie
        // between two 24-bit steps.
        if (! std::isfinite (x) || x != std::floor (x) || x < lowest || x > highest)
            return notAPatternValue;

        return (int32_t) x;
    }

    if (bits == 16)
        return (int32_t) (int16_t) le16 (p) * 256;

    // Shifting up by 8 puts the sample's sign bit at bit 31, and the signed shift back down
    // extends it: FF FF FF becomes 0xffffff00 and then -1.
    if (bits == 24)
        return (int32_t) ((le16 (p) | ((uint32_t) p[2] << 16)) << 8) >> 8;

    const int32_t s = (int32_t) le32 (p);
    // A 24-bit value held in 32 bits has a zero low byte, so anything there means the sample is
    // not exact. The bytes 00 23 01 00 are 0x12300 and give 291.
    return (s & 0xff) != 0 ? notAPatternValue : s >> 8;
}

// Loads the whole file into memory and walks its chunks up to the data chunk. A failure is told
// through wav.error, with samples left empty, so callers must test error before they use the other
// fields.
WavFile readWav (const std::string& path)
{
    WavFile wav;
    wav.path = path;

    std::ifstream in (path, std::ios::binary);

    if (! in)
    {
        wav.error = "cannot open";
        return wav;
    }

    const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    if (bytes.size() < 12 || std::memcmp (&bytes[8], "WAVE", 4) != 0
        || (std::memcmp (&bytes[0], "RIFF", 4) != 0 && std::memcmp (&bytes[0], "RF64", 4) != 0))
    {
        wav.error = "not a RIFF/RF64 WAVE file";
        return wav;
    }

    wav.container = std::string (bytes.begin(), bytes.begin() + 4);
    int formatTag = 0, blockAlign = 0;
    uint64_t ds64DataSize = 0, dataStart = 0;
    bool haveFormat = false, haveData = false;

    // The walk ends at the data chunk, so a fmt or ds64 chunk placed after it is not seen.
    for (uint64_t pos = 12; pos + 8 <= bytes.size() && ! haveData;)
    {
        const uint8_t* chunk = &bytes[pos];
        const uint64_t size = le32 (chunk + 4);
        const uint8_t* body = chunk + 8;
        // A chunk may declare more bytes than the file holds. The branches below compare this
        // count with what they read, so a file cut off inside a chunk is not read past its end.
        const uint64_t bodyAvailable = bytes.size() - pos - 8;

        if (std::memcmp (chunk, "ds64", 4) == 0 && bodyAvailable >= 24)
        {
            ds64DataSize = le64 (body + 8);
        }
        else if (std::memcmp (chunk, "fmt ", 4) == 0 && bodyAvailable >= 16 && size >= 16)
        {
            formatTag = (int) le16 (body);
            wav.channels = (int) le16 (body + 2);
            wav.rate = le32 (body + 4);
            blockAlign = (int) le16 (body + 12);
            wav.bits = (int) le16 (body + 14);

            if (formatTag == formatExtensible && size >= 40 && bodyAvailable >= 40)
            {
                wav.extensible = true;
                formatTag = (int) le16 (body + 24); // first two bytes of the sub-format GUID
            }

            haveFormat = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            haveData = true;
            dataStart = pos + 8;
            // RF64 puts 0xffffffff in the 32-bit size field when the real length is in ds64, which
            // therefore has to come before data.
            wav.headerDataBytes = (wav.container == "RF64" && size == 0xffffffffu) ? ds64DataSize : size;
        }

        // Chunks start on even offsets, so an odd size is followed by a pad byte: a 5-byte body
        // moves pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }

    if (! haveFormat || ! haveData)
    {
        wav.error = haveFormat ? "no data chunk" : "no fmt chunk";
        return wav;
    }

    wav.isFloat = formatTag == formatFloat;

    // The block size must agree with channels and bits, since the sample offsets below are derived
    // from it. The one exception is 24-bit audio in 4-byte containers, where stereo has blocks of
    // 8 bytes instead of 6. Passing this test also means blockAlign is not zero when it is used as
    // a divisor.
    if ((formatTag != formatPcm && formatTag != formatFloat) || wav.channels <= 0
        || (wav.isFloat ? wav.bits != 32 : (wav.bits != 16 && wav.bits != 24 && wav.bits != 32))
        || (blockAlign != wav.channels * wav.bits / 8 && ! (wav.bits == 24 && blockAlign == wav.channels * 4)))
    {
        wav.error = "unsupported sample format (tag " + std::to_string (formatTag) + ", "
                    + std::to_string (wav.bits) + " bits)";
        return wav;
    }

    wav.fileDataBytes = dataStart <= bytes.size() ? bytes.size() - dataStart : 0;
    const uint64_t declared = wav.headerDataBytes;
    // The header also counts as right when it declares less than the rest of the file, provided
    // that the remainder reads as whole chunks. The odd-size pad byte is skipped before that test.
    wav.headerLengthMatches = declared == wav.fileDataBytes
                              || (declared < wav.fileDataBytes
                                  && onlyChunksFollow (bytes, dataStart + declared + (declared & 1)));

    // A header that disagrees with the file (e.g. never rewritten after a crash) is
    // reported; the samples are taken from what the file really holds.
    const uint64_t usable = wav.headerLengthMatches ? declared : wav.fileDataBytes;
    // The division drops a torn last frame: 1002 bytes in blocks of 4 give 250 frames.
    wav.frames = usable / (uint64_t) blockAlign;

    // This is the container size, not bits / 8: 24-bit samples in 4-byte containers are 4 bytes
    // apart.
    const int bytesPerSample = blockAlign / wav.channels;
    wav.samples.assign ((size_t) wav.channels, std::vector<int32_t> ((size_t) wav.frames));

    for (uint64_t f = 0; f < wav.frames; ++f)
        for (int ch = 0; ch < wav.channels; ++ch)
            wav.samples[(size_t) ch][f] = patternValueOf (&bytes[dataStart + f * (uint64_t) blockAlign
                                                                 + (uint64_t) (ch * bytesPerSample)],
                                                          wav.bits, wav.isFloat);
    return wav;
}

//==============================================================================
namespace
{
    // A stretch of samples with consecutive frame numbers: sample index + k holds frame + k for k
    // below count. { 100, 50, 480 } means samples 100 to 149 hold frames 480 to 529.
    struct Run { uint64_t index, count; int64_t frame; };

    /** The channel and payload a sample's coarse value names; false when it names none. */
    bool splitSample (int32_t value, unsigned& channel, unsigned& payload)
    {
        // The marker has to be ruled out first, because it is no sample value and must not be
        // split into a channel and payload.
        return value != notAPatternValue && vcard_pattern_split (vcard_pattern_coarse (value), &channel, &payload);
    }

    // Turns one track into runs for a channel that is already known. A block of 16 samples spells
    // out its own frame number, so decode looks for such a block, grows it both ways by exact
    // comparison, and goes on after its end. The samples are held by reference and must outlive
    // the decoder.
    class TrackDecoder
    {
    public:
        TrackDecoder (const std::vector<int32_t>& v, unsigned ch, bool fineTrack)
            : values (v), channel (ch), fine (fineTrack) {}

        /** Exact: a fine track carries every value to the last of its 24 bits, a coarse one
            (a 16-bit source or file) the 16-bit value with nothing below it. */
        bool matches (uint64_t i, int64_t frame) const
        {
            // Walking backwards or guessing low can pass a negative frame, which would turn into a
            // huge number in the casts below.
            if (frame < 0)
                return false;

            return values[i] == (fine ? vcard_pattern_value24 (channel, (uint64_t) frame)
                                      : vcard_pattern_value (channel, (uint64_t) frame) * 256);
        }

        /** The frame number at i when the 16 samples from i are one whole block. */
        bool lockAt (uint64_t i, int64_t& frame) const
        {
            // Each sample of a block carries its position in the low payload bits and one piece of
            // the block number above them. Piece k goes to bit VCARD_CHUNK_BITS * k, and the full
            // number is then unmixed. The caller must make sure that 16 samples exist from i on.
            uint64_t mixed = 0;

            for (unsigned k = 0; k < VCARD_BLOCK_FRAMES; ++k)
            {
                unsigned ch, payload;

                if (! splitSample (values[i + k], ch, payload) || ch != channel
                    || vcard_payload_low (payload) != k)
                    return false;

                mixed |= (uint64_t) vcard_payload_chunk (payload) << (VCARD_CHUNK_BITS * k);
            }

            frame = (int64_t) (vcard_block_unmix (mixed) << VCARD_LOW_BITS);

            // The first pass looked at the coarse part alone. This one compares the complete
            // values with the frame number just found, fine bits included.
            for (unsigned k = 0; k < VCARD_BLOCK_FRAMES; ++k)
                if (! matches (i + k, frame + (int64_t) k))
                    return false;

            return true;
        }

        /** A lock whose neighbouring block agrees: a window that straddles a jump yields a
            made-up block number, which the next (or, at the end, the previous) block refutes. */
        bool confirmedLockAt (uint64_t i, int64_t& frame) const
        {
            const uint64_t n = values.size(), b = VCARD_BLOCK_FRAMES;

            if (! lockAt (i, frame))
                return false;

            auto blockMatches = [&] (uint64_t from)
            {
                for (uint64_t k = from; k < from + b; ++k)
                    if (! matches (k, frame + (int64_t) k - (int64_t) i))
                        return false;
                return true;
            };

            // The next block is preferred as witness, and the previous one serves when there is no
            // room. With 40 samples, a lock at 24 would need samples up to 55, so samples 8 to 23
            // are checked instead. A track too short for either keeps its lock unconfirmed.
            if (i + 2 * b <= n)
                return blockMatches (i + b);

            return i >= b ? blockMatches (i - b) : true; // too short to confirm
        }

        /** The frame near `guess` that sample i could be, or -1. */
        int64_t nearestMatch (uint64_t i, int64_t guess) const
        {
            // Tries the guess first and then moves outwards, the lower frame before the higher:
            // for 100 the order is 100, 99, 101, 98, 102 and so on to 84 and 116.
            for (int64_t d = 0; d <= VCARD_BLOCK_FRAMES; ++d)
            {
                if (matches (i, guess - d)) return guess - d;
                if (matches (i, guess + d)) return guess + d;
            }

            return -1;
        }

        /** Explains samples [from, to) one by one, close to where the run before them ended
            (a swap, a short cut near the end). Fewer than 16 samples cannot name their block
            otherwise, so with no run before them (the head of a file) they stay undecodable. */
        void explainGap (uint64_t from, uint64_t to, int64_t before, std::vector<Run>& runs,
                         std::vector<IndexRange>& junk) const
        {
            for (uint64_t i = from; i < to; ++i)
            {
                const int64_t frame = before >= 0 ? nearestMatch (i, before) : -1;

                // An unexplained sample leaves `before` as it was, so the next one is still
                // compared near the last known frame. Neighbouring bad samples are joined into one
                // range.
                if (frame < 0)
                {
                    if (! junk.empty() && junk.back().last + 1 == i)
                        junk.back().last = i;
                    else
                        junk.push_back ({ i, i });
                    continue;
                }

                // A sample that carries on from the last run extends it; anything else opens a run
                // of its own. If frames 101, 100, 102 follow a run that ended at 99, each becomes
                // a run of one sample, and decodeTrack sees the swap as breaks.
                if (! runs.empty() && runs.back().index + runs.back().count == i
                    && runs.back().frame + (int64_t) runs.back().count == frame)
                    ++runs.back().count;
                else
                    runs.push_back ({ i, 1, frame });

                before = frame + 1;
            }
        }

        /** Where a jump between `previous` and the run locked at i really is. After a jump by a
            multiple of 16 frames, a few samples can read the same either way; of those places,
            a block boundary of the new run is the likeliest (buffers are multiples of 16). */
        uint64_t splitPoint (Run& previous, uint64_t start, uint64_t i, int64_t frame) const
        {
            // Expects the previous run to end at start. Steps back over samples that fit the new
            // run as well, but leaves the previous run at least one sample.
            uint64_t earliest = start;

            while (earliest > previous.index + 1 && matches (earliest - 1, frame - (int64_t) (i - earliest + 1)))
                --earliest;

            // Goes from the latest candidate down to the earliest, both included. Say the previous
            // run ended at 203 and the new one locked at 216 with frame 3216: position 203 would
            // be frame 3203, but 200 is frame 3200, a multiple of 16. The cut moves to 200 and the
            // previous run is shortened to match.
            for (uint64_t p = start + 1; p-- > earliest;)
            {
                if (((frame - (int64_t) (i - p)) & (VCARD_BLOCK_FRAMES - 1)) == 0)
                {
                    previous.count = p - previous.index;
                    return p;
                }
            }

            return start;
        }

        // Each round handles the samples from pos to the end of one run. Take 100 samples holding
        // frames 0 to 99 with sample 50 damaged: the first run ends at 50, the next lock is at 64
        // and grows back to 51, and the gap pass lists sample 50 as undecodable. The runs are then
        // { 0, 50, 0 } and { 51, 49, 51 }.
        void decode (std::vector<Run>& runs, std::vector<IndexRange>& junk) const
        {
            const uint64_t n = values.size();
            uint64_t pos = 0;

            while (pos < n)
            {
                const int64_t before = runs.empty() ? -1 : runs.back().frame + (int64_t) runs.back().count;
                int64_t frame = -1;
                uint64_t i = pos;

                while (i + VCARD_BLOCK_FRAMES <= n && ! confirmedLockAt (i, frame))
                    ++i;

                // No further block can be confirmed, so the rest is explained sample by sample
                // from where the last run ended.
                if (i + VCARD_BLOCK_FRAMES > n)
                {
                    explainGap (pos, n, before, runs, junk);
                    return;
                }

                uint64_t start = i;

                // A lock always begins on a block boundary, while the run may have begun earlier,
                // inside a block. Growing back stops at pos, so samples already handled are not
                // taken twice.
                while (start > pos && matches (start - 1, frame - (int64_t) (i - start + 1)))
                    --start;

                // Only when the new run touches the previous one can the exact place of the jump
                // be in doubt. splitPoint may then return a start below pos, which makes the gap
                // pass that follows empty.
                if (start == pos && ! runs.empty() && runs.back().index + runs.back().count == pos)
                    start = splitPoint (runs.back(), start, i, frame);

                const int64_t startFrame = frame - (int64_t) (i - start);
                explainGap (pos, start, before, runs, junk);

                uint64_t end = i + VCARD_BLOCK_FRAMES;

                while (end < n && matches (end, frame + (int64_t) (end - i)))
                    ++end;

                runs.push_back ({ start, end - start, startFrame });
                pos = end;
            }
        }

    private:
        const std::vector<int32_t>& values;
        const unsigned channel;
        const bool fine;
    };

    // Expects ranges in ascending order of first. Overlapping or touching ranges merge: 5 to 9
    // followed by 10 to 12 becomes 5 to 12.
    void addRange (std::vector<FrameRange>& ranges, int64_t first, int64_t last)
    {
        if (! ranges.empty() && first <= ranges.back().last + 1)
            ranges.back().last = std::max (ranges.back().last, last);
        else
            ranges.push_back ({ first, last });
    }
}

// Works in three steps: the samples vote on channel and resolution, TrackDecoder cuts them into
// runs for that channel, and the runs are compared in file order for breaks and in frame order for
// gaps and repeats. An early return leaves the later fields at their defaults, so decoded and
// clean stay false.
TrackReport decodeTrack (const std::vector<int32_t>& values, int expectedChannel)
{
    TrackReport report;
    report.expectedChannel = expectedChannel;
    report.samples = values.size();

    std::vector<uint64_t> votes (VCARD_PATTERN_CHANNELS, 0);

    uint64_t fineSamples = 0, patternSamples = 0;

    for (auto v : values)
    {
        unsigned ch, payload;

        if (splitSample (v, ch, payload))
        {
            ++votes[ch];
            ++patternSamples;
            fineSamples += (v & 0xff) != 0 ? 1 : 0;
        }
    }

    // Nearly every sample of a 24-bit source has a fine part; a 16-bit one has none.
    report.fine = fineSamples * 2 > patternSamples;

    // On a tie max_element returns the first maximum, so the lowest channel number wins. No votes
    // at all leaves channel at -1.
    const auto best = std::max_element (votes.begin(), votes.end());

    if (*best == 0)
        return report;

    report.channel = (int) (best - votes.begin());
    report.foreignSamples = (uint64_t) std::count_if (values.begin(), values.end(), [&] (int32_t v)
    {
        unsigned ch, payload;
        return splitSample (v, ch, payload) && ch != (unsigned) report.channel;
    });

    std::vector<Run> runs;
    TrackDecoder (values, (unsigned) report.channel, report.fine).decode (runs, report.undecodable);

    if (runs.empty())
        return report;

    report.decoded = true;
    report.firstFrame = runs.front().frame;
    // This belongs to the last run in file order and can be lower than frames seen earlier when
    // the sequence jumps back.
    report.lastFrame = runs.back().frame + (int64_t) runs.back().count - 1;

    for (size_t k = 1; k < runs.size(); ++k)
    {
        const int64_t expected = runs[k - 1].frame + (int64_t) runs[k - 1].count;

        // Two runs can have consecutive frame numbers and still be a break, when undecodable
        // samples lie between them. That is why the index is compared too.
        if (runs[k].frame != expected || runs[k].index != runs[k - 1].index + runs[k - 1].count)
            report.breaks.push_back ({ runs[k].index, expected, runs[k].frame });
    }

    // Missing and repeated frames follow from how the runs cover the frame numbers.
    auto sorted = runs;
    // In frame order one pass is enough, with coveredUpTo as the highest frame seen so far. Runs
    // of 0 to 99, 90 to 149 and 160 to 199 give 90 to 99 as repeated and 150 to 159 as missing.
    std::sort (sorted.begin(), sorted.end(), [] (const Run& a, const Run& b) { return a.frame < b.frame; });
    int64_t coveredUpTo = sorted.front().frame - 1;

    for (const auto& run : sorted)
    {
        const int64_t first = run.frame, last = run.frame + (int64_t) run.count - 1;

        if (first > coveredUpTo + 1)
            report.missing.push_back ({ coveredUpTo + 1, first - 1 });
        else if (first <= coveredUpTo)
            addRange (report.repeated, first, std::min (last, coveredUpTo));

        coveredUpTo = std::max (coveredUpTo, last);
    }

    const bool channelOk = expectedChannel < 0 || expectedChannel == report.channel;
    const auto& head = runs.front();
    // A defect in the very first sample or the wrong channel makes the prefix zero. The starting
    // frame number plays no part here; checkFiles compares it between tracks.
    report.validPrefix = (head.index == 0 && channelOk) ? head.count : 0;
    report.clean = channelOk && runs.size() == 1 && head.index == 0 && head.count == values.size();
    return report;
}

//==============================================================================
int channelFromFileName (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    std::string name = path.substr (slash == std::string::npos ? 0 : slash + 1);
    const auto dot = name.find_last_of ('.');

    if (dot != std::string::npos)
        name.resize (dot);

    size_t digits = name.size();

    while (digits > 0 && std::isdigit ((unsigned char) name[digits - 1]))
        --digits;

    // At most four digits are accepted, which also keeps std::stoi below from overflowing. A name
    // without trailing digits, or numbered 0, names no channel.
    if (digits == name.size() || name.size() - digits > 4)
        return -1;

    const int number = std::stoi (name.substr (digits));
    return number >= 1 ? number - 1 : -1;
}

// Unreadable files are reported but add nothing to starts and lengths, so the comparison at the
// end covers the readable tracks.
SetReport checkFiles (const std::vector<std::string>& paths, const CheckOptions& options)
{
    SetReport set;
    std::vector<int64_t> starts;
    std::vector<uint64_t> lengths;
    bool defects = false;

    for (const auto& path : paths)
    {
        FileReport file;
        file.wav = readWav (path);

        if (! file.wav.error.empty())
        {
            set.anyUnreadable = true;
            set.files.push_back (std::move (file));
            continue;
        }

        // An explicit channel wins. Otherwise a mono file goes by its name and a file with more
        // channels is taken to start at card channel 0. A name without a usable number gives -1,
        // and the channel is then not checked.
        const auto given = options.expectedChannels.find (path);
        const int base = given != options.expectedChannels.end() ? given->second
                         : file.wav.channels == 1 ? channelFromFileName (path) : 0;

        file.clean = file.wav.headerLengthMatches || options.allowPrefix;

        for (int ch = 0; ch < file.wav.channels; ++ch)
        {
            auto track = decodeTrack (file.wav.samples[(size_t) ch],
                                      base < 0 ? -1 : (base + ch) % VCARD_PATTERN_CHANNELS);
            track.fileChannel = ch;

            const bool ok = options.allowPrefix ? track.validPrefix > 0 : track.clean;
            file.clean = file.clean && ok;

            // lengths gets an entry for every track but starts only for decoded ones. The size
            // comparison below uses this to refuse sameStart when a track could not be decoded.
            if (track.decoded)
                starts.push_back (track.firstFrame);

            lengths.push_back (options.allowPrefix ? track.validPrefix : track.samples);
            file.tracks.push_back (std::move (track));
        }

        // The samples are dropped before the file joins the set, so memory holds the audio of one
        // file at a time.
        file.wav.samples.clear();
        file.wav.samples.shrink_to_fit();
        defects = defects || ! file.clean;
        set.files.push_back (std::move (file));
    }

    set.sameStart = ! starts.empty() && starts.size() == lengths.size()
                    && std::all_of (starts.begin(), starts.end(), [&] (int64_t s) { return s == starts.front(); });
    set.startFrame = set.sameStart ? starts.front() : -1;
    set.sameLength = ! lengths.empty()
                     && std::all_of (lengths.begin(), lengths.end(), [&] (uint64_t n) { return n == lengths.front(); });
    // With allowPrefix the lengths may differ, because torn tails rarely end at the same frame,
    // but the tracks must still share their first frame.
    set.clean = ! set.anyUnreadable && ! defects && set.sameStart && (set.sameLength || options.allowPrefix);
    return set;
}

// An unreadable file takes precedence over defects found in the others.
int exitStatus (const SetReport& report)
{
    return report.anyUnreadable ? 2 : (report.clean ? 0 : 1);
}

//==============================================================================
namespace
{
    constexpr size_t maxListed = 1000; // keeps a badly broken file's report readable

    std::string quoted (const std::string& s)
    {
        std::string out = "\"";

        for (unsigned char c : s)
        {
            if (c == '"' || c == '\\')
                out += '\\', out += (char) c;
            else if (c < 0x20)
            {
                char buf[8];
                std::snprintf (buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
            else
                out += (char) c;
        }

        return out + "\"";
    }

    // Writes at most maxListed items, and then the full count under the name with _total added, so
    // a reader can tell that a list was cut.
    template <typename T, typename Write>
    void list (std::ostream& out, const char* name, const std::vector<T>& items, Write write)
    {
        out << "\"" << name << "\": [";

        for (size_t i = 0; i < items.size() && i < maxListed; ++i)
        {
            out << (i > 0 ? ", " : "");
            write (items[i]);
        }

        out << "], \"" << name << "_total\": " << items.size();
    }

    // Unknown channels are written as null, while unknown frame numbers keep their -1.
    void writeTrack (std::ostream& out, const TrackReport& t)
    {
        out << "{\"file_channel\": " << t.fileChannel
            << ", \"expected_channel\": " << (t.expectedChannel < 0 ? std::string ("null") : std::to_string (t.expectedChannel))
            << ", \"channel\": " << (t.channel < 0 ? std::string ("null") : std::to_string (t.channel))
            << ", \"samples\": " << t.samples
            << ", \"decoded\": " << (t.decoded ? "true" : "false")
            << ", \"fine\": " << (t.fine ? "true" : "false")
            << ", \"first_frame\": " << t.firstFrame
            << ", \"last_frame\": " << t.lastFrame << ", ";
        list (out, "missing", t.missing, [&] (const FrameRange& r) { out << "[" << r.first << ", " << r.last << "]"; });
        out << ", ";
        list (out, "repeated", t.repeated, [&] (const FrameRange& r) { out << "[" << r.first << ", " << r.last << "]"; });
        out << ", ";
        list (out, "breaks", t.breaks, [&] (const Break& b)
        {
            out << "{\"index\": " << b.index << ", \"expected\": " << b.expected << ", \"found\": " << b.found << "}";
        });
        out << ", ";
        list (out, "undecodable", t.undecodable, [&] (const IndexRange& r) { out << "[" << r.first << ", " << r.last << "]"; });
        out << ", \"foreign_samples\": " << t.foreignSamples
            << ", \"valid_prefix\": " << t.validPrefix
            << ", \"clean\": " << (t.clean ? "true" : "false") << "}";
    }
}

std::string toJson (const SetReport& report)
{
    std::ostringstream out;
    out << "{\n  \"files\": [";

    for (size_t i = 0; i < report.files.size(); ++i)
    {
        const auto& f = report.files[i];
        const auto& w = f.wav;
        out << (i > 0 ? "," : "") << "\n    {\"path\": " << quoted (w.path)
            << ", \"readable\": " << (w.error.empty() ? "true" : "false");

        // An unreadable file's entry ends here, without format fields or tracks.
        if (! w.error.empty())
        {
            out << ", \"error\": " << quoted (w.error) << "}";
            continue;
        }

        out << ", \"container\": " << quoted (w.container)
            << ", \"extensible\": " << (w.extensible ? "true" : "false")
            << ", \"float\": " << (w.isFloat ? "true" : "false")
            << ", \"bits\": " << w.bits << ", \"rate\": " << w.rate << ", \"channels\": " << w.channels
            << ", \"frames\": " << w.frames
            << ", \"header_data_bytes\": " << w.headerDataBytes << ", \"file_data_bytes\": " << w.fileDataBytes
            << ", \"header_length_ok\": " << (w.headerLengthMatches ? "true" : "false")
            << ", \"clean\": " << (f.clean ? "true" : "false") << ",\n     \"tracks\": [";

        for (size_t t = 0; t < f.tracks.size(); ++t)
        {
            out << (t > 0 ? ",\n       " : "\n       ");
            writeTrack (out, f.tracks[t]);
        }

        out << "]}";
    }

    out << "\n  ],\n  \"same_start\": " << (report.sameStart ? "true" : "false")
        << ",\n  \"start_frame\": " << report.startFrame
        << ",\n  \"same_length\": " << (report.sameLength ? "true" : "false")
        << ",\n  \"unreadable\": " << (report.anyUnreadable ? "true" : "false")
        << ",\n  \"clean\": " << (report.clean ? "true" : "false") << "\n}\n";
    return out.str();
}

} // namespace vcard
