// The main component as constructed: its tree, its first state and its layout at two sizes.
// The test machine has no sound card, so no device opens and the channel strip stays empty.
#include "MainComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using Bounds = juce::Rectangle<int>;

class Layout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The component centres itself on the primary display, which needs an X server.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display: run under xvfb-run";

        main = std::make_unique<MainComponent>();
    }

    std::unique_ptr<MainComponent> main;

    bool deviceIsOpen() const  { return main->deviceManager.getCurrentAudioDevice() != nullptr; }
};

//==============================================================================
struct Placement
{
    const char* name;
    std::function<juce::Component& (MainComponent&)> component;
    Bounds at800x550, at1200x800;
};

#define VR_MEMBER(m) #m, [] (MainComponent& c) -> juce::Component& { return c.m; }

const Placement placements[] = {
    { VR_MEMBER (mainViewport),       { 0, 0, 800, 550 },    { 0, 0, 1200, 800 } },
    { VR_MEMBER (mainPanel),          { 0, 0, 800, 550 },    { 0, 0, 1200, 800 } },
    { VR_MEMBER (deviceLabel),        { 10, 20, 100, 20 },   { 10, 20, 100, 20 } },
    { VR_MEMBER (deviceAsioCombo),    { 10, 40, 200, 20 },   { 10, 40, 200, 20 } },
    { VR_MEMBER (SRcombo),            { 220, 40, 100, 20 },  { 220, 40, 100, 20 } },
    { VR_MEMBER (sampleRateLabel),    { 220, 20, 100, 20 },  { 220, 20, 100, 20 } },
    { VR_MEMBER (bitsCombo),          { 330, 40, 100, 20 },  { 330, 40, 100, 20 } },
    { VR_MEMBER (resolutionLabel),    { 330, 20, 100, 20 },  { 330, 20, 100, 20 } },
    { VR_MEMBER (saveButton),         { 440, 40, 150, 20 },  { 440, 40, 150, 20 } },
    { VR_MEMBER (logoButton),         { 730, 10, 60, 49 },   { 1130, 10, 60, 49 } },
    { VR_MEMBER (folderViewport),     { 10, 70, 780, 30 },   { 10, 70, 1180, 30 } },
    { VR_MEMBER (folderPanel),        { 0, 0, 780, 30 },     { 0, 0, 1180, 30 } },
    { VR_MEMBER (prefixPanel),        { 0, 0, 200, 30 },     { 0, 0, 200, 30 } },
    { VR_MEMBER (pathPanel),          { 210, 0, 580, 30 },   { 210, 0, 980, 30 } },
    { VR_MEMBER (prefixLabel),        { 0, 5, 50, 20 },      { 0, 5, 50, 20 } },
    { VR_MEMBER (prefixTB),           { 50, 5, 140, 20 },    { 50, 5, 140, 20 } },
    { VR_MEMBER (folderTB),           { 40, 5, 410, 20 },    { 40, 5, 410, 20 } },
    { VR_MEMBER (pathLabel),          { 0, 5, 40, 20 },      { 0, 5, 40, 20 } },
    { VR_MEMBER (changeFolderButton), { 455, 5, 100, 20 },   { 455, 5, 100, 20 } },
    { VR_MEMBER (recordButton),       { 10, 120, 95, 30 },   { 10, 120, 95, 30 } },
    { VR_MEMBER (stopButton),         { 115, 120, 95, 30 },  { 115, 120, 95, 30 } },
    { VR_MEMBER (counter),            { 220, 120, 140, 30 }, { 220, 120, 140, 30 } },
    { VR_MEMBER (channelViewport),    { 10, 210, 780, 180 }, { 10, 210, 1180, 180 } },
    { VR_MEMBER (channelListLabel),   { 10, 180, 100, 30 },  { 10, 180, 100, 30 } },
    { VR_MEMBER (selectAllLabel),     { 700, 395, 60, 20 },  { 1100, 395, 60, 20 } },
    { "checkALL", [] (MainComponent& c) -> juce::Component& { return *c.checkALL; },
                                      { 760, 395, 30, 20 },  { 1160, 395, 30, 20 } },
    { VR_MEMBER (channelContainer),   { 0, 0, 780, 180 },    { 0, 0, 1180, 180 } },
    { VR_MEMBER (donateButton),       { 700, 120, 100, 20 }, { 1100, 120, 100, 20 } },
    { VR_MEMBER (infoPanel),          { 10, 490, 780, 50 },  { 10, 740, 1180, 50 } },
    { VR_MEMBER (infoPanel.spaceOccupiedLabel), { 578, 3, 200, 20 }, { 978, 3, 200, 20 } },
};

#undef VR_MEMBER

std::vector<juce::Component*> childrenOf (const juce::Component& parent)
{
    std::vector<juce::Component*> children;

    for (auto* child : parent.getChildren())
        children.push_back (child);

    return children;
}
} // namespace

