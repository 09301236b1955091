/*
 * Checks that settings survive the way from a list of key and value pairs to an XML file and back,
 * with order and repeated keys kept, and that damaged or foreign files give an empty list. The
 * fixture supplies a scratch folder and a helper that puts raw text through a real file, so
 * reading is tested as a whole. Further tests cover turning the stored text into combo box ids,
 * and texts on which the XML parser alone would hang or read too far.
 */
#include "core/SettingsFormat.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

namespace
{

/** A folder in the test process's own scratch folder, removed afterwards. */
class SettingsFolder : public testing::Test
{
protected:
    // If the folder cannot be made, the fatal failure here keeps the test body from running.
    void SetUp() override
    {
        folder = testScratchFolder().getChildFile ("settings");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes the text to a file and reads that back; each call replaces the file of the one
    // before. The check is an EXPECT because a fatal assertion cannot be used in a function that
    // returns a value.
    core::SettingPairs parse (const char* xmlText)
    {
        const auto file = folder.getChildFile ("parse.xml");
        EXPECT_TRUE (file.replaceWithText (xmlText));
        return core::readSettingsFile (file);
    }

    juce::File folder;
};

// Two rounds of the same five keys, one after the other. A reader that kept keys unique or sorted
// them would lose the second round or its order. The values hold characters that XML must escape,
// and letters outside ASCII.
const core::SettingPairs twoSaves = {
    { "prefixTB", "Track" },
    { "folderTB", "/home/someone/Documents/Quillon Audioware/Vorlan Recorder/Sessions & Takes <2024>" },
    { "deviceAsioCombo", "1" },
    { "SRcombo", "48000" },
    { "bitsCombo", "24" },
    { "prefixTB", juce::CharPointer_UTF8 ("S\xc3\xa4ngerin \"live\"") },
    { "folderTB", "/tmp/rec" },
    { "deviceAsioCombo", "2" },
    { "SRcombo", "96000" },
    { "bitsCombo", "16" },
};

} // namespace

//==============================================================================
TEST_F (SettingsFolder, WritesTheDefaultXmlFormatAndReadsItBack)
{
    // Two folder levels are missing on purpose: the writer has to make them itself.
    const auto file = folder.getChildFile ("Quillon Audioware/Vorlan Recorder/Settings.xml");
    ASSERT_FALSE (file.getParentDirectory().exists());

    auto pairs = twoSaves;
    // The key alone is long enough to push this element over the line length, which the wrap check
    // below relies on.
    pairs.emplace_back ("a-key-long-enough-to-push-the-attributes-past-the-wrap", "v");

    ASSERT_TRUE (core::writeSettingsFile (file, pairs));
    ASSERT_TRUE (file.existsAsFile());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();

    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<vrSettings>\r\n"
                                  "  <SETTING ID=\"0\" Obj=\"prefixTB\" Value=\"Track\"/>\r\n"))
        << text;
    // The ID is the position in the whole list and does not start again for the second save: the
    // same key has 4 in the first round and 9 in the second.
    EXPECT_TRUE (text.contains ("  <SETTING ID=\"4\" Obj=\"bitsCombo\" Value=\"24\"/>\r\n"));
    EXPECT_TRUE (text.contains ("  <SETTING ID=\"9\" Obj=\"bitsCombo\" Value=\"16\"/>\r\n"));
    EXPECT_TRUE (text.endsWith ("</vrSettings>\r\n"));
    // With all the CR LF pairs taken out, any CR or LF still found would have stood alone.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends in CR LF";
    EXPECT_TRUE (text.contains ("&amp;") && text.contains ("&lt;2024&gt;") && text.contains ("&quot;live&quot;"));

    // An attribute list past 60 characters goes on in the next line, under the tag.
    EXPECT_TRUE (text.contains ("past-the-wrap\"\r\n" + juce::String::repeatedString (" ", 10) + " Value=\"v\"/>\r\n"))
        << text;

    EXPECT_EQ (core::readSettingsFile (file), pairs);
}

