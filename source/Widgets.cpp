#include "Widgets.h"

//==============================================================================
std::vector<juce::Colour> vuMeter2::makeDefaultSegments()
{
    std::vector<juce::Colour> colours (18, juce::Colours::green);
    colours.insert (colours.end(), 4, juce::Colours::yellow);
    colours.insert (colours.end(), 2, juce::Colours::red);
    return colours;
}

vuMeter2::vuMeter2()
{
    // A row of meters is repainted many times a second. Each one paints inside its own bounds
    // only, so it needs no clip of its own; and it is not marked opaque, since JUCE would then
    // cut every meter out of the clip of each sibling painted before it, one region
    // subtraction per meter and sibling, which costs more than the parent's one fill behind
    // the meters.
    setPaintingIsUnclipped (true);
}

void vuMeter2::paint (juce::Graphics& g)
{
    const auto n = (int) segmentColours.size();
    const auto lit = (float) n * level;
    const auto fullyLit = (int) lit;

    // Unclipped: the context's clip is the parent's, so nothing may be drawn outside the bounds.
    g.setColour (backgroundColour);
    g.fillRect (getLocalBounds());

    // A segment is its colour inside a 1-pixel outline of the background; whole pixels only,
    // which the renderer fills without building an edge table. A repaint covers a few
    // segments: the others are not drawn at all.
    const auto clip = g.getClipBounds();

    auto drawSegment = [&] (int index, float opacity)
    {
        const auto area = segmentArea (index);

        if (! area.intersects (clip))
            return;

        const auto colour = segmentColours[(size_t) index];
        g.setColour (opacity < 1.0f ? colour.withAlpha (opacity) : colour);
        g.fillRect (area.reduced (1));
    };

    for (int i = 0; i < juce::jmin (fullyLit, n); ++i)
        drawSegment (i, 1.0f);

    // The segment above the lit ones fades in with the fraction, so the meter moves smoothly.
    if (fullyLit < n)
        drawSegment (fullyLit, lit - (float) fullyLit);
}

juce::Rectangle<int> vuMeter2::segmentArea (int index) const
{
    const auto segment = getHeight() / (int) segmentColours.size();
    return { 0, getHeight() - (index + 1) * segment, getWidth(), segment };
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

juce::Rectangle<int> vuMeter2::areaChangedBy (float fraction) const
{
    const auto before = pictureFor (level), after = pictureFor (fraction);

    if (before == after)
        return {};

    // Only the segments from the lower partial one to the higher one are drawn differently.
    const auto top = (int) segmentColours.size() - 1;
    const auto low = juce::jmin (top, juce::jmin (before, after) >> 8);
    const auto high = juce::jmin (top, juce::jmax (before, after) >> 8);
    return segmentArea (low).getUnion (segmentArea (high));
}

juce::Rectangle<int> vuMeter2::takeLevel (float fraction)
{
    const auto area = areaChangedBy (fraction);
    level = fraction;
    return area.isEmpty() ? area : area + getPosition();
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
