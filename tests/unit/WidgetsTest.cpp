// The small widgets, rendered into software images and checked pixel by pixel, and the
// channel box driven through its mouse handlers.
#include "MainComponent.h"
#include "Widgets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
//==============================================================================
/** Paints a component over an opaque ground, the way its parent would show it. */
juce::Image render (juce::Component& component, juce::Colour ground)
{
    // The image takes the component's size, so bounds must be set before the call. A software
    // image keeps its pixels in memory, where the tests can read them one by one.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (ground);
    component.paintEntireComponent (g, true);
    return image;
}

/** Repaints `area` of `picture` the way a repaint of that area would draw `component`, and
    counts the pixels that then differ from `whole` (a full repaint), reporting the first five. */
int pixelsAMissedRepaintLeaves (juce::Component& component, juce::Image& picture, juce::Rectangle<int> area,
                                const juce::Image& whole, const std::string& what)
{
    {
        // The clip stands in for the window's dirty region: pixels outside the area keep the old
        // picture. The inner block ends the drawing before the pixels are compared.
        juce::Graphics g (picture);
        g.reduceClipRegion (area);
        component.paintEntireComponent (g, true);
    }

    // Every differing pixel is counted but only the first five are reported, so a wholly wrong
    // picture does not flood the log.
    int mismatches = 0;

    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            if (picture.getPixelAt (x, y) != whole.getPixelAt (x, y) && mismatches++ < 5)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") outside the repainted area "
                              << area.toString();

    return mismatches;
}

/** What a colour drawn at the given opacity over an opaque ground looks like. */
juce::Colour over (juce::Colour ground, juce::Colour colour, float opacity)
{
    // The colour's own alpha is replaced by full opacity, so the given opacity alone sets the mix:
    // yellow at 0.2 over black gives about (51, 51, 0).
    return ground.interpolatedWith (colour.withAlpha (1.0f), opacity);
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    // Red, green and blue are compared one at a time, each within the tolerance, which absorbs
    // rounding in the blending. Alpha is not compared.
    const auto off = [&] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) > tolerance; };

    if (off (actual.getRed(), expected.getRed()) || off (actual.getGreen(), expected.getGreen())
        || off (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (false)
                                             << ", expected " << expected.toDisplayString (false);

    return ::testing::AssertionSuccess();
}

// The plain sum of the channels, from 0 for black to 765 for white.
int brightness (juce::Colour c)  { return c.getRed() + c.getGreen() + c.getBlue(); }

/** Bounding box of the pixels much darker than the given tile colour. */
juce::Rectangle<int> darkInk (const juce::Image& image, juce::Colour tile, int* count = nullptr)
{
    // A pixel counts when its brightness is below half the tile's, whatever its hue: on a white
    // tile that is below 382. With no such pixel the box stays empty and the count is 0.
    juce::Rectangle<int> box;
    int n = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (brightness (image.getPixelAt (x, y)) < brightness (tile) / 2)
            {
                box = n++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });
            }

    if (count != nullptr)
        *count = n;

    return box;
}

/** Bounding box of the pixels close to white. */
juce::Rectangle<int> whiteInk (const juce::Image& image, juce::Rectangle<int> area, int& count)
{
    // A pixel needs all three channels above 200, so the faint edges of smoothed text are left
    // out. The count is reset on each call, so one variable can serve several calls.
    juce::Rectangle<int> box;
    count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (auto c = image.getPixelAt (x, y); c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200)
                box = count++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });

    return box;
}

const auto green  = juce::Colour (0xff008000);
const auto yellow = juce::Colour (0xffffff00);
const auto red    = juce::Colour (0xffff0000);
const auto black  = juce::Colour (0xff000000);

} // namespace

