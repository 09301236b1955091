/*
 * Builds input for tests of a settings loader: XML documents together with the pairs they must
 * give, saved files cut short, and damaged or hostile bytes. Each case draws from a random stream
 * of its own, made from the seed and the case index. Text and expectation grow in one pass:
 * document() writes a prolog and then the children, and setting() appends a pair as it writes its
 * element. Flags raised on the way tell document() at the end whether those pairs still hold. An
 * added, removed or moved draw changes what every later choice in that stream gives, so old case
 * numbers then name other files.
 */
#include "SettingsFuzzGenerator.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

namespace settings_fuzz
{
int iterations()
{
    // Zero, a negative number or text that is no number (read as 0) still gives one iteration, so
    // a test loop never passes without running.
    return juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("VR_FUZZ_ITERATIONS", "1500").getIntValue());
}

juce::int64 seed()
{
    return juce::SystemStats::getEnvironmentVariable ("VR_FUZZ_SEED", "20240611").getLargeIntValue();
}

// The factor keeps neighbouring seeds apart: seed 1 with index 0 starts at 1000003, which seed 0
// reaches only at index 1000003. Index -1, used for the hostile files, shares no starting value
// with the cases from 0 up.
juce::Random randomFor (int index)   { return juce::Random (seed() * 1000003 + index); }

namespace
{
std::string utf8 (const juce::String& text)   { return text.toStdString(); }

/** Random settings documents in every shape the XML reader accepts, with their pairs. */
class DocumentGenerator final
{
public:
    // The generator is borrowed, not copied: it must outlive this object, and a caller that draws
    // from it too moves the same stream on.
    explicit DocumentGenerator (juce::Random& r) : random (r) {}

    bool instructions = true;   // processing instructions among the children

    // Writes one document and works out what it must load. The pairs are collected first, as if
    // all could be read, and dropped at the end if the root is not ours or an entity reference was
    // written.
    Generated document()
    {
        Generated doc;
        const bool ourRoot = chance (0.85);
        // The root counts as ours in any mix of upper and lower case, but near misses such as
        // vrSettingsX must load nothing. The name is kept because the closing tag has to match it
        // letter for letter.
        const auto root = ourRoot ? mixedCase ("vrSettings")
                                  : std::string (oneOf ({ "vrSetting", "vrSettingsX", "settings", "SETTING", "vr-Settings" }));
        // The names must go before prolog() runs, since its document type fills the list again and
        // reference() later picks from it.
        entities.clear();
        doc.text = prolog() + "<" + root;

        if (chance (0.1))
            doc.text += " version=" + quoted ("1.1");

        const auto numChildren = random.nextInt (13);

        // A document without children comes half the time as a self-closing root and otherwise as
        // an opening and a closing tag with at most space between.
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

        // Only an instruction among the children, at whatever depth, raises this flag. Those in
        // the prolog or the document type do not, so such a document must still give its pairs
        // exactly.
        doc.hasInstruction = std::exchange (emittedInstruction, false);

        doc.text += space (false) + (chance (0.1) ? "<!-- end -->" : "");
        return doc;
    }

    /** A pair as a save writes it: one of the five keys, a value of the kind it takes. */
    std::pair<juce::String, juce::String> pair()
    {
        // The second list holds near misses and unknown keys. They are expected back like the
        // others, because the pairs are compared as read, before anything decides whether a key
        // means something.
        const auto key = chance (0.85) ? juce::String (oneOf ({ "prefixTB", "folderTB", "deviceAsioCombo", "SRcombo", "bitsCombo" }))
                                       : juce::String (oneOf ({ "srcombo", "PREFIXTB", "prefixTB ", " SRcombo", "bits", "", "Value", "colour" }));
        return { key, valueFor (key) };
    }

