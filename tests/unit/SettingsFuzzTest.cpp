// Bad settings files: generated documents with the pairs they must give, truncated, damaged
// and binary ones, and a few monsters (huge, deeply nested, hostile document types). The
// documents use every construct of the XML prolog: declarations, comments and processing
// instructions, document types with external ids and internal subsets of element, attribute
// list, entity (general and parameter, internal and external, nested) and notation
// declarations. A document type is never read, so a document that refers to an entity of its
// own must load nothing. The loader must give exactly the pairs of a well-formed file, a
// start must apply those pairs and nothing else, and no file may crash or hang the application.
//
// VR_FUZZ_ITERATIONS (default 1500) sets the number of generated files per test and
// VR_FUZZ_SEED (default 20240611) the seed; a failure names the seed and the case.
#include "AppFixture.h"
#include "ChildProcess.h"
#include "core/SettingsFormat.h"

#include <sys/mman.h>

#include <fstream>
#include <optional>

using namespace testing_support;

namespace
{
using Pairs = std::vector<std::pair<juce::String, juce::String>>;

int iterations()
{
    return juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("VR_FUZZ_ITERATIONS", "1500").getIntValue());
}

juce::int64 seed()
{
    return juce::SystemStats::getEnvironmentVariable ("VR_FUZZ_SEED", "20240611").getLargeIntValue();
}

juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillon Audioware/Vorlan Recorder/Settings.xml");
}

/** Replaces the file's content; without the framework's sync to disk, which would dominate the run. */
void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc).write (bytes.data(), (std::streamsize) bytes.size());
}

std::string utf8 (const juce::String& text)   { return text.toStdString(); }

/** The start of a file for a failure message, with anything unprintable escaped. */
std::string excerpt (const std::string& bytes, size_t limit = 300)
{
    std::string out;

    for (size_t i = 0; i < std::min (bytes.size(), limit); ++i)
    {
        const auto c = (unsigned char) bytes[i];

        if (c >= 32 && c < 127)
            out += (char) c;
        else
            out += juce::String::formatted ("\\x%02x", c).toStdString();
    }

    return bytes.size() > limit ? out + "... (" + std::to_string (bytes.size()) + " bytes)" : out;
}

//==============================================================================
/** What the five controls hold after a start; ids are the combo boxes' selected-id values. */
struct Controls
{
    juce::String prefix, folder;
    int device = 0, rate = 0, bits = 16;

    bool operator== (const Controls& o) const
    {
        return prefix == o.prefix && folder == o.folder && device == o.device && rate == o.rate && bits == o.bits;
    }
};

std::ostream& operator<< (std::ostream& os, const Controls& c)
{
    return os << "prefix \"" << c.prefix.substring (0, 80) << "\" folder \"" << c.folder.substring (0, 80)
              << "\" device " << c.device << " rate " << c.rate << " bits " << c.bits;
}

int truncatedId (const juce::String& value)
{
    const auto number = value.getDoubleValue();

    if (std::isnan (number))
        return 0;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), number);
}

/** What a text editor shows for a text: it keeps line ends its own way. */
juce::String editorText (const juce::String& text)
{
    juce::TextEditor editor;
    editor.setText (text, false);
    return editor.getText();
}

/** The keys are matched exactly; every occurrence applies, so the last one wins. */
Controls applied (const Pairs& pairs, Controls c)
{
    for (const auto& [key, value] : pairs)
    {
        if (key == "deviceAsioCombo")  c.device = truncatedId (value);
        else if (key == "prefixTB")    c.prefix = editorText (value);
        else if (key == "folderTB")    c.folder = editorText (value);
        else if (key == "SRcombo")     c.rate = value.getIntValue() != 0 ? value.getIntValue() : 44100;
        else if (key == "bitsCombo")   c.bits = truncatedId (value);
    }

    return c;
}

int selectedIdValue (juce::ComboBox& combo)   { return (int) combo.getSelectedIdAsValue().getValue(); }

Controls controlsOf (MainComponent& mc)
{
    return { mc.prefixTB.getText(), mc.folderTB.getText(), selectedIdValue (mc.deviceAsioCombo),
             selectedIdValue (mc.SRcombo), selectedIdValue (mc.bitsCombo) };
}

//==============================================================================
struct Generated
{
    std::string text;
    Pairs pairs;                    // what the file must load
    bool hasInstruction = false;    // a processing instruction inside: all its pairs or none

    bool loads (const Pairs& loaded) const   { return loaded == pairs || (hasInstruction && loaded.empty()); }
};

/** Random settings documents in every shape the XML reader accepts, with their pairs. */
class DocumentGenerator final
{
public:
    explicit DocumentGenerator (juce::Random& r) : random (r) {}

    bool instructions = true;   // processing instructions among the children

