#include "Widgets.h"

//==============================================================================
std::vector<juce::Colour> vuMeter2::makeDefaultSegments()
{
    std::vector<juce::Colour> colours (18, juce::Colours::green);
    colours.insert (colours.end(), 4, juce::Colours::yellow);
    colours.insert (colours.end(), 2, juce::Colours::red);
    return colours;
}

void vuMeter2::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto n = (int) segmentColours.size();
    const auto segment = h / n;
    const auto lit = (float) n * level;
    const auto fullyLit = (int) lit;

    g.fillAll (backgroundColour);

    auto drawSegment = [&] (int index, float opacity)
    {
        const juce::Rectangle<float> area (0.0f, (float) (h - (index + 1) * segment), (float) w, (float) segment);
        g.setColour (segmentColours[(size_t) index]);

        if (opacity < 1.0f)
            g.setOpacity (opacity);

        g.fillRect (area);
        g.setColour (backgroundColour);
        g.drawRect (area, 1.0f);
    };

    for (int i = 0; i < juce::jmin (fullyLit, n); ++i)
        drawSegment (i, 1.0f);

    // The segment above the lit ones fades in with the fraction, so the meter moves smoothly.
    if (fullyLit < n)
        drawSegment (fullyLit, lit - (float) fullyLit);
}

int vuMeter2::pictureFor (float fraction) const noexcept
{
    const auto n = (int) segmentColours.size();
    const auto lit = (float) n * fraction;
    const auto fullyLit = (int) lit;

    if (fullyLit >= n)
        return n << 8;

    // The partial segment's opacity reaches the pixels only as the alpha byte of its colour.
    const auto opacity = lit - (float) fullyLit;
    const auto alpha = opacity <= 0.0f ? 0 : (int) juce::Colours::black.withAlpha (juce::jmin (opacity, 1.0f)).getAlpha();
    return (fullyLit << 8) | alpha;
}

//==============================================================================
CounterComponent::CounterComponent()
{
    addAndMakeVisible (label);
    const juce::Font font { juce::FontOptions (24.0f) };
    label.setFont (font);
    label.setColour (juce::Label::textColourId, juce::Colours::yellow);
    label.setBounds (0, 0, (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, text)), 30);
    label.setText (text, juce::dontSendNotification);
}

void CounterComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

//==============================================================================
infoComponent::infoComponent()
{
    spaceOccupiedLabel.setJustificationType (juce::Justification::centredRight);

    for (auto* label : { &diskSpaceLabel, &timeRemainingLabel, &spaceOccupiedLabel })
        addAndMakeVisible (label);
}

void infoComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void infoComponent::resized()
{
    diskSpaceLabel.setBounds (2, 3, 200, 20);
    timeRemainingLabel.setBounds (2, 30, 250, 20);
    spaceOccupiedLabel.setBounds (getScreenBounds().getWidth() - 202, diskSpaceLabel.getY(), 200, 20);
}

//==============================================================================
void backgroundComponent::paint (juce::Graphics& g)
{
    g.setColour (fillColour);
    g.fillRect (getLocalBounds().toFloat());
}

//==============================================================================
void CheckBox::mouseUp (const juce::MouseEvent& e)
{
    if (! isEnabled() || e.mods.isRightButtonDown())
        return;

    // Toggling with notification is what reports the click to onClick and the listeners.
    setToggleState (! getToggleState(), juce::sendNotification);
}

void CheckBox::paintButton (juce::Graphics& g, bool, bool)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setFont (juce::jmin (0.75f * (float) h, 15.0f));

    const auto base = getToggleState() ? juce::Colours::red : juce::Colours::white;
    g.setColour (isEnabled() ? base : base.withAlpha (0.6f));
    g.fillRect (4, 0, w - 8, h);

    g.setColour (juce::Colours::black);
    g.drawText (labelText, 0, 0, w, h, juce::Justification::centred, true);
}