TEST_F (SettingsFolder, WritingReplacesTheWholeFile)
{
    const auto file = folder.getChildFile ("Settings.xml");
    ASSERT_TRUE (core::writeSettingsFile (file, twoSaves));

    // The first five pairs make a shorter file than the ten before, so anything left over from the
    // old content would show.
    const core::SettingPairs oneSave (twoSaves.begin(), twoSaves.begin() + 5);
    ASSERT_TRUE (core::writeSettingsFile (file, oneSave));
    EXPECT_EQ (core::readSettingsFile (file), oneSave);

    // An empty list is valid and is written as well; it must not leave the previous settings
    // standing.
    ASSERT_TRUE (core::writeSettingsFile (file, {}));
    EXPECT_TRUE (core::readSettingsFile (file).empty());
}

TEST_F (SettingsFolder, AFileThatCannotBeWrittenReportsFalse)
{
    const auto blocker = folder.getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // The parent is a plain file, so no folder can be made there, and the failure has to come back
    // as false.
    EXPECT_FALSE (core::writeSettingsFile (blocker.getChildFile ("Settings.xml"), twoSaves));
}

//==============================================================================
TEST_F (SettingsFolder, ParsesSettingElementsInDocumentOrder)
{
    // Tag names match in any case, while keys keep theirs, so "srcombo" stays apart from
    // "SRcombo". A missing attribute reads as empty text, other tags and nested elements are
    // passed over, and the ID plays no part in the order.
    const core::SettingPairs expected = { { "SRcombo", "44100" }, { "prefixTB", "" }, { "", "x" }, { "srcombo", "96000" } };

    EXPECT_EQ (parse ("<VRSETTINGS>"
                      "<setting ID=\"7\" Obj=\"SRcombo\" Value=\"44100\" Extra=\"ignored\"/>"
                      "<Other Obj=\"bitsCombo\" Value=\"24\"/>"
                      "<SETTING ID=\"0\" Obj=\"prefixTB\"/>"
                      "text between"
                      "<Setting Value=\"x\"><SETTING Obj=\"nested\" Value=\"skipped\"/></Setting>"
                      "<SETTING Obj=\"srcombo\" Value=\"96000\"/>"
                      "</VRSETTINGS>"),
               expected);
}

TEST_F (SettingsFolder, NothingLoadsFromMissingDamagedOrForeignFiles)
{
    EXPECT_TRUE (core::readSettingsFile (folder.getChildFile ("missing.xml")).empty());
    EXPECT_TRUE (parse ("").empty());
    // The one pair is complete, but the root is never closed, so the whole file counts as damaged
    // and no part of it is used.
    EXPECT_TRUE (parse ("<vrSettings><SETTING Obj=\"SRcombo\" Value=\"48000\"/>").empty());
    EXPECT_TRUE (parse ("not xml at all").empty());
    EXPECT_TRUE (parse ("<settings><SETTING Obj=\"SRcombo\" Value=\"48000\"/></settings>").empty());
    EXPECT_TRUE (parse ("<vrSettings/>").empty());
}

