#include "MainComponent.h"

//==============================================================================
MainComponent::HaltOverlayClass::HaltOverlayClass()
{
    juce::MouseCursor::showWaitCursor();
    setWantsKeyboardFocus (true);
}

MainComponent::HaltOverlayClass::~HaltOverlayClass()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void MainComponent::HaltOverlayClass::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x7f));
    g.setColour (juce::Colours::darkgrey);
    g.fillRoundedRectangle ((float) (w / 4), (float) (h / 4), (float) (w / 2), (float) (h / 2), 10.0f);
    g.setColour (juce::Colours::white);
    g.setFont (22.0f);
    g.drawFittedText ("Please wait...\nFinalizing recording files.", getLocalBounds(), juce::Justification::centred, 5);
}

//==============================================================================
void MainComponent::HaltOverlayClass::holdFocus()
{
    if (isShowing() && focusIsBehind())
        grabKeyboardFocus();
}

bool MainComponent::HaltOverlayClass::focusIsBehind() const
{
    // A message box or another program that holds the system's focus keeps it, also while
    // JUCE has not yet heard that the window lost it.
    auto* peer = getPeer();

    if (peer == nullptr || ! peer->isFocused())
        return false;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* window = getTopLevelComponent();
    return focused != this && (focused == nullptr || focused == window || window->isParentOf (focused));
}

void MainComponent::HaltOverlayClass::focusLost (FocusChangeType)
{
    // JUCE calls this once the focus has moved, so where it went can be looked at, and
    // taken back from there.
    if (isVisible())
    {
        holdFocus();
        return;
    }

    // Hiding: rather than whatever control comes first, the one the work goes on with; only
    // while the window holds the system's focus, which is never taken from elsewhere.
    auto* next = focusAfterwards.getComponent();
    auto* peer = getPeer();

    if (next != nullptr && next->isShowing() && next->isEnabled() && peer != nullptr && peer->isFocused())
        next->grabKeyboardFocus();
}

void MainComponent::HaltOverlayClass::visibilityChanged()
{
    auto& desktop = juce::Desktop::getInstance();

    if (isVisible())
    {
        desktop.addFocusChangeListener (this);
        holdFocus();
    }
    else
    {
        desktop.removeFocusChangeListener (this);
    }
}