//==============================================================================
TEST (WidgetsMeter, DefaultsAreTwentyFourSegmentsFromMinus42To0)
{
    const vuMeter2 meter;

    ASSERT_EQ (meter.segmentColours.size(), 24u);

    // From the bottom: segments 0 to 17 are green, 18 to 21 yellow, 22 and 23 red.
    for (size_t i = 0; i < meter.segmentColours.size(); ++i)
        EXPECT_EQ (meter.segmentColours[i], i < 18 ? green : i < 22 ? yellow : red) << "segment " << i;

    EXPECT_EQ (meter.level, 0.0f);
    EXPECT_EQ (meter.minDb, -42.0f);
    EXPECT_EQ (meter.maxDb, 0.0f);
    EXPECT_EQ (meter.backgroundColour, black);
}

/* A 30 x 130 meter has 5-pixel segments; segment i (0 at the bottom) covers rows
   125 - 5i to 129 - 5i. Each drawn segment has a 1-pixel black outline, so only rows
   126 - 5i to 128 - 5i and columns 1 to 28 show its colour; rows 0 to 9 are never lit. */
TEST (WidgetsMeter, SegmentsLitForLevel)
{
    // A run is a stretch of neighbouring segments of one colour; the counts of a case must add up
    // to 24.
    struct Run { int count; juce::Colour colour; };
    struct Case { float level; std::vector<Run> segments; };   // bottom to top

    // The level is a share of the 24 segments: 0.8 * 24 = 19.2, so 19 segments are full (18 green,
    // 1 yellow) and the 20th is drawn at opacity 0.2.
    const Case cases[] = {
        { 0.0f, { { 24, black } } },
        { 0.5f, { { 12, green }, { 12, black } } },                                   // 13th at opacity 0
        { 0.8f, { { 18, green }, { 1, yellow }, { 1, over (black, yellow, 0.2f) }, { 4, black } } },
        { 1.0f, { { 18, green }, { 4, yellow }, { 2, red } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("level " + std::to_string (c.level));

        std::vector<juce::Colour> expected;
        for (const auto& run : c.segments)
            expected.insert (expected.end(), (size_t) run.count, run.colour);
        // The pixel loop indexes this list with segments 0 to 23, so a mistyped run must stop the
        // test here.
        ASSERT_EQ (expected.size(), 24u);

        vuMeter2 meter;
        // 130 / 24 gives 5 whole rows a segment; 24 * 5 = 120 leaves the 10 spare rows at the top.
        meter.setBounds (0, 0, 30, 130);
        meter.level = c.level;
        const auto image = render (meter, juce::Colours::magenta);

        int mismatches = 0;

        for (int y = 0; y < 130; ++y)
        {
            for (int x = 0; x < 30; ++x)
            {
                auto want = black;

                // Above row 10 the division below would give segment 24 or more, past the end of
                // the list; those rows stay black.
                if (y >= 10)
                {
                    // Rows are counted up from the bottom: y = 67 gives 62, so segment 12 and row
                    // 2, the middle of that segment. y = 10 gives 119, the last row of segment 23.
                    const auto segment = (129 - y) / 5;
                    const auto row = (129 - y) % 5;   // 0 and 4 are the outline

                    if (row != 0 && row != 4 && x != 0 && x != 29)
                        want = expected[(size_t) segment];
                }

                if (const auto result = colourNear (image.getPixelAt (x, y), want); ! result && mismatches++ < 5)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << result.message();
            }
        }

        // The loop reports five pixels at most; this line gives the full number.
        EXPECT_EQ (mismatches, 0);
    }
}

TEST (WidgetsMeter, UsesItsOwnColoursAndBackground)
{
    // 31 / 3 = 10-pixel segments; the top row stays ground. Level 0.5 lights 1.5 segments.
    const auto ground = juce::Colour (0xff202040);

    // From the top, the segments cover rows 1 to 10, 11 to 20 and 21 to 30. The outline takes the
    // background colour here, so rows 11, 20, 21 and 30 show the ground although their segments
    // are lit.
    vuMeter2 meter;
    meter.segmentColours = { juce::Colours::blue, juce::Colours::cyan, juce::Colours::magenta };
    meter.backgroundColour = ground;
    meter.level = 0.5f;
    meter.setBounds (0, 0, 20, 31);

    const auto image = render (meter, juce::Colours::white);

    EXPECT_TRUE (colourNear (image.getPixelAt (10, 0), ground));
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 5), ground));                     // top segment unlit
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 11), ground));                    // outline
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 15), over (ground, juce::Colours::cyan, 0.5f)));
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 20), ground));                    // outline
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 21), ground));                    // outline
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 25), juce::Colours::blue));
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 25), ground));                     // outline
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 30), ground));                    // outline
}

