/*
 * Checks the resources compiled into the program against a hand-written table: first the generated
 * lists and the lookup by name, then the bytes themselves, decoded as pictures or loaded as a
 * font. The lookup tests walk the table and compare pointers and sizes with the BinaryData
 * symbols. Two helpers recompute the name hash and build a different name with the same hash,
 * which shows what each lookup really compares. The picture tests decode through JUCE's image
 * cache, one against known sizes and pixels, the other by counting colours.
 */
#include <BinaryData.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{

struct Resource
{
    const char* name;
    const char* fileName;
    const char* data;
    int size;
};

// Row order matters, since the first test compares row i with entry i of the generated lists. A
// new resource needs a row here at the same position and a new count in that test.
const Resource resources[] = {
    { "tray_icon_png",             "tray_icon.png",             BinaryData::tray_icon_png,             BinaryData::tray_icon_pngSize },
    { "verdana_ttf",               "verdana.ttf",               BinaryData::verdana_ttf,               BinaryData::verdana_ttfSize },
    { "ico_new2_white_transp_png", "ico_new2_white_transp.png", BinaryData::ico_new2_white_transp_png, BinaryData::ico_new2_white_transp_pngSize },
    { "ico_new_png",               "ico_new.png",               BinaryData::ico_new_png,               BinaryData::ico_new_pngSize },
    { "icoFile_png",               "icoFile.png",               BinaryData::icoFile_png,               BinaryData::icoFile_pngSize },
    { "PaypalButton_png",          "PaypalButton.png",          BinaryData::PaypalButton_png,          BinaryData::PaypalButton_pngSize },
    { "logo_quillon_png",          "logo_quillon.png",          BinaryData::logo_quillon_png,          BinaryData::logo_quillon_pngSize },
    { "keyBoff_png",               "keyBoff.png",               BinaryData::keyBoff_png,               BinaryData::keyBoff_pngSize },
    { "keyBon_png",                "keyBon.png",                BinaryData::keyBon_png,                BinaryData::keyBon_pngSize },
    { "keyWoff_png",               "keyWoff.png",               BinaryData::keyWoff_png,               BinaryData::keyWoff_pngSize },
    { "keyWon_png",                "keyWon.png",                BinaryData::keyWon_png,                BinaryData::keyWon_pngSize },
};

/** The 31-multiplier hash of a name, computed independently of the generator. */
juce::uint32 nameHash (const std::string& name)
{
    // Each step multiplies by 31 and adds the next byte, wrapping modulo 2^32 as unsigned
    // arithmetic does. For "ab" that is 31 * 97 + 98 = 3105.
    juce::uint32 hash = 0;

    for (auto c : name)
        hash = 31u * hash + (unsigned char) c;

    return hash;
}

/** Another name with the same hash: raising one character by 1 and lowering the next by 31
    leaves 31 * a + b unchanged.
*/
std::string collidingName (std::string name)
{
    // Written as i + 1 < size so that an empty name skips the loop; size() - 1 would wrap round to
    // a huge value.
    for (size_t i = 0; i + 1 < name.size(); ++i)
    {
        // The bounds keep both changed characters between '0' and 'z'. "verdana_ttf" changes at
        // its first pair: 'v' (118) and 'e' (101) become 'w' (119) and 'F' (70), and 31 * 118 +
        // 101 = 31 * 119 + 70 = 3759.
        if (name[i] < 'z' && name[i + 1] - 31 >= '0')
        {
            name[i] = (char) (name[i] + 1);
            name[i + 1] = (char) (name[i + 1] - 31);
            return name;
        }
    }

    // No neighbouring pair could be shifted within the bounds; the caller asserts that this does
    // not happen.
    return {};
}

} // namespace