    // Picks the kind of value by the exact key, so "srcombo" or "SRcombo" with a space before it
    // gets free text instead of a rate.
    juce::String valueFor (const juce::String& key)
    {
        if (key == "deviceAsioCombo")
        {
            // Never the place of a listed device, so no device opens (that is another test's).
            return chance (0.5) ? juce::String (oneOf ({ "0", "", "abc", "-1", "-2.5", "0.9", "100", "1e9", "99999999999",
                                                         "-99999999999", "nan", "inf", "  ", "007x" }))
                                : juce::String (100 + random.nextInt (1000000));
        }

        // Besides common rates the list has fractions, trailing letters, leading spaces and the
        // largest 32-bit int. The random branch runs from -1000 to 398999, so negative rates turn
        // up as well.
        if (key == "SRcombo")
            return chance (0.6) ? juce::String (oneOf ({ "44100", "48000", "96000", "48000.9", "", "abc", "0", "-1", "192000",
                                                         "1e5", "  96000", "96000abc", "2147483647" }))
                                : juce::String (random.nextInt (400000) - 1000);

        // 2147483648 is one more than a 32-bit int can hold. The random branch gives fractions
        // from -20 to just under 80.
        if (key == "bitsCombo")
            return chance (0.6) ? juce::String (oneOf ({ "16", "24", "24.7", "16.2", "", "abc", "32", "-24", "1e1", "nan", "2147483648" }))
                                : juce::String (random.nextDouble() * 100.0 - 20.0);

        return text (32);
    }

    /** Random text from a pool rich in characters that need escaping. */
    juce::String text (int maxLength)
    {
        // The characters above ASCII take two, three and four bytes in UTF-8, so every length of
        // multi-byte sequence occurs. Tab, newline and carriage return are there because XML
        // changes them unless they are written as character references.
        static const juce::juce_wchar pool[] = { 'a', 'b', 'Z', '0', '7', ' ', '-', '_', '.', '/', '~', '&', '<', '>', '"',
                                                 '\'', ';', '#', '=', '\\', ':', '%', 0xe4, 0xe9, 0x3a9, 0x65e5, 0x1f399,
                                                 '\t', '\n', '\r' };
        juce::String result;

        // The length is 0 to maxLength inclusive: text (20) starts i at 0 to 20 and appends i
        // characters. Empty text is therefore a normal result.
        for (int i = random.nextInt (maxLength + 1); --i >= 0;)
            result += juce::String::charToString (pool[random.nextInt ((int) std::size (pool))]);

        return result;
    }

    // nextDouble() is at least 0 and below 1, so 0.0 never succeeds and 1.0 always does. Either
    // way one draw is used up.
    bool chance (double p)   { return random.nextDouble() < p; }

    template <typename T>
    T oneOf (std::initializer_list<T> items)   { return items.begin()[random.nextInt ((int) items.size())]; }

    // The list must not be empty, as there would be no valid index to draw. Callers holding entity
    // or parameter names check that first.
    std::string oneOf (const std::vector<std::string>& items)   { return items[(size_t) random.nextInt ((int) items.size())]; }

private:
    // Flips the case of each letter with a chance of 0.3 and leaves other characters alone. The
    // cast to unsigned char is needed because the cctype functions are undefined for negative
    // values.
    std::string mixedCase (const std::string& name)
    {
        auto out = name;

        for (auto& c : out)
            if (chance (0.3))
                c = (char) (std::isupper ((unsigned char) c) ? std::tolower ((unsigned char) c) : std::toupper ((unsigned char) c));

        return out;
    }

    // Where the grammar demands white space the result is never empty; where it is optional, half
    // the results are.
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

        // A byte order mark counts as one only at the very start, so it has to precede everything
        // else.
        if (chance (0.1))
            out += "\xef\xbb\xbf";

        // An XML declaration may follow nothing but the byte order mark; after a comment or even a
        // space it would be ill-formed.
        if (chance (0.6))
            out += declaration() + space (false);

        // Gives nothing in seven of ten calls, otherwise one to three comments or instructions. It
        // is called on both sides of the document type, with fresh draws each time.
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