//==============================================================================
TEST_F (Layout, EveryBoundAt800x550)
{
    ASSERT_EQ (main->getBounds().getWidth(), 800);
    ASSERT_EQ (main->getBounds().getHeight(), 550);

    for (const auto& p : placements)
        EXPECT_EQ (p.component (*main).getBounds(), p.at800x550) << p.name;
}

TEST_F (Layout, EveryBoundAt1200x800)
{
    main->setSize (1200, 800);

    for (const auto& p : placements)
        EXPECT_EQ (p.component (*main).getBounds(), p.at1200x800) << p.name;

    main->setSize (800, 550);

    for (const auto& p : placements)
        EXPECT_EQ (p.component (*main).getBounds(), p.at800x550) << p.name << ", back at 800 x 550";
}

TEST_F (Layout, ChannelContainerIsAtLeastAsWideAsItsViewport)
{
    ASSERT_FALSE (deviceIsOpen());

    struct Case { int boxes, width; };
    const Case cases[] = { { 0, 780 }, { 4, 780 }, { 19, 780 }, { 20, 800 }, { 32, 1280 } };

    for (const auto& c : cases)
    {
        main->channelBoxes.clear();
        for (int i = 0; i < c.boxes; ++i)
            main->channelBoxes.add (std::make_unique<CheckBox>());

        main->ChannelContainerResize();
        EXPECT_EQ (main->channelContainer.getBounds(), Bounds (0, 0, c.width, 180)) << c.boxes << " boxes";
        EXPECT_EQ (main->channelViewport.getBounds(), Bounds (10, 210, 780, 180)) << c.boxes << " boxes";
    }

    main->channelBoxes.clear();
}

//==============================================================================
TEST_F (Layout, ComponentTree)
{
    auto& m = *main;

    const std::vector<juce::Component*> panelChildren {
        &m.logoButton, &m.deviceLabel, &m.saveButton, &m.SRcombo, &m.bitsCombo,
        &m.channelListLabel, &m.sampleRateLabel, &m.resolutionLabel, &m.deviceAsioCombo,
        &m.donateButton, &m.infoPanel, &m.counter, &m.recordButton, &m.stopButton,
        &m.channelViewport, &m.folderViewport
    };

    auto actual = childrenOf (m.mainPanel);

    if (deviceIsOpen())
    {
        ASSERT_EQ (actual.size(), panelChildren.size() + 2);
        EXPECT_EQ (actual[actual.size() - 2], &m.selectAllLabel);
        EXPECT_EQ (actual.back(), m.checkALL.get());
        actual.resize (panelChildren.size());
    }
    else
    {
        EXPECT_EQ (m.selectAllLabel.getParentComponent(), nullptr);
        EXPECT_EQ (m.checkALL->getParentComponent(), nullptr);
    }

    EXPECT_EQ (actual, panelChildren) << "mainPanel's children, bottom to top";

    for (auto* child : panelChildren)
        EXPECT_TRUE (child->isVisible()) << child->getName();

    // The tooltip window is always on top, so JUCE keeps it above the children added after it:
    // that is what lets tooltips show over the panels.
    EXPECT_TRUE (m.tooltipWindow.isAlwaysOnTop());
    EXPECT_EQ (childrenOf (m), (std::vector<juce::Component*> { &m.mainViewport, m.haltOverlay.get(), &m.tooltipWindow }));
    EXPECT_EQ (childrenOf (m.prefixPanel), (std::vector<juce::Component*> { &m.prefixLabel, &m.prefixTB }));
    EXPECT_EQ (childrenOf (m.pathPanel), (std::vector<juce::Component*> { &m.changeFolderButton, &m.folderTB, &m.pathLabel }));
    EXPECT_EQ (childrenOf (m.folderPanel), (std::vector<juce::Component*> { &m.prefixPanel, &m.pathPanel }));

    EXPECT_EQ (m.mainViewport.getViewedComponent(), &m.mainPanel);
    EXPECT_EQ (m.folderViewport.getViewedComponent(), &m.folderPanel);
    EXPECT_EQ (m.channelViewport.getViewedComponent(), &m.channelContainer);
}

TEST_F (Layout, HaltOverlayIsHiddenOnTopAndFollowsResizesOnlyWhenShown)
{
    auto* overlay = main->haltOverlay.get();
    ASSERT_NE (overlay, nullptr);

    EXPECT_EQ (overlay->getParentComponent(), main.get());
    EXPECT_FALSE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), Bounds (0, 0, 800, 550));

    // Above everything but the always-on-top tooltip window, so it takes every click when shown.
    const auto& children = main->getChildren();
    ASSERT_GT (children.indexOf (overlay), children.indexOf (&main->mainViewport));

    for (int i = children.indexOf (overlay) + 1; i < children.size(); ++i)
        EXPECT_TRUE (children[i]->isAlwaysOnTop()) << children[i]->getName();

    main->setVisible (true);   // as in its window; hit-testing skips invisible components
    const juce::Point<int> spots[] = { { 5, 5 }, { 760, 34 }, { 60, 135 }, { 400, 300 }, { 795, 545 } };

    for (auto spot : spots)
        EXPECT_NE (main->getComponentAt (spot), overlay) << spot.toString();

    overlay->setVisible (true);

    for (auto spot : spots)
        EXPECT_EQ (main->getComponentAt (spot), overlay) << spot.toString();

    overlay->setVisible (false);
    main->setSize (1200, 800);
    EXPECT_EQ (overlay->getBounds(), Bounds (0, 0, 800, 550)) << "a hidden overlay is left alone";

    overlay->setVisible (true);
    main->setSize (1000, 700);
    EXPECT_EQ (overlay->getBounds(), Bounds (0, 0, 1000, 700)) << "a shown overlay covers the window";
}

