/*
 * Brings the sizes in a WAV header into line with the audio the file holds. repairWavHeader reads
 * the head of the file, lets planWavRepair edit that buffer, then writes the header back, adds a
 * pad byte after odd data and cuts off surplus bytes. The plan measures the audio with wavDataHeld
 * first and passes that length to setWavDataSize. The functions that take a header share no state:
 * they run parse on the buffer, and a dataStart of 0 makes them refuse it.
 */
#include "WavRepair.h"

namespace core
{

namespace
{
constexpr juce::uint32 fourCC (const char* id) noexcept
{
    // The first character lands in the lowest byte, so the result compares equal to get32 of the
    // same four bytes in a file.
    return (juce::uint32) (juce::uint8) id[0]
           | ((juce::uint32) (juce::uint8) id[1] << 8)
           | ((juce::uint32) (juce::uint8) id[2] << 16)
           | ((juce::uint32) (juce::uint8) id[3] << 24);
}

juce::uint32 get32 (const juce::uint8* p) noexcept   { return juce::ByteOrder::littleEndianInt (p); }

void put32 (juce::uint8* p, juce::uint32 value) noexcept
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (p, &value, sizeof (value));
}

void put64 (juce::uint8* p, juce::uint64 value) noexcept
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (p, &value, sizeof (value));
}

struct Header
{
    bool rf64 = false;
    size_t ds64 = 0;        // the ds64 payload, in an RF64 header
    size_t junk = 0;        // a JUNK chunk right after WAVE, room for a ds64 chunk
    size_t dataStart = 0;   // 0: no header understood
    // Bytes per frame from the fmt chunk; 0 until one has been seen.
    int blockAlign = 0;
};

Header parse (const juce::uint8* h, size_t size)
{
    if (size < 12)
        return {};

    Header result;
    const auto riff = get32 (h);

    if ((riff != fourCC ("RIFF") && riff != fourCC ("RF64")) || get32 (h + 8) != fourCC ("WAVE"))
        return {};

    result.rf64 = riff == fourCC ("RF64");

    for (size_t pos = 12; pos + 8 <= size;)
    {
        const auto id = get32 (h + pos);
        const auto length = get32 (h + pos + 4);
        const auto payload = pos + 8;

        // 28 bytes cover the RIFF size, data size and sample count (8 each) and the table length
        // (4).
        if (id == fourCC ("ds64") && pos == 12 && length >= 28 && payload + 28 <= size)
        {
            result.ds64 = payload;
        }
        else if (id == fourCC ("JUNK") && pos == 12)
        {
            result.junk = pos;
        }
        else if (id == fourCC ("fmt ") && length >= 16 && payload + 16 <= size)
        {
            result.blockAlign = juce::ByteOrder::littleEndianShort (h + payload + 12);
        }
        else if (id == fourCC ("data"))
        {
            // Data ahead of fmt is refused too. A positive blockAlign is what lets wavDataHeld
            // divide by it.
            if (result.blockAlign <= 0 || (result.rf64 && result.ds64 == 0))
                return {};

            result.dataStart = payload;
            return result;
        }

        // Chunks start on even offsets, so an odd length is followed by a pad byte that its length
        // field leaves out.
        pos = payload + length + (length & 1);
    }

    return {};
}
} // namespace

//==============================================================================
juce::int64 declaredWavDataSize (const juce::uint8* header, size_t size)
{
    const auto parsed = parse (header, size);

    if (parsed.dataStart == 0)
        return -1;

    // The 32-bit data length sits in the four bytes just before the audio.
    return parsed.rf64 ? (juce::int64) juce::ByteOrder::littleEndianInt64 (header + parsed.ds64 + 8)
                       : (juce::int64) get32 (header + parsed.dataStart - 4);
}

