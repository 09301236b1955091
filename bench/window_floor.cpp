// The least a JUCE window costs on this desktop: a window of the recorder's size with the
// recorder's title bar and nothing in it, no device, no timer of its own. The whole-process
// benchmark measures its idle CPU beside the recorder's, as the floor under target 3.
//
// With VR_FLOOR_DEVICE set, it also opens the first ALSA input device whose name contains
// that text, with all its inputs, at VR_FLOOR_RATE (48000) in the blocks the recorder asks
// for at that rate, and its callback does nothing: the least JUCE's device layer costs on
// the same card, beside arecord's.
#include "core/CaptureClock.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class EmptyApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "Window Floor"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> ("Window Floor", juce::Colours::darkgrey,
                                                         juce::DocumentWindow::allButtons, true);
        window->setUsingNativeTitleBar (true);
        window->setContentOwned (new Empty(), true);
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);

        if (const auto device = juce::SystemStats::getEnvironmentVariable ("VR_FLOOR_DEVICE", {}); device.isNotEmpty())
            openDevice (device);
    }

    void shutdown() override
    {
        devices.removeAudioCallback (&nothing);
        devices.closeAudioDevice();
        window = nullptr;
    }
    void systemRequestedQuit() override      { quit(); }

private:
    struct Empty final : public juce::Component
    {
        Empty()                                  { setSize (800, 550); }
        void paint (juce::Graphics& g) override  { g.fillAll (juce::Colours::darkgrey); }
    };

    struct Nothing final : public juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override {}
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    };

    void openDevice (const juce::String& wanted)
    {
        for (auto* type : devices.getAvailableDeviceTypes())
        {
            type->scanForDevices();

            for (const auto& name : type->getDeviceNames (true))
            {
                if (name.contains (wanted))
                {
                    devices.setCurrentAudioDeviceType (type->getTypeName(), true);
                    open (name);
                    return;
                }
            }
        }

        std::fprintf (stderr, "window floor: no input device with \"%s\"\n", wanted.toRawUTF8());
    }

    void open (const juce::String& name)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        devices.getAudioDeviceSetup (setup);
        setup.inputDeviceName = name;
        setup.outputDeviceName = {};
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.outputChannels.clear();
        setup.inputChannels.setRange (0, 1024, true);
        setup.sampleRate = juce::SystemStats::getEnvironmentVariable ("VR_FLOOR_RATE", "48000").getDoubleValue();
        setup.bufferSize = core::captureBlockSize (setup.sampleRate);
        const auto error = devices.setAudioDeviceSetup (setup, true);
        devices.addAudioCallback (&nothing);
        auto* device = devices.getCurrentAudioDevice();
        std::fprintf (stderr, "window floor: %s %s (%d-frame blocks)\n", name.toRawUTF8(), error.isEmpty() ? "open" : error.toRawUTF8(),
                      device != nullptr ? device->getCurrentBufferSizeSamples() : 0);
    }

    juce::AudioDeviceManager devices;
    Nothing nothing;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new EmptyApplication(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