//==============================================================================
TEST_F (Layout, InitialControlStates)
{
    auto& m = *main;

    EXPECT_FALSE (m.recordButton.isEnabled());
    EXPECT_FALSE (m.stopButton.isEnabled());

    if (! deviceIsOpen())
    {
        EXPECT_FALSE (m.SRcombo.isEnabled());
        EXPECT_FALSE (m.bitsCombo.isEnabled());
    }

    ASSERT_EQ (m.bitsCombo.getNumItems(), 2);
    EXPECT_EQ (m.bitsCombo.getItemText (0), "16 bit");
    EXPECT_EQ (m.bitsCombo.getItemId (0), 16);
    EXPECT_EQ (m.bitsCombo.getItemText (1), "24 bit");
    EXPECT_EQ (m.bitsCombo.getItemId (1), 24);
    EXPECT_EQ (m.bitsCombo.getSelectedId(), 16);
    EXPECT_EQ (m.bitsCombo.getText(), "16 bit");

    EXPECT_EQ (m.prefixTB.getText(), "Track");
    EXPECT_TRUE (m.folderTB.isReadOnly());

    EXPECT_EQ (m.logoButton.getTooltip(), "Go to WebSite");
    EXPECT_EQ (m.donateButton.getTooltip(), "Click to donate");
    EXPECT_EQ (m.prefixLabel.getTooltip(), "Set recording sub-Folder");

    EXPECT_EQ (m.infoPanel.backgroundColour, juce::Colour (0xff90906a));
    EXPECT_EQ (m.counter.backgroundColour, juce::Colour (0xff636262));
    EXPECT_EQ (m.channelContainer.fillColour, juce::Colour (0xff182947));
    EXPECT_EQ (m.prefixPanel.fillColour, juce::Colour (0xff003366));
    EXPECT_EQ (m.pathPanel.fillColour, juce::Colour (0xff003366));
}

TEST_F (Layout, DefaultRecordingFolderIsShownAndCreated)
{
    const auto* home = std::getenv ("HOME");
    ASSERT_NE (home, nullptr);

    const auto folder = juce::File (home).getChildFile ("Documents")
                                         .getChildFile ("Quillon Audioware")
                                         .getChildFile ("Vorlan Recorder");

    EXPECT_EQ (main->folderTB.getText(), folder.getFullPathName());
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (Layout, PrefixAcceptsTwentyLettersDigitsMinusAndUnderscore)
{
    auto& editor = main->prefixTB;

    struct Case { const char* start; const char* typed; const char* result; };
    const Case cases[] = {
        { "",      "a b.c",                     "abc" },
        { "",      "Take_2-B",                  "Take_2-B" },
        { "",      "x/y\\z:*?\"<>|\xc3\xa9!",   "xyz" },
        { "",      "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst" },
        { "Track", "_-0123456789ABCDEFGHIJ",    "Track_-0123456789ABC" },
        { "Track", " . ",                       "Track" },
    };

    for (const auto& c : cases)
    {
        editor.setText (c.start, false);
        editor.moveCaretToEnd();
        editor.insertTextAtCaret (juce::CharPointer_UTF8 (c.typed));
        EXPECT_EQ (editor.getText(), c.result) << "typed \"" << c.typed << "\" after \"" << c.start << "\"";
    }
}

TEST_F (Layout, RenderedPanelColours)
{
    const auto image = main->createComponentSnapshot (main->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 800);

    struct Spot { int x, y; juce::uint32 argb; const char* where; };
    const Spot spots[] = {
        { 400, 165, 0xff555555, "window ground" },
        { 215, 85,  0xff555555, "between prefixPanel and pathPanel" },
        { 205, 72,  0xff003366, "prefixPanel" },
        { 672, 85,  0xff003366, "pathPanel" },
        { 221, 121, 0xff636262, "counter" },
        { 400, 300, 0xff182947, "channelContainer" },
        { 410, 515, 0xff90906a, "infoPanel" },
    };

    for (const auto& s : spots)
        EXPECT_EQ (image.getPixelAt (s.x, s.y).toDisplayString (true), juce::Colour (s.argb).toDisplayString (true))
            << s.where << " (" << s.x << ", " << s.y << ")";
}
