#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

namespace core
{

//==============================================================================
/** (key, value) pairs of the settings file, in file order. */
using SettingPairs = std::vector<std::pair<juce::String, juce::String>>;

/** The keys: the names of the controls the values belong to. */
namespace settingKeys
{
    inline constexpr const char* prefix     = "prefixTB";
    inline constexpr const char* folder     = "folderTB";
    inline constexpr const char* device     = "deviceAsioCombo";
    inline constexpr const char* sampleRate = "SRcombo";
    inline constexpr const char* bits       = "bitsCombo";
}

/** The pairs of a "vrSettings" element (tag names in any letter case); other children are
    skipped and a missing attribute reads as empty. Nothing for a root of another name.
*/
SettingPairs parseSettings (const juce::XmlElement& root);

/** The most bytes a settings file may have. A save writes five pairs, about 250 bytes plus
    the folder path (at most 4096 bytes on Linux), and a file holds only the saves of one
    session: 4 MiB is some 950 saves of the longest paths or 14000 of ordinary ones. Parsed,
    a file takes up to about 15 times its size in memory (a file of nothing but empty
    elements), so this also bounds what a hostile file can cost a start.
*/
inline constexpr juce::int64 largestSettingsFile = 4 * 1024 * 1024;

/** The pairs of a settings file; nothing when it is missing, unreadable or malformed, when
    it is not a regular file (or a link to one), when it is larger than largestSettingsFile,
    when it needs its document type declaration to be read (an entity of its own), or when
    it is not what a save could have written in other ways the parser would choke on (text
    that is not well-formed UTF-8, elements nested past 64 levels, hundreds of different
    names). Never blocks on what it finds in the file's place, never expands an entity.
*/
SettingPairs readSettingsFile (const juce::File& file);

/** A "vrSettings" element with one "SETTING" (ID, Obj, Value) per pair, in order. */
std::unique_ptr<juce::XmlElement> createSettingsXml (const SettingPairs& pairs);

/** Creates the file (and its folders) when missing and replaces its content with the pairs,
    in the framework's default XML text format; false when it cannot be written.
*/
bool writeSettingsFile (const juce::File& file, const SettingPairs& pairs);

//==============================================================================
/** Device item ID from a stored value: read as a number and truncated ("2.9" -> 2). */
int deviceIdFromSetting (const juce::String& value);

/** Sample-rate item ID from a stored value: its integer part, 44100 when that is 0. */
int sampleRateIdFromSetting (const juce::String& value);

/** Resolution item ID from a stored value: read as a number and truncated ("24.7" -> 24). */
int bitsIdFromSetting (const juce::String& value);

} // namespace core
