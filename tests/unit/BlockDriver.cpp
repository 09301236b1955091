/*
 * Implements a JUCE audio device type whose devices run only when a test asks for blocks, and
 * deliver a computed pattern instead of captured sound. A started device publishes its callback
 * and format in a Port, held through shared pointers by the driver, the device type and the
 * devices. process() then runs deliver() on a thread of its own, which builds each block, waits
 * for room and hands it to that callback. The Port's lock orders delivery against start(), stop()
 * and vanish(), so a device has to be started before any frame flows.
 */
#include "BlockDriver.h"

#include "vcard_signal.h"

#include <limits>
#include <thread>
#include <vector>

namespace testing_support
{
//==============================================================================
/** What the driver and the device it made share: the device may outlive the driver in its
    manager, and the manager may make and delete devices while the driver lives. */
struct BlockDriver::Port
{
    explicit Port (std::vector<Device> d) : devices (std::move (d)) {}

    // The first device of that name, or null. The pointer leads into the Port's own list and is
    // good for as long as the Port lives.
    const Device* find (const juce::String& name) const
    {
        for (const auto& d : devices)
            if (d.name == name)
                return &d;

        return nullptr;
    }

    // Const, so it is read without the lock and pointers into it stay valid.
    const std::vector<Device> devices;

    juce::CriticalSection lock;   // held while a block is delivered: stop() waits for it
    // The device that started last. stop() compares against it, so a device that is not the
    // running one cannot take the callback away from another.
    juce::AudioIODevice* running = nullptr;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeInputs;
    // Zero, like the block size, while nothing runs.
    double rate = 0.0;
    int blockSize = 0, sourceBits = 24;
    // Frames delivered since the last start, and so also the pattern's next frame. stop() leaves
    // it alone, so a test can still read it after a recording ended.
    juce::int64 frames = 0;
    bool vanished = false;
};

namespace
{
using Port = BlockDriver::Port;

//==============================================================================
class DrivenDevice final : public juce::AudioIODevice
{
public:
    DrivenDevice (std::shared_ptr<Port> p, const BlockDriver::Device& d)
        : juce::AudioIODevice (d.name, BlockDriver::typeName), port (std::move (p)), device (d)
    {
    }

    // Withdraws this device from the Port, which outlives it and would otherwise keep a pointer to
    // it and go on calling its callback.
    ~DrivenDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return {}; }

    juce::StringArray getInputChannelNames() override
    {
        juce::StringArray names;

        for (int i = 0; i < device.numInputs; ++i)
            names.add ("Input " + juce::String (i + 1));

        return names;
    }

    juce::Array<double> getAvailableSampleRates() override { return device.rates; }

    juce::Array<int> getAvailableBufferSizes() override
    {
        juce::Array<int> sizes;

        // Powers of two: 64, 128, 256 and so on up to 8192.
        for (int size = 64; size <= 8192; size *= 2)
            sizes.add (size);

        return sizes;
    }

    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger&,
                       double sampleRate, int bufferSizeSamples) override
    {
        // Comes before any check, so a refused open leaves the device closed, even if it was open
        // before.
        close();

        // Takes precedence over the rate checks below.
        if (device.openError.isNotEmpty())
            return device.openError;

        // A rate can be offered and still be refused here, as only getAvailableSampleRates() is
        // what the lists see.
        if (! device.rates.contains (sampleRate) || device.refusedRates.contains (sampleRate))
            return BlockDriver::refusedRateText (sampleRate);

        rate = sampleRate;
        // Zero or less asks for the default, 512.
        blockSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
        activeInputs = inputChannels;
        // Drops requested channels the device does not have. With 4 inputs and bits 0 to 31
        // requested, the highest bit is 31, so 32 bits from bit 4 on are cleared and bits 0 to 3
        // remain. With nothing requested the highest bit is -1 and the length 0.
        activeInputs.setRange (device.numInputs, juce::jmax (0, activeInputs.getHighestBit() + 1), false);
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == nullptr)
            return;

        // Ends this device's own earlier run first, so its old callback hears
        // audioDeviceStopped().
        stop();
        // Called before the callback is published below, so that no block can reach it until it
        // has prepared itself.
        newCallback->audioDeviceAboutToStart (this);

