#pragma once

// Shared by the in-process tests that build the real main component on virtual cards.

#include "MainComponent.h"
#include "VirtualCards.h"
#include "vcard_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace testing_support
{
/** Runs the message loop until the condition holds or the time is up. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

inline juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

/** Makes the cards visible to ALSA; must run before anything in the process opens ALSA. */
inline void installCards (const std::vector<vcard::Card>& cards)
{
    ASSERT_TRUE (vcard::writeAsoundrc (home().getFullPathName().toStdString(), VR_VCARD_PLUGIN, cards));
}

inline vcard::Card card (const std::string& id, const std::string& name, int channels)
{
    vcard::Card c;
    c.id = id;
    c.name = name;
    c.channels = channels;
    return c;
}

/** Selects the device list item "ALSA - name" as a user would; false if it is not listed. */
inline bool pickDevice (MainComponent& mc, const juce::String& name)
{
    for (int i = 0; i < mc.deviceAsioCombo.getNumItems(); ++i)
    {
        if (mc.deviceAsioCombo.getItemText (i) == "ALSA - " + name)
        {
            mc.deviceAsioCombo.setSelectedItemIndex (i, juce::sendNotificationSync);
            return true;
        }
    }

    return false;
}

/** True once the open device has delivered audio (the level cells move on any signal
    but silence), so recordings start with the device really running. */
inline bool waitForAudio (MainComponent& mc, int timeoutMs = 15000)
{
    return pumpUntil ([&]
    {
        for (auto* cell : mc.channelLevels)
            if (cell->load() > 0.0f)
                return true;

        return false;
    }, timeoutMs);
}

/** The message boxes that are open now, as "title|message". */
inline juce::StringArray openAlerts()
{
    juce::StringArray result;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            result.add (alert->getName() + "|"
                        + alert->getDescription().fromFirstOccurrenceOf (alert->getName() + ". ", false, false));

    return result;
}

/** Answers the next modal message box (1 = its first button) from inside its modal loop,
    and records what it said. */
inline void answerNextAlert (int result, juce::StringArray& seen)
{
    juce::Timer::callAfterDelay (300, [result, &seen]
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = desktop.getNumComponents(); --i >= 0;)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            {
                seen.add (alert->getName() + "|"
                          + alert->getDescription().fromFirstOccurrenceOf (alert->getName() + ". ", false, false));
                alert->exitModalState (result);
                return;
            }
        }

        answerNextAlert (result, seen);   // not open yet
    });
}

inline void closeAlerts()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            alert->exitModalState (0);

    pumpFor (50);
}
//==============================================================================
/** A window on virtual cards that records into a "takes" folder of the test's HOME. */
class TakeTest : public ::testing::Test
{
protected:
    /** `moreDevices`: asoundrc text after the cards' (devices of other ALSA types). */
    void openWindow (const std::vector<vcard::Card>& cards, const std::string& moreDevices = {})
    {
        ASSERT_NO_FATAL_FAILURE (installCards (cards));
        ASSERT_TRUE (home().getChildFile (".asoundrc").appendText (moreDevices));
        mc = std::make_unique<MainComponent>();
        folder = home().getChildFile ("takes");
        folder.deleteRecursively();
        mc->folderTB.setText (folder.getFullPathName(), false);
        mc->targetFile = folder;
    }

    void TearDown() override
    {
        closeAlerts();
        mc = nullptr;
        folder.deleteRecursively();   // long takes are large
    }

    /** Stops the way the Stop button does and waits until the files are finished. */
    void stopAndWaitForFiles()
    {
        mc->buttonClicked (&mc->stopButton);
        ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }))
            << "the halt overlay stayed up";
    }

    /** The take's files, in channel order. */
    std::vector<std::string> takeFiles (const juce::String& name = "Track")
    {
        std::vector<std::string> paths;

        for (const auto& f : folder.getChildFile (name).findChildFiles (juce::File::findFiles, false, "*.wav"))
            paths.push_back (f.getFullPathName().toStdString());

        std::sort (paths.begin(), paths.end());
        return paths;
    }

    std::unique_ptr<MainComponent> mc;
    juce::File folder;
};

} // namespace testing_support
