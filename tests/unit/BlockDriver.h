#pragma once

// Drives the recorder's real audio path block by block, at machine speed and without ALSA:
// a device of its own, listed and opened like any other, whose blocks are the virtual card's
// pattern, handed to whatever callback the device manager started it with.

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <vector>

namespace testing_support
{
//==============================================================================
/**
    A device type of input devices whose audio comes from process(), not from a clock.

    Add createDeviceType() to a juce::AudioDeviceManager; choosing a device there opens
    and starts it as a sound card would be, but start() only keeps the callback. Each
    process() call then delivers blocks of the virtual card's pattern (channel i is the
    card's channel i, frames counted from the device's start) as the float samples JUCE's
    ALSA layer makes of a 16 or 24-bit card's integers, so vcard::checkFiles proves the
    files sample by sample.

    The blocks are delivered on a thread of the driver's, as an audio thread would, and a
    driven device never loses audio: before each block it waits until `hasRoom` agrees.
*/
class BlockDriver final
{
public:
    /** What the device announces. */
    struct Device
    {
        juce::String name = "Driven Card";
        int numInputs = 12;
        juce::Array<double> rates = juce::Array<double> (44100.0, 48000.0, 96000.0);
        int sourceBits = 24;   // 24: the pattern's whole value; 16: its coarse part only
        juce::String openError;              // not empty: every open fails with this text
        juce::Array<double> refusedRates;    // listed, but an open at one of these fails
    };

    static constexpr const char* typeName = "Block driver";

    /** Why a device's open fails at a rate it does not run at, or one it refuses. */
    static juce::String refusedRateText (double sampleRate);

    /** The devices the type lists; one runs at a time, as in any device manager. */
    explicit BlockDriver (std::vector<Device>);
    ~BlockDriver();

    /** The type to add to a device manager, which owns it; its devices are this driver's. */
    std::unique_ptr<juce::AudioIODeviceType> createDeviceType();

    /** Asked before each block with its length: false holds the block back until it turns
        true (the recorder's queues must not overflow). Unset: every block goes at once. */
    std::function<bool (int numSamples)> hasRoom;

    /** Delivers `numBlocks` blocks and returns how many the started device took (0 when it
        is not started or has vanished). */
    int process (int numBlocks);

    /** Delivers blocks until at least `frames` more frames have gone; returns the frames sent. */
    juce::int64 processFrames (juce::int64 frames);

    /** The frames delivered since the device last started: the pattern's next frame number. */
    juce::int64 framesDelivered() const;

    /** The running device's block size and rate (0 when it is not running). */
    int blockSize() const;
    double sampleRate() const;

    /** From now on the device delivers nothing and no longer plays, as a lost ALSA device. */
    void vanish();

    struct Port;

private:
    std::shared_ptr<Port> port;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockDriver)
};

} // namespace testing_support