size_t setWavDataSize (juce::uint8* header, size_t size, juce::uint64 dataSize)
{
    auto parsed = parse (header, size);

    if (parsed.dataStart == 0)
        return 0;

    // The RIFF size leaves out its own 8-byte chunk header but counts the pad byte: 44 header
    // bytes and 1001 of audio give 44 + 1001 + 1 - 8 = 1038.
    const auto riffSize = (juce::uint64) parsed.dataStart + dataSize + (dataSize & 1) - 8;

    if (! parsed.rf64 && riffSize > 0xffffffffu)
    {
        // ds64 takes the JUNK chunk's first 36 bytes; what is left stays a (smaller) JUNK chunk.
        const auto junkSize = parsed.junk != 0 ? get32 (header + parsed.junk + 4) : 0;

        // Either the JUNK payload is exactly a ds64 payload, or it must also have room for the
        // 8-byte header of the JUNK chunk left over. Checked before the first write, so a refusal
        // leaves the header untouched.
        if (parsed.junk == 0 || (junkSize != 28 && junkSize < 36))
            return 0;

        put32 (header, fourCC ("RF64"));
        put32 (header + parsed.junk, fourCC ("ds64"));
        put32 (header + parsed.junk + 4, 28);
        std::memset (header + parsed.junk + 8 + 16, 0, 12);   // sample count and table length

        if (junkSize != 28)
        {
            put32 (header + parsed.junk + 36, fourCC ("JUNK"));
            // The total stays the same, so later chunks don't move: a payload of 52 becomes 28 for
            // ds64, 8 for the new chunk header and 16 left over.
            put32 (header + parsed.junk + 40, junkSize - 36);
        }

        parsed.rf64 = true;
        parsed.ds64 = parsed.junk + 8;
    }

    // A header that is already RF64 stays so, however short the audio.
    if (parsed.rf64)
    {
        // All ones in a 32-bit size tells readers to take the real one from ds64.
        put32 (header + 4, 0xffffffffu);
        put64 (header + parsed.ds64, riffSize);
        put64 (header + parsed.ds64 + 8, dataSize);
        put32 (header + parsed.dataStart - 4, 0xffffffffu);
    }
    else
    {
        put32 (header + 4, (juce::uint32) riffSize);
        put32 (header + parsed.dataStart - 4, (juce::uint32) dataSize);
    }

    return parsed.dataStart;
}

juce::int64 wavDataHeld (const juce::uint8* header, size_t size, juce::uint64 fileSize)
{
    const auto parsed = parse (header, size);

    if (parsed.dataStart == 0)
        return -1;

    const auto available = fileSize > parsed.dataStart ? fileSize - parsed.dataStart : 0;
    // Rounds down to whole frames: 1000 bytes at 6 per frame leave 996.
    return (juce::int64) (available - available % (juce::uint64) parsed.blockAlign);
}

WavRepairPlan planWavRepair (juce::uint8* header, size_t size, juce::uint64 fileSize)
{
    const auto held = wavDataHeld (header, size, fileSize);

    if (held < 0)
        return {};

    const auto dataSize = (juce::uint64) held;
    const auto headerLength = setWavDataSize (header, size, dataSize);

    if (headerLength == 0)
        return {};

    // A RIFF chunk of odd length is followed by one zero pad byte; a torn partial frame
    // after the data is cut off, so the file ends where its header says.
    const auto dataEnd = headerLength + dataSize;
    const auto odd = (dataSize & 1) != 0;
    // With a 44-byte header and 9 bytes of audio, the pad goes at 53 and the length is 54.
    return { headerLength, odd ? dataEnd : 0, dataEnd + (odd ? 1 : 0) };
}

//==============================================================================
bool repairWavHeader (const juce::File& wavFile)
{
    juce::MemoryBlock header;
    juce::int64 fileSize = 0;

    {
        // The inner scope closes this stream before the file is opened for writing.
        juce::FileInputStream in (wavFile);

        if (! in.openedOk())
            return false;

        fileSize = in.getTotalLength();
        in.readIntoMemoryBlock (header, 65536);
    }

    auto* bytes = static_cast<juce::uint8*> (header.getData());
    const auto plan = planWavRepair (bytes, header.getSize(), (juce::uint64) fileSize);

    if (plan.headerLength == 0)
        return false;

    juce::FileOutputStream out (wavFile);

    if (! out.openedOk())
        return false;

    // The output stream opens an existing file at its end and keeps its content, so the header
    // needs an explicit seek.
    out.setPosition (0);
    out.write (bytes, plan.headerLength);

    if (plan.padAt != 0)
    {
        out.setPosition ((juce::int64) plan.padAt);
        out.writeByte (0);
    }

    out.flush();

    // Cut only after the writes have succeeded; truncate ends the file at the current position,
    // hence the seek.
    if (out.getStatus().wasOk() && fileSize > (juce::int64) plan.length)
    {
        out.setPosition ((juce::int64) plan.length);
        return out.truncate().wasOk();
    }

    return out.getStatus().wasOk();
}

} // namespace core
