// What the settings loader makes of a document type declaration, of entity and character
// references and of text that is not well-formed UTF-8: a declaration is passed over, never read, and a
// document that needs it (or is otherwise not what a save writes) loads nothing.
#include "core/SettingsFormat.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
const core::SettingPairs kept { { "prefixTB", "Kept" }, { "bitsCombo", "24" } };

core::SettingPairs loaded (const std::string& bytes)
{
    const auto file = testScratchFolder().getChildFile ("document-type.xml");
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc).write (bytes.data(), (std::streamsize) bytes.size());
    return core::readSettingsFile (file);
}

/** The two kept settings, the prefix as it stands in the text, after the given prolog. */
std::string document (const std::string& prolog, const std::string& prefix = "Kept")
{
    return prolog + "<vrSettings><SETTING Obj=\"prefixTB\" Value=\"" + prefix + "\"/><SETTING Obj=\"bitsCombo\" Value=\"24\"/></vrSettings>";
}
} // namespace

TEST (SettingsDocumentType, ADeclarationIsPassedOverAndADocumentThatNeedsItLoadsNothing)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* prefix;   // the prefix it loads, with the resolution; nullptr: nothing loads
    };

    const char* const utf8 = "\xc3\xa4\xe6\x97\xa5\xf0\x9f\x8e\x99";
    const Case cases[] = {
        { "no declaration", document (""), "Kept" },
        { "a bare declaration", document ("<!DOCTYPE vrSettings>"), "Kept" },
        { "after the XML declaration, comments and instructions",
          document ("<?xml version='1.0' standalone='yes'?>\n<!-- a -->\n<?pi x?>\n<!DOCTYPE vrSettings>\n<!-- b -->\n"), "Kept" },
        { "an external subset that is never read", document ("<!DOCTYPE vrSettings PUBLIC \"-//x//y\" \"/dev/zero\">"), "Kept" },
        { "'>' and ']' in literals and comments of the internal subset",
          document ("<!DOCTYPE vrSettings [<!ATTLIST SETTING Value CDATA \"]>\"><!ENTITY e '>]'><!-- ]> \" --><!ENTITY % p \"]\">%p;]>"),
          "Kept" },
        { "a declaration inside a comment is no declaration", document ("<!-- <!DOCTYPE vrSettings [ -->"), "Kept" },
        { "character and predefined references", document ("", "&#75;&#x65;e&#x70;&#116;&amp;&lt;&gt;&quot;&apos;"), "Keept&<>\"'" },
        { "well-formed UTF-8", document ("", utf8), utf8 },
        { "a reference to a declared entity", document ("<!DOCTYPE vrSettings [<!ENTITY e \"Kept\">]>", "&e;"), nullptr },
        { "a reference to an undeclared entity", document ("", "K&e;"), nullptr },
        { "a reference to an external entity", document ("<!DOCTYPE vrSettings [<!ENTITY e SYSTEM \"/dev/zero\">]>", "&e;"), nullptr },
        { "an entity that brings settings with it",
          "<!DOCTYPE vrSettings [<!ENTITY s '<SETTING Obj=\"prefixTB\" Value=\"Injected\"/>'>]><vrSettings>&s;</vrSettings>", nullptr },
        { "a malformed character reference", document ("", "Kept&#xZZ;"), nullptr },
        { "a declaration that never ends", document ("<!DOCTYPE vrSettings [<!ENTITY e \"]>\">"), nullptr },
        { "a literal that never ends", document ("<!DOCTYPE vrSettings [<!ENTITY e \">]>"), nullptr },
        { "two declarations", document ("<!DOCTYPE vrSettings><!DOCTYPE vrSettings [<!ENTITY e \"x\">]>"), nullptr },
        // The framework reads a file that its own check finds no UTF-8 as Windows-1252; one
        // that it takes for UTF-8 but is not, it would misread.
        { "a multi-byte sequence cut short at the end", document ("") + "\xe6\x97", "Kept" },
        { "a lead byte followed by letters instead of its continuation", document ("", "S\xe4ngerin"), nullptr },
        { "a lead byte followed by markup instead of its continuation", document ("", "\xe6<?") + "?>", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto expected = c.prefix == nullptr ? core::SettingPairs()
                                                  : core::SettingPairs { { "prefixTB", juce::CharPointer_UTF8 (c.prefix) }, kept[1] };
        EXPECT_EQ (loaded (c.bytes), expected);
    }
}

TEST (SettingsDocumentType, TheLargestFileIsReadAndALargerOneIsNot)
{
    for (const auto size : { core::largestSettingsFile, core::largestSettingsFile + 1 })
    {
        auto bytes = document ("");
        bytes.resize ((size_t) size, ' ');
        EXPECT_EQ (loaded (bytes), size <= core::largestSettingsFile ? kept : core::SettingPairs()) << size << " bytes";
    }
}