/* A meter repainted only over areaChangedBy shows what a whole repaint would: the old picture
   with that area painted at the new level equals the new picture, pixel for pixel, and an
   empty area means the two pictures are the same. */
TEST (WidgetsMeter, RepaintsExactlyWhatALevelChanges)
{
    // changes tells whether the step must yield an area to repaint at all.
    struct Case { float from, to; bool changes; };
    const Case cases[] = {
        { 0.5f,  0.5f,    false },   // nothing changed
        { 0.0f,  0.001f,  true },    // the lowest segment's alpha byte moves off 0
        { 0.3f,  0.30001f, false },  // too little to move an alpha byte
        { 0.3f,  0.31f,   true },    // within one segment: its opacity
        { 0.2f,  0.9f,    true },    // across many segments, up
        { 0.9f,  0.2f,    true },    // and down
        { 0.99f, 1.0f,    true },    // the top segment fills
        { 1.0f,  1.5f,    false },   // full stays full
        { 0.75f, 0.0f,    true },    // to nothing
    };

    // Draws the meter at the old level, asks it for the changed area, then repaints just that area
    // at the new level and compares with a full picture. The area is returned so that the caller
    // can check its size.
    const auto check = [] (float from, float to) -> juce::Rectangle<int>
    {
        vuMeter2 meter;
        meter.setBounds (0, 0, 30, 130);
        meter.level = from;
        auto picture = render (meter, juce::Colours::magenta);
        // Image objects share their pixels when copied; the picture needs its own before it is
        // drawn into.
        picture.duplicateIfShared();
        // The meter compares the new level with the one it holds, so this must come before the
        // level is set.
        const auto area = meter.areaChangedBy (to);

        meter.level = to;
        const auto whole = render (meter, juce::Colours::magenta);
        pixelsAMissedRepaintLeaves (meter, picture, area, whole,
                                    "from " + std::to_string (from) + " to " + std::to_string (to));
        return area;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.from) + " to " + std::to_string (c.to));
        const auto area = check (c.from, c.to);
        // An area that is too large passes the pixel comparison, so an unchanged picture is
        // checked here to give an empty one.
        EXPECT_EQ (! area.isEmpty(), c.changes) << area.toString();

        // A change never repaints the whole meter unless it spans it.
        if (c.changes && std::abs (c.to - c.from) < 0.05f)
        {
            // 2 * 130 / 24 is 10 rows, the height of two segments. From 0.3 to 0.31 the level goes
            // from 7.2 to 7.44 segments, all within one segment of 5 rows.
            EXPECT_LE (area.getHeight(), 2 * 130 / 24) << area.toString();
        }
    }

    // Many small steps, as a moving level makes them: each step's area is enough.
    auto random = juce::Random (20261218);
    // The fixed seed gives the same steps on each run, so a failure can be repeated.
    float level = 0.4f;
    for (int i = 0; i < 300; ++i)
    {
        // A step is at most 0.05 either way, or 1.2 segments, so the steps cross segment borders
        // as well as staying within one. The limit keeps the walk between 0 and 1.
        const auto next = juce::jlimit (0.0f, 1.0f, level + (random.nextFloat() - 0.5f) * 0.1f);
        // The returned area is not needed here; a missed pixel is already reported inside the
        // comparison.
        check (level, next);
        level = next;
    }
}

/* The channel list's way: a row of meters on their parent, each taking its level and the
   parent repainting the union of what they return, once. The old picture with that one area
   repainted equals a whole repaint at the new levels, and the meters never paint outside
   their bounds (they paint unclipped), so the parent's ground between them stays. */