    Generated document()
    {
        Generated doc;
        const bool ourRoot = chance (0.85);
        const auto root = ourRoot ? mixedCase ("vrSettings")
                                  : std::string (oneOf ({ "vrSetting", "vrSettingsX", "settings", "SETTING", "vr-Settings" }));
        entities.clear();
        doc.text = prolog() + "<" + root;

        if (chance (0.1))
            doc.text += " version=" + quoted ("1.1");

        const auto numChildren = random.nextInt (13);

        if (numChildren == 0 && chance (0.5))
        {
            doc.text += space (false) + "/>";
        }
        else
        {
            doc.text += ">";

            for (int i = 0; i < numChildren; ++i)
                doc.text += space (false) + child (doc.pairs);

            doc.text += space (false) + "</" + root + space (false) + ">";
        }

        // Without its document type, which is never read, such a document cannot be read at all.
        if (! ourRoot || std::exchange (emittedReference, false))
            doc.pairs.clear();

        doc.hasInstruction = std::exchange (emittedInstruction, false);

        doc.text += space (false) + (chance (0.1) ? "<!-- end -->" : "");
        return doc;
    }

    /** A pair as a save writes it: one of the five keys, a value of the kind it takes. */
    std::pair<juce::String, juce::String> pair()
    {
        const auto key = chance (0.85) ? juce::String (oneOf ({ "prefixTB", "folderTB", "deviceAsioCombo", "SRcombo", "bitsCombo" }))
                                       : juce::String (oneOf ({ "srcombo", "PREFIXTB", "prefixTB ", " SRcombo", "bits", "", "Value", "colour" }));
        return { key, valueFor (key) };
    }

    juce::String valueFor (const juce::String& key)
    {
        if (key == "deviceAsioCombo")
        {
            // Never the place of a listed device, so no device opens (that is another test's).
            return chance (0.5) ? juce::String (oneOf ({ "0", "", "abc", "-1", "-2.5", "0.9", "100", "1e9", "99999999999",
                                                         "-99999999999", "nan", "inf", "  ", "007x" }))
                                : juce::String (100 + random.nextInt (1000000));
        }

        if (key == "SRcombo")
            return chance (0.6) ? juce::String (oneOf ({ "44100", "48000", "96000", "48000.9", "", "abc", "0", "-1", "192000",
                                                         "1e5", "  96000", "96000abc", "2147483647" }))
                                : juce::String (random.nextInt (400000) - 1000);

        if (key == "bitsCombo")
            return chance (0.6) ? juce::String (oneOf ({ "16", "24", "24.7", "16.2", "", "abc", "32", "-24", "1e1", "nan", "2147483648" }))
                                : juce::String (random.nextDouble() * 100.0 - 20.0);

        return text (32);
    }

    /** Random text from a pool rich in characters that need escaping. */
    juce::String text (int maxLength)
    {
        static const juce::juce_wchar pool[] = { 'a', 'b', 'Z', '0', '7', ' ', '-', '_', '.', '/', '~', '&', '<', '>', '"',
                                                 '\'', ';', '#', '=', '\\', ':', '%', 0xe4, 0xe9, 0x3a9, 0x65e5, 0x1f399,
                                                 '\t', '\n', '\r' };
        juce::String result;

        for (int i = random.nextInt (maxLength + 1); --i >= 0;)
            result += juce::String::charToString (pool[random.nextInt ((int) std::size (pool))]);

        return result;
    }

    bool chance (double p)   { return random.nextDouble() < p; }

    template <typename T>
    T oneOf (std::initializer_list<T> items)   { return items.begin()[random.nextInt ((int) items.size())]; }

    std::string oneOf (const std::vector<std::string>& items)   { return items[(size_t) random.nextInt ((int) items.size())]; }

private:
    std::string mixedCase (const std::string& name)
    {
        auto out = name;

        for (auto& c : out)
            if (chance (0.3))
                c = (char) (std::isupper ((unsigned char) c) ? std::tolower ((unsigned char) c) : std::toupper ((unsigned char) c));

        return out;
    }

    std::string space (bool required)
    {
        if (! required && chance (0.5))
            return {};

        return oneOf ({ " ", "\n", "\r\n", "\t", "  " });
    }

    /** XMLDecl? Misc* (doctypedecl Misc*)? */
    std::string prolog()
    {
        std::string out;

        if (chance (0.1))
            out += "\xef\xbb\xbf";

        if (chance (0.6))
            out += declaration() + space (false);

        const auto misc = [this]
        {
            std::string m;

            for (int n = chance (0.7) ? 0 : 1 + random.nextInt (3); --n >= 0;)
                m += (instructions && chance (0.4) ? instruction() : comment()) + space (false);

            return m;
        };

        out += misc();

        if (chance (0.4))
            out += documentType() + space (false) + misc();

        return out;
    }

    /** The XML declaration: version, then optionally encoding and standalone, either quote. */
    std::string declaration()
    {
        auto out = "<?xml" + space (true) + "version" + equals() + quoted (oneOf ({ "1.0", "1.0", "1.1" }));

        if (chance (0.6))
            out += space (true) + "encoding" + equals() + quoted (oneOf ({ "UTF-8", "utf-8", "UTF8" }));

        if (chance (0.3))
            out += space (true) + "standalone" + equals() + quoted (oneOf ({ "yes", "no" }));

        return out + space (false) + "?>";
    }

