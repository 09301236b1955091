#include "SettingsFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <limits>
#include <optional>
#include <set>
#include <string>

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

// As the framework's XML parser reads names.
static bool isNameCharacter (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

/** How deeply elements nest in an XML text and the different names its tags hold (quoted
    attribute values, comments, CDATA and declarations are skipped), up to where the text
    ends or the names pass `mostNames`. */
struct Shape
{
    int deepest = 0;
    std::set<juce::String> names;
};

static Shape shapeOf (const juce::String& text, size_t mostNames)
{
    Shape shape;
    int depth = 0;
    auto& deepest = shape.deepest;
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
                            auto name = p;

                            for (++p; ! p.isEmpty(); previous = *p, ++p)
                            {
                                // Every run of name characters outside quotes: the tag's
                                // name and its attributes' (and, in a damaged tag, more).
                                const auto inName = quote == 0 && isNameCharacter (*p);

                                if (inName && ! isNameCharacter (previous))
                                    name = p;
                                else if (! inName && quote == 0 && isNameCharacter (previous))
                                    if (shape.names.insert (juce::String (name, p)); shape.names.size() > mostNames)
                                        return false;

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

        if (! ok || shape.names.size() > mostNames)
            break;
    }

    return shape;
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

// JUCE's parser takes entity definitions from a document type declaration and expands
// them recursively, without a limit on depth or size (an entity of a few megabytes that is
// referred to thousands of times takes gigabytes). A settings file never needs one, so the
// declaration is cut out of the text the parser sees; a document that then refers to an
// entity of its own fails to parse instead. Its end is found the way XML
// defines it (quoted literals and comments may hold '>', ']' or '<'); the declaration is
// looked for where the parser looks, past white space, comments and processing
// instructions as it skips them. Nothing when it never ends or a second one follows.
static std::optional<juce::String> withoutDocumentType (const juce::String& text)
{
    auto p = text.getCharPointer();

    const auto skipPast = [&p] (int opening, const char* closing)
    {
        const auto at = (p + opening).indexOf (juce::CharPointer_ASCII (closing));

        if (at < 0)
            return false;

        p += opening + at + (int) std::strlen (closing);
        return true;
    };

    const auto skipToDocumentType = [&]
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();

            if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (*p == '<' && p[1] == '?')
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    };

    const auto isDocumentType = [&p] { return p.compareUpTo (juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0; };

    if (! skipToDocumentType())
        return std::nullopt;

    if (! isDocumentType())
        return text;

    const auto start = p;
    p += 9;

    for (bool inSubset = false;;)
    {
        const auto c = *p;

        if (c == 0)
            return std::nullopt;

        if (inSubset && p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
        {
            if (! skipPast (4, "-->"))
                return std::nullopt;

            continue;
        }

        if (c == '"' || c == '\'')
        {
            ++p;
            const auto close = p.indexOf (c);

            if (close < 0)
                return std::nullopt;

            p += close + 1;
            continue;
        }

        ++p;

        if (c == '[')
            inSubset = true;
        else if (c == ']')
            inSubset = false;
        else if (c == '>' && ! inSubset)
            break;
    }

    const auto end = p;

    if (! skipToDocumentType() || isDocumentType())
        return std::nullopt;

    // A space, so that nothing either side joins into new markup.
    return juce::String (text.getCharPointer(), start) + " " + juce::String (end);
}

// The framework's UTF-8 pointer steps over as many bytes as a lead byte announces without
// looking at them: over the end of the text when a sequence is cut short there, taking the
// parser into memory that is not the file's, and over a '<' or '?' that the byte-wise scans
// here see, so that the two disagree about where markup is. With every lead byte followed
// by exactly its continuation bytes, they agree. A save writes well-formed UTF-8.
static bool isWellFormedUtf8 (const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i++];
        const int continuations = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf5 ? 3 : -1;

        if (continuations < 0)
            return false;

        for (int n = 0; n < continuations; ++n, ++i)
            if (i >= text.size() || ((unsigned char) text[i] & 0xc0) != 0x80)
                return false;
    }

    return true;
}

// Closes the descriptor it holds.
struct FileDescriptor
{
    explicit FileDescriptor (int d) : fd (d) {}
    ~FileDescriptor()   { if (fd >= 0) ::close (fd); }

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    const int fd;
};

// The bytes of the file when it is a regular file (through any symbolic link) of at most
// largestSettingsFile bytes that can be read to its end. It is opened without blocking
// and checked once open, so a named pipe in its place is refused at once instead of
// waiting for a writer, and a device instead of being read for ever; a file too large is
// refused before anything is read, and one that grows while it is read after the bound.
static std::optional<std::string> regularFileBytes (const juce::File& file)
{
    const FileDescriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};

    if (in.fd < 0 || ::fstat (in.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > largestSettingsFile)
        return std::nullopt;

    std::string bytes;
    bytes.reserve ((size_t) info.st_size);
    char block[65536];

    for (;;)
    {
        const auto got = ::read (in.fd, block, sizeof (block));

        if (got == 0)
            return bytes;

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            return std::nullopt;
        }

        if ((juce::int64) bytes.size() + got > largestSettingsFile)
            return std::nullopt;

        bytes.append (block, (size_t) got);
    }
}

SettingPairs readSettingsFile (const juce::File& file)
{
    const auto bytes = regularFileBytes (file);

    if (! bytes.has_value())
        return {};

    // Decoded as the framework decodes a file it loads as text (byte order marks, UTF-16).
    const auto decoded = juce::String::createStringFromData (bytes->data(), (int) bytes->size()).toStdString();

    if (! isWellFormedUtf8 (decoded))
        return {};

    auto text = withoutProcessingInstructions (decoded);

    if (text.has_value())
        text = withoutDocumentType (*text);

    if (! text.has_value())
        return {};

    // The parser recurses once per nesting level: a deep file would overflow the stack.
    // And it keeps every tag and attribute name in one sorted pool, where each new name
    // moves all the names after it: 400000 different names take half a minute. A save
    // writes five (vrSettings, SETTING, ID, Obj, Value).
    constexpr int deepestSensible = 64;
    constexpr size_t mostNames = 256;
    const auto shape = shapeOf (*text, mostNames);

    if (shape.deepest > deepestSensible || shape.names.size() > mostNames)
        return {};

    // The parser carries on past a malformed character reference or an entity it does not
    // know (without a document type, any but the five predefined ones), and puts other
    // text in their place: what such a document gives is not what was saved.
    juce::XmlDocument document (*text);

    if (auto root = document.getDocumentElement (false); root != nullptr && document.getLastParseError().isEmpty())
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