TEST (WidgetsMeter, ARowOfMetersIsRepaintedAsOneArea)
{
    // The parent fills its whole area with an opaque colour, so a repaint of any part leaves
    // nothing of the old picture there.
    struct Row final : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff182947)); }
    } row;

    // Each meter has 40 columns to itself: 30 for the meter and a gap of 10. Meter 0 covers
    // columns 10 to 39, meter 1 starts at 50.
    row.setBounds (0, 0, 10 + 8 * 40, 180);
    // Declared after the row, so the meters are destroyed first and take themselves off a parent
    // that still exists.
    juce::OwnedArray<vuMeter2> meters;

    for (int i = 0; i < 8; ++i)
    {
        auto* meter = meters.add (std::make_unique<vuMeter2>());
        meter->setBounds (10 + i * 40, 45, 30, 130);
        // A child that is not visible would be skipped when the row is painted.
        row.addAndMakeVisible (meter);
    }

    auto random = juce::Random (18122026);
    // The starting picture shows the meters at their default level of 0; from then on each step
    // builds on the picture of the step before.
    auto picture = render (row, juce::Colours::magenta);

    for (int step = 0; step < 200; ++step)
    {
        SCOPED_TRACE ("step " + std::to_string (step));
        // The picture may share its pixels with another Image after an assignment, so it takes its
        // own copy before the partial repaint draws into it.
        picture.duplicateIfShared();
        juce::Rectangle<int> changed;

        for (auto* meter : meters)
        {
            // Mostly small moves, now and then a jump, and sometimes no change at all.
            const auto jump = random.nextInt (10) == 0;
            // One time in four the level stays as it is. Otherwise one in ten moves is a jump to
            // anywhere between 0 and 1, and the rest are steps of at most 0.05.
            const auto next = random.nextInt (4) == 0 ? meter->level
                                                       : juce::jlimit (0.0f, 1.0f, jump ? random.nextFloat()
                                                                                        : meter->level + (random.nextFloat() - 0.5f) * 0.1f);
            // takeLevel gives its area in the parent's coordinates, as the comparison with
            // getBounds shows, so the areas of several meters can be joined without shifting them.
            const auto area = meter->takeLevel (next);
            EXPECT_TRUE (area.isEmpty() || meter->getBounds().contains (area)) << area.toString();
            // An empty area leaves the union as it is, so unchanged meters add nothing. The union
            // also spans the gaps between changed meters, where the parent's ground has to come
            // out right too.
            changed = changed.getUnion (area);
        }

        // Drawn once all eight meters have their new level, as the partial repaint below also
        // needs.
        const auto whole = render (row, juce::Colours::magenta);

        // The failure is already recorded by now; going on would bury the first faulty step under
        // later ones.
        if (pixelsAMissedRepaintLeaves (row, picture, changed, whole, "the row") > 0)
            break;

        // The next step starts from the full picture.
        picture = whole;
    }

    // Unclipped, a meter still covers only its own bounds: the ground between two meters.
    EXPECT_EQ (picture.getPixelAt (45, 100), juce::Colour (0xff182947));
    // Column 5 lies left of the first meter, which starts at column 10.
    EXPECT_EQ (picture.getPixelAt (5, 100), juce::Colour (0xff182947));
}