        // The callback and its format change under one lock, so deliver() never sees a new
        // callback with an old block size. The frame count restarts too: each start plays the
        // pattern from frame 0.
        const juce::ScopedLock sl (port->lock);
        port->running = this;
        port->callback = newCallback;
        port->activeInputs = activeInputs;
        port->rate = rate;
        port->blockSize = blockSize;
        port->sourceBits = device.sourceBits;
        port->frames = 0;
        port->vanished = false;
        playing = true;
    }

    // Taking the lock waits for a block being delivered, so once it is released no further block
    // reaches the callback. A repeated stop finds the device no longer running and notifies nobody
    // a second time.
    void stop() override
    {
        juce::AudioIODeviceCallback* stopped = nullptr;

        {
            const juce::ScopedLock sl (port->lock);

            if (port->running == this)
            {
                stopped = port->callback;
                port->running = nullptr;
                port->callback = nullptr;
                port->rate = 0.0;
                port->blockSize = 0;
            }

            playing = false;
        }

        // Outside the lock, after the callback has been withdrawn, so whatever it does here does
        // not hold up the Port.
        if (stopped != nullptr)
            stopped->audioDeviceStopped();
    }

    bool isPlaying() override
    {
        // Turns false as soon as the device vanishes, though nobody has called stop() yet.
        const juce::ScopedLock sl (port->lock);
        return playing && ! port->vanished;
    }

    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return device.sourceBits; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }

    // A driven device waits for its reader and never overwrites audio: its ring is as long
    // as any test, so the recorder's capture clock counts no pause of the driver as a loss.
    int getInputLatencyInSamples() override { return std::numeric_limits<int>::max() / 2; }

private:
    const std::shared_ptr<Port> port;
    const BlockDriver::Device device;
    juce::BigInteger activeInputs;
    double rate = 0.0;
    int blockSize = 0;
    bool opened = false, playing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrivenDevice)
};

//==============================================================================
class DrivenType final : public juce::AudioIODeviceType
{
public:
    explicit DrivenType (std::shared_ptr<Port> p) : juce::AudioIODeviceType (BlockDriver::typeName), port (std::move (p)) {}

    // The list is fixed when the driver is made, so there is nothing to look up.
    void scanForDevices() override {}

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        juce::StringArray names;

        // Every device is input only: asked for output names, this gives an empty list.
        for (const auto& d : port->devices)
            if (wantInputNames)
                names.add (d.name);

        return names;
    }

    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? 0 : -1; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        // Matches by name, so of two devices sharing one the first is found; -1 for outputs, null
        // and unknown names.
        return asInput && device != nullptr ? getDeviceNames (true).indexOf (device->getName()) : -1;
    }

    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        const auto* device = port->find (inputDeviceName);

        // Any output name is refused, even next to a valid input, as these devices have no
        // outputs.
        if (outputDeviceName.isNotEmpty() || device == nullptr)
            return nullptr;

        return std::make_unique<DrivenDevice> (port, *device).release();   // the caller owns it
    }

private:
    const std::shared_ptr<Port> port;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrivenType)
};

//==============================================================================
/** One block of the pattern, for the device's active inputs, as the device layer delivers
    a card's integers: divided by 2^(bits - 1), which a float holds exactly. */
void fillPattern (juce::AudioBuffer<float>& block, const juce::BigInteger& inputs, juce::int64 firstFrame, int sourceBits)
{
    // `i` counts the buffer's channels and `channel` the device's inputs. With inputs 0 and 2
    // active, buffer channel 1 carries input 2's pattern, which lets a check tell the inputs
    // apart.
    for (int i = 0, channel = inputs.findNextSetBit (0); channel >= 0; ++i, channel = inputs.findNextSetBit (channel + 1))
    {
        auto* samples = block.getWritePointer (i);

        for (int k = 0; k < block.getNumSamples(); ++k)
        {
            const auto frame = (uint64_t) (firstFrame + k);
            // Any depth other than 16 gets the 24-bit pattern. A 16-bit value of 16384 becomes
            // 16384 / 32768 = 0.5.
            samples[k] = sourceBits == 16 ? (float) vcard_pattern_value ((unsigned) channel, frame) / 32768.0f
                                          : (float) vcard_pattern_value24 ((unsigned) channel, frame) / 8388608.0f;
        }
    }
}

/** Waits while `hasRoom` says no, but never forever: a block that has no room after this
    long goes anyway, so a test that stops the queues' reader fails instead of hanging. */
