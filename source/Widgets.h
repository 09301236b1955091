#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

//==============================================================================
/** Segmented vertical level meter of one input channel. */
class vuMeter2 final : public juce::Component
{
public:
    vuMeter2();
    void paint (juce::Graphics&) override;

    /** From the bottom segment up; never empty. */
    std::vector<juce::Colour> segmentColours = makeDefaultSegments();
    float level = 0.0f;     // lit fraction: 0 nothing, 1 everything
    float minDb = -42.0f;
    float maxDb = 0.0f;
    juce::Colour backgroundColour = juce::Colours::black;   // opaque: every pixel of the meter is painted

    /** 18 green, 4 yellow and 2 red segments. */
    static std::vector<juce::Colour> makeDefaultSegments();

    /** Names what paint() draws at a given lit fraction: two fractions with the same number
        draw the same pixels (same lit segments, same 8-bit opacity of the partial one), so a
        meter need not be repainted when its number stays. */
    int pictureFor (float fraction) const noexcept;

    /** The part of the meter whose pixels differ between the current level and `fraction`:
        empty when the picture stays, else the segments from the lower partial one to the
        higher one. */
    juce::Rectangle<int> areaChangedBy (float fraction) const;

    /** Takes `fraction` as the level and returns, in the parent's coordinates, the part of the
        meter whose pixels that changes (empty when none). The caller repaints it: a row of
        meters is then one repaint of their parent, not one per meter. */
    juce::Rectangle<int> takeLevel (float fraction);

private:
    /** Segment index's rectangle, outline included; 0 is the bottom one. */
    juce::Rectangle<int> segmentArea (int index) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (vuMeter2)
};

//==============================================================================
/** Elapsed-time display: a yellow label on a coloured ground. */
class CounterComponent final : public juce::Component
{
public:
    CounterComponent();
    void paint (juce::Graphics&) override;
    void resized() override {}

    juce::Label label;
    juce::Colour backgroundColour { 0x00000000 };
    juce::String text { "00:00:00.000" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CounterComponent)
};

//==============================================================================
/** Panel with the disk-space, time-remaining and space-occupied texts. */
class infoComponent final : public juce::Component
{
public:
    infoComponent();
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::File volumeFile;
    juce::int64 occupiedBytes = 0;
    float sampleRateHz = 0.0f;
    int bitsPerSample = 0;
    int numChannels = 0;
    juce::Colour backgroundColour { 0x00000000 };

    juce::Label diskSpaceLabel, timeRemainingLabel, spaceOccupiedLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (infoComponent)
};

//==============================================================================
/** A panel filled with one colour that holds other controls. */
class backgroundComponent final : public juce::Component
{
public:
    backgroundComponent() = default;
    void paint (juce::Graphics&) override;
    void resized() override {}

    juce::Colour fillColour = juce::Colours::transparentWhite;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (backgroundComponent)
};

//==============================================================================
/** Channel selection box, drawn as a red (on) or white (off) tile with a number. */
class CheckBox final : public juce::ToggleButton
{
public:
    using juce::ToggleButton::ToggleButton;

    void mouseUp (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::String labelText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CheckBox)
};