//==============================================================================
TEST (WidgetsCheckBox, TileColourMarginsAndNumber)
{
    // A blue ground makes the see-through tile of a disabled box stand out: red at 0.6 over it
    // gives (153, 0, 102).
    const auto ground = juce::Colour (0xff0000ff);

    struct Case { bool on, enabled; juce::Colour tile; };
    const Case cases[] = {
        { true,  true,  red },
        { true,  false, over (ground, red, 0.6f) },
        { false, true,  juce::Colours::white },
        { false, false, over (ground, juce::Colours::white, 0.6f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.on ? "on" : "off") + (c.enabled ? " enabled" : " disabled"));

        CheckBox box;
        box.labelText = "8";
        // At 40 columns wide, the tile covers columns 4 to 35 and leaves a margin of 4 on each
        // side. It has no margin above or below, so rows 0 and 29 are sampled as well.
        box.setBounds (0, 0, 40, 30);
        box.setToggleState (c.on, juce::dontSendNotification);
        box.setEnabled (c.enabled);

        const auto image = render (box, ground);

        for (int y : { 0, 14, 29 })
        {
            for (int x : { 0, 3, 36, 39 })
                EXPECT_TRUE (colourNear (image.getPixelAt (x, y), ground)) << "margin (" << x << ", " << y << ")";

            // These columns lie near the tile's edges, clear of the number in the middle, so row
            // 14 shows plain tile too.
            for (int x : { 4, 6, 33, 35 })
                EXPECT_TRUE (colourNear (image.getPixelAt (x, y), c.tile)) << "tile (" << x << ", " << y << ")";
        }

        int inkPixels = 0;
        const auto ink = darkInk (image, c.tile, &inkPixels);

        EXPECT_GT (inkPixels, 5);
        EXPECT_NEAR (ink.getCentreX(), 20, 2);
        EXPECT_NEAR (ink.getCentreY(), 15, 2);
    }
}

TEST (WidgetsCheckBox, NumberHeightIsThreeQuartersOfTheBoxUpTo15)
{
    // The digit's ink height, compared with the same digit drawn at the expected font height:
    // at these sizes one point of font height can be a single row of ink.
    const auto inkHeight = [] (const juce::Image& image) { return darkInk (image, juce::Colours::white).getHeight(); };

    struct Case { int height; float fontHeight; };
    // Three quarters of 16 is 12 and of 12 is 9; for 30 and 40 it would be 22.5 and 30, so the
    // limit of 15 applies.
    const Case cases[] = { { 30, 15.0f }, { 40, 15.0f }, { 16, 12.0f }, { 12, 9.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("box height " + std::to_string (c.height));

        CheckBox box;
        box.labelText = "8";
        box.setBounds (0, 0, 40, c.height);
        // The box is off, so its tile is white like the ground, and the digit is the one dark
        // thing in the picture.
        const auto image = render (box, juce::Colours::white);

        // The reference has the same size, font height and centring as the box's number, so both
        // digits fall on the pixel grid alike.
        juce::Image reference (juce::Image::ARGB, 40, c.height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (reference);
            g.fillAll (juce::Colours::white);
            g.setFont (c.fontHeight);
            g.setColour (juce::Colours::black);
            g.drawText ("8", 0, 0, 40, c.height, juce::Justification::centred, true);
        }

        // Two pictures without any digit would also have equal ink heights, so the reference must
        // show one first.
        ASSERT_GT (inkHeight (reference), 3);
        EXPECT_EQ (inkHeight (image), inkHeight (reference));
    }
}

//==============================================================================
namespace
{
// Counts the clicks that reach a registered listener, the second way besides onClick in which a
// button tells of a click.
struct ClickCounter final : public juce::Button::Listener
{
    void buttonClicked (juce::Button*) override  { ++clicks; }
    int clicks = 0;
};

// Builds an event whose press was at (20, 15), the middle of the 40 x 30 boxes used here, with the
// press and the event at the same moment. The position is in the target's own coordinates, and
// target is both the receiving and the originating component.
juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                             juce::ModifierKeys mods, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &target, &target, now, { 20.0f, 15.0f }, now, 1, dragged };
}
} // namespace

