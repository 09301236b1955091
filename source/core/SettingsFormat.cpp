#include "SettingsFormat.h"

#include <limits>

namespace core
{

static constexpr const char* rootTag = "vrSettings";
static constexpr const char* settingTag = "SETTING";

SettingPairs parseSettings (const juce::XmlElement& root)
{
    SettingPairs pairs;

    // Compared directly: XmlElement::hasTagName asserts on a match in other letter case.
    if (! root.getTagName().equalsIgnoreCase (rootTag))
        return pairs;

    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (settingTag))
            pairs.emplace_back (child->getStringAttribute ("Obj"), child->getStringAttribute ("Value"));

    return pairs;
}

SettingPairs readSettingsFile (const juce::File& file)
{
    if (auto root = juce::XmlDocument (file).getDocumentElement (false))
        return parseSettings (*root);

    return {};
}

std::unique_ptr<juce::XmlElement> createSettingsXml (const SettingPairs& pairs)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    int id = 0;

    for (const auto& [key, value] : pairs)
    {
        auto* setting = root->createNewChildElement (settingTag);
        setting->setAttribute ("ID", id++);
        setting->setAttribute ("Obj", key);
        setting->setAttribute ("Value", value);
    }

    return root;
}

bool writeSettingsFile (const juce::File& file, const SettingPairs& pairs)
{
    if (! file.exists() && ! file.create().wasOk())
        return false;

    return createSettingsXml (pairs)->writeTo (file, {});
}

//==============================================================================
// Out-of-range numbers saturate instead of overflowing the conversion to int.
static int truncatedToInt (double value)
{
    if (! (value == value))
        return 0;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                               (double) std::numeric_limits<int>::max(), value);
}

int deviceIdFromSetting (const juce::String& value)
{
    return truncatedToInt (value.getDoubleValue());
}

int sampleRateIdFromSetting (const juce::String& value)
{
    const auto rate = value.getIntValue();
    return rate == 0 ? 44100 : rate;
}

int bitsIdFromSetting (const juce::String& value)
{
    return truncatedToInt (value.getDoubleValue());
}

} // namespace core