    std::string comment()       { return "<!--" + safeText ("--") + oneOf ({ "", ">", "]>", "\"'", "<!DOCTYPE x>" }) + "-->"; }
    std::string instruction()   { return "<?" + std::string (oneOf ({ "vr", "xml-stylesheet", "pi" })) + space (true) + safeText ("?>") + "?>"; }

    /** '<!DOCTYPE' S Name (S ExternalID)? S? ('[' intSubset ']' S?)? '>' */
    std::string documentType()
    {
        auto out = "<!DOCTYPE" + space (true) + oneOf ({ "vrSettings", "vrSettings", "VRSETTINGS", "html", "x" });

        if (chance (0.4))
            out += space (true) + externalId (false);

        if (chance (0.7))
        {
            out += space (false) + "[";

            for (int n = random.nextInt (12); --n >= 0;)
                out += space (false) + markupDeclaration();

            out += space (false) + "]";
        }

        return out + space (false) + ">";
    }

    /** 'SYSTEM' S SystemLiteral | 'PUBLIC' S PubidLiteral S SystemLiteral; a notation's may lack the system literal. */
    std::string externalId (bool forNotation)
    {
        const auto system = [this]
        {
            return literal (oneOf ({ "/dev/zero", "/dev/urandom", "file:///dev/zero", "vr.dtd", "../../../etc/passwd",
                                     "http://example.invalid/a>b]c[.dtd", "" }));
        };

        if (chance (0.5))
            return "SYSTEM" + space (true) + system();

        auto out = "PUBLIC" + space (true) + literal (oneOf ({ "-//Quillon Audioware//DTD vrSettings 1.0//EN", "", "-//W3C//DTD XHTML 1.0 Strict//EN" }));
        return forNotation && chance (0.5) ? out : out + space (true) + system();
    }

    /** elementdecl | AttlistDecl | EntityDecl | NotationDecl | PI | Comment | PEReference */
    std::string markupDeclaration()
    {
        switch (random.nextInt (10))
        {
            case 0:  return "<!ELEMENT" + space (true) + oneOf ({ "vrSettings", "SETTING", "a" }) + space (true)
                            + oneOf ({ "EMPTY", "ANY", "(#PCDATA)", "(SETTING)*", "(#PCDATA|SETTING)*", "(a,(b|c)+,d?)" }) + space (false) + ">";
            case 1:  return "<!ATTLIST" + space (true) + "SETTING" + attributeDefinitions() + space (false) + ">";
            case 2:  return entity (false, false);
            case 3:  return entity (false, true);
            case 4:  return entity (true, false);
            case 5:  return entity (true, true);
            case 6:  return parameters.empty() || chance (0.3) ? "%undeclared;" : "%" + oneOf (parameters) + ";";
            case 7:  return "<!NOTATION" + space (true) + "n" + std::to_string (random.nextInt (3)) + space (true) + externalId (true) + space (false) + ">";
            case 8:  return instructions ? instruction() : comment();
            default: return comment();
        }
    }

    std::string attributeDefinitions()
    {
        std::string out;

        for (int n = 1 + random.nextInt (3); --n >= 0;)
            out += space (true) + oneOf ({ "ID", "Obj", "Value", "kind", "note" }) + space (true)
                   + oneOf ({ "CDATA", "ID", "NMTOKEN", "(a|b)", "NOTATION (n0|n1)" }) + space (true)
                   + (chance (0.5) ? std::string (oneOf ({ "#IMPLIED", "#REQUIRED" }))
                                   : (chance (0.3) ? "#FIXED" + space (true) : std::string()) + literal (entityText()));

        return out;
    }

    /** '<!ENTITY' S ('%' S)? Name S (EntityValue | ExternalID NDataDecl?) S? '>' */
    std::string entity (bool parameter, bool external)
    {
        auto& names = parameter ? parameters : entities;
        const auto name = (parameter ? "p" : "e") + std::to_string (names.size());
        auto out = "<!ENTITY" + space (true) + (parameter ? "%" + space (true) : std::string()) + name + space (true);

        if (external)
            out += externalId (false) + (! parameter && chance (0.3) ? space (true) + "NDATA" + space (true) + "n0" : std::string());
        else
            out += literal (entityText());

        names.push_back (name);
        return out + space (false) + ">";
    }

    /** An entity's replacement text: nested references to the entities before it (and to
        itself, and to parameter entities), character references and markup. */
    std::string entityText()
    {
        std::string out;

        for (int n = random.nextInt (6); --n >= 0;)
        {
            switch (random.nextInt (7))
            {
                case 0:  out += "&" + (entities.empty() ? std::string ("e0") : oneOf (entities)) + ";"; break;
                case 1:  out += "&e" + std::to_string (entities.size()) + ";"; break;
                case 2:  out += "%" + (parameters.empty() ? std::string ("p0") : oneOf (parameters)) + ";"; break;
                case 3:  out += oneOf ({ "&#60;", "&#x3E;", "&#38;#60;", "&amp;", "&#x1F399;" }); break;
                case 4:  out += "<SETTING Obj=\"prefixTB\" Value=\"from an entity\"/>"; break;
                case 5:  out += oneOf ({ ">", "]", "[", "]]>", "-->", "'", "<!--", "]>" }); break;
                default: out += safeText ("\""); break;
            }
        }

        return out;
    }

