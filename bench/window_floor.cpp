// The least a JUCE window costs on this desktop: a window of the recorder's size with the
// recorder's title bar and nothing in it, no device, no timer of its own. The whole-process
// benchmark measures its idle CPU beside the recorder's, as the floor under target 3.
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
    }

    void shutdown() override                 { window = nullptr; }
    void systemRequestedQuit() override      { quit(); }

private:
    struct Empty final : public juce::Component
    {
        Empty()                                  { setSize (800, 550); }
        void paint (juce::Graphics& g) override  { g.fillAll (juce::Colours::darkgrey); }
    };

    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new EmptyApplication(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
