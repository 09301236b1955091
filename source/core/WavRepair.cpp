#include "WavRepair.h"

namespace core
{

namespace
{
constexpr juce::uint32 fourCC (const char* id) noexcept
{
    return (juce::uint32) (juce::uint8) id[0]
           | ((juce::uint32) (juce::uint8) id[1] << 8)
           | ((juce::uint32) (juce::uint8) id[2] << 16)
           | ((juce::uint32) (juce::uint8) id[3] << 24);
}

struct Layout
{
    bool rf64 = false;
    juce::int64 ds64Offset = -1;        // where the ds64 payload starts
    juce::int64 dataSizeOffset = -1;    // the data chunk's 32-bit size field
    juce::int64 dataStart = -1;
    int blockAlign = 0;
};

bool readLayout (juce::FileInputStream& in, Layout& layout)
{
    const auto riff = (juce::uint32) in.readInt();
    in.readInt();

    if ((riff != fourCC ("RIFF") && riff != fourCC ("RF64")) || (juce::uint32) in.readInt() != fourCC ("WAVE"))
        return false;

    layout.rf64 = riff == fourCC ("RF64");
    const auto fileSize = in.getTotalLength();

    while (in.getPosition() + 8 <= fileSize)
    {
        const auto id = (juce::uint32) in.readInt();
        const auto sizeOffset = in.getPosition();
        const auto size = (juce::uint32) in.readInt();
        const auto payload = in.getPosition();

        if (id == fourCC ("ds64"))
        {
            layout.ds64Offset = payload;
        }
        else if (id == fourCC ("fmt "))
        {
            in.readShort();
            in.readShort();
            in.readInt();
            in.readInt();
            layout.blockAlign = (juce::uint16) in.readShort();
        }
        else if (id == fourCC ("data"))
        {
            layout.dataSizeOffset = sizeOffset;
            layout.dataStart = payload;

            return layout.blockAlign > 0 && (! layout.rf64 || layout.ds64Offset >= 0);
        }

        if (! in.setPosition (payload + size + (size & 1)))
            return false;
    }

    return false;
}
} // namespace

bool repairWavHeader (const juce::File& wavFile)
{
    Layout layout;
    juce::int64 fileSize = 0;

    {
        juce::FileInputStream in (wavFile);

        if (! in.openedOk() || ! readLayout (in, layout))
            return false;

        fileSize = in.getTotalLength();
    }

    const auto available = (juce::uint64) (fileSize - layout.dataStart);
    const auto dataSize = available - available % (juce::uint64) layout.blockAlign;
    const auto riffSize = (juce::uint64) layout.dataStart + dataSize + (dataSize & 1) - 8;

    juce::FileOutputStream out (wavFile);

    if (! out.openedOk())
        return false;

    if (layout.rf64)
    {
        out.setPosition (layout.ds64Offset);
        out.writeInt64 ((juce::int64) riffSize);
        out.writeInt64 ((juce::int64) dataSize);
    }
    else
    {
        if (riffSize > 0xffffffffu)
            return false;

        out.setPosition (4);
        out.writeInt ((int) (juce::uint32) riffSize);
        out.setPosition (layout.dataSizeOffset);
        out.writeInt ((int) (juce::uint32) dataSize);
    }

    // A RIFF chunk of odd length is followed by one zero pad byte.
    const auto end = (juce::int64) ((juce::uint64) layout.dataStart + dataSize);

    if ((dataSize & 1) != 0)
    {
        out.setPosition (end);
        out.writeByte (0);
    }

    out.flush();

    // Drop a torn partial frame so the file ends where its header says.
    if (out.getStatus().wasOk() && fileSize > end + (juce::int64) (dataSize & 1))
    {
        out.setPosition (end + (juce::int64) (dataSize & 1));
        return out.truncate().wasOk();
    }

    return out.getStatus().wasOk();
}

} // namespace core