    /** A quoted literal in whichever quote its text does not hold (with both, the double ones go). */
    std::string literal (std::string content)
    {
        const char quote = content.find ('"') != std::string::npos ? '\'' : (chance (0.7) ? '"' : '\'');

        if (quote == '\'')
            content.erase (std::remove (content.begin(), content.end(), '\''), content.end());

        return quote + content + quote;
    }

    /** Now and then a reference to an entity the document type declares, or to one it does not. */
    std::string reference()
    {
        if (! chance (0.02))
            return {};

        emittedReference = true;
        const auto name = ! entities.empty() && chance (0.7) ? oneOf (entities) : std::string (oneOf ({ "nbsp", "copy", "e", "AMPX" }));
        return "&" + name + ";";
    }

    std::string quoted (const juce::String& value, bool mayRefer = false)
    {
        const char quote = chance (0.8) ? '"' : '\'';
        std::string out (1, quote);

        if (mayRefer)
            out += reference();

        for (auto c : value)
        {
            const bool asNumber = chance (0.1);

            switch (c)
            {
                case '&':  out += asNumber ? "&#38;" : "&amp;"; break;
                case '<':  out += asNumber ? "&#x3C;" : "&lt;"; break;
                case '"':  out += quote != '"' ? "\"" : (asNumber ? "&#34;" : "&quot;"); break;
                case '\'': out += quote != '\'' ? "'" : (asNumber ? "&#39;" : "&apos;"); break;
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#xD;"; break;
                default:
                    out += asNumber ? (chance (0.5) ? "&#" + std::to_string ((int) c) + ";"
                                                    : utf8 ("&#x" + juce::String::toHexString ((int) c) + ";"))
                                    : utf8 (juce::String::charToString (c));
            }
        }

        return out + quote;
    }

    /** Text that cannot end the construct it sits in. */
    std::string safeText (const juce::String& terminator)
    {
        auto t = text (20).replace ("<", "(").replace ("&", "+").replace (terminator.substring (0, 1), "=");
        return utf8 (t.replace (terminator, "").replace ("\r", " "));
    }

    std::string child (Pairs& pairs)
    {
        switch (random.nextInt (10))
        {
            case 0:  return "<" + std::string (oneOf ({ "SETTINGS", "SETTIN", "Setting2", "Option", "vrSettings" }))
                             + " Obj=" + quoted ("prefixTB") + " Value=" + quoted ("not a setting") + "/>";
            case 1:  return "<!-- <SETTING Obj=\"prefixTB\" Value=\"commented\"/> " + safeText ("--") + " -->";
            case 2:  return "<![CDATA[<SETTING Obj=\"prefixTB\" Value=\"cdata\"/>" + safeText ("]]>") + "]]>";
            case 3:  emittedInstruction = instructions;
                     return instructions ? "<?vr " + safeText ("?>") + "?>" : "<!---->";
            case 4:  return utf8 (text (12).replace ("&", "&amp;").replace ("<", "&lt;").replace ("\r", "&#13;")) + reference();
            default: return setting (pairs);
        }
    }

    std::string setting (Pairs& pairs)
    {
        const auto tag = mixedCase ("SETTING");
        const auto [key, value] = pair();
        std::vector<std::string> attributes;
        std::optional<juce::String> obj, val;

        if (chance (0.9))  attributes.push_back ("ID" + equals() + quoted (juce::String (random.nextInt (20) - 2)));
        if (chance (0.9))  { obj = key;   attributes.push_back ("Obj" + equals() + quoted (key, true)); }
        if (chance (0.9))  { val = value; attributes.push_back ("Value" + equals() + quoted (value, true)); }
        if (chance (0.1))  attributes.push_back ("obj" + equals() + quoted ("bitsCombo"));
        if (chance (0.1))  attributes.push_back ("VALUE" + equals() + quoted ("99"));
        if (chance (0.1))  attributes.push_back ("Extra" + equals() + quoted (text (8)));

        for (int i = (int) attributes.size(); --i > 0;)
            std::swap (attributes[(size_t) i], attributes[(size_t) random.nextInt (i + 1)]);

        auto out = "<" + tag;

        for (const auto& a : attributes)
            out += space (true) + a;

        pairs.emplace_back (obj.value_or (juce::String()), val.value_or (juce::String()));

        if (chance (0.8))
            return out + space (false) + "/>";

        Pairs ignored;   // a SETTING inside a SETTING is no setting
        const auto inner = chance (0.5) ? setting (ignored) : child (ignored);
        return out + ">" + inner + "</" + tag + space (false) + ">";
    }

    std::string equals()   { return chance (0.9) ? "=" : " = "; }

    juce::Random& random;
    bool emittedInstruction = false, emittedReference = false;
    std::vector<std::string> entities, parameters;   // declared by the document type so far
};

/** A file in the save's own layout, with the offset at which its closing tag starts. */
std::pair<std::string, size_t> savedLayout (const Pairs& pairs)
{
    juce::XmlElement root ("vrSettings");
    int id = 0;

    for (const auto& [key, value] : pairs)
    {
        auto* setting = root.createNewChildElement ("SETTING");
        setting->setAttribute ("ID", id++);
        setting->setAttribute ("Obj", key);
        setting->setAttribute ("Value", value);
    }

    const auto text = utf8 (root.toString());
    const auto closing = text.rfind ("</vrSettings>");
    return { text, closing == std::string::npos ? text.size() : closing };
}