TEST (WidgetsCheckBox, MouseReleaseTogglesOnlyEnabledBoxesAndNotTheRightButton)
{
    using Mods = juce::ModifierKeys;

    // release is where the button is let go; toggles is whether the box must change and report a
    // click.
    struct Case { const char* name; int button; bool enabled; juce::Point<float> release; bool toggles; };
    const Case cases[] = {
        { "left click",                  Mods::leftButtonModifier,   true,  { 20, 15 },   true },
        { "middle click",                Mods::middleButtonModifier, true,  { 20, 15 },   true },
        { "right click",                 Mods::rightButtonModifier,  true,  { 20, 15 },   false },
        { "left release outside",        Mods::leftButtonModifier,   true,  { 200, -50 }, true },
        { "left click, disabled",        Mods::leftButtonModifier,   false, { 20, 15 },   false },
        { "right click, disabled",       Mods::rightButtonModifier,  false, { 20, 15 },   false },
        { "middle release outside, disabled", Mods::middleButtonModifier, false, { -5, 40 }, false },
    };

    for (const auto& c : cases)
    {
        // Both starting states are tried, since a box that is merely set on would pass from off
        // alone.
        for (const bool startsOn : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (startsOn ? ", starting on" : ", starting off"));

            CheckBox box;
            box.setBounds (0, 0, 40, 30);
            // The state is set silently and before the handlers are attached, so the counters see
            // nothing but the mouse.
            box.setToggleState (startsOn, juce::dontSendNotification);
            box.setEnabled (c.enabled);

            int onClicks = 0;
            box.onClick = [&] { ++onClicks; };
            ClickCounter listener;
            box.addListener (&listener);

            // A release reports the button that was just let go, as JUCE's mouse sources do.
            const Mods mods (c.button);
            // juce::Button declares mouseDown protected while juce::Component has it public. The
            // call through the base is virtual, so it still reaches the box's own handler.
            static_cast<juce::Component&> (box).mouseDown (mouseEvent (box, { 20, 15 }, mods, false));
            // A release outside the box is marked as a drag, because the mouse must have moved to
            // get there.
            box.mouseUp (mouseEvent (box, c.release, mods, ! box.getLocalBounds().toFloat().contains (c.release)));

            // A toggling release must flip the state once and report once by each way; any other
            // must leave the state and both counters alone.
            EXPECT_EQ (box.getToggleState(), c.toggles ? ! startsOn : startsOn);
            EXPECT_EQ (onClicks, c.toggles ? 1 : 0);
            EXPECT_EQ (listener.clicks, c.toggles ? 1 : 0);

            // The listener is destroyed before the box, as it was declared later, so it is taken
            // off the box's list first.
            box.removeListener (&listener);
        }
    }
}

TEST (WidgetsCheckBox, RepeatedClicksAlternate)
{
    CheckBox box;
    box.setBounds (0, 0, 40, 30);
    int onClicks = 0;
    box.onClick = [&] { ++onClicks; };

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);

    // One box takes all four clicks and starts off, so it is on after an odd number of them and
    // off after an even one.
    for (int i = 1; i <= 4; ++i)
    {
        static_cast<juce::Component&> (box).mouseDown (mouseEvent (box, { 20, 15 }, left, false));
        box.mouseUp (mouseEvent (box, { 20, 15 }, left, false));
        EXPECT_EQ (box.getToggleState(), i % 2 == 1) << "after click " << i;
        EXPECT_EQ (onClicks, i);
    }
}