    // The endings look like the close of a tag or a document type but hold no "--", so a scanner
    // that stops at the first '>' is caught out while the comment stays well-formed.
    std::string comment()       { return "<!--" + safeText ("--") + oneOf ({ "", ">", "]>", "\"'", "<!DOCTYPE x>" }) + "-->"; }
    std::string instruction()   { return "<?" + std::string (oneOf ({ "vr", "xml-stylesheet", "pi" })) + space (true) + safeText ("?>") + "?>"; }

    /** '<!DOCTYPE' S Name (S ExternalID)? S? ('[' intSubset ']' S?)? '>' */
    std::string documentType()
    {
        // The name is drawn without regard to the root element, so the two often differ. The
        // expected pairs do not depend on it.
        auto out = "<!DOCTYPE" + space (true) + oneOf ({ "vrSettings", "vrSettings", "VRSETTINGS", "html", "x" });

        if (chance (0.4))
            out += space (true) + externalId (false);

        if (chance (0.7))
        {
            out += space (false) + "[";

            // Up to eleven declarations are written in order, and each entity adds its name as it
            // goes, so later declarations can refer to earlier ones.
            for (int n = random.nextInt (12); --n >= 0;)
                out += space (false) + markupDeclaration();

            out += space (false) + "]";
        }

        return out + space (false) + ">";
    }

    /** 'SYSTEM' S SystemLiteral | 'PUBLIC' S PubidLiteral S SystemLiteral; a notation's may lack the system literal. */
    std::string externalId (bool forNotation)
    {
        // /dev/zero never ends, so a reader that opened it would not come back. Another literal
        // carries '>', ']' and '[' inside its quotes, where they close nothing.
        const auto system = [this]
        {
            return literal (oneOf ({ "/dev/zero", "/dev/urandom", "file:///dev/zero", "vr.dtd", "../../../etc/passwd",
                                     "http://example.invalid/a>b]c[.dtd", "" }));
        };

        if (chance (0.5))
            return "SYSTEM" + space (true) + system();

        auto out = "PUBLIC" + space (true) + literal (oneOf ({ "-//Quillon Audioware//DTD vrSettings 1.0//EN", "", "-//W3C//DTD XHTML 1.0 Strict//EN" }));
        // Only a notation may stop after the public identifier; for a document type or an entity
        // the system literal must follow.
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
            // With no parameter entity declared yet, the empty() test comes first and keeps
            // oneOf() from an empty list.
            case 6:  return parameters.empty() || chance (0.3) ? "%undeclared;" : "%" + oneOf (parameters) + ";";
            case 7:  return "<!NOTATION" + space (true) + "n" + std::to_string (random.nextInt (3)) + space (true) + externalId (true) + space (false) + ">";
            case 8:  return instructions ? instruction() : comment();
            default: return comment();
        }
    }

    // Writes one to three definitions. Type and default are drawn apart from each other, so pairs
    // that only a validating parser would reject can occur, such as an ID with a default value.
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
        // The number is the count of names so far, so names of one kind never repeat: the first
        // general entities are e0, e1 and e2, the first parameter entities p0, p1 and p2.
        const auto name = (parameter ? "p" : "e") + std::to_string (names.size());
        auto out = "<!ENTITY" + space (true) + (parameter ? "%" + space (true) : std::string()) + name + space (true);

        // NDATA is left to general entities, since the grammar has no unparsed parameter entities.
        if (external)
            out += externalId (false) + (! parameter && chance (0.3) ? space (true) + "NDATA" + space (true) + "n0" : std::string());
        else
            out += literal (entityText());

