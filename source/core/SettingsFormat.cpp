#include "SettingsFormat.h"

#include <cstring>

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

/** How deeply elements nest in an XML text (quoted attribute values, comments, CDATA
    and declarations are skipped), up to where the text ends. */
static int nestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;
    auto p = text.getCharPointer();

    auto skipPast = [&p] (const char* end)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (end));
        if (at < 0)
            return false;
        p += at + (int) std::strlen (end);
        return true;
    };

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        const bool ok = p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0        ? skipPast ("-->")
                      : p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0   ? skipPast ("]]>")
                      : p[1] == '!' || p[1] == '/'                                      ? (depth -= (p[1] == '/'), skipPast (">"))
                      : [&]
                        {
                            juce::juce_wchar quote = 0, previous = 0;

                            for (++p; ! p.isEmpty(); previous = *p, ++p)
                            {
                                if (quote != 0)           { if (*p == quote) quote = 0; }
                                else if (*p == '"' || *p == '\'') quote = *p;
                                else if (*p == '>')
                                {
                                    ++p;
                                    if (previous != '/')
                                        deepest = juce::jmax (deepest, ++depth);
                                    return true;
                                }
                            }

                            return false;
                        }();

        if (! ok)
            break;
    }

    return deepest;
}

// JUCE's XML parser loops for ever on some processing instructions inside an element
// ("<a><??>b"). Past the declaration they carry nothing a settings file needs, so each
// becomes one space; a space rather than nothing, so that the text either side cannot
// join into a new "<?". One pass over the text: a file of millions of them still loads
// at once. One that never ends makes the file damaged.
static std::optional<juce::String> withoutProcessingInstructions (const std::string& text)
{
    std::string kept;
    kept.reserve (text.size());

    size_t from = 0;
    const auto firstMark = text.find_first_not_of (" \t\r\n");

    if (firstMark != std::string::npos && text.compare (firstMark, 5, "<?xml") == 0)
    {
        const auto declarationEnd = text.find ("?>", firstMark);

        if (declarationEnd == std::string::npos)
            return std::nullopt;

        from = declarationEnd + 2;
        kept.append (text, 0, from);
    }

    for (;;)
    {
        const auto start = text.find ("<?", from);

        if (start == std::string::npos)
            break;

        const auto end = text.find ("?>", start + 2);

        if (end == std::string::npos)
            return std::nullopt;

        kept.append (text, from, start - from).push_back (' ');
        from = end + 2;
    }

    kept.append (text, from, std::string::npos);

    // JUCE's parser steps past the end of the text when it ends inside a hexadecimal
    // character reference ("&#x", up to eight digits) and reads on through memory that is
    // not the file's. A space after it ends the reference inside the text.
    const auto ampersand = kept.rfind ("&#");

    if (ampersand != std::string::npos && ampersand + 2 < kept.size()
        && (kept[ampersand + 2] == 'x' || kept[ampersand + 2] == 'X')
        && kept.size() - (ampersand + 3) <= 8
        && kept.find_first_not_of ("0123456789abcdefABCDEF", ampersand + 3) == std::string::npos)
        kept.push_back (' ');

    return juce::String::fromUTF8 (kept.data(), (int) kept.size());
}

SettingPairs readSettingsFile (const juce::File& file)
{
    auto text = withoutProcessingInstructions (file.loadFileAsString().toStdString());

    if (! text.has_value())
        return {};

    // The parser recurses once per nesting level: a deep file would overflow the stack.
    constexpr int deepestSensible = 64;

    if (nestingDepth (*text) > deepestSensible)
        return {};

    if (auto root = juce::XmlDocument (*text).getDocumentElement (false))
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