void waitForRoom (const std::function<bool (int)>& hasRoom, int numSamples)
{
    constexpr int giveUpMs = 10000;

    // An empty `hasRoom` means no waiting at all. Otherwise it is asked again after each sleep of
    // a millisecond or more, at most 10000 times.
    for (int waited = 0; hasRoom != nullptr && ! hasRoom (numSamples) && waited < giveUpMs; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// Delivers up to `numBlocks` blocks and returns how many went out, fewer if the device stopped or
// vanished on the way. The lock is held while a block is built and again while it is delivered,
// but not during the wait between, so stop() and vanish() are not held up by a full queue. What
// was true at building is therefore checked again before delivery; a block that no longer fits is
// dropped uncounted and the loop starts over.
int deliver (Port& port, const std::function<bool (int)>& hasRoom, int numBlocks)
{
    juce::AudioBuffer<float> block;
    std::vector<const float*> inputs;
    int delivered = 0;

    while (delivered < numBlocks)
    {
        int blockSize;

        {
            const juce::ScopedLock sl (port.lock);

            if (port.callback == nullptr || port.vanished)
                break;

            blockSize = port.blockSize;
            // The last argument keeps the storage when it is large enough, so equal blocks do not
            // allocate each time.
            block.setSize (port.activeInputs.countNumberOfSetBits(), blockSize, false, false, true);
            fillPattern (block, port.activeInputs, port.frames, port.sourceBits);
        }

        waitForRoom (hasRoom, blockSize);

        const juce::ScopedLock sl (port.lock);

        // Stopped, or started again with another shape, while this one waited.
        if (port.callback == nullptr || port.vanished || port.blockSize != blockSize
            || port.activeInputs.countNumberOfSetBits() != block.getNumChannels())
            continue;

        // Collected anew for each block, as resizing the buffer may have moved its channels.
        inputs.clear();

        for (int i = 0; i < block.getNumChannels(); ++i)
            inputs.push_back (block.getReadPointer (i));

        port.callback->audioDeviceIOCallbackWithContext (inputs.data(), (int) inputs.size(), nullptr, 0,
                                                         blockSize, {});
        // Moves on only after a delivery, so a dropped block leaves no gap in the pattern.
        port.frames += blockSize;
        ++delivered;
    }

    return delivered;
}
} // namespace

//==============================================================================
BlockDriver::BlockDriver (std::vector<Device> devices) : port (std::make_shared<Port> (std::move (devices))) {}

BlockDriver::~BlockDriver() = default;

juce::String BlockDriver::refusedRateText (double sampleRate)
{
    return "The driven device does not run at " + juce::String (sampleRate) + " Hz";
}

std::unique_ptr<juce::AudioIODeviceType> BlockDriver::createDeviceType()
{
    // The type shares the Port, which is how the driver reaches devices that a manager creates
    // later.
    return std::make_unique<DrivenType> (port);
}

// Blocks the caller until the blocks are delivered or the device is gone. Called from the message
// thread, it lets no message run meanwhile. The join is also what makes capturing locals by
// reference valid.
int BlockDriver::process (int numBlocks)
{
    // On a thread of its own, as a device's audio thread: the recorder promotes the thread
    // its callback runs on, which must not be the test's.
    int delivered = 0;
    std::thread audio ([&] { delivered = deliver (*port, hasRoom, numBlocks); });
    audio.join();
    return delivered;
}

// Rounds up to whole blocks and returns the frames really delivered, which may be more than asked:
// 1000 frames at a block size of 512 give (1000 + 511) / 512 = 2 blocks, 1024 frames. Returns 0
// when nothing runs.
juce::int64 BlockDriver::processFrames (juce::int64 frames)
{
    const auto size = blockSize();

    if (size <= 0)
        return 0;

    return (juce::int64) process ((int) ((frames + size - 1) / size)) * size;
}

juce::int64 BlockDriver::framesDelivered() const
{
    const juce::ScopedLock sl (port->lock);
    return port->frames;
}

int BlockDriver::blockSize() const
{
    const juce::ScopedLock sl (port->lock);
    return port->blockSize;
}

double BlockDriver::sampleRate() const
{
    const juce::ScopedLock sl (port->lock);
    return port->rate;
}

// Only sets a flag: the callback is not told, blocks simply cease and isPlaying() turns false. The
// next start clears it.
void BlockDriver::vanish()
{
    const juce::ScopedLock sl (port->lock);
    port->vanished = true;
}

} // namespace testing_support