        // The name is added only after the text is built. entityText() relies on this: while e2 is
        // being defined the list holds two names, so "&e" plus its size gives a reference to e2
        // itself.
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
                // Before any general entity is declared this falls back to e0, which is then the
                // entity being defined or one still to come.
                case 0:  out += "&" + (entities.empty() ? std::string ("e0") : oneOf (entities)) + ";"; break;
                case 1:  out += "&e" + std::to_string (entities.size()) + ";"; break;
                case 2:  out += "%" + (parameters.empty() ? std::string ("p0") : oneOf (parameters)) + ";"; break;
                case 3:  out += oneOf ({ "&#60;", "&#x3E;", "&#38;#60;", "&amp;", "&#x1F399;" }); break;
                // No expected pair holds this value, so a loader that expanded the entity into an
                // element would show up at once. Its double quotes make literal() choose single
                // ones.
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

        // XML has no escape for the delimiter in such a literal, so apostrophes are removed. That
        // also happens when the single quote was picked by chance and the text had no double
        // quote.
        if (quote == '\'')
            content.erase (std::remove (content.begin(), content.end(), '\''), content.end());

        return quote + content + quote;
    }

    /** Now and then a reference to an entity the document type declares, or to one it does not. */
    std::string reference()
    {
        // At two in a hundred per call most documents keep their pairs, since a single reference
        // empties the expectation for the whole document.
        if (! chance (0.02))
            return {};

        emittedReference = true;
        // Declared names always carry a number, so "e" is never among them, and the other three
        // are not predefined in XML either.
        const auto name = ! entities.empty() && chance (0.7) ? oneOf (entities) : std::string (oneOf ({ "nbsp", "copy", "e", "AMPX" }));
        return "&" + name + ";";
    }

    // Writes an attribute value so that a parser gives back exactly the text passed in, whichever
    // of the equal spellings is drawn. Only Obj and Value of a setting set mayRefer, which may put
    // an entity reference in front.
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
                // A quote needs escaping only when it is also the delimiter; inside the other kind
                // it stands as it is.
                case '"':  out += quote != '"' ? "\"" : (asNumber ? "&#34;" : "&quot;"); break;
                case '\'': out += quote != '\'' ? "'" : (asNumber ? "&#39;" : "&apos;"); break;
                // Tab, newline and carriage return are always written as references. Raw ones
                // would be turned into spaces by attribute normalisation, and the value would no
                // longer equal the expected pair.
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#xD;"; break;
                default:
                    // An 'a' may come out as &#97; or &#x61;, and 0x1f399 as &#127897;. The number
                    // is the code point, not its UTF-8 bytes.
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
        // Replacing the terminator's first character also covers the join with what the caller
        // adds. With "--" the text "a-" becomes "a=", where "a-" followed by "-->" would be an
        // ill-formed comment.
        auto t = text (20).replace ("<", "(").replace ("&", "+").replace (terminator.substring (0, 1), "=");
        return utf8 (t.replace (terminator, "").replace ("\r", " "));
    }

    // Half the children are settings, and only those add to pairs. The others mostly hold
    // something that resembles a setting inside a comment, CDATA or a wrongly named element, and
    // must give nothing.
    std::string child (Pairs& pairs)
    {
        switch (random.nextInt (10))
        {
            case 0:  return "<" + std::string (oneOf ({ "SETTINGS", "SETTIN", "Setting2", "Option", "vrSettings" }))
                             + " Obj=" + quoted ("prefixTB") + " Value=" + quoted ("not a setting") + "/>";
            case 1:  return "<!-- <SETTING Obj=\"prefixTB\" Value=\"commented\"/> " + safeText ("--") + " -->";
            case 2:  return "<![CDATA[<SETTING Obj=\"prefixTB\" Value=\"cdata\"/>" + safeText ("]]>") + "]]>";
            // The value of instructions stays the same during a document, so a later child cannot
            // lower the flag once it is up.
            case 3:  emittedInstruction = instructions;
                     return instructions ? "<?vr " + safeText ("?>") + "?>" : "<!---->";
            case 4:  return utf8 (text (12).replace ("&", "&amp;").replace ("<", "&lt;").replace ("\r", "&#13;")) + reference();
            default: return setting (pairs);
        }
    }

    // Writes one setting and records its pair. Each attribute may be absent, and a missing Obj or
    // Value is expected back as empty text, not as a missing pair.
    std::string setting (Pairs& pairs)
    {
        const auto tag = mixedCase ("SETTING");
        const auto [key, value] = pair();
        std::vector<std::string> attributes;
        std::optional<juce::String> obj, val;

        if (chance (0.9))  attributes.push_back ("ID" + equals() + quoted (juce::String (random.nextInt (20) - 2)));
        if (chance (0.9))  { obj = key;   attributes.push_back ("Obj" + equals() + quoted (key, true)); }
        if (chance (0.9))  { val = value; attributes.push_back ("Value" + equals() + quoted (value, true)); }
        // XML names are case-sensitive, so obj and VALUE are other attributes, not duplicates.
        // Their values must not replace the real ones or fill in for missing ones.
        if (chance (0.1))  attributes.push_back ("obj" + equals() + quoted ("bitsCombo"));
        if (chance (0.1))  attributes.push_back ("VALUE" + equals() + quoted ("99"));
        if (chance (0.1))  attributes.push_back ("Extra" + equals() + quoted (text (8)));

        // Shuffles the attributes, since their order must make no difference. With none or one the
        // loop does not run.
        for (int i = (int) attributes.size(); --i > 0;)
            std::swap (attributes[(size_t) i], attributes[(size_t) random.nextInt (i + 1)]);

        auto out = "<" + tag;

        for (const auto& a : attributes)
            out += space (true) + a;

        // Recorded before any nested content is written, so the pairs stand in document order,
        // which the comparison requires.
        pairs.emplace_back (obj.value_or (juce::String()), val.value_or (juce::String()));

        if (chance (0.8))
            return out + space (false) + "/>";

        Pairs ignored;   // a SETTING inside a SETTING is no setting
        // Nesting dies out by itself: a setting holds another directly with a chance of 0.2 * 0.75
        // = 0.15. The inner pairs are discarded, but a reference or instruction in there still
        // raises its flag for the whole document.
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
    // Values are escaped on writing, so none can contain this tag. Without any pairs the root has
    // no separate closing tag, and the size of the text is returned instead.
    const auto closing = text.rfind ("</vrSettings>");
    return { text, closing == std::string::npos ? text.size() : closing };
}