/** A few bytes of damage of the kinds that editors, disks and copies cause. */
std::string damaged (std::string text, DocumentGenerator& gen, juce::Random& random)
{
    for (int n = 1 + random.nextInt (4); --n >= 0;)
    {
        const auto at = text.empty() ? 0 : (size_t) random.nextInt ((int) text.size());
        const auto length = (size_t) random.nextInt (16);

        switch (random.nextInt (5))
        {
            case 0:  if (! text.empty()) text[at] = (char) random.nextInt (256); break;
            case 1:  text.erase (at, length); break;
            case 2:  text.insert (at, text.substr (at, length)); break;
            case 3:  text.insert (at, gen.oneOf<std::string> ({ "<", ">", "&", "\"", "'", "</", "/>", "<!--", "-->", "<![CDATA[", "]]>", "<?",
                                                   "?>", "&#", "&#x110000;", "&#99999999999;", "&#xFFFFFFFF;", "&unknown;",
                                                   "<SETTING Obj=\"prefixTB\" Value=\"injected\"/>", "\xff", "\xc3", "\xf0\x9f",
                                                   std::string ("\0", 1) }));
                     break;
            default: text.resize (at); break;
        }
    }

    return text;
}

std::string randomBytes (juce::Random& random, size_t size)
{
    std::string bytes (size, '\0');

    for (auto& b : bytes)
        b = (char) random.nextInt (256);

    return bytes;
}

size_t countTags (const std::string& bytes)
{
    return (size_t) std::count (bytes.begin(), bytes.end(), '<');
}

//==============================================================================
/** Forks a copy of this process that runs work under a memory limit and without core files;
    a crash, a runaway allocation or an endless loop then ends the copy, not the test run. */
pid_t forkWorker (const std::function<void()>& work, rlim_t extraMemory)
{
    long pages = 0;   // the size of this process now, which the copy starts with
    std::ifstream ("/proc/self/statm") >> pages;
    const auto pid = fork();

    if (pid == 0)
    {
        limitChild ((rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + extraMemory);
        work();
        _exit (0);
    }

    return pid;
}

ChildEnd inChildProcess (const std::function<void()>& work, double seconds, rlim_t extraMemory)
{
    return waitFor (forkWorker (work, extraMemory), seconds);
}

/** The cases of a guarded run that gave a wrong result, and those that broke the loader. */
struct GuardedRun
{
    std::vector<int> wrong;
    std::vector<std::pair<int, ChildEnd>> broken;
};

/** Runs check (i) for the cases 0 ... count - 1 in a child process, which reports its progress
    through shared memory: a case that crashes or stalls it for secondsPerCase is recorded and
    the run goes on after it in a new child, until maxBroken cases broke. */
GuardedRun runGuarded (int count, const std::function<bool (int)>& check, size_t maxBroken, double secondsPerCase = 3.0)
{
    struct Shared
    {
        std::atomic<int> current, numWrong;
        int wrong[64];
    };

    auto* shared = static_cast<Shared*> (mmap (nullptr, sizeof (Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared {};
    GuardedRun run;

    for (int first = 0; first < count && run.broken.size() < maxBroken;)
    {
        shared->current = first;
        const auto pid = forkWorker ([&]
        {
            for (int i = first; i < count; ++i)
            {
                shared->current = i;

                if (! check (i))
                    if (const auto n = shared->numWrong++; n < (int) std::size (shared->wrong))
                        shared->wrong[n] = i;
            }
        }, 1024u * 1024u * 1024u);

        auto seen = shared->current.load();
        auto since = nowSeconds();
        int status = 0;

        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (shared->current != seen)
            {
                seen = shared->current;
                since = nowSeconds();
            }
            else if (nowSeconds() - since > secondsPerCase)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                break;
            }

            juce::Thread::sleep (1);
        }

        const auto end = endOf (status, nowSeconds() - since);

        if (end.finished())
            break;

        run.broken.emplace_back (shared->current.load(), end);
        first = shared->current + 1;
    }

    for (int i = 0; i < std::min (shared->numWrong.load(), (int) std::size (shared->wrong)); ++i)
        run.wrong.push_back (shared->wrong[i]);

    munmap (shared, sizeof (Shared));
    return run;
}

/** Where the loader reads its cases: in memory when the system offers it, as thousands of
    rewrites of a file on disk take longer than the parsing. */
juce::File scratchFile()
{
    // Named once, by the test process: its forked copies share it.
    static const auto file = []
    {
        const juce::File shm ("/dev/shm");
        const auto folder = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        return folder.getChildFile ("vr-settings-fuzz-" + juce::String (getpid()) + ".xml");
    }();

    return file;
}

Pairs load (const std::string& bytes)
{
    writeBytes (scratchFile(), bytes);
    return core::readSettingsFile (scratchFile());
}

/** Keeps a failing file where it can be looked at, and names it. */
std::string keep (const std::string& bytes, int index)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vr-settings-fuzz-" + juce::String (seed()) + "-" + juce::String (index) + ".xml");
    writeBytes (file, bytes);
    return "case " + std::to_string (index) + " of VR_FUZZ_SEED=" + std::to_string (seed()) + ", kept as "
           + file.getFullPathName().toStdString() + ": " + excerpt (bytes);
}

void reportBroken (const GuardedRun& run, const std::function<std::string (int)>& bytesOf)
{
    for (const auto& [index, end] : run.broken)
        ADD_FAILURE() << "the loader " << end.describe() << " on " << keep (bytesOf (index), index);
}

//==============================================================================
// Every case comes from a generator of its own, so any case can be made again from its index.
juce::Random randomFor (int index)   { return juce::Random (seed() * 1000003 + index); }

Generated generatedCase (int index, bool instructions = true)
{
    auto random = randomFor (index);
    DocumentGenerator gen (random);
    gen.instructions = instructions;
    return gen.document();
}

/** A file in the save's own layout cut short, and the pairs it may still give. */
std::pair<std::string, Pairs> cutCase (int index)
{
    auto random = randomFor (index);
    DocumentGenerator gen (random);
    Pairs pairs (1 + (size_t) random.nextInt (12));

    for (auto& p : pairs)
        p = gen.pair();

    const auto [text, closing] = savedLayout (pairs);
    const auto cut = (size_t) random.nextInt ((int) text.size());

    // Only the root's own closing tag may be cut: every setting is complete before it.
    return { text.substr (0, cut), cut >= closing + 2 ? pairs : Pairs() };
}

std::string damagedCase (int index, bool instructions = true)
{
    auto random = randomFor (index);
    DocumentGenerator gen (random);
    gen.instructions = instructions;

    switch (index % 4)
    {
        case 0:  return randomBytes (random, (size_t) random.nextInt (index % 40 == 0 ? 65536 : 2048));
        case 1:  return "<vrSettings>" + randomBytes (random, (size_t) random.nextInt (512));
        default: return damaged (gen.document().text, gen, random);
    }
}

//==============================================================================
struct Monster
{
    const char* what;
    std::string bytes;
    std::vector<juce::String> prefixes;   // acceptable restored prefixes; empty: any
    bool fullStart;                       // also start the application on it (a handful: each takes seconds)
    int pairs = -1;                       // the number of pairs it must load, when known
    double loaderSeconds = 5.0;
};

std::string repeated (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * (size_t) n);

    while (--n >= 0)
        out += s;

    return out;
}