//==============================================================================
TEST (Resources, ListsTheElevenResourcesInOrderWithTheirFileNames)
{
    // The counts are asserted, not just expected, because the loop below indexes both lists up to
    // 10 and would read past the end of a shorter one.
    ASSERT_EQ (BinaryData::namedResourceListSize, 11);
    ASSERT_EQ (std::size (BinaryData::namedResourceList), 11u);
    ASSERT_EQ (std::size (BinaryData::originalFilenames), 11u);

    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE (resources[i].name);
        EXPECT_STREQ (BinaryData::namedResourceList[i], resources[i].name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], resources[i].fileName);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (resources[i].name), resources[i].fileName);
    }
}

TEST (Resources, LookupByNameGivesEachResourcePointerAndSize)
{
    for (const auto& r : resources)
    {
        SCOPED_TRACE (r.name);
        // No resource has size -1, so a lookup that finds the data but forgets to set the size
        // fails.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (r.name, size), r.data);
        EXPECT_EQ (size, r.size);
        EXPECT_GT (r.size, 0);
    }
}

TEST (Resources, UnknownNullAndEmptyNamesGiveNothing)
{
    // Near misses of real names: file names with a dot, another case, one character too few, a
    // trailing space, then the empty name and bytes that are not valid UTF-8.
    for (const char* name : { "verdana.ttf", "keyWon.png", "Verdana_ttf", "verdana_tt", "verdana_ttf ", "", "\xff\xfe" })
    {
        SCOPED_TRACE (name);
        // Starts non-zero to prove that a failed lookup resets the size to 0 instead of leaving it
        // alone.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr);
    }

    int size = 123;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST (Resources, LookupGoesByHashAloneWhileFileNamesNeedTheExactName)
{
    // Pins the helper to a known value, so that the equal hashes below are not merely two results
    // of the same mistake.
    EXPECT_EQ (nameHash ("verdana_ttf"), 1766350010u);

    for (const auto& r : resources)
    {
        const auto twin = collidingName (r.name);
        SCOPED_TRACE (r.name + std::string (" / ") + twin);
        ASSERT_FALSE (twin.empty());
        ASSERT_NE (twin, r.name);
        ASSERT_EQ (nameHash (twin), nameHash (r.name));

        int size = 0;
        // The twin yields the real resource's data, while the file name lookup refuses it. Making
        // getNamedResource compare whole names would fail here.
        EXPECT_EQ (BinaryData::getNamedResource (twin.c_str(), size), r.data);
        EXPECT_EQ (size, r.size);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (twin.c_str()), nullptr);
    }
}

TEST (Resources, EveryResourceIsFollowedByTwoZeroBytes)
{
    for (const auto& r : resources)
    {
        SCOPED_TRACE (r.name);
        // Both reads lie just beyond the reported size, so the size must not count these two
        // bytes.
        EXPECT_EQ (r.data[r.size], 0);
        EXPECT_EQ (r.data[r.size + 1], 0);
    }
}