/** A few bytes of damage of the kinds that editors, disks and copies cause. */
std::string damaged (std::string text, DocumentGenerator& gen, juce::Random& random)
{
    // Applies one to four hits, each to the result of the one before. A hit may leave the text
    // empty; position 0 then still suits erase, insert and resize, and only the byte change needs
    // a check.
    for (int n = 1 + random.nextInt (4); --n >= 0;)
    {
        const auto at = text.empty() ? 0 : (size_t) random.nextInt ((int) text.size());
        const auto length = (size_t) random.nextInt (16);

        switch (random.nextInt (5))
        {
            case 0:  if (! text.empty()) text[at] = (char) random.nextInt (256); break;
            case 1:  text.erase (at, length); break;
            case 2:  text.insert (at, text.substr (at, length)); break;
            // The type is given explicitly because the last item needs the constructor with a
            // length: as a plain literal the NUL would end the string and leave it empty. Some
            // other items are broken UTF-8, such as a lead byte with nothing after it.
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

} // namespace

//==============================================================================
Generated generatedCase (int index, bool instructions)
{
    auto random = randomFor (index);
    DocumentGenerator gen (random);
    // Has to be set before document(), which consults it while writing.
    gen.instructions = instructions;
    return gen.document();
}

std::pair<std::string, Pairs> cutCase (int index)
{
    auto random = randomFor (index);
    DocumentGenerator gen (random);
    Pairs pairs (1 + (size_t) random.nextInt (12));

    for (auto& p : pairs)
        p = gen.pair();

    const auto [text, closing] = savedLayout (pairs);
    // The cut is always below the size, so at least one byte goes. If the closing tag starts at
    // 500, a cut at 502 keeps "</" and all pairs are expected; at 501 only "<" is left and none
    // are.
    const auto cut = (size_t) random.nextInt ((int) text.size());

    // Only the root's own closing tag may be cut: every setting is complete before it.
    return { text.substr (0, cut), cut >= closing + 2 ? pairs : Pairs() };
}

std::string damagedCase (int index, bool instructions)
{
    auto random = randomFor (index);
    DocumentGenerator gen (random);
    gen.instructions = instructions;

    // A quarter of the cases are raw bytes, a quarter raw bytes after a valid root tag, and half
    // damaged documents.
    switch (index % 4)
    {
        // Every tenth of these cases, such as index 40, may reach 65535 bytes; the rest stay below
        // 2048 to keep a run short.
        case 0:  return randomBytes (random, (size_t) random.nextInt (index % 40 == 0 ? 65536 : 2048));
        case 1:  return "<vrSettings>" + randomBytes (random, (size_t) random.nextInt (512));
        default: return damaged (gen.document().text, gen, random);
    }
}

//==============================================================================
std::string randomBytes (juce::Random& random, size_t size)
{
    std::string bytes (size, '\0');

    for (auto& b : bytes)
        b = (char) random.nextInt (256);

    return bytes;
}

// n must be 0 or more, as it is cast to an unsigned size for the reserve. Reserving up front
// avoids repeated copying for the strings of several megabytes built here.
std::string repeated (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * (size_t) n);

    while (--n >= 0)
        out += s;

    return out;
}

// Markup in value stays live, which the hostile files use to place an entity reference such as &b;
// in a setting.
std::string settingElement (const char* key, const std::string& value)
{
    return std::string ("<SETTING Obj=\"") + key + "\" Value=\"" + value + "\"/>";
}

std::string saves (int count)
{
    std::string out = "<vrSettings>";

    // Each round adds five elements, so saves (5000) must load as 25000 pairs. The keys repeat
    // from save to save, and a start is expected to show the last one, P4999.
    for (int i = 0; i < count; ++i)
        out += settingElement ("prefixTB", "P" + std::to_string (i)) + settingElement ("folderTB", "/data/f" + std::to_string (i))
               + settingElement ("deviceAsioCombo", "0") + settingElement ("SRcombo", std::to_string (i))
               + settingElement ("bitsCombo", "24");

    return out + "</vrSettings>";
}

std::string utf16File()
{
    std::string utf16 = "\xff\xfe";

    // Puts the low byte first, as the mark FF FE announces, and a zero high byte after it, which
    // is right only for ASCII text. The braces matter: in parentheses the same arguments would
    // mean c copies of NUL.
    for (auto c : "<vrSettings>" + settingElement ("prefixTB", "Wide") + "</vrSettings>")
        utf16 += std::string { c, '\0' };

    return utf16;
}

//==============================================================================
size_t countTags (const std::string& bytes)
{
    return (size_t) std::count (bytes.begin(), bytes.end(), '<');
}

std::string excerpt (const std::string& bytes, size_t limit)
{
    std::string out;

    // The limit counts bytes of input; an escaped byte takes four characters, so the result can be
    // up to four times as long.
    for (size_t i = 0; i < std::min (bytes.size(), limit); ++i)
    {
        // Without the cast a byte above 127 could be negative and print as more than two hex
        // digits.
        const auto c = (unsigned char) bytes[i];

        if (c >= 32 && c < 127)
            out += (char) c;
        else
            out += juce::String::formatted ("\\x%02x", c).toStdString();
    }

    return bytes.size() > limit ? out + "... (" + std::to_string (bytes.size()) + " bytes)" : out;
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    // Binary mode keeps line endings and other bytes as given, and truncation removes the rest of
    // a longer earlier file. The temporary stream closes at the end of the statement, so the
    // content is handed over before the next reader opens the file.
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc).write (bytes.data(), (std::streamsize) bytes.size());
}
} // namespace settings_fuzz
