#pragma once

// Settings files to throw at the loader: generated documents with the pairs they must give,
// files in the save's own layout cut short, damaged and binary bytes, and the pieces the
// hostile files are built from. The documents use every construct of the XML prolog:
// declarations, comments and processing instructions, document types with external ids and
// internal subsets of element, attribute list, entity (general and parameter, internal and
// external, nested) and notation declarations. A document type is never read, so a document
// that refers to an entity of its own must load nothing.
//
// Every case comes from a random generator of its own, seeded from VR_FUZZ_SEED and its
// index, so any case can be made again from the two numbers a failure names.

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace settings_fuzz
{
using Pairs = std::vector<std::pair<juce::String, juce::String>>;

/** VR_FUZZ_ITERATIONS, default 1500: generated files per test. */
int iterations();

/** VR_FUZZ_SEED, default 20240611. */
juce::int64 seed();

/** The generator of case index under the seed. */
juce::Random randomFor (int index);

/** A generated document and the pairs it must load. */
struct Generated
{
    std::string text;
    Pairs pairs;                    // what the file must load
    bool hasInstruction = false;    // a processing instruction inside: all its pairs or none

    bool loads (const Pairs& loaded) const   { return loaded == pairs || (hasInstruction && loaded.empty()); }
};

/** Generated document number index; without processing instructions when instructions is false. */
Generated generatedCase (int index, bool instructions = true);

/** A file in the save's own layout cut short, and the pairs it may still give. */
std::pair<std::string, Pairs> cutCase (int index);

/** Random bytes, bytes after a root tag, or a generated document with a few bytes of damage. */
std::string damagedCase (int index, bool instructions = true);

//==============================================================================
// Pieces of the hostile files.

std::string randomBytes (juce::Random& random, size_t size);
std::string repeated (const std::string& s, int n);

/** <SETTING Obj="key" Value="value"/>, the value as it stands (no escaping). */
std::string settingElement (const char* key, const std::string& value);

/** count saves of all five controls in one file: prefix "P<i>", folder "/data/f<i>", no
    device, rate i and 24 bit for i = 0 ... count - 1. */
std::string saves (int count);

/** A file with one prefix "Wide", in UTF-16 with a byte order mark. */
std::string utf16File();

//==============================================================================
/** How many '<' the bytes hold: no file can load more pairs than that. */
size_t countTags (const std::string& bytes);

/** The start of a file for a failure message, with anything unprintable escaped. */
std::string excerpt (const std::string& bytes, size_t limit = 300);

/** Replaces the file's content; without the framework's sync to disk, which would dominate a run. */
void writeBytes (const juce::File& file, const std::string& bytes);
} // namespace settings_fuzz