std::string settingElement (const char* key, const std::string& value)
{
    return std::string ("<SETTING Obj=\"") + key + "\" Value=\"" + value + "\"/>";
}

std::vector<Monster> monsters()
{
    const auto saves = [] (int count)
    {
        std::string out = "<vrSettings>";

        for (int i = 0; i < count; ++i)
            out += settingElement ("prefixTB", "P" + std::to_string (i)) + settingElement ("folderTB", "/data/f" + std::to_string (i))
                   + settingElement ("deviceAsioCombo", "0") + settingElement ("SRcombo", std::to_string (i))
                   + settingElement ("bitsCombo", "24");

        return out + "</vrSettings>";
    };

    std::string utf16 = "\xff\xfe";

    for (auto c : "<vrSettings>" + settingElement ("prefixTB", "Wide") + "</vrSettings>")
        utf16 += std::string { c, '\0' };

    auto random = randomFor (-1);
    const std::string longName (1024 * 1024, 'n');

    return {
        { "100000 nested elements after a setting",
          "<vrSettings>" + settingElement ("prefixTB", "Deep") + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</vrSettings>",
          { "Deep", "Track" }, true },
        { "30000 unclosed elements", repeated ("<a>", 30000), {}, false, 0 },
        { "text after a processing instruction",
          "<vrSettings><?x?>y" + settingElement ("prefixTB", "Text") + "</vrSettings>", {}, false },
        { "800000 processing instructions",
          "<vrSettings>" + repeated ("<?a?>", 800000) + settingElement ("prefixTB", "Many") + "</vrSettings>", {}, false, -1, 10.0 },
        { "a document type that names /dev/zero",
          "<!DOCTYPE vrSettings SYSTEM \"/dev/zero\"><vrSettings>" + settingElement ("prefixTB", "&e;") + "</vrSettings>",
          {}, false },
        { "entities defined by themselves",
          "<!DOCTYPE vrSettings [<!ENTITY a \"&a;&a;\"> <!ENTITY b \"&a;&a;&a;&a;\">]><vrSettings>"
              + settingElement ("prefixTB", "&b;") + "</vrSettings>",
          {}, false },
        { "4 MB of settings, just under the largest settings file", saves (20000), { "P19999" }, true, 100000, 20.0 },
        { "30 MB of settings, more than a settings file can be", saves (150000), {}, false, 0 },
        { "5000 saves", saves (5000), { "P4999" }, true, 25000 },
        { "a 1 MB recording name", "<vrSettings>" + settingElement ("prefixTB", longName) + "</vrSettings>",
          { juce::String (longName), "Track" }, true, 1 },
        { "1 MB of random bytes", randomBytes (random, 1024 * 1024), {}, false, 0 },
        { "NUL bytes between settings",
          "<vrSettings>" + settingElement ("prefixTB", "Before") + std::string (3, '\0') + settingElement ("prefixTB", "After")
              + "</vrSettings>",
          {}, false, 0 },
        { "UTF-16 with a byte order mark", utf16, {}, false },
        { "every attribute missing",
          "<vrSettings><SETTING/><SETTING ID=\"1\"/><SETTING Obj=\"prefixTB\"/><SETTING Obj=\"folderTB\"/>"
          "<SETTING Obj=\"deviceAsioCombo\"/><SETTING Obj=\"SRcombo\"/><SETTING Obj=\"bitsCombo\"/>"
          "<SETTING Value=\"orphan\"/></vrSettings>",
          { "" }, true, 8 },
    };
}