//==============================================================================
TEST (SettingsValues, ConvertToComboItemIds)
{
    struct Case { const char* value; int device, sampleRate, bits; };

    // Fractions are cut towards zero, and text after the number is ignored. The sample rate
    // differs twice: a result of 0 becomes 44100, and it reads only leading digits, so "1e3" gives
    // 1 where the other two give 1000. Negative numbers pass through without a default.
    const Case cases[] = {
        { "1",           1,   1,     1 },
        { "2.9",         2,   2,     2 },
        { "24.7",        24,  24,    24 },
        { "48000",       48000, 48000, 48000 },
        { "48000.9",     48000, 48000, 48000 },
        { "96000abc",    96000, 96000, 96000 },
        { "",            0,   44100, 0 },
        { "abc",         0,   44100, 0 },
        { "0",           0,   44100, 0 },
        { "-3.5",        -3,  -3,    -3 },
        { "1e3",         1000, 1,    1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (core::deviceIdFromSetting (c.value), c.device);
        EXPECT_EQ (core::sampleRateIdFromSetting (c.value), c.sampleRate);
        EXPECT_EQ (core::bitsIdFromSetting (c.value), c.bits);
    }
}

TEST (SettingsValues, OutOfRangeNumbersSaturate)
{
    // Eleven digits do not fit an int, so the result stops at the nearest limit instead of
    // wrapping round. A value that is no number gives 0.
    EXPECT_EQ (core::deviceIdFromSetting ("99999999999"), std::numeric_limits<int>::max());
    EXPECT_EQ (core::bitsIdFromSetting ("-1e300"), std::numeric_limits<int>::min());
    EXPECT_EQ (core::bitsIdFromSetting ("nan"), 0);
}

// JUCE's XML parser never returns on some processing instructions inside an element
// (found by the settings fuzzer): they must neither hang the start nor hide the pairs.
TEST (CoreSettingsFormat, ProcessingInstructionsNeitherHangNorHidePairs)
{
    const auto file = testScratchFolder().getChildFile ("pi-settings.xml");

    // In the fourth and fifth texts an instruction stands right behind a lone opening bracket.
    // Cutting it out without a trace would join that bracket to the question mark that follows and
    // form a new instruction. The unclosed one in the third text gives nothing, although a
    // complete pair stands before it.
    const std::pair<const char*, core::SettingPairs> cases[] = {
        { "<s n=''><?" "?>a", {} },   // split so that no trigraph is read
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<vrSettings>"
          "<SETTING ID=\"0\" Obj=\"prefixTB\" Value=\"Gig\"/><?vr ?>b</vrSettings>", { { "prefixTB", "Gig" } } },
        { "<vrSettings><SETTING Obj=\"prefixTB\" Value=\"x\"/><?vr never ends</vrSettings>", {} },
        // taking one out must not join its neighbours into a new one
        { "<s n=''><<?" "?>?" "?>a", {} },
        { "<vrSettings><<?a?>?b?><SETTING Obj=\"prefixTB\" Value=\"y\"/></vrSettings>", {} },
        { "  <?xml version=\"1.0\"?><vrSettings><?a?><SETTING Obj=\"prefixTB\" Value=\"z\"/></vrSettings>",
          { { "prefixTB", "z" } } },
    };

    for (const auto& [text, pairs] : cases)
    {
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_EQ (core::readSettingsFile (file), pairs) << text;
    }
}

// JUCE's parser read on past the end of a file that ends inside a hexadecimal character
// reference (found by the settings fuzzer under ThreadSanitizer). The padding puts the end
// of the text at each place in JUCE's four-byte rounding of its buffer, so that one of the
// cases ends exactly where AddressSanitizer sees a read past the buffer.
TEST (CoreSettingsFormat, AFileEndingInACharacterReferenceIsNotReadPastItsEnd)
{
    const auto file = testScratchFolder().getChildFile ("entity-settings.xml");

    // The tails run from no digit at all to nine hexadecimal digits, which is more than 32 bits
    // hold, and the last two are decimal. Each is tried with every padding.
    for (const auto* tail : { "&#x", "&#xD", "&#X1F3B9", "&#x12345678", "&#x123456789", "&#", "&#1" })
    {
        for (const auto* padding : { "", "a", "ab", "abc" })
        {
            const auto text = juce::String ("<vrSettings><SETTING Obj=\"prefixTB\" Value=\"kept\"/>"
                                            "<SETTING Obj=\"prefixTB\" Value=\"") + padding + tail;
            ASSERT_TRUE (file.replaceWithText (text));
            // The first element is complete, yet "kept" must not appear: a file cut off inside a
            // later value counts as damaged as a whole.
            EXPECT_EQ (core::readSettingsFile (file), core::SettingPairs {}) << text;
        }
    }

    // A reference that ends inside the text is no different from before.
    ASSERT_TRUE (file.replaceWithText ("<vrSettings><SETTING Obj=\"prefixTB\" Value=\"&#x47;ig\"/></vrSettings>"));
    // The hexadecimal 47 is the letter G, so the value reads "Gig". This guards against refusing
    // complete references along with the cut-off ones.
    EXPECT_EQ (core::readSettingsFile (file), (core::SettingPairs { { "prefixTB", "Gig" } }));
}