//==============================================================================
TEST (WidgetsHaltOverlay, DimsTheWindowAndShowsARoundedBoxWithText)
{
    const auto ground = juce::Colour (0xffc86432);
    // Black at about half opacity halves the ground: (200, 100, 50) becomes about (100, 50, 25).
    const auto dimmed = over (ground, black, 127.0f / 255.0f);
    const auto box = juce::Colour (0xff555555);

    MainComponent::HaltOverlayClass overlay;
    overlay.setBounds (0, 0, 800, 550);
    const auto image = render (overlay, ground);

    struct Spot { int x, y; juce::Colour colour; const char* where; };
    // In an 800 x 550 window the box is half as wide and half as high: columns 200 to 599, rows
    // 137 to 411. The spots come in pairs on either side of each edge, so a shift by one pixel
    // shows.
    const Spot spots[] = {
        { 0,   0,   dimmed, "window corner" },
        { 799, 549, dimmed, "window corner" },
        { 100, 300, dimmed, "left of the box" },
        { 199, 300, dimmed, "just left of the box" },
        { 200, 300, box,    "left edge of the box" },
        { 599, 300, box,    "right edge of the box" },
        { 600, 300, dimmed, "just right of the box" },
        { 300, 136, dimmed, "just above the box" },
        { 300, 137, box,    "top edge of the box (550 / 4 = 137)" },
        { 300, 411, box,    "bottom edge of the box" },
        { 300, 412, dimmed, "just below the box" },
        { 210, 147, box,    "inside the box" },
        { 205, 142, box,    "inside the rounded corner" },
        { 200, 137, dimmed, "cut-off corner, top left" },
        { 201, 138, dimmed, "cut-off corner, top left" },
        { 599, 137, dimmed, "cut-off corner, top right" },
        { 200, 411, dimmed, "cut-off corner, bottom left" },
        { 599, 411, dimmed, "cut-off corner, bottom right" },
    };

    for (const auto& s : spots)
        EXPECT_TRUE (colourNear (image.getPixelAt (s.x, s.y), s.colour, 2))
            << s.where << " (" << s.x << ", " << s.y << ")";

    // Two lines of white text, centred in the box.
    int insideCount = 0, totalCount = 0;
    // The dimmed ground and the grey box (85 in each channel) both stay far below the limit for
    // white, so only the text is counted.
    const auto text = whiteInk (image, { 200, 137, 400, 275 }, insideCount);
    // Counts over the whole window; the bounding box is not needed. The two counts are equal only
    // if no white lies outside the box.
    whiteInk (image, image.getBounds(), totalCount);

    EXPECT_GT (insideCount, 200);
    EXPECT_EQ (totalCount, insideCount) << "white pixels outside the box";
    EXPECT_NEAR (text.getCentreX(), 400, 10);
    // The middle of the box: 137 + 275 / 2 is about 274.
    EXPECT_NEAR (text.getCentreY(), 275, 6);
    EXPECT_GT (text.getHeight(), 30) << "two lines of 22-pixel text";
    EXPECT_LT (text.getHeight(), 60);

    // A row without white between the first and last rows of the text is the gap between two
    // lines. Those two rows are left out, since the bounding box ends on ink and they cannot be
    // blank.
    int blankRowsInside = 0;
    for (int y = text.getY() + 1; y < text.getBottom() - 1; ++y)
    {
        int n = 0;
        whiteInk (image, { text.getX(), y, text.getWidth(), 1 }, n);
        blankRowsInside += n == 0 ? 1 : 0;
    }

    EXPECT_GT (blankRowsInside, 0) << "the text is not split over two lines";
}

//==============================================================================
TEST (WidgetsCounter, LabelIsAsWideAsTheZeroTimeAt24)
{
    const juce::Font font { juce::FontOptions (24.0f) };
    // The width is measured with the fonts of the machine running the test, so the test holds no
    // fixed number of pixels.
    const auto zeroWidth = juce::GlyphArrangement::getStringWidth (font, "00:00:00.000");
    // If no font could be loaded the width could come out near zero, and the comparisons below
    // would mean little.
    ASSERT_GT (zeroWidth, 60.0f);

    CounterComponent counter;
    EXPECT_EQ (counter.text, "00:00:00.000");
    EXPECT_EQ (counter.label.getText(), "00:00:00.000");
    EXPECT_EQ (counter.label.getParentComponent(), &counter);
    EXPECT_TRUE (counter.label.isVisible());
    EXPECT_FLOAT_EQ (counter.label.getFont().getHeight(), 24.0f);
    EXPECT_EQ (counter.label.findColour (juce::Label::textColourId), yellow);

    // The same expectations hold at each stage: the label stays at the top left, 30 high and as
    // wide as the zero time, whatever text or bounds the counter is given.
    const auto check = [&] (const char* when)
    {
        EXPECT_EQ (counter.label.getX(), 0) << when;
        EXPECT_EQ (counter.label.getY(), 0) << when;
        // The label's width is a whole number and the measured one is not, so they may differ by
        // up to a pixel.
        EXPECT_NEAR (counter.label.getWidth(), zeroWidth, 1.0) << when;
        EXPECT_EQ (counter.label.getHeight(), 30) << when;
    };

    check ("after construction");

    // The counter is given a width of its own here, and the label must not stretch to it.
    counter.setBounds (220, 120, 140, 30);
    counter.label.setText ("12:34:56.789", juce::dontSendNotification);
    counter.text = "12:34:56.789";
    check ("after a new text and bounds");

    // One more digit of hours makes the text wider than the zero time, and the label still must
    // not grow.
    counter.label.setText ("123:59:59.999", juce::dontSendNotification);
    check ("after a longer text");
}