constexpr const char* monsterVariable = "VR_FUZZ_MONSTER";
constexpr const char* oneStartTest = "SettingsFuzz.DISABLED_StartOnOneMonstrousFile";

/** Runs this test program again, in a process and HOME of its own, to start the application on
    one monster file; the result, or what kept it from finishing, in gtest's words. */
std::pair<ChildEnd, std::string> startInNewProcess (int monster, double seconds)
{
    TestRun run;
    run.test = oneStartTest;
    run.environment = { { monsterVariable, std::to_string (monster) } };
    run.seconds = seconds;
    return runInNewProcess (run);
}

//==============================================================================
class SettingsFuzz : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settingsFile().getParentDirectory().deleteRecursively();
        scratchFile().deleteFile();
        std::cout << "[   FUZZ   ] VR_FUZZ_SEED=" << seed() << " VR_FUZZ_ITERATIONS=" << iterations() << std::endl;
    }

    void TearDown() override
    {
        closeAlerts();
        mc = nullptr;
        settingsFile().getParentDirectory().deleteRecursively();
        scratchFile().deleteFile();
    }

    std::unique_ptr<MainComponent> mc;
};
} // namespace

//==============================================================================
TEST_F (SettingsFuzz, GeneratedFilesLoadExactlyTheirSettingPairs)
{
    const auto run = runGuarded (iterations(), [] (int i) { const auto doc = generatedCase (i); return doc.loads (load (doc.text)); }, 3);
    reportBroken (run, [] (int i) { return generatedCase (i).text; });

    for (size_t n = 0; n < std::min<size_t> (run.wrong.size(), 5); ++n)
    {
        const auto doc = generatedCase (run.wrong[n]);
        ADD_FAILURE() << keep (doc.text, run.wrong[n]) << "\nexpected " << doc.pairs.size() << " pairs, loaded " << load (doc.text).size();
    }
}

TEST_F (SettingsFuzz, AFileCutShortLoadsAllItsPairsOrNone)
{
    const auto run = runGuarded (iterations(), [] (int i) { const auto [text, pairs] = cutCase (i); return load (text) == pairs; }, 3);
    reportBroken (run, [] (int i) { return cutCase (i).first; });

    for (size_t n = 0; n < std::min<size_t> (run.wrong.size(), 5); ++n)
    {
        const auto [text, pairs] = cutCase (run.wrong[n]);
        ADD_FAILURE() << keep (text, run.wrong[n]) << "\nexpected " << pairs.size() << " pairs, loaded " << load (text).size();
    }
}

TEST_F (SettingsFuzz, DamagedAndBinaryFilesLoadNothingTheyDoNotHold)
{
    // Every pair comes from an element of its own, and every element from a '<'.
    const auto fits = [] (int i)
    {
        const auto bytes = damagedCase (i);
        const auto loaded = load (bytes);
        return loaded.empty() || loaded.size() < countTags (bytes);
    };

    const auto run = runGuarded (iterations(), fits, 3);
    reportBroken (run, [] (int i) { return damagedCase (i); });

    for (size_t n = 0; n < std::min<size_t> (run.wrong.size(), 5); ++n)
    {
        const auto bytes = damagedCase (run.wrong[n]);
        ADD_FAILURE() << keep (bytes, run.wrong[n]) << "\nloaded " << load (bytes).size() << " pairs from " << countTags (bytes) << " tags";
    }
}