//==============================================================================
TEST (Resources, PicturesDecodeAtTheirSizesWithOrWithoutAlpha)
{
    struct Picture
    {
        const char* name;
        const char* data;
        int size;
        int width, height;
        bool alpha;
        int solidX, solidY;  // a pixel inside the drawing, fully opaque
    };

    const Picture pictures[] = {
        { "tray_icon.png",              BinaryData::tray_icon_png,               BinaryData::tray_icon_pngSize,               300, 300, false, 150, 150 },
        { "ico_new2_white_transp.png",  BinaryData::ico_new2_white_transp_png,   BinaryData::ico_new2_white_transp_pngSize,   100,  68, true,   30,  34 },
        { "ico_new.png",                BinaryData::ico_new_png,                 BinaryData::ico_new_pngSize,                 250, 250, true,  125, 125 },
        { "icoFile.png",                BinaryData::icoFile_png,                 BinaryData::icoFile_pngSize,                  43,  43, false,  21,  21 },
        { "PaypalButton.png",           BinaryData::PaypalButton_png,            BinaryData::PaypalButton_pngSize,            192,  42, true,   96,  21 },
        { "logo_quillon.png",           BinaryData::logo_quillon_png,            BinaryData::logo_quillon_pngSize,             60,  49, false,  30,  24 },
        { "keyBoff.png",                BinaryData::keyBoff_png,                 BinaryData::keyBoff_pngSize,                 100, 493, true,   50, 250 },
        { "keyBon.png",                 BinaryData::keyBon_png,                  BinaryData::keyBon_pngSize,                  100, 493, true,   50, 250 },
        { "keyWoff.png",                BinaryData::keyWoff_png,                 BinaryData::keyWoff_pngSize,                 100, 476, true,   50, 250 },
        { "keyWon.png",                 BinaryData::keyWon_png,                  BinaryData::keyWon_pngSize,                  100, 476, true,   50, 250 },
    };

    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.name);
        const auto image = juce::ImageCache::getFromMemory (p.data, p.size);

        // A failed assertion leaves the whole test, so the pictures after this one go unchecked.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), p.width);
        EXPECT_EQ (image.getHeight(), p.height);
        EXPECT_EQ (image.hasAlphaChannel(), p.alpha);
        // This matters for pictures with alpha; without an alpha channel every pixel reads as 255.
        EXPECT_EQ (image.getPixelAt (p.solidX, p.solidY).getAlpha(), 255);

        // Drawn on transparent: the rounded bottom-left corner shows nothing.
        if (p.alpha)
        {
            // Rows count downwards from 0, so height - 1 is the bottom row: (0, 492) for a key 493
            // high.
            EXPECT_EQ (image.getPixelAt (0, p.height - 1).getAlpha(), 0);
        }
    }
}

TEST (Resources, PicturesAreNotOneFlatColour)
{
    // Walks the generated list, not a table, so every entry except the font must decode as a
    // picture.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (std::strcmp (BinaryData::namedResourceList[i], "verdana_ttf") == 0)
            continue;

        SCOPED_TRACE (BinaryData::namedResourceList[i]);
        int size = 0;
        auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        const auto image = juce::ImageCache::getFromMemory (data, size);
        ASSERT_TRUE (image.isValid());

        std::set<juce::uint32> colours;

        // Every third pixel in both directions is enough: a 43 by 43 picture still gives 15 * 15 =
        // 225 samples.
        for (int y = 0; y < image.getHeight(); y += 3)
            for (int x = 0; x < image.getWidth(); x += 3)
                colours.insert (image.getPixelAt (x, y).getARGB());

        // The set holds each ARGB value once, so pixels differing only in alpha count as separate
        // colours.
        EXPECT_GE (colours.size(), 8u);
    }
}

TEST (Resources, FontLoadsAsATypeface)
{
    const auto* font = reinterpret_cast<const unsigned char*> (BinaryData::verdana_ttf);
    const auto size = BinaryData::verdana_ttfSize;

    ASSERT_GT (size, 10000);
    // The header contains zero bytes, so it is compared by length; a string comparison would stop
    // at the first one. The size check above ensures four bytes are there.
    const bool trueTypeHeader = std::memcmp (font, "\0\1\0\0", 4) == 0 || std::memcmp (font, "true", 4) == 0;
    EXPECT_TRUE (trueTypeHeader);

    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::verdana_ttf, (size_t) size);
    ASSERT_NE (typeface, nullptr);
    EXPECT_TRUE (typeface->getName().isNotEmpty());
    // Goes by the name stored inside the font, not by the resource's name, and prints it on
    // failure.
    EXPECT_TRUE (typeface->getName().containsIgnoreCase ("sans")) << typeface->getName();

    const juce::Font sized (juce::FontOptions (typeface).withHeight (20.0f));
    // Fifteen characters at height 20 must average more than 3.3 units each, which catches missing
    // or zero-width glyphs.
    EXPECT_GT (juce::GlyphArrangement::getStringWidth (sized, "Vorlan Recorder"), 50.0f);
}