TEST (WidgetsCounter, DrawsYellowTextOnItsBackground)
{
    CounterComponent counter;
    counter.backgroundColour = juce::Colour (0xff636262);
    counter.setBounds (0, 0, 140, 30);

    const auto image = render (counter, juce::Colours::white);

    // The second corner and the last pixel at the bottom right lie clear of the digits, so they
    // show whether the background fills the whole counter.
    EXPECT_TRUE (colourNear (image.getPixelAt (1, 1), counter.backgroundColour, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (139, 29), counter.backgroundColour, 1));

    int yellowPixels = 0;
    // Blended edge pixels take on some of the grey background and fail the limits, so the count
    // covers the solid parts of the digits.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 140; ++x)
            if (auto c = image.getPixelAt (x, y); c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() < 40)
                ++yellowPixels;

    EXPECT_GT (yellowPixels, 50);
}

//==============================================================================
TEST (WidgetsInfoPanel, LabelLayoutFollowsTheWidth)
{
    struct Case { juce::Rectangle<int> bounds; int spaceOccupiedX; };
    // The right-hand label is 200 wide and ends 2 pixels before the panel's edge, so it starts at
    // width - 202: 780 gives 578 and 1180 gives 978.
    const Case cases[] = {
        { { 10, 490, 780, 50 },  578 },
        { { 10, 740, 1180, 50 }, 978 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bounds.toString());

        infoComponent info;
        // The new size makes the panel lay out its labels. Their positions are relative to the
        // panel, so its own place in the window does not enter into them.
        info.setBounds (c.bounds);

        EXPECT_EQ (info.diskSpaceLabel.getBounds(),     juce::Rectangle<int> (2, 3, 200, 20));
        EXPECT_EQ (info.timeRemainingLabel.getBounds(), juce::Rectangle<int> (2, 30, 250, 20));
        EXPECT_EQ (info.spaceOccupiedLabel.getBounds(), juce::Rectangle<int> (c.spaceOccupiedX, 3, 200, 20));
    }
}

TEST (WidgetsInfoPanel, ChildrenJustificationAndBackground)
{
    infoComponent info;

    ASSERT_EQ (info.getNumChildComponents(), 3);
    EXPECT_EQ (info.getChildComponent (0), &info.diskSpaceLabel);
    EXPECT_EQ (info.getChildComponent (1), &info.timeRemainingLabel);
    EXPECT_EQ (info.getChildComponent (2), &info.spaceOccupiedLabel);

    for (auto* label : { &info.diskSpaceLabel, &info.timeRemainingLabel, &info.spaceOccupiedLabel })
        EXPECT_TRUE (label->isVisible());

    EXPECT_EQ (info.spaceOccupiedLabel.getJustificationType(), juce::Justification::centredRight);
    // Compared with a newly made label, so the test expects JUCE's default without naming it.
    EXPECT_EQ (info.diskSpaceLabel.getJustificationType(), juce::Label().getJustificationType());

    info.backgroundColour = juce::Colour (0xff90906a);
    info.setBounds (0, 0, 780, 50);
    const auto image = render (info, juce::Colours::white);
    // Column 400 lies between the labels on the left, which end by column 251, and the one on the
    // right, which starts at 578. The next line takes the panel's very last pixel.
    EXPECT_TRUE (colourNear (image.getPixelAt (400, 25), info.backgroundColour, 1));
    EXPECT_TRUE (colourNear (image.getPixelAt (779, 49), info.backgroundColour, 1));
}