//==============================================================================
TEST_F (SettingsFuzz, AStartAppliesExactlyTheLoadedPairs)
{
    // Files of every kind, but none with processing instructions: the loader's trouble with
    // those is the tests' above; this one is about what a start does with the pairs.
    const auto cases = juce::jmax (1, iterations() / 3);
    const auto bytesOf = [] (int i) { return i % 4 == 3 ? damagedCase (i, false) : generatedCase (i, false).text; };
    const auto screened = runGuarded (cases, [&] (int i) { load (bytesOf (i)); return true; }, (size_t) cases);
    reportBroken (screened, bytesOf);

    mc = std::make_unique<MainComponent>();
    ASSERT_EQ (mc->deviceManager.getCurrentAudioDevice(), nullptr);

    const Controls firstStart { "Track", mc->folderTB.getText(), 0, 0, 16 };
    int failures = 0;

    for (int i = 0; i < cases && failures < 5; ++i)
    {
        if (std::any_of (screened.broken.begin(), screened.broken.end(), [i] (auto& b) { return b.first == i; }))
            continue;

        const auto bytes = bytesOf (i);
        const auto loaded = i % 4 == 3 ? load (bytes) : generatedCase (i, false).pairs;
        const auto expected = applied (loaded, firstStart);

        if (expected.device >= 1 && expected.device <= mc->deviceAsioCombo.getNumItems())
            continue;   // damage made a listed device's place: opening devices is another test's

        // Back to what the constructor leaves before the restore, then the restore again.
        writeBytes (settingsFile(), bytes);
        mc->prefixTB.setText ("Track", false);
        mc->folderTB.setText (firstStart.folder, false);
        mc->targetFile = juce::File (firstStart.folder);
        mc->deviceAsioCombo.setSelectedId (0, juce::dontSendNotification);
        mc->SRcombo.clear (juce::dontSendNotification);
        mc->bitsCombo.setSelectedId (16, juce::dontSendNotification);
        mc->getGlobalSettings();

        const auto got = controlsOf (*mc);
        const auto folderValue = std::find_if (loaded.rbegin(), loaded.rend(), [] (auto& p) { return p.first == "folderTB"; });
        const auto targetPath = folderValue == loaded.rend() ? firstStart.folder : folderValue->second;
        const auto expectedTarget = juce::File::isAbsolutePath (targetPath) ? juce::File (targetPath) : juce::File();

        if (! (got == expected) || mc->settings.pairs != loaded || mc->targetFile != expectedTarget
            || mc->deviceManager.getCurrentAudioDevice() != nullptr || ! openAlerts().isEmpty())
        {
            ++failures;
            ADD_FAILURE() << keep (bytes, i) << "\nexpected " << expected << "\ngot      " << got
                          << "\npairs loaded " << mc->settings.pairs.size() << " of " << loaded.size()
                          << ", target " << mc->targetFile.getFullPathName() << ", alerts " << openAlerts().size();
        }
    }

    pumpFor (600);   // the status timer meets whatever folder the last file named
}

//==============================================================================
TEST_F (SettingsFuzz, MonstrousFilesNeitherCrashNorHangAStart)
{
    const auto all = monsters();

    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& monster = all[i];
        SCOPED_TRACE (monster.what);

        // The loader first, where a crash or a runaway cannot take the test run with it.
        writeBytes (scratchFile(), monster.bytes);
        const auto expected = monster.pairs;
        const auto end = inChildProcess ([expected]
        {
            const auto loaded = core::readSettingsFile (scratchFile());

            if (expected >= 0 && loaded.size() != (size_t) expected)
                _exit (3);
        }, monster.loaderSeconds, 1024u * 1024u * 1024u);

        if (! end.finished())
        {
            ADD_FAILURE() << "reading the settings file " << (end.exitCode == 3 ? "gave another number of pairs than " + std::to_string (expected)
                                                                                 : end.describe().toStdString())
                          << "; the file: " << excerpt (monster.bytes, 120);
            continue;
        }

        if (! monster.fullStart)
            continue;

        const auto [started, output] = startInNewProcess ((int) i, 10.0);
        std::cout << "[   FUZZ   ] " << monster.what << ": a start took " << juce::String (started.seconds, 2) << " s" << std::endl;

        if (! started.finished())
            ADD_FAILURE() << "the start " << started.describe() << "; the file: " << excerpt (monster.bytes, 120)
                          << "\n" << output.substr (output.size() > 3000 ? output.size() - 3000 : 0);
    }
}

// Run only by the test above, in a process of its own.
TEST_F (SettingsFuzz, DISABLED_StartOnOneMonstrousFile)
{
    const auto index = juce::SystemStats::getEnvironmentVariable (monsterVariable, "-1").getIntValue();
    const auto all = monsters();
    ASSERT_TRUE (juce::isPositiveAndBelow (index, (int) all.size())) << "set " << monsterVariable;
    const auto& monster = all[(size_t) index];

    writeBytes (settingsFile(), monster.bytes);
    mc = std::make_unique<MainComponent>();
    pumpFor (600);   // the status timer runs over the restored state

    if (! monster.prefixes.empty())
        EXPECT_NE (std::find (monster.prefixes.begin(), monster.prefixes.end(), mc->prefixTB.getText()), monster.prefixes.end())
            << "restored prefix: " << mc->prefixTB.getText().substring (0, 80);

    if (juce::String (monster.what) == "every attribute missing")
    {
        // A missing Value reads as empty text: no device, 44100 Hz, no resolution, no folder.
        EXPECT_EQ (controlsOf (*mc), (Controls { "", "", 0, 44100, 0 }));
        EXPECT_EQ (mc->bitsCombo.getText(), "");
        EXPECT_EQ (mc->targetFile, juce::File());
    }

    if (juce::String (monster.what) == "5000 saves")
        EXPECT_EQ (controlsOf (*mc), (Controls { "P4999", "/data/f4999", 0, 4999, 24 }));

    EXPECT_EQ (mc->deviceManager.getCurrentAudioDevice(), nullptr);
}
